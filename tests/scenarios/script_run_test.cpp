// Scripts run by the real binary, headless: the statement loop, variables,
// conditions and jumps, @Display, @Chain, the closing block, the end-of-script
// checks, the verbs on mapped directories and the machine probes. Screens are
// compared through the headless screen log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/run_setload.h"

namespace fs = std::filesystem;

namespace {

// The drives of one run: A: a floppy with the script, C: a fixed disk, and
// optionally D: a second fixed disk.
struct run_dirs {
  // Host directories that back the DOS drives. What a test puts under a, c or d before a run is
  // what the script sees on A:, C: and D:.
  fs::path root, a, c, d;
  std::string screens;
  run_result result;

  // The tree is deleted before it is built, so files left by an earlier run cannot satisfy a
  // check. The name picks the directory, so two tests must not use the same one, or one would wipe
  // the other's files when they run side by side.
  explicit run_dirs(const std::string& name) {
    root = fs::path(testing::TempDir()) / ("script_run_" + name);
    remove_tree(root);
    a = root / "a";
    c = root / "c";
    d = root / "d";
    fs::create_directories(a);
    fs::create_directories(c);
    fs::create_directories(d);
  }

  std::vector<std::string> drives() const {
    return {"--drive", "A:=" + a.string() + ",floppy", "--drive", "C:=" + c.string(), "--drive",
            "D:=" + d.string()};
  }

  // Stores the script as A:'s SETLOAD.DAT and hands over to run_with(). A non-empty extra replaces
  // the default drive list instead of adding to it, so a caller that passes options must include
  // the --drive arguments itself, as the probe test does by starting from drives().
  void run(const std::string& script, const std::string& keys,
           std::vector<std::string> extra = {}) {
    write_file(a / "SETLOAD.DAT", script);
    run_with(keys, extra.empty() ? drives() : extra);
  }

  // Runs the binary without writing a script. The keys are given up front, so the string has to
  // answer the pauses and error windows in the order they appear.
  void run_with(const std::string& keys, const std::vector<std::string>& host_args) {
    fs::path log = root / "screen.log";
    // Without this, a second run on the same object that wrote no log would be judged by the
    // screens of the first.
    fs::remove(log);
    std::vector<std::string> args = {"--headless", "--screen-log", log.string(), "--keys", keys};
    args.insert(args.end(), host_args.begin(), host_args.end());
    result = run_setload(args, 60);
    screens = read_file(log);
  }

  // Snapshot n (from 1) without its header line.
  std::string screen(int n) const {
    // The colon closes the number, so that asking for screen 1 does not match the header of screen
    // 10.
    std::string head = "=== screen " + std::to_string(n) + ":";
    size_t at = screens.find(head);
    // A snapshot that was not taken comes back empty. A check that some text is absent would then
    // pass, so such a check needs another one that expects text on the same screen.
    if (at == std::string::npos) return "";
    at = screens.find('\n', at);
    size_t end = screens.find("=== screen", at);
    return screens.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
  }
};

// A complete project block to put in front of the statements under test, since a script must open
// with @DefineProject. Its @NAME and @VERSION are also what DISK.ID repeats in the chain test, so
// a change here has to be made there too.
const std::string project =
    "@DefineProject\n"
    "  @NAME = \"Demo\"\n"
    "  @VERSION = \"1.0\"\n"
    "  @OUTDRIVE = C\n"
    "  @SUBDIR = \"\\DEMO\"\n"
    "@EndProject\n";

// The script body shown in one @Display block followed by @Pause, so that the
// first snapshot holds what it printed.
std::string shown(const std::string& body) {
  return project + "@Display\n" + body + "@Pause\n@EndDisplay\n";
}

}  // namespace

TEST(script_run, first_keyword_must_be_define_project) {
  run_dirs r("first_keyword");
  r.run("@DefineVars\n@Integer @X\n@EndVars\n", "{ESC}");
  std::string s = r.screen(1);
  EXPECT_NE(s.find("Line: 1 Syntax Error:"), std::string::npos) << s;
  EXPECT_NE(s.find("\"@DEFINEPROJECT\" expected but"), std::string::npos) << s;
  EXPECT_EQ(r.result.status, 1) << r.result.err;
}

