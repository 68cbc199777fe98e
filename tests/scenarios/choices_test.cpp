// The interactive blocks run by the real binary, headless: group and option
// menus, the value prompts, the output drive menu with the disk-type
// question, and the subdirectory prompt. Each script shows what was chosen in
// a closing @Display; screens come from the headless screen log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/drives.h"
#include "platform/machine.h"
#include "script/builtins.h"
#include "script/compile.h"
#include "script/outdrive.h"
#include "script/script_child.h"
#include "script/vars.h"
#include "support/run_setload.h"

namespace fs = std::filesystem;

namespace {

// A: floppy with the script, B: a second floppy, C: and D: fixed disks.
struct choice_run {
  // root is the host directory above the drives, log the whole screen log of the last run and
  // result its exit status and output. The last two have meaning only after run().
  fs::path root;
  std::string log;
  run_result result;

  // Each name gets its own directory, emptied first so that files from an earlier test run cannot
  // matter. Directories b and e are created too, but become drives only when a test maps them
  // through the extra arguments of run().
  explicit choice_run(const std::string& name) {
    root = fs::path(testing::TempDir()) / ("choices_" + name);
    std::error_code ec;
    fs::remove_all(root, ec);
    for (const char* d : {"a", "b", "c", "d", "e"}) fs::create_directories(root / d);
  }

