// Where the installer once lost data or hid a failure, run by the real
// binary headless: text that is skipped is not evaluated, library members
// stay inside the installation directory, immediate mode installs and
// reports as the normal pass does, and output floppies that already hold
// files are claimed only when the user agrees.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scenarios/install_fixture.h"

using namespace install_fixture;

namespace {

// Shows "reached @SUBDIR" and waits, so the first snapshot tells how far
// the script came.
const std::string reached = "@Display\nreached @SUBDIR\n@Pause\n@EndDisplay\n";

}  // namespace

// The rows put text where the script must pass over it, then show @SUBDIR; a value other than
// \DEMO means a skipped assignment took effect. The last row is the control: the same assignment
// in plain sight does change the value, so the other rows cannot pass merely because assignments
// do nothing.
TEST(engine_mends, skipped_text_is_not_evaluated) {
  struct row {
    const char* name;
    const char* body;
    const char* subdir;  // @SUBDIR when "reached" is shown
  };
  // The rows with the undefined variable and with the quote never touch @SUBDIR. They rest on the
  // exit status and on the script reaching its display at all: evaluating that text, or taking the
  // quote for the start of a string, would keep it from getting there.
  const row rows[] = {
      {"false_if", "@If (0 == 1)\n@SUBDIR = \"\\APPS\"\n@EndIf\n", "\\DEMO"},
      {"false_elseif", "@If (0 == 1)\n@ElseIf (0 == 1)\n@SUBDIR = \"\\APPS\"\n@EndIf\n", "\\DEMO"},
      {"else_after_true_branch", "@If (1 == 1)\n@Else\n@SUBDIR = \"\\APPS\"\n@EndIf\n", "\\DEMO"},
      {"nested_in_a_false_branch",
       "@If (0 == 1)\n@If (1 == 1)\n@SUBDIR = \"\\APPS\"\n@EndIf\n@SUBDIR = \"\\X\"\n@EndIf\n",
       "\\DEMO"},
      {"undefined_variable_and_huge_number",
       "@If (0 == 1)\n@X = \"@NOSUCH\" 99999999999999\n@EndIf\n", "\\DEMO"},
      {"character_constant_quote", "@If (0 == 1)\n@If ('\"' == 1)\n@EndIf\n@EndIf\n", "\\DEMO"},
      {"label_search", "@Goto THERE\n@SUBDIR = \"\\APPS\"\nTHERE:\n", "\\DEMO"},
      {"when_it_runs", "@SUBDIR = \"\\APPS\"\n", "\\APPS"},
  };
  for (const row& k : rows) {
    SCOPED_TRACE(k.name);
    install_run r(std::string("skipped_") + k.name);
    r.run(project + k.body + reached, "{ENTER}");
    EXPECT_EQ(r.result.status, 0) << r.result.err << r.screens;
    // The space after the value ends the match, so a longer directory name that only begins with
    // the wanted one does not count.
    EXPECT_NE(r.screens.find(std::string("reached ") + k.subdir + " "), std::string::npos) << r.screens;
  }
}