TEST(script_run, variables_conditions_jumps_and_display) {
  run_dirs r("control_flow");
  // @COUNT goes 1, 2, 3 through the backward jump, so the @ElseIf branch is taken, and @DRV being
  // D leads to the inner @Else. The @Goto there leaves a @Display and two nested @If blocks at
  // once, and must skip the assignment that follows them.
  r.run(project +
            "@DefineVars\n"
            "  @Integer @COUNT = 0\n"
            "  @QString @WORD = \"100% sure\"\n"
            "  @Dir @WHERE = \"\\APPS\\TOOLS\"\n"
            "  @Drive @DRV = D\n"
            "  @Byte @B = 120\n"
            "@EndVars\n"
            "AGAIN:\n"
            "@COUNT = (@COUNT + 1)\n"
            "@If (@COUNT < 3)\n"
            "  @Goto AGAIN\n"
            "@EndIf\n"
            "@If (@COUNT == 1)\n"
            "  @WORD = \"one\"\n"
            "@ElseIf (@COUNT == 3)\n"
            "  @If (@DRV == 'C')\n"
            "    @WORD = \"inner wrong\"\n"
            "  @Else\n"
            "    @Display\n"
            "@Goto LATER\n"
            "never shown\n"
            "@EndDisplay\n"
            "  @EndIf\n"
            "@Else\n"
            "  @WORD = \"else\"\n"
            "@EndIf\n"
            "@WORD = \"skipped by the jump\"\n"
            "LATER:\n"
            "@Display\n"
            "count=@COUNT word=@WORD dir=@WHERE drive=@DRV byte=@B at=@@ lone=@ end\n"
            "@Pause\n"
            "@EndDisplay\n",
        "{ENTER}");
  std::string s = r.screen(1);
  // @WORD still has its first value, which shows that neither the other branches nor the skipped
  // assignment ran. The @Byte 120 prints as the character x, @@ prints one @, and an @ with no
  // name after it stays as it is.
  EXPECT_NE(s.find("count=3 word=100% sure dir=\\APPS\\TOOLS drive=D byte=x at=@ lone=@ end"),
            std::string::npos)
      << s;
  EXPECT_EQ(s.find("never shown"), std::string::npos) << s;
  EXPECT_EQ(r.result.status, 0) << r.result.err;
}

TEST(script_run, goto_out_of_a_block_and_unknown_label) {
  struct row {
    const char* name;
    std::string script;
    const char* expected;
  };
  // In vars_block the jump leaves @DefineVars early and @AA, declared before it, stays usable. In
  // stray_end the label exists, but the search for it passes an @EndVars with no open block and
  // stops there, so the jump reads the keywords it skips over.
  const row rows[] = {
      {"vars_block", project + "@DefineVars\n@Integer @AA = 1\n@Goto OUT\n@Integer @BB = 2\n@EndVars\n"
                               "OUT:\n@Display\nA=@AA\n@Pause\n@EndDisplay\n",
       "A=1"},
      {"missing", project + "@Goto NOWHERE\n", "@Goto() label \"NOWHERE\" not found"},
      {"stray_end", project + "@Goto L\n@EndVars\nL:\n", "\"@ENDVARS\" was not expected"},
      {"duplicate_var", project + "@DefineVars\n@Integer @A\n@Integer @A\n@EndVars\n",
       "Creating duplicate variable with the name @A"},
      {"label_in_vars", project + "@DefineVars\nL:\n@EndVars\n", "\"L\" was not expected"},
  };
  for (const row& c : rows) {
    run_dirs r(std::string("goto_") + c.name);
    r.run(c.script, "{ENTER}{ESC}");
    EXPECT_NE(r.screen(1).find(c.expected), std::string::npos) << c.name << "\n" << r.screen(1);
  }
}