  // Puts the script on A:, runs the program to its end and then loads the screen log, so shows()
  // and screen() work on a finished run. The keys must cover the closing @Pause as well as the
  // menus.
  void run(const std::string& script, const std::string& keys, std::vector<std::string> extra = {}) {
    // The stream is a temporary that closes at the end of the statement, so the script is complete
    // on disk before the program starts.
    std::ofstream(root / "a" / "SETLOAD.DAT", std::ios::binary) << script;
    fs::path log_path = root / "screen.log";
    // If the program fails before it writes a log, log ends up empty and does not hold the screens
    // of an earlier run.
    fs::remove(log_path);
    std::vector<std::string> args = {"--headless", "--screen-log", log_path.string(), "--keys", keys,
                                     "--drive", "A:=" + (root / "a").string() + ",floppy",
                                     "--drive", "C:=" + (root / "c").string(),
                                     "--drive", "D:=" + (root / "d").string()};
    // Added last, so a test can map further drives or name a machine profile beside the three
    // standard drives.
    args.insert(args.end(), extra.begin(), extra.end());
    result = run_setload(args, 60);
    std::ifstream in(log_path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    log = ss.str();
  }

  // Searches all snapshots at once. A negative check with it therefore means that the text was in
  // no snapshot of the run.
  bool shows(const std::string& text) const { return log.find(text) != std::string::npos; }

  // Snapshot n (from 1) without its header line.
  std::string screen(int n) const {
    // The colon belongs to the search: without it, looking for screen 1 could also match the
    // header of screen 10. A number that was never logged gives an empty string.
    size_t at = log.find("=== screen " + std::to_string(n) + ":");
    if (at == std::string::npos) return "";
    at = log.find('\n', at) + 1;
    // The snapshot ends where the next header begins, or at the end of the log for the last one.
    size_t end = log.find("=== screen", at);
    return log.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }
};

// The opening of the scripts. Tests rely on its defaults: C is the preselected drive and \DEMO the
// first text of the directory prompt. extra goes inside the block and must bring its own line end.
std::string project(const std::string& extra = "") {
  return "@DefineProject\n"
         "  @NAME = \"Demo\"\n"
         "  @VERSION = \"1.0\"\n"
         "  @OUTDRIVE = C\n"
         "  @SUBDIR = \"\\DEMO\"\n" +
         extra + "@EndProject\n";
}

// The closing display: one line starting "result:", then a pause.
std::string result_line(const std::string& body) {
  // The pause holds the line on the screen until a key comes, which is why most key strings below
  // end with one more {ENTER} than the menus need.
  return "@Display\nresult: " + body + "\n@Pause\n@EndDisplay\n";
}

// "A [= @GROUP" yields 1 when A is among the selected groups and 0 otherwise. With A and C
// selected the line reads "A=1 B=0 C=1".
const std::string groups_shown =
    "A=@EVAL(A [= @GROUP) B=@EVAL(B [= @GROUP) C=@EVAL(C [= @GROUP)";

}  // namespace

// An ordinary menu adds the chosen letter to the selection, while a menu with check boxes also
// takes letters away. The project starts with group A selected, so both effects can be seen.
TEST(choices_groups, single_choice_and_check_boxes) {
  struct {
    const char* name;
    std::string block;
    std::string keys;
    const char* shown;
  } cases[] = {
      {"single choice adds only the chosen letter",
       "@Select A = \"Base\"\n@Select B = \"Extras\"\n@Select C = \"Docs\"\n",
       "{DOWN}{DOWN}{ENTER}", "A=1 B=0 C=1"},
      {"check boxes: marks start from the selection",
       "@CheckBox\n@Select A = \"Base\"\n@Select B = \"Extras\"\n@Select C = \"Docs\"\n",
       "{DOWN}{SPACE}{ENTER}", "A=1 B=1 C=0"},
      {"check boxes: an item left at NO is removed",
       "@CheckBox\n@Select A = \"Base\"\n@Select B = \"Extras\"\n", "{SPACE}{ENTER}", "A=0 B=0 C=0"},
      {"check box after an item shows it NO",
       "@Select A = \"Base\"\n@CheckBox\n@Select B = \"Extras\"\n", "{DOWN}{SPACE}{ENTER}",
       "A=0 B=1 C=0"},
  };
  // In the first case two Downs move from A to C, and Enter adds C while A stays: "A=1 B=0 C=1".
  // In the last, A stands before @CheckBox and so shows NO although it was selected; accepting the
  // menu removes it, and Space on B gives "A=0 B=1 C=0".
  for (auto& c : cases) {
    choice_run r(std::string("groups_") + std::to_string(&c - cases));
    r.run(project("  @Group = \"A\"\n") + "@GetGroups\nPick the parts\n" + c.block + "@EndGroups\n" +
              result_line(groups_shown),
          c.keys + "{ENTER}");
    EXPECT_TRUE(r.shows("Pick the parts")) << c.name;
    EXPECT_TRUE(r.shows("result: " + std::string(c.shown))) << c.name << "\n" << r.log;
  }
}

// The letter A is listed twice on purpose, once before @CheckBox and once after it, to show that
// the position in the block decides whether a selected group starts as NO or YES.
TEST(choices_groups, check_box_menu_screen) {
  choice_run r("groups_screen");
  r.run(project("  @Group = \"A\"\n") +
            "@GetGroups\n@Select A = \"Base\"\n@CheckBox\n@Select A = \"Base again\"\n"
            "@Select B = \"Extras\"\n@EndGroups\n" + result_line(groups_shown),
        "{ENTER}{ENTER}");
  // The first snapshot is the menu itself, before Enter accepts it.
  std::string s = r.screen(1);
  // Width 10 - 1 + 8 = 17, left column (80 - 17) / 2 = 31, rows from 5.
  EXPECT_NE(s.find("█  Base        NO  █"), std::string::npos) << s;
  // "Base again" is the longest text with 10 characters. The shorter ones are padded to that
  // width, so the NO and YES marks line up in one column.
  EXPECT_NE(s.find("█  Base again  YES █"), std::string::npos) << s;
  EXPECT_NE(s.find("█  Extras      NO  █"), std::string::npos) << s;
}

TEST(choices_groups, esc_and_errors) {
  std::string many;
  // The modulus brings the 27th item back to the letter A, so the letters themselves stay valid
  // and only the number of items can be refused.
  for (int i = 0; i < 27; ++i) many += "@Select " + std::string(1, static_cast<char>('A' + i % 26)) + " = \"x\"\n";
  struct {
    const char* name;
    std::string block;
    const char* shown;
    int status;  // 1: an error ended it, 3: the user did
  } cases[] = {
      {"esc", "@Select A = \"Base\"\n", "Aborting installation", 3},
      {"no items", "text only\n", "\"@SELECT\" expected", 1},
      {"27 items", many, "only 26 groups are allowed", 1},
      {"letter", "@Select 1 = \"x\"\n", "\"a group designation letter\" expected", 1},
      {"77 characters", "@Select A = \"" + std::string(77, 'x') + "\"\n", "string too long", 1},
      {"74 characters in check-box mode", "@CheckBox\n@Select A = \"" + std::string(74, 'x') + "\"\n",
       "string too long", 1},
      {"end of file", "@Select A = \"x\"\n", "\"end of file\" was not expected", 1},
      {"unknown keyword", "@Option 1 = \"x\"\n", "\"@OPTION\" was not expected", 1},
  };
  for (auto& c : cases) {
    choice_run r(std::string("groups_err_") + std::to_string(&c - cases));
    // This case leaves out @EndGroups and the closing display as well, so that the file really
    // ends inside the block.
    bool eof = std::string(c.name) == "end of file";
    // The same keys serve the whole table. In the error cases the expected status stays 1, so
    // pressing Esc must not turn an error into a stop by the user, which is 3.
    r.run(project() + "@GetGroups\n" + c.block + (eof ? "" : "@EndGroups\n" + result_line("done")),
          "{ESC}{ESC}{ESC}");
    EXPECT_TRUE(r.shows(c.shown)) << c.name << "\n" << r.log;
    // The closing display would print this line, so its absence shows that the script did not go
    // on after the block.
    EXPECT_FALSE(r.shows("result: done")) << c.name;
    EXPECT_EQ(r.result.status, c.status) << c.name << r.result.err;
  }
}

// With 76 characters the text is one below the length that is refused outright. It brings a
// warning, but the menu still appears and can be used.
TEST(choices_groups, wide_menu_warns_and_is_shown) {
  choice_run r("groups_wide");
  // One more Enter than usual: the first leaves the warning, the second chooses the only item and
  // the third ends the pause. No group was selected before, so only B becomes 1.
  r.run(project() + "@GetGroups\n@Select B = \"" + std::string(76, 'w') + "\"\n@EndGroups\n" +
            result_line(groups_shown),
        "{ENTER}{ENTER}{ENTER}");
  EXPECT_TRUE(r.shows("WARNING: @SELECT string too long")) << r.log;
  // Only the first 70 characters are required on the screen, so this line does not fix how much of
  // the end is shown.
  EXPECT_TRUE(r.shows("  " + std::string(70, 'w'))) << r.log;
  EXPECT_TRUE(r.shows("result: A=0 B=1 C=0")) << r.log;
}

// The menu rules of the groups again, here with numbers and with option 5 set beforehand by
// @SETOPTION. The second part looks at a list longer than its window.
TEST(choices_options, choices_and_check_boxes) {
  std::string fourteen;
  // Numbers in steps of ten, 10 to 140, so the number of an option cannot be confused with its
  // place in the list.
  for (int i = 1; i <= 14; ++i) fourteen += "@Option " + std::to_string(i * 10) + " = \"Option " + std::to_string(i * 10) + "\"\n";
  struct {
    const char* name;
    std::string block;
    std::string keys;
    const char* shown;
  } cases[] = {
      {"single choice", "@Option 5 = \"Five\"\n@Option 7 = \"Seven\"\n", "{DOWN}{ENTER}",
       "5=1 7=1 9=0"},
      {"check boxes keep and remove",
       "@CheckBox\n@Option 5 = \"Five\"\n@Option 7 = \"Seven\"\n@Option 9 = \"Nine\"\n",
       "{SPACE}{DOWN}{SPACE}{ENTER}", "5=0 7=0 9=1"},
      {"H moves up", "@Option 5 = \"Five\"\n@Option 7 = \"Seven\"\n@Option 9 = \"Nine\"\n",
       "{DOWN}{DOWN}H{ENTER}", "5=1 7=1 9=0"},
  };
  // Space marks an item and moves on to the next. In the check-box case it turns 5 to NO and lands
  // on 7, Down goes to 9 and the second Space turns that to YES: "5=0 7=0 9=1". In the H case two
  // Downs reach 9 and H returns to 7.
  for (auto& c : cases) {
    choice_run r(std::string("options_") + std::to_string(&c - cases));
    r.run(project() + "@SETOPTION(5)\n@GetOption\n" + c.block + "@EndOption\n" +
              result_line("5=@EVAL(5 [= @OPTION) 7=@EVAL(7 [= @OPTION) 9=@EVAL(9 [= @OPTION)"),
          c.keys + "{ENTER}");
    EXPECT_TRUE(r.shows("result: " + std::string(c.shown))) << c.name << "\n" << r.log;
  }

  choice_run r("options_scroll");
  // Page Down goes from the first row to the last visible one, the 13th, which is option 130.
  // Enter chooses it, and the second Enter ends the pause.
  r.run(project() + "@GetOption\n" + fourteen + "@EndOption\n" +
            result_line("130=@EVAL(130 [= @OPTION) 140=@EVAL(140 [= @OPTION)"),
        "{PGDN}{ENTER}{ENTER}");
  std::string s = r.screen(1);
  EXPECT_NE(s.find("Option 130"), std::string::npos) << s;  // 13 rows shown
  // The 14th option has no row yet in the first snapshot. One visible in it would mean that the
  // window is taller than 13 rows.
  EXPECT_EQ(s.find("Option 140"), std::string::npos) << s;
  EXPECT_TRUE(r.shows("result: 130=1 140=0")) << r.log;
}

TEST(choices_options, limits_and_errors) {
  // Makes n items numbered from 0, so the last of 600 is option 599, the one that the closing line
  // tests.
  auto options = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "@Option " + std::to_string(i) + " = \"o\"\n";
    return s;
  };
  // The numbers sit right at the limits: 600 items pass and 601 do not, and 65536 is one above the
  // largest 16-bit value. The text of 72 characters fails on the menu width and names @OPTION in
  // its message, while 77 characters fail on the length of the string.
  struct {
    const char* name;
    std::string block;
    const char* shown;
    int status;  // 1: an error ended it, 3: the user did
  } cases[] = {
      {"600 accepted", options(600), "result: 599=1", 0},
      {"601 stop the run", options(601), "Too many options in one @GetOption block; limit is 600", 1},
      {"esc", options(1), "Execution terminated.", 3},
      {"no items", "", "\"@OPTION\" expected", 1},
      {"prompt has no meaning", "@Prompt = \"x\"\n", "\"@PROMPT\" was not expected", 1},
      {"number range", "@Option 65536 = \"x\"\n", "65536 is too high for @Option", 1},
      {"72 characters make the menu too wide", "@Option 1 = \"" + std::string(72, 'x') + "\"\n",
       "@OPTION string too long", 1},
      {"77 characters", "@Option 1 = \"" + std::string(77, 'x') + "\"\n", "string too long", 1},
  };
  for (auto& c : cases) {
    choice_run r(std::string("options_err_") + std::to_string(&c - cases));
    // Only the accepted case reaches the menu and must finish: End goes to the last item, one
    // Enter chooses it and one ends the pause.
    std::string keys = std::string(c.name) == "600 accepted" ? "{END}{ENTER}{ENTER}" : "{ESC}{ESC}{ESC}";
    r.run(project() + "@GetOption\n" + c.block + "@EndOption\n" + result_line("599=@EVAL(599 [= @OPTION)"),
          keys);
    EXPECT_TRUE(r.shows(c.shown)) << c.name << "\n" << r.screen(1);
    EXPECT_EQ(r.result.status, c.status) << c.name << r.result.err;
  }
}

