// Layouts and statements that once broke a whole installation, run by the
// real binary headless: a compressed loose file before plain ones, libraries
// and files in directories of the disk, @SPAWN of a missing program with the
// script's disk taken out, the start-up file listing on the screen, and
// @Chain to a label before any block.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scenarios/install_fixture.h"

using namespace install_fixture;

namespace {

// Row `row` (0-24) of a snapshot as the screen log holds it.
std::string row_of(const std::string& snapshot, int row) {
  size_t at = snapshot.find('\n');  // end of the header line
  for (int i = 0; i < row && at != std::string::npos; ++i) at = snapshot.find('\n', at + 1);
  if (at == std::string::npos) return "";
  size_t end = snapshot.find('\n', at + 1);
  return snapshot.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

}  // namespace

TEST(engine_faults, compressed_loose_file_keeps_its_header_to_itself) {
  install_run r("loose_after_compressed");
  bytes tool = sample(5000, 11);
  write_bytes(r.a1 / "TOOL.EX$", library({packed_member("TOOL.EXE", tool)}));
  write_file(r.a1 / "README.TXT", "new readme\r\n");
  write_file(r.a1 / "LAST.TXT", "last\r\n");
  write_file(r.c / "DEMO" / "README.TXT", "the user's readme\r\n");
  write_file(r.c / "DEMO" / "LAST.TXT", "older\r\n");
  r.run(project +
            "@DefineDisk\n  @Label = \"Disk 1\"\n"
            "  @File TOOL.EX$ @Decompress @Out TOOL.EXE\n"
            "  @File README.TXT @NoOverwrite\n"
            "  @File LAST.TXT @AskOverwrite\n"
            "@EndDisk\n",
        // MEDIA (the same disk) keeps the answer away from the decoder's Esc poll.
        "{MEDIA A:1}Y");
  ASSERT_EQ(r.result.status, 0) << r.result.err << r.screens;
  EXPECT_EQ(read_file(r.c / "DEMO" / "TOOL.EXE"), std::string(tool.begin(), tool.end()));
  EXPECT_EQ(read_file(r.c / "DEMO" / "README.TXT"), "the user's readme\r\n");
  EXPECT_EQ(read_file(r.c / "DEMO" / "LAST.TXT"), "last\r\n");
  // The question for LAST.TXT shows what happened to the entries before it.
  std::string ask = r.screen_with("The file \"C:\\DEMO\\LAST.TXT\" already exists");
  EXPECT_NE(ask.find("Reading: A:\\README.TXT"), std::string::npos) << r.screens;
  EXPECT_NE(ask.find("Skipping: C:\\DEMO\\README.TXT"), std::string::npos) << ask;
  EXPECT_EQ(ask.find("Decompressing: README.TXT"), std::string::npos) << ask;
}

TEST(engine_faults, inputs_in_directories_of_the_disk_are_found) {
  struct row {
    const char* name;
    const char* entry;     // the disk block's entries
    const char* out_file;  // below C:\DEMO
  };
  const row rows[] = {
      {"library_rooted", "@BeginLib \\LIBS\\DATA\n @File INSIDE.TXT\n @EndLib\n", "INSIDE.TXT"},
      {"library_relative", "@BeginLib LIBS\\DATA\n @File INSIDE.TXT\n @EndLib\n", "INSIDE.TXT"},
      {"library_with_drive", "@BeginLib A:\\LIBS\\DATA.RED\n @File INSIDE.TXT\n @EndLib\n",
       "INSIDE.TXT"},
      {"loose_rooted", "@File \\DOCS\\LOOSE.TXT\n", "DOCS/LOOSE.TXT"},
      {"loose_to_named_output", "@File \\DOCS\\LOOSE.TXT @Out LOOSE.TXT\n", "LOOSE.TXT"},
  };
  for (const row& k : rows) {
    SCOPED_TRACE(k.name);
    install_run r(std::string("dirs_") + k.name);
    write_bytes(r.a1 / "LIBS" / "DATA.RED", library({stored_member("INSIDE.TXT", text_bytes("in"))}));
    write_file(r.a1 / "DOCS" / "LOOSE.TXT", "loose");
    r.run(project + "@DefineDisk\n  @Label = \"Disk 1\"\n" + k.entry + "@EndDisk\n", "");
    ASSERT_EQ(r.result.status, 0) << r.result.err << r.screens;
    EXPECT_TRUE(fs::exists(r.c / "DEMO" / k.out_file)) << r.screens;
    EXPECT_EQ(r.screens.find("\\\\"), std::string::npos) << r.screens;
  }
}

TEST(engine_faults, spawn_that_cannot_start_still_gives_the_script_disk_back) {
  install_run r("spawn_missing");
  r.run(project +
            "@DefineVars\n  @Integer @R = 0\n@EndVars\n"
            "@Display\nfirst\n@Pause\n@EndDisplay\n"
            "@R = @SPAWN(\"NOPROG.EXE /X\")\n"
            "@Display\nafter spawn R=@R\n@Pause\n@EndDisplay\n",
        // The script's disk is taken out before @SPAWN and put back at the
        // request that reopening the script makes.
        "{MEDIA A:2}{ENTER}{MEDIA A:1}{ENTER}{ENTER}");
  ASSERT_EQ(r.result.status, 0) << r.result.err << r.screens;
  std::string ask = r.screen_with("and replace it with the disk labeled:");
  EXPECT_NE(ask.find("Disk 1"), std::string::npos) << r.screens;
  EXPECT_NE(r.screens.find("after spawn R=-1"), std::string::npos) << r.screens;
}

TEST(engine_faults, text_after_a_program_goes_on_at_the_next_character) {
  // The script is closed around each program and opened again; the display
  // text after the call keeps its blanks and line ends.
  struct row {
    const char* name;
    const char* call;   // in the display text, before the rest
    const char* rest;   // what follows the call in the script
    const char* keys;
    const char* shown;  // on the screen
  };
  const char* pause = "{ENTER}{ENTER}";
  // The script's disk is taken out at the first pause and put back at the
  // request that reopening the script makes.
  const char* swap = "{MEDIA A:2}{ENTER}{MEDIA A:1}{ENTER}{ENTER}";
  const char* spawn = "@SPAWN(\"C:\\\\NOPE.EXE /Q\")";
  const char* system = "@SYSTEM(\"dir\")";
  const row rows[] = {
      {"spawn_one_blank", spawn, " after spawn;", pause, "B=-1 after spawn;"},
      {"spawn_two_blanks", spawn, "  after spawn;", pause, "B=-1  after spawn;"},
      {"system_one_blank", system, " after system;", pause, "B=-1 after system;"},
      {"system_two_blanks", system, "  after system;", pause, "B=-1  after system;"},
      {"disk_change_one_blank", spawn, " after swap;", swap, "B=-1 after swap;"},
      {"disk_change_two_blanks", spawn, "  after swap;", swap, "B=-1  after swap;"},
      // A line end after the call stays a line end: the rest starts a row
      // (after the frame's left edge).
      {"spawn_line_end", spawn, "\nnext line;", pause, "\xE2\x96\x88" "next line;"},
  };
  for (const row& k : rows) {
    SCOPED_TRACE(k.name);
    install_run r(std::string("suspend_") + k.name);
    r.run(project + "@Display\nfirst\n@Pause\n@EndDisplay\n@Display\nB=" + k.call + k.rest +
              "\n@Pause\n@EndDisplay\n",
          k.keys);
    ASSERT_EQ(r.result.status, 0) << r.result.err << r.screens;
    EXPECT_NE(r.screens.find(k.shown), std::string::npos) << r.screens;
    if (k.keys == swap) {
      std::string ask = r.screen_with("and replace it with the disk labeled:");
      EXPECT_NE(ask.find("Disk 1"), std::string::npos) << r.screens;
    }
  }
}

TEST(engine_faults, closing_block_text_after_a_failed_execute_keeps_its_blanks) {
  install_run r("suspend_execute");
  r.run(project + "@Finish\nE=@Execute(\"C:\\\\NOPE.EXE\", \"/Q\")  after execute;\n@Pause\n"
                  "@EndFinish\n",
        "{ENTER}{ENTER}");
  EXPECT_NE(r.screens.find("Unable to execute @Execute command"), std::string::npos) << r.screens;
  EXPECT_NE(r.screens.find("  after execute;"), std::string::npos) << r.screens;
}

TEST(engine_faults, listed_start_up_file_changes_start_below_the_frame) {
  install_run r("listing_rows");
  write_file(r.c / "AUTOEXEC.BAT", "PATH C:\\DOS\r\n");
  r.run(project + "@SetAutoexec\n  @ScreenProto\n  @Path = \"C:\\\\DEMO\"\n@EndAutoexec\n",
        "{ENTER}");
  ASSERT_EQ(r.result.status, 0) << r.result.err << r.screens;
  std::string listing = r.screen_with("The following changes need to be incorporated into");
  ASSERT_FALSE(listing.empty()) << r.screens;
  EXPECT_NE(row_of(listing, 2).find("The following changes need to be incorporated into: "
                                    "AUTOEXEC.BAT"),
            std::string::npos)
      << listing;
  EXPECT_NE(row_of(listing, 4).find("The node \"C:\\DEMO\" should be added to the existing PATH"),
            std::string::npos)
      << listing;
}

TEST(engine_faults, chain_start_label_before_any_block) {
  struct row {
    const char* name;
    const char* next;  // the chained script
  };
  const row rows[] = {
      {"label_on_the_first_line", "START:\n@Display\nat START\n@Pause\n@EndDisplay\n"},
      {"label_after_an_assignment",
       "@N = 5\nSTART:\n@Display\nat START N=@N\n@Pause\n@EndDisplay\n"},
  };
  for (const row& k : rows) {
    SCOPED_TRACE(k.name);
    install_run r(std::string("chain_") + k.name);
    write_file(r.a1 / "NEXT.DAT", k.next);
    r.run(project + "@DefineVars\n@Integer @N = 0\n@EndVars\n"
                    "@Chain(\"Disk 1\", \"A:\\\\NEXT.DAT\", \"START\")\n",
          "{ENTER}");
    ASSERT_EQ(r.result.status, 0) << r.result.err << r.screens;
    EXPECT_NE(r.screens.find("at START"), std::string::npos) << r.screens;
    EXPECT_EQ(r.screens.find("expected but not found"), std::string::npos) << r.screens;
  }
}