TEST(script_run, first_label_of_a_name_wins) {
  run_dirs r("two_labels");
  // @N becomes 1, the jump goes back to the first L:, and @N becomes 2. Had the jump taken the L:
  // further down, the result would be 1 + 100 = 101.
  r.run(project + "@DefineVars\n@Integer @N = 0\n@EndVars\n"
                  "L:\n@N = (@N + 1)\n@If (@N == 1)\n@Goto L\n@EndIf\n"
                  "@If (@N == 2)\n@Goto M\n@EndIf\n"
                  "L:\n@N = (@N + 100)\n"
                  "M:\n@Display\nN=@N\n@Pause\n@EndDisplay\n",
        "{ENTER}");
  // The second L: is never a target: after the jump to M the count is 2.
  EXPECT_NE(r.screen(1).find("N=2"), std::string::npos) << r.screen(1);
}

TEST(script_run, chain_with_and_without_start_label) {
  struct row {
    const char* name;
    const char* chain;
    const char* expected;
    bool runs_into_goto;  // reaches the jump to a label of the first script
  };
  // The first row leaves out the extension and still reaches NEXT.DAT, so .DAT is supplied by
  // default. The second enters below the @Goto, so it must not report the lost label. Backslashes
  // are doubled twice, once for C++ and once for the script's own strings.
  const row rows[] = {
      {"no_label", "@Chain(\"Disk 1\", \"A:\\\\NEXT\")\n", "second from the top", true},
      {"start_label", "@Chain(\"Disk 1\", \"A:\\\\NEXT.DAT\", \"HERE\")\n", "second at HERE",
       false},
  };
  for (const row& c : rows) {
    run_dirs r(std::string("chain_") + c.name);
    write_file(r.a / "DISK.ID", "Demo\r\n1.0\r\nDisk 1\r\n");
    write_file(r.a / "NEXT.DAT",
               "@Display\nsecond from the top\n@Pause\n@EndDisplay\n"
               "@Goto FIRSTLABEL\n"
               "HERE:\n@Display\nsecond at HERE\n@Pause\n@EndDisplay\n");
    r.run(project + "FIRSTLABEL:\n" + c.chain, "{ENTER}{ENTER}{ESC}");
    EXPECT_NE(r.screen(1).find(c.expected), std::string::npos) << c.name << "\n" << r.screens;
    // The first script's labels are gone: the jump back to it fails.
    EXPECT_EQ(r.screens.find("@Goto() label \"FIRSTLABEL\" not found") != std::string::npos,
              c.runs_into_goto)
        << c.name << "\n" << r.screens;
  }
}

TEST(script_run, finish_block_runs_after_the_script) {
  run_dirs r("finish");
  // NOPROG.EXE does not exist, so @Execute fails in the middle of the closing block; the failure
  // is reported and the text after it still has to appear. The Enters answer the pauses and that
  // report.
  r.run(project +
            "@Display\nbefore finish\n@Pause\n@EndDisplay\n"
            "@Finish\nclosing text @NAME\n@Pause\n"
            "@Execute(\"NOPROG.EXE /Q\")\n"
            "after execute\n@Pause\n"
            "@EndFinish\n@Bogus never read\n",
        "{ENTER}{ENTER}{ENTER}{ENTER}{ENTER}");
  EXPECT_EQ(r.result.status, 0) << r.result.err << r.screens;
  std::string closing = r.screen(2);
  EXPECT_NE(closing.find("closing text Demo"), std::string::npos) << r.screens;
  // The closing block starts on a cleared screen.
  EXPECT_EQ(closing.find("before finish"), std::string::npos) << closing;
  EXPECT_NE(r.screens.find("Unable to execute @Execute command"), std::string::npos) << r.screens;
  EXPECT_NE(r.screens.find("after execute"), std::string::npos) << r.screens;
  // Reading stops at @EndFinish: an unknown keyword after it raises no error.
  EXPECT_EQ(r.screens.find("Bogus"), std::string::npos);
}