// Both prompts start with the current value, or with @Default if the block has one, and typing
// edits that text. Each case prints both variables, so a prompt that changed the wrong one would
// be noticed.
TEST(choices_prompts, integer_and_string_values) {
  // These start values are part of the expected lines: "7" followed by a typed 1 gives 71, and
  // "re" typed at the front of "start" gives "restart".
  const std::string vars = "@DefineVars\n@Integer @N = 7\n@QString @TEXT = \"start\"\n@EndVars\n";
  struct {
    const char* name;
    std::string block;
    std::string keys;
    const char* shown;
  } cases[] = {
      {"integer kept", "@GetInteger @N\n@EndInteger\n", "{ENTER}", "n=7 text=start"},
      {"integer typed", "@GetInteger @N\n@EndInteger\n", "{BS}42{ENTER}", "n=42 text=start"},
      {"negative default kept, minus refused", "@GetInteger @N\n@Default = -5\n@EndInteger\n",
       "-{ENTER}", "n=-5 text=start"},
      {"cleared integer is 0", "@GetInteger @N\n@EndInteger\n", "{ESC}{ENTER}", "n=0 text=start"},
      {"up accepts the text", "@GetInteger @N\n@EndInteger\n", "1{UP}", "n=71 text=start"},
      {"string edited", "@GetString @TEXT\n@EndString\n", "{HOME}re{ENTER}", "n=7 text=restart"},
      {"string default", "@GetString @TEXT\n@Default = \"other\"\n@EndString\n", "!{ENTER}",
       "n=7 text=other!"},
      {"string emptied", "@GetString @TEXT\n@EndString\n", "{ESC}{ENTER}", "n=7 text= end"},
  };
  // The cursor starts behind the text. Backspace removes the 7 before 42 is typed, and the
  // exclamation mark lands after "other". Esc empties the field: the integer then counts as 0 and
  // the string as empty.
  for (auto& c : cases) {
    choice_run r(std::string("prompts_") + std::to_string(&c - cases));
    // The word "end" after the string makes an empty value visible: the line must read "text= end"
    // with nothing between.
    r.run(project() + vars + c.block + result_line("n=@N text=@TEXT end"), c.keys + "{ENTER}");
    EXPECT_TRUE(r.shows("result: " + std::string(c.shown))) << c.name << "\n" << r.log;
  }
}