// A member's name comes from the library file, not from the script. Simply joined to C:\DEMO, the
// name ..\CONFIG.SY would mean C:\CONFIG.SY, so such names must stop the run as a corrupted
// header. The control character row leads nowhere else but is refused in the same way.
TEST(engine_mends, member_names_are_file_names) {
  struct row {
    const char* name;
    const char* member;
  };
  const row rows[] = {
      {"parent", "..\\CONFIG.SY"},
      {"two_levels", "..\\..\\X.BAT"},
      {"rooted", "\\X.BAT"},
      {"slash", "../X.BAT"},
      {"drive", "C:X.BAT"},
      {"dot_dot", ".."},
      {"control_character", "A\x01.TXT"},
  };
  for (const row& k : rows) {
    SCOPED_TRACE(k.name);
    install_run r(std::string("member_name_") + k.name);
    // The first header is valid and *.* asks for both members, so the bad name has to be noticed
    // while a library is already being worked through.
    write_bytes(r.a1 / "DATA.RED", library({stored_member("GOOD.TXT", text_bytes("good")),
                                             stored_member(k.member, text_bytes("escape"))}));
    // This is the file that the parent row would replace if its name were followed.
    write_file(r.c / "CONFIG.SY", "the user's own\r\n");
    r.run(project + "@DefineDisk\n  @Label = \"Disk 1\"\n  @BeginLib DATA\n    @File *.*\n"
                    "  @EndLib\n@EndDisk\n",
          "{ENTER}");
    EXPECT_NE(r.screens.find("Corrupted library file header"), std::string::npos) << r.screens;
    // Nothing lands outside the installation directory, nothing is replaced.
    EXPECT_EQ(read_file(r.c / "CONFIG.SY"), "the user's own\r\n");
    for (const auto& e : fs::recursive_directory_iterator(r.c)) {
      // A search with rfind from position 0 can match only at the start, so DEMO and what lies
      // below it pass. Whether GOOD.TXT was installed before the stop is left open.
      std::string rel = fs::relative(e.path(), r.c).generic_string();
      EXPECT_TRUE(rel == "CONFIG.SY" || rel.rfind("DEMO", 0) == 0) << rel;
    }
    EXPECT_FALSE(fs::exists(r.c / "X.BAT"));
  }
}

// Both modes run the same two scripts, one that installs and one that ends in an error window, and
// are held to the same expectations.
TEST(engine_mends, immediate_mode_installs_and_reports_as_the_installation_pass) {
  struct row {
    const char* name;
    bool immediate;
  };
  for (const row& k : {row{"installation_pass", false}, row{"immediate", true}}) {
    SCOPED_TRACE(k.name);
    std::string proj = project;
    // The setting has to stand inside the project block, so it goes in just before the block's
    // end.
    if (k.immediate) proj.insert(proj.find("@EndProject"), "  @IMMEDIATE = 1\n");
    {
      // A compressed loose file whose one record carries another name.
      install_run r(std::string("now_loose_") + k.name);
      bytes tool = sample(4000, 31);
      write_bytes(r.a1 / "TOOL.EX$", library({packed_member("OTHER.EXE", tool)}));
      r.run(proj + "@DefineDisk\n  @Label = \"Disk 1\"\n  @File TOOL.EX$ @Decompress @Out TOOL.EXE\n"
                   "@EndDisk\n",
            "");
      ASSERT_EQ(r.result.status, 0) << r.result.err << r.screens;
      // The name must come from @Out, not from the record, and the contents must be the unpacked
      // bytes.
      EXPECT_EQ(read_file(r.c / "DEMO" / "TOOL.EXE"), std::string(tool.begin(), tool.end()));
    }
    {
      // A member the library does not hold.
      install_run r(std::string("now_missing_") + k.name);
      write_bytes(r.a1 / "DATA.RED", library({stored_member("HERE.TXT", text_bytes("here"))}));
      r.run(proj + "@DefineDisk\n  @Label = \"Disk 1\"\n  @BeginLib DATA\n    @File GONE.TXT\n"
                   "  @EndLib\n@EndDisk\n",
            "{ESC}");
      // The window must name both the member and the full DOS path of the library, so the user can
      // tell which file is at fault.
      std::string error = r.screen_with("File expected but not found in library");
      EXPECT_NE(error.find("File: GONE.TXT"), std::string::npos) << r.screens;
      EXPECT_NE(error.find("Library : A:\\DATA.RED"), std::string::npos) << error;
    }
  }
}