TEST(script_run, end_of_script_checks) {
  struct row {
    const char* name;
    std::string script;
    std::vector<std::string> drives;  // empty: A: floppy, C: and D: fixed
    const char* expected;
  };
  // The @Goto leaves @DefineProject before any @OUTDRIVE, which lets the run get as far as the
  // check at the end of the script.
  const std::string no_out_drive =
      "@DefineProject\n@NAME = \"Demo\"\n@Goto SKIP\n@EndProject\nSKIP:\n";
  const std::string same_floppy =
      "@DefineProject\n@NAME = \"Demo\"\n@VERSION = \"1\"\n@SUBDIR = \"\\D\"\n@OUTDRIVE = A\n"
      "@EndProject\n";
  // E: is not mapped, so the output drive falls back to the next lower one that is, D:.
  const std::string out_e =
      "@DefineProject\n@NAME = \"Demo\"\n@VERSION = \"1\"\n@SUBDIR = \"\\D\"\n@OUTDRIVE = E\n"
      "@EndProject\n@Finish\nout=@OUTDRIVE\n@Pause\n@EndFinish\n";
  const row rows[] = {
      {"no_out_drive", no_out_drive, {}, "The output drive letter was not specified"},
      {"same_floppy", same_floppy, {}, "The output drive cannot be the same as the input drive"},
      {"steps_down", out_e, {}, "out=D"},
  };
  for (const row& c : rows) {
    run_dirs r(std::string("end_checks_") + c.name);
    r.run(c.script, "{ENTER}{ESC}", c.drives);
    EXPECT_NE(r.screens.find(c.expected), std::string::npos) << c.name << "\n" << r.screens;
  }
}

TEST(script_run, input_and_output_on_one_fixed_drive_accepted) {
  run_dirs r("fixed_in_out");
  // Counterpart of same_floppy: input and output drive are equal here too, but C: is a fixed disk,
  // so the run goes on. The script is found beside the program, in the directory that --exe names.
  write_file(r.c / "SRC" / "SETLOAD.DAT",
             project + "@Finish\nin=@INDRIVE out=@OUTDRIVE file=@SCRIPTFILE\n@Pause\n@EndFinish\n");
  r.run_with("{ENTER}", {"--drive", "C:=" + r.c.string(), "--exe", "C:\\SRC\\SETLOAD.EXE"});
  EXPECT_NE(r.screens.find("in=C out=C file=C:\\SRC\\SETLOAD.DAT"), std::string::npos)
      << r.screens << r.result.err;
}

TEST(script_run, script_not_found_asks_for_the_input_drive) {
  run_dirs r("in_drive_question");
  write_file(r.a / "SETLOAD.DAT",
             project + "@Finish\nin=@INDRIVE file=@SCRIPTFILE\n@Pause\n@EndFinish\n");
  fs::create_directories(r.c / "TOOLS");
  // Started from C:\TOOLS without a script there: C is preselected, Home
  // moves to A.
  r.run_with("{HOME}{ENTER}{ENTER}", {"--drive", "A:=" + r.a.string() + ",floppy", "--drive",
                                      "C:=" + r.c.string(), "--exe", "C:\\TOOLS\\SETLOAD.EXE"});
  std::string question = r.screen(1);
  EXPECT_NE(question.find("SETLOAD.EXE could not find the software you are installing."),
            std::string::npos)
      << question;
  EXPECT_NE(question.find("Drive A:"), std::string::npos);
  EXPECT_NE(question.find("Drive C:"), std::string::npos);
  EXPECT_NE(r.screens.find("in=A file=A:\\SETLOAD.DAT"), std::string::npos) << r.screens;
}