// Each prompt without @Prompt has a title for its type, and @Prompt replaces it. Three prompts and
// the closing pause take the four Enters.
TEST(choices_prompts, prompt_box_titles) {
  choice_run r("prompt_titles");
  r.run(project() +
            "@DefineVars\n@Integer @N = 3\n@QString @TEXT = \"\"\n@EndVars\n"
            "@GetInteger @N\n@EndInteger\n"
            "@GetString @TEXT\n@EndString\n"
            "@GetInteger @N\n@Prompt = \" How many copies? \"\n@EndInteger\n" + result_line("n=@N"),
        "{ENTER}{ENTER}{ENTER}{ENTER}");
  EXPECT_NE(r.screen(1).find(" Enter Number: "), std::string::npos) << r.screen(1);
  // The box shows the current value from the start, so Enter alone keeps the 3 that the closing
  // line expects.
  EXPECT_NE(r.screen(1).find("║  3 "), std::string::npos) << r.screen(1);
  EXPECT_NE(r.screen(2).find(" Enter Text: "), std::string::npos) << r.screen(2);
  EXPECT_NE(r.screen(3).find(" How many copies? "), std::string::npos) << r.screen(3);
  EXPECT_TRUE(r.shows("result: n=3"));
}

// Esc on a prompt that holds text only clears it; on an empty one it ends the run with status 3.
// The other cases are errors in the script and end with status 1.
TEST(choices_prompts, esc_and_errors) {
  const std::string vars = "@DefineVars\n@Integer @N = 7\n@QString @TEXT = \"x\"\n@EndVars\n";
  struct {
    const char* name;
    std::string block;
    const char* shown;
    int status;  // 1: an error ended it, 3: the user did
  } cases[] = {
      {"esc twice", "@GetInteger @N\n@EndInteger\n", "Execution terminated.", 3},
      {"esc on a string", "@GetString @TEXT\n@EndString\n", "Execution terminated.", 3},
      {"no variable", "@GetInteger 5\n@EndInteger\n", "\"a integer variable name\" expected", 1},
      {"no string variable", "@GetString\n\"x\"\n@EndString\n", "\"a string variable name\" expected", 1},
      {"wrong type", "@GetInteger @TEXT\n@EndInteger\n", "\"@TEXT\" was not expected", 1},
      {"unknown variable", "@GetString @NOPE\n@EndString\n", "\"@NOPE\" was not expected", 1},
      {"end of file", "@GetInteger @N\n", "\"end of file\" was not expected", 1},
      {"stray keyword", "@GetInteger @N\n@Select A\n@EndInteger\n", "\"@SELECT\" was not expected", 1},
  };
  for (auto& c : cases) {
    choice_run r(std::string("prompts_err_") + std::to_string(&c - cases));
    // No closing display is added. For the end-of-file case this matters, since the script has to
    // stop right after the open block.
    r.run(project() + vars + c.block, "{ESC}{ESC}{ESC}");
    EXPECT_TRUE(r.shows(c.shown)) << c.name << "\n" << r.log;
    EXPECT_EQ(r.result.status, c.status) << c.name << r.result.err;
  }
}