// Drive B: starts with b1, which holds a user's file, while b2 is empty. Agreeing puts the output
// beside that file; declining must leave b1 without any trace of the installer and send the output
// to b2.
TEST(engine_mends, output_floppies_that_hold_files_are_claimed_only_when_agreed) {
  struct row {
    const char* name;
    const char* keys;
    bool first_claimed;  // the file went to the first disk, which holds a file of its own
  };
  const row rows[] = {
      // Y; then the labelling reminder.
      {"agreed", "Y{ENTER}", true},
      // N; the request for a blank disk is answered with the empty one.
      {"declined", "N{MEDIA B:2}{ENTER}", false},
  };
  for (const row& k : rows) {
    SCOPED_TRACE(k.name);
    install_run r(std::string("out_floppy_") + k.name);
    fs::path b1 = r.root / "b1", b2 = r.root / "b2";
    write_file(b1 / "THEIRS.TXT", "someone's file\r\n");
    fs::create_directories(b2);
    write_file(r.a1 / "ONE.TXT", "one\r\n");
    std::string proj = project;
    // The 13 characters replaced are exactly "@OUTDRIVE = C". If the project text stopped
    // containing them, replace would throw instead of quietly testing drive C:.
    proj.replace(proj.find("@OUTDRIVE = C"), 13, "@OUTDRIVE = B");
    r.run(proj + "@DefineDisk\n  @Label = \"Disk 1\"\n  @File ONE.TXT @Out \"Output 1\":ONE.TXT\n"
                 "@EndDisk\n",
          k.keys, {"--drive", "B:=" + b1.string() + ",floppy", "--media", "B:=" + b2.string()});
    ASSERT_EQ(r.result.status, 0) << r.result.err << r.screens;
    std::string ask = r.screen_with("already holds files");
    EXPECT_NE(ask.find("The disk in drive B: already holds files. Use it for Output 1 (Y/N)?"),
              std::string::npos)
        << r.screens;
    EXPECT_EQ(read_file(b1 / "THEIRS.TXT"), "someone's file\r\n");
    // The same checks then serve both rows: one disk must hold the output and the other must show
    // no sign of it.
    fs::path used = k.first_claimed ? b1 : b2, other = k.first_claimed ? b2 : b1;
    // The last line is the label given in @Out, which ties this floppy to "Output 1".
    EXPECT_EQ(read_file(used / "DISK.ID"), "Demo\r\n1.0\r\nOutput 1\r\n");
    EXPECT_EQ(read_file(used / "DEMO" / "ONE.TXT"), "one\r\n");
    EXPECT_FALSE(fs::exists(other / "DISK.ID"));
    EXPECT_FALSE(fs::exists(other / "DEMO"));
  }
}

TEST(engine_mends, an_output_floppy_too_small_is_refused_before_it_is_claimed) {
  install_run r("out_floppy_small");
  fs::path b1 = r.root / "b1";
  fs::create_directories(b1);
  // The profile fixes the free space at 1000 bytes, so the result does not depend on the host disk
  // behind b1. The 5000 byte file cannot fit.
  write_file(r.root / "machine.profile", "drive_b_total = 1440K\ndrive_b_free = 1000\n");
  write_bytes(r.a1 / "BIG.TXT", sample(5000, 32));
  std::string proj = project;
  proj.replace(proj.find("@OUTDRIVE = C"), 13, "@OUTDRIVE = B");
  r.run(proj + "@DefineDisk\n  @Label = \"Disk 1\"\n  @File BIG.TXT @Size 5000 @Out \"Output 1\":BIG.TXT\n"
               "@EndDisk\n",
        "{ESC}{ENTER}",
        {"--drive", "B:=" + b1.string() + ",floppy", "--profile", (r.root / "machine.profile").string()});
  std::string refused = r.screen_with("does not have enough space");
  EXPECT_NE(refused.find("Please place a disk with at least 5000 bytes free in drive B:"),
            std::string::npos)
      << r.screens;
  // Neither the identity file nor the directory may exist, because the space check has to come
  // before anything is written.
  EXPECT_FALSE(fs::exists(b1 / "DISK.ID"));
  EXPECT_FALSE(fs::exists(b1 / "DEMO"));
}