TEST(script_run, verbs_on_mapped_directories) {
  run_dirs r("verbs");
  write_file(r.c / "SRC" / "ONE.TXT", "one");
  write_file(r.c / "SRC" / "TWO.TXT", "two");
  write_file(r.c / "SRC" / "KEEP.DOC", "doc");
  // Both names exist, so the @Rename below must fail without replacing either file and without
  // ending the run.
  write_file(r.c / "OLD.TXT", "old");
  write_file(r.c / "NEW.TXT", "new");
  write_file(r.c / "ATTR.TXT", "attr");
  write_file(r.c / "PLAIN.TXT", "plain");
  write_file(r.c / "JUNK" / "A.TMP", "a");
  write_file(r.c / "JUNK" / "B.TMP", "b");
  write_file(r.c / "JUNK" / "C.KEEP", "c");
  fs::create_directories(r.c / "DEST");
  fs::create_directories(r.c / "BAK");
  fs::create_directories(r.d / "WORK");
  // Going to D:, changing to \WORK and returning to C: leaves \WORK as D:'s own current directory.
  // D:SUB\DEEP has no backslash after the colon and is therefore made as D:\WORK\SUB\DEEP.
  r.run(project +
            "@ChDrive D\n@ChDir(\"\\\\WORK\")\n@ChDrive C\n"
            "@Copy(\"C:\\\\SRC\\\\*.TXT\", \"C:\\\\DEST\")\n"
            "@Copy(\"C:\\\\SRC\\\\*.TXT\", \"C:\\\\BAK\\\\*.OLD\")\n"
            "@Copy(\"C:\\\\SRC\\\\KEEP.DOC\", \"C:\\\\SRC\\\\KEEP.DOC\")\n"
            "@Rename(\"C:\\\\OLD.TXT\", \"NEW.TXT\")\n"
            "@Chmod(\"C:\\\\PLAIN.TXT\", \"R+\")\n"
            "@Chmod(\"C:\\\\PLAIN.TXT\", \"R\")\n"
            "@Chmod(\"C:\\\\ATTR.TXT\", \"H+\")\n"
            "@FileAttr(\"C:\\\\ATTR.TXT\", \"R+H-\")\n"
            "@MkDir(\"D:SUB\\\\DEEP\")\n"
            "@Delete(\"C:\\\\JUNK\\\\*.TMP\")\n"
            "@Display\ndrive now @GetCwd()\n@Pause\n@EndDisplay\n",
        "{ENTER}");
  EXPECT_EQ(r.result.status, 0) << r.screens;
  EXPECT_EQ(read_file(r.c / "DEST" / "ONE.TXT"), "one");
  EXPECT_EQ(read_file(r.c / "DEST" / "TWO.TXT"), "two");
  EXPECT_FALSE(fs::exists(r.c / "DEST" / "KEEP.DOC"));
  // The *.OLD target keeps the base name and swaps the extension: ONE.TXT becomes ONE.OLD.
  EXPECT_EQ(read_file(r.c / "BAK" / "ONE.OLD"), "one");
  EXPECT_EQ(read_file(r.c / "BAK" / "TWO.OLD"), "two");
  // Copying a file onto itself must not empty it.
  EXPECT_EQ(read_file(r.c / "SRC" / "KEEP.DOC"), "doc");
  EXPECT_EQ(read_file(r.c / "OLD.TXT"), "old");
  EXPECT_EQ(read_file(r.c / "NEW.TXT"), "new");
  struct stat st {};
  ASSERT_EQ(stat((r.c / "ATTR.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & S_IWUSR, 0u) << "R+ makes the file read-only";
  ASSERT_EQ(stat((r.c / "PLAIN.TXT").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u) << "R alone clears read-only";
  EXPECT_TRUE(fs::is_directory(r.d / "WORK" / "SUB" / "DEEP"));
  EXPECT_FALSE(fs::exists(r.c / "JUNK" / "A.TMP"));
  EXPECT_FALSE(fs::exists(r.c / "JUNK" / "B.TMP"));
  EXPECT_TRUE(fs::exists(r.c / "JUNK" / "C.KEEP"));
  // @MkDir on another drive leaves the current drive as it was.
  EXPECT_NE(r.screen(1).find("drive now C:\\"), std::string::npos) << r.screen(1);
}

TEST(script_run, machine_probes_from_the_profile) {
  run_dirs r("probes");
  write_file(r.root / "machine.profile",
             "dos_version = 3.30\ncom1 = 0x3F8\ncom2 = 0\nlpt1 = 0x378\nlpt2 = 0\n"
             "conventional_kb = 640\npsp_segment = 0x1234\n");
  std::vector<std::string> host = r.drives();
  host.insert(host.end(), {"--profile", (r.root / "machine.profile").string()});
  r.run(shown("com=@COMTOTAL lpt=@LPTTOTAL com1=@COM(1) lpt2=@LPT(2) "
              "ram=@RAMTOTAL avail=@RAMAVAIL os=@OSMAJOR.@OSMINOR\n"
              "c=@DRIVEEXISTS('C') q=@DRIVEEXISTS('Q') qsize=@DRIVESIZE('Q') "
              "rem=@REMOVABLE(65) stk=@STACKERDRIVE(C)\n"),
        "{ENTER}", host);
  std::string s = r.screen(1);
  // 0x3F8 is 1016 and 640 KB is 655360 bytes. The available memory counts from one paragraph below
  // the PSP: 655360 - 0x1233 * 16 = 580816. Ports with address 0 are left out of the totals.
  EXPECT_NE(s.find("com=1 lpt=1 com1=1016 lpt2=0 ram=655360 avail=580816 os=3.30 "),
            std::string::npos)
      << r.screens << r.result.err;
  // 65 is the character code of A, the floppy. An unmapped drive has size -1.
  EXPECT_NE(s.find("c=1 q=0 qsize=-1 rem=1 stk=0"), std::string::npos) << s;
}

TEST(script_run, probe_argument_errors) {
  struct row {
    const char* name;
    const char* body;
    const char* expected;
  };
  // 0 and 5 are the values on either side of COM1 to COM4. 81 is the character code of Q, which is
  // not mapped.
  const row rows[] = {
      {"com0", "@COM(0)\n", "\"Parameter to @COM() out of range\" was not expected"},
      {"com5", "@COM(5)\n", "\"Parameter to @COM() out of range\" was not expected"},
      {"drive_letter", "@DRIVESIZE(5)\n", "A drive letter between A and Z in @DRIVESIZE"},
      {"removable", "@REMOVABLE(81)\n", "Reference to unavailable drive Q: by @Removable"},
  };
  for (const row& c : rows) {
    run_dirs r(std::string("probe_err_") + c.name);
    r.run(shown(c.body), "{ESC}");
    EXPECT_NE(r.screens.find(c.expected), std::string::npos) << c.name << "\n" << r.screens;
  }
}

TEST(script_run, simulate_allows_read_only_builtins) {
  run_dirs inside("simulate_inside");
  // The value set inside @Simulate outlasts the block, as @Display reads it after @EndSimulate.
  inside.run(project + "@Simulate\n@RAMTOTAL = 1234\n@EndSimulate\n" +
                 "@Display\nram=@RAMTOTAL\n@Pause\n@EndDisplay\n",
             "{ENTER}");
  EXPECT_NE(inside.screen(1).find("ram=1234"), std::string::npos) << inside.screens;

  run_dirs outside("simulate_outside");
  outside.run(project + "@RAMTOTAL = 1234\n", "{ESC}");
  EXPECT_NE(outside.screens.find("Setting read-only variable @RAMTOTAL"), std::string::npos)
      << outside.screens;

  // Jumping out of the block must end the permission as well, although @EndSimulate is not
  // reached.
  run_dirs jump("simulate_goto");
  jump.run(project + "@Simulate\n@Goto AFTER\n@EndSimulate\nAFTER:\n@RAMTOTAL = 1\n", "{ESC}");
  EXPECT_NE(jump.screens.find("Setting read-only variable @RAMTOTAL"), std::string::npos)
      << jump.screens;
}