// The prompt appears only when @EndInteger is reached. The jump goes past that line, so the
// variable keeps 7 and the single Enter is left for the closing pause.
TEST(choices_prompts, goto_leaves_the_block_without_a_prompt) {
  choice_run r("prompt_goto");
  r.run(project() + "@DefineVars\n@Integer @N = 7\n@EndVars\n"
                    "@GetInteger @N\n@Goto AFTER\n@EndInteger\n"
                    "AFTER:\n" + result_line("n=@N"),
        "{ENTER}");
  EXPECT_TRUE(r.shows("result: n=7")) << r.log;
  EXPECT_FALSE(r.shows("Enter Number")) << r.log;
}

// Checks which drives are offered and where the bar starts. One letter is suppressed in lower
// case, to show that case does not matter.
TEST(choices_outdrive, drive_menu) {
  choice_run r("outdrive_menu");
  // B: is mapped here so that there is a second floppy to suppress. Without it, the absence of
  // "Drive B:" would prove nothing.
  r.run(project() + "@GetOutDrive\nWhere to?\n@Suppress A\n@Suppress b\n@EndOutDrive\n" +
            result_line("out=@OUTDRIVE"),
        "{ENTER}{ENTER}", {"--drive", "B:=" + (r.root / "b").string() + ",floppy"});
  std::string s = r.screen(1);
  EXPECT_NE(s.find("Where to?"), std::string::npos) << s;
  EXPECT_EQ(s.find("Drive A:"), std::string::npos) << s;
  EXPECT_EQ(s.find("Drive B:"), std::string::npos) << s;
  EXPECT_NE(s.find("█  Drive C: █"), std::string::npos) << s;
  EXPECT_NE(s.find("█  Drive D: █"), std::string::npos) << s;
  EXPECT_TRUE(r.shows("result: out=C")) << r.log;  // C preselected

  // Without @Suppress the list is A:, C: and D:, still with C: preselected, so one Down reaches
  // D:.
  choice_run down("outdrive_down");
  down.run(project() + "@GetOutDrive\n@EndOutDrive\n" + result_line("out=@OUTDRIVE"), "{DOWN}{ENTER}{ENTER}");
  EXPECT_TRUE(down.shows("result: out=D")) << down.log;
}

TEST(choices_outdrive, own_drive_variable) {
  choice_run r("outdrive_var");
  // A drive variable without a letter preselects the first drive.
  r.run(project() + "@DefineVars\n@Drive @TARGET\n@EndVars\n"
                    "@GetOutDrive @TARGET\n@EndOutDrive\n" + result_line("target=@TARGET out=@OUTDRIVE"),
        "{DOWN}{ENTER}{ENTER}");
  // Down leads from A: to C:, as B: is not mapped in this run. The C shown for @OUTDRIVE is the
  // project's default, because the choice goes into the named variable.
  EXPECT_TRUE(r.shows("result: target=C out=C")) << r.log;
}

// The question comes only when @ASSUMEHARDDISK is not set. The value 1 settles it as a hard disk
// and -1, written as 0 - 1, as a floppy, and @REMOVABLE shows the result.
TEST(choices_outdrive, disk_type_question) {
  struct {
    const char* name;
    const char* assume;
    const char* keys;
    bool asked;
    const char* shown;
  } cases[] = {
      {"hard disk", "", "{ENTER}", true, "removable=0"},
      {"floppy disk", "", "{DOWN}{ENTER}", true, "removable=1"},
      {"assume hard disk", "@ASSUMEHARDDISK = 1\n", "", false, "removable=0"},
      {"assume floppy", "@ASSUMEHARDDISK = (0 - 1)\n", "", false, "removable=1"},
  };
  for (auto& c : cases) {
    choice_run r(std::string("disk_type_") + std::to_string(&c - cases));
    // A remote drive's type cannot be determined.
    r.run(project() + c.assume + "@GetOutDrive\n@Suppress A\n@Suppress C\n@Suppress D\n@EndOutDrive\n" +
              result_line("out=@OUTDRIVE removable=@REMOVABLE"),
          std::string("{ENTER}") + c.keys + "{ENTER}",
          {"--drive", "E:=" + (r.root / "e").string() + ",remote"});
    // Checked in both directions: the question has to appear when no assumption was made and has
    // to stay away otherwise.
    EXPECT_EQ(r.shows("Please select the disk type of output disk E:"), c.asked) << c.name << r.log;
    if (c.asked) {
      EXPECT_TRUE(r.shows("█  Hard Disk    █")) << r.log;
      EXPECT_TRUE(r.shows("please select \"Floppy Disk\".")) << r.log;
    }
    EXPECT_TRUE(r.shows("result: out=E " + std::string(c.shown))) << c.name << "\n" << r.log;
  }
}

// A drive that reports no space at all is turned down with a message, and the user must then be
// able to choose another.
TEST(choices_outdrive, drive_without_space_figures_is_refused) {
  choice_run r("outdrive_rights");
  fs::path profile = r.root / "machine.profile";
  // The profile sets both figures of D: to zero and leaves C: alone. The temporary stream closes
  // here, so the file is complete before the run reads it.
  std::ofstream(profile) << "drive_d_total = 0\ndrive_d_free = 0\n";
  // Down and Enter choose D:, the next Enter leaves the message, the third takes C: from the list
  // shown again and the last ends the pause.
  r.run(project() + "@GetOutDrive\n@EndOutDrive\n" + result_line("out=@OUTDRIVE"),
        "{DOWN}{ENTER}{ENTER}{ENTER}{ENTER}", {"--profile", profile.string()});
  EXPECT_TRUE(r.shows("You do not appear to have the minimum access rights to")) << r.log;
  EXPECT_TRUE(r.shows("drive D: which are required for installation.")) << r.log;
  // The list comes back with the same default; Enter takes C.
  EXPECT_TRUE(r.shows("result: out=C")) << r.log;
}

// Errors of the drive and directory blocks share this table, as both need only a short script and
// the same three Esc keys.
TEST(choices_outdrive, esc_and_errors) {
  struct {
    const char* name;
    std::string block;
    const char* shown;
    int status;  // 1: an error ended it, 3: the user did
  } cases[] = {
      {"esc", "@GetOutDrive\n@EndOutDrive\n", "Execution terminated.", 3},
      {"suppress a digit", "@GetOutDrive\n@Suppress 1\n@EndOutDrive\n",
       "\"1 as a parameter to @SUPPRESS\" expected", 1},
      {"end of file", "@GetOutDrive\n", "\"end of file\" was not expected", 1},
      {"subdir end of file", "@GetSubdir\n", "\"end of file\" was not expected", 1},
      {"subdir esc twice", "@GetSubdir\n@EndSubdir\n", "Execution terminated.", 3},
  };
  for (auto& c : cases) {
    choice_run r(std::string("outdrive_err_") + std::to_string(&c - cases));
    // The block is the last thing in the script, so in the two end-of-file cases nothing follows
    // the opening line.
    r.run(project() + c.block, "{ESC}{ESC}{ESC}");
    EXPECT_TRUE(r.shows(c.shown)) << c.name << "\n" << r.log;
    EXPECT_EQ(r.result.status, c.status) << c.name << r.result.err;
  }
}

// Whatever is typed comes back in upper case with a leading backslash, so "apps" becomes \APPS,
// and an emptied prompt means the root.
TEST(choices_subdir, answers) {
  struct {
    const char* name;
    std::string block;
    std::string keys;
    const char* start;  // the text first shown in the prompt
    const char* shown;
  } cases[] = {
      {"kept", "", "{ENTER}", "\\DEMO", "sub=\\DEMO"},
      {"typed", "", "{ESC}apps{ENTER}", "\\DEMO", "sub=\\APPS"},
      {"lone backslash", "", "{ESC}\\{ENTER}", "\\DEMO", "sub=\\ "},
      {"emptied", "", "{ESC}{ENTER}", "\\DEMO", "sub=\\ "},
      {"default", "@Default = \"\\\\old\"\n", "{ENTER}", "\\OLD", "sub=\\OLD"},
      {"colon refused", "", "{ESC}c:x{ENTER}", "\\DEMO", "sub=\\CX"},
  };
  // For "c:x" the prompt drops the colon while typing, which leaves CX and then \CX. It does not
  // cut the answer at the colon or refuse it as a whole.
  for (auto& c : cases) {
    choice_run r(std::string("subdir_") + std::to_string(&c - cases));
    r.run(project() + "@GetSubdir\n" + c.block + "@EndSubdir\n" + result_line("sub=@SUBDIR "),
          c.keys + "{ENTER}");
    EXPECT_NE(r.screen(1).find("Please Enter The Subdirectory Name:"), std::string::npos) << c.name;
    // The space after the start text serves the same end: the box must hold exactly this directory
    // and no longer one.
    EXPECT_NE(r.screen(1).find(std::string("║  ") + c.start + " "), std::string::npos) << c.name << r.screen(1);
    EXPECT_TRUE(r.shows("result: " + std::string(c.shown))) << c.name << "\n" << r.log;
  }
}

// The answer goes into the variable named in the block: End and \BIN extend \TOOLS to \TOOLS\BIN,
// while @SUBDIR keeps the project's \DEMO.
TEST(choices_subdir, own_directory_variable_and_prompt) {
  choice_run r("subdir_var");
  r.run(project() + "@DefineVars\n@Dir @WHERE = \"\\TOOLS\"\n@EndVars\n"
                    "@GetSubdir @WHERE\n@Prompt = \" Where do the tools go? \"\n@EndSubdir\n" +
            result_line("where=@WHERE sub=@SUBDIR"),
        "{END}\\BIN{ENTER}{ENTER}");
  EXPECT_NE(r.screen(1).find(" Where do the tools go? "), std::string::npos) << r.screen(1);
  EXPECT_TRUE(r.shows("result: where=\\TOOLS\\BIN sub=\\DEMO")) << r.log;
}

// Calls the function directly, which shows the stored form with its closing backslash. Spaces
// around the answer go, letters become capitals, and an empty or blank answer gives a single
// backslash, not two.
TEST(choices_subdir, normalised_answers) {
  struct {
    const char* answer;
    const char* result;
  } cases[] = {
      {"APPS", "\\APPS\\"},  {"\\", "\\"},         {"", "\\"},          {"   ", "\\"},
      {"apps\\x", "\\APPS\\X\\"}, {"  \\A  ", "\\A\\"}, {"\\OLD", "\\OLD\\"},
  };
  for (auto& c : cases) {
    char text[102];
    // The function works in place, so the constant answer is first copied into a writable buffer,
    // which has ample room for the added backslashes.
    std::snprintf(text, sizeof text, "%s", c.answer);
    normalise_subdir(text, sizeof text);
    EXPECT_STREQ(text, c.result) << "[" << c.answer << "]";
  }
  // A full buffer keeps room for both backslashes.
  char full[8] = "ABCDEFG";
  // Of 8 bytes, one is for the terminating zero and two for the backslashes, which leaves 5 for
  // letters: F and G are dropped so that nothing is written past the end.
  normalise_subdir(full, sizeof full);
  EXPECT_STREQ(full, "\\ABCDE\\");
}

// One script with three windows: a list and a prompt placed freely, and a list asked for so far to
// the upper right that it has to be moved to fit. The Enters accept the three defaults and end the
// pause.
TEST(choices_local_window, menus_and_prompts_follow_it) {
  choice_run r("local_window");
  r.run(project() +
            "@DefineVars\n@Integer @N = 3\n@EndVars\n"
            "@GetGroups\n@LOCALWINDOW(20, 10)\n@Select A = \"Base\"\n@Select B = \"Extras\"\n@EndGroups\n"
            "@GetInteger @N\n@LOCALWINDOW(10, 50)\n@EndInteger\n"
            "@GetOutDrive\nWhere?\n@LOCALWINDOW(1, 79)\n@EndOutDrive\n" +
            result_line("n=@N"),
        "{ENTER}{ENTER}{ENTER}{ENTER}");
  // Skips n line ends and returns the text up to the next one, so n = 0 gives the first line of
  // the snapshot.
  auto row = [](const std::string& screen, int n) {
    size_t at = 0;
    for (int i = 0; i < n && at != std::string::npos; ++i) at = screen.find('\n', at) + 1;
    return screen.substr(at, screen.find('\n', at) - at);
  };
  // Width 9 around column 10: the list from column 6, its frame at 5; two
  // rows from row 20.
  EXPECT_EQ(row(r.screen(1), 20).rfind("█    █  Base", 0), 0u) << r.screen(1);
  // rfind with position 0 can match only at the start of the row, so this tests a prefix. The mark
  // at the screen's edge counts as column 0, and after four spaces the frame stands in column 5.
  EXPECT_EQ(row(r.screen(1), 21).rfind("█    █  Extras", 0), 0u) << r.screen(1);
  // The prompt box one row below row 10, from column 20 (frame at 19).
  EXPECT_EQ(row(r.screen(2), 10).rfind("█" + std::string(18, ' ') + "╔", 0), 0u) << r.screen(2);
  // The drive list is kept inside the screen: top row 2, columns 67 to 77.
  std::string top = row(r.screen(3), 2);
  // The two blocks at the end are the frame of the list and the edge of the screen next to it, so
  // the list ends directly at the right border.
  const std::string right_edge = "█  Drive A: ██";
  // Must come before the subtraction below: for a shorter row the unsigned difference would wrap
  // round and substr would throw. Both strings are measured in bytes, so the block characters
  // count alike on both sides.
  ASSERT_GE(top.size(), right_edge.size()) << r.screen(3);
  EXPECT_EQ(top.substr(top.size() - right_edge.size()), right_edge) << r.screen(3);
  EXPECT_TRUE(r.shows("result: n=3")) << r.log;
}

// Zero space alone must not lead to a refusal: a floppy drive without a disk also has no figures,
// yet it has to be accepted.
TEST(choices_outdrive, empty_floppy_is_taken_without_measuring) {
  std::string floppy = make_script_dir("");
  // The script text starts inside the block, without @GetOutDrive, because the function that
  // handles the rest of the block is called directly.
  script_result r = run_script(
      "@Suppress C\n@EndOutDrive\n",
      [&floppy](run_state* rs, int handle) {
        std::string error;
        // Should the mapping fail, the message goes into the output instead of the expected text,
        // so the check below fails and prints the reason.
        if (!drive_map('B', DRIVE_FLOPPY, floppy, false, &error) || !machine_insert_medium('B', 0)) {
          emit("set-up failed: %s", error.c_str());
          return;
        }
        setup_builtins(rs);
        get_out_drive(handle, rs);
        // Index 1 is B:, counted from A: as 0. The total must still be 0 after the choice, which
        // shows that the drive was taken without its size being measured.
        emit("%c %u ", rs->out_drive_var->byte_value, static_cast<unsigned>(drive_table(1)->total_bytes));
      },
      {K_ENTER});
  // Removes the host directory behind B: before the checks, so it does not stay behind when one of
  // them fails.
  std::system(("rm -rf '" + floppy + "'").c_str());
  // (The machine probes of the set-up write to standard output first.)
  EXPECT_NE(r.out.find("B 0 <end>"), std::string::npos) << r.out << r.screen;
  // This is the message that D: with zero figures does get in the test above.
  EXPECT_FALSE(r.shows("minimum access rights")) << r.screen;
}
