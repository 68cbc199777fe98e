// Start-up file editing on the real binary, headless: C: is the boot drive
// and the output drive, A: the distribution floppy with the script. The
// tests check the exact bytes of AUTOEXEC.BAT, CONFIG.SYS, their backups and
// prototypes, and what the screens reported.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/run_setload.h"

namespace fs = std::filesystem;

namespace {

// Tests write the start-up files into c, or into a when A: is the boot drive, before run() and
// then compare the bytes on disk and the logged screens.
struct sys_run {
  fs::path root, a, c;
  // run() reads this when it builds the arguments, so it has to be set beforehand; ",ro" makes C:
  // write-protected.
  std::string c_options;  // appended to the mapping of C:
  std::string screens;
  run_result result;

  // The directory is deleted first, so the name must be unique among the tests; the table tests
  // add a prefix such as ae_ or cfg_ for that.
  explicit sys_run(const std::string& name) {
    root = fs::path(testing::TempDir()) / ("sysfiles_" + name);
    remove_tree(root);
    a = root / "a";
    c = root / "c";
    fs::create_directories(a);
    fs::create_directories(c);
  }

  // Puts a fixed project block before the body, so a body holds just the start-up blocks. The
  // project sends output to C:\APP, which is where the sample files go when the boot disk is not
  // available. Here extra is added after the drive mappings and does not replace them.
  void run(const std::string& body, const std::string& keys, std::vector<std::string> extra = {}) {
    write_file(a / "SETLOAD.DAT",
               "@DefineProject\n"
               "  @NAME = \"Demo\"\n"
               "  @VERSION = \"1.0\"\n"
               "  @OUTDRIVE = C\n"
               "  @SUBDIR = \"\\APP\"\n"
               "@EndProject\n" +
                   body);
    fs::path log = root / "screen.log";
    fs::remove(log);
    std::vector<std::string> args = {"--headless",
                                     "--screen-log",
                                     log.string(),
                                     "--keys",
                                     keys,
                                     "--drive",
                                     "A:=" + a.string() + ",floppy",
                                     "--drive",
                                     "C:=" + c.string() + c_options};
    args.insert(args.end(), extra.begin(), extra.end());
    result = run_setload(args, 60);
    screens = read_file(log);
  }

  std::string file(const std::string& name) const { return read_file(c / name); }
  bool exists(const std::string& name) const { return fs::exists(c / name); }
  // Searches the whole log, across all snapshots. A message that takes up more than one row on
  // screen is not found as one string, so the tests look for its rows one at a time.
  bool shows(const std::string& text) const { return screens.find(text) != std::string::npos; }
  std::string profile(const std::string& lines) const {
    fs::path p = root / "machine.profile";
    write_file(p, lines);
    return p.string();
  }
};

// lines must end in a line feed, because @EndAutoexec follows directly. An empty mode leaves the
// block without a mode directive, which makes the run list the changes instead of writing them.
std::string autoexec_block(const std::string& mode, const std::string& lines) {
  return "@SetAutoexec\n  " + mode + "\n" + lines + "@EndAutoexec\n";
}

std::string config_block(const std::string& mode, const std::string& lines) {
  return "@SetConfig\n  " + mode + "\n" + lines + "@EndConfig\n";
}

}  // namespace

TEST(sysfiles_run, overwrite_edits_both_files_and_keeps_the_originals_as_backups) {
  sys_run r("overwrite");
  const std::string autoexec =
      "@ECHO OFF\r\nPROMPT $P$G\r\npath c:\\dos;c:\\windows\r\nSET TEMP = C:\\TMP\r\n"
      "SET INCLUDE=C:\\A\r\n\r\n  \r\n\x1a";
  const std::string config =
      "FILES=20\r\nBUFFERS=20,4\r\nlastdrive m\r\nDEVICE=C:\\OLD\\MOUSE.SYS /Y\r\n"
      "DEVICE=C:\\DOS\\HIMEM.SYS\r\nSHELL=C:\\COMMAND.COM /P";
  write_file(r.c / "AUTOEXEC.BAT", autoexec);
  // An older backup must give way to the file that is being replaced now.
  write_file(r.c / "AUTOEXEC.BAK", "an older backup\r\n");
  write_file(r.c / "CONFIG.SYS", config);
  r.run(autoexec_block("@Overwrite",
                       "  @Path = \"C:\\\\APP;C:\\\\DOS\"\n"
                       "  @SetReplace(\"TEMP\", \"D:\\\\T\")\n"
                       "  @SetAppend(\"INCLUDE\", \"C:\\\\B;C:\\\\A\")\n"
                       "  @SetPrepend(\"LIB\", \"C:\\\\L\")\n"
                       "  @Verbatim \"ECHO OFF\"\n"
                       "  @Verbatim \"C:\\\\APP\\\\START.EXE\"\n") +
            config_block("@Overwrite",
                         "  @Files = 30\n  @Buffers = 25\n  @LastDrive = M\n"
                         "  @Device = \"D:\\\\NEW\\\\MOUSE.SYS /X\"\n"),
        "{ENTER}{ENTER}");
  ASSERT_EQ(r.result.status, 0) << r.result.err << r.screens;
  // C:\DOS is found in the path regardless of case, so just C:\APP is appended, and the edited
  // line comes out in upper case. Likewise @SetAppend adds C:\B but not C:\A. LIB has no line yet
  // and gets one at the end. ECHO OFF counts as present because of @ECHO OFF, and the Ctrl-Z is
  // gone.
  EXPECT_EQ(r.file("AUTOEXEC.BAT"),
            "@ECHO OFF\r\nPROMPT $P$G\r\nPATH C:\\DOS;C:\\WINDOWS;C:\\APP\r\nSET TEMP=D:\\T\r\n"
            "SET INCLUDE=C:\\A;C:\\B\r\n\r\n  \r\nSET LIB=C:\\L\r\nC:\\APP\\START.EXE\r\n");
  EXPECT_EQ(r.file("AUTOEXEC.BAK"), autoexec);
  // The limits are raised, and 20,4 becomes plain 25. The old mouse driver is commented out since
  // its file name matches the new one, whatever the directory, while HIMEM.SYS stays. lastdrive m
  // already meets M and keeps its spelling.
  EXPECT_EQ(
      r.file("CONFIG.SYS"),
      "FILES=30\r\nBUFFERS=25\r\nlastdrive m\r\nREM DEVICE=C:\\OLD\\MOUSE.SYS /Y\r\n"
      "DEVICE=C:\\DOS\\HIMEM.SYS\r\nSHELL=C:\\COMMAND.COM /P\r\nDEVICE=D:\\NEW\\MOUSE.SYS /X\r\n");
  EXPECT_EQ(r.file("CONFIG.BAK"), config);
  for (const char* text : {"The node \"C:\\APP\" has been added to the existing PATH command",
                           "The variable \"TEMP\" has been changed to equal \"D:\\T\"",
                           "The node \"C:\\B\" has been added to the \"INCLUDE\" variable",
                           "The new variable \"LIB\" has been set to \"C:\\L\"",
                           "The entire line \"C:\\APP\\START.EXE\" has been added",
                           "The AUTOEXEC.BAT file on drive C: has been created/modified.",
                           "The original AUTOEXEC.BAT file has been renamed to AUTOEXEC.BAK",
                           "you reboot your computer, you should restore the original file.",
                           "The FILES= size has been increased from 20 to 30",
                           "The BUFFERS= size has been increased from 20 to 25",
                           "The line \"DEVICE=D:\\NEW\\MOUSE.SYS /X\" has been added.",
                           "The original CONFIG.SYS file has been renamed to CONFIG.BAK"})
    EXPECT_TRUE(r.shows(text)) << text << "\n" << r.screens;
  EXPECT_FALSE(r.shows("ECHO OFF\" has been added")) << r.screens;
  EXPECT_FALSE(r.shows("LASTDRIVE")) << r.screens;
}

// One row of a table test: before is the file's content, directives the script text placed inside
// one block, after the exact bytes expected. Bytes are compared, so line ends, case and blanks
// count.
struct edit_case {
  const char* name;
  const char* before;
  const char* directives;
  const char* after;
};

// Each case edits one AUTOEXEC.BAT under @Overwrite.
const edit_case autoexec_cases[] = {
    {"node_added", "PATH C:\\DOS\r\n", "@Path = \"C:\\\\APP\"", "PATH C:\\DOS;C:\\APP\r\n"},
    {"node_found_in_lower_case_line", "path=c:\\dos;c:\\app\r\n", "@Path = \"C:\\\\APP\"",
     "path=c:\\dos;c:\\app\r\n"},
    {"node_ends_before_the_semicolon", "PATH C:\\DOS\r\n", "@Path = \"DOS\"", "PATH C:\\DOS\r\n"},
    {"node_prefix_is_not_present", "PATH C:\\DOS\r\n", "@Path = \"C:\\\\DO\"",
     "PATH C:\\DOS;C:\\DO\r\n"},
    {"lower_case_node_added_as_written", "PATH C:\\DOS\r\n", "@Path = \"c:\\\\app\"",
     "PATH C:\\DOS;c:\\app\r\n"},
    {"at_path_is_not_the_path_command", "@PATH C:\\DOS\r\n", "@Path = \"C:\\\\APP\"",
     "@PATH C:\\DOS\r\nPATH=C:\\APP\r\n"},
    {"new_path_line_in_upper_case", "ECHO ON\r\n",
     "@Path = \"c:\\\\app ; ;D:\\\\TOOLS\\\\BIN extra\"",
     "ECHO ON\r\nPATH=C:\\APP;D:\\TOOLS\\BIN\r\n"},
    {"set_path_form", "SET PATH=C:\\DOS\r\n", "@Path = \"C:\\\\APP\"",
     "SET PATH=C:\\DOS;C:\\APP\r\n"},
    {"bare_path", "PATH\r\n", "@Path = \"C:\\\\APP\"", "PATH C:\\APP\r\n"},
    {"bare_set_path_gets_its_equals_sign", "SET PATH\r\n", "@Path = \"C:\\\\APP\"",
     "SET PATH=C:\\APP\r\n"},
    {"program_named_path_something", "PATHCHK.EXE\r\n", "@Path = \"C:\\\\APP\"",
     "PATHCHK.EXE\r\nPATH=C:\\APP\r\n"},
    {"only_the_first_path_command_is_edited", "PATH C:\\DOS\r\nPATH C:\\X\r\n",
     "@Path = \"C:\\\\APP\"", "PATH C:\\DOS;C:\\APP\r\nPATH C:\\X\r\n"},
    {"replace_differing_value", "SET TEMP=C:\\TMP\r\n", "@SetReplace(\"TEMP\", \"D:\\\\T\")",
     "SET TEMP=D:\\T\r\n"},
    {"replace_same_value_normalises", "set   temp =  c:\\tmp \r\n",
     "@SetReplace(\"TEMP\", \"C:\\\\TMP\")", "set temp=c:\\tmp\r\n"},
    {"prepend", "SET INCLUDE=C:\\A\r\n", "@SetPrepend(\"INCLUDE\", \"C:\\\\B;C:\\\\A\")",
     "SET INCLUDE=C:\\B;C:\\A\r\n"},
    {"append_keeps_blanks_of_the_current_value", "SET BLASTER=A220 I5 D1\r\n",
     "@SetAppend(\"BLASTER\", \"T6\")", "SET BLASTER=A220 I5 D1;T6\r\n"},
    {"set_without_value_is_copied", "SET TEMP=\r\n", "@SetReplace(\"TEMP\", \"X\")",
     "SET TEMP=\r\nSET TEMP=X\r\n"},
    {"missing_variable_added", "ECHO ON\r\n", "@SetAppend(\"INCLUDE\", \"C:\\\\A;C:\\\\B\")",
     "ECHO ON\r\nSET INCLUDE=C:\\A;C:\\B\r\n"},
    {"verbatim_present_with_at_sign", "@ECHO OFF\r\n", "@Verbatim \"echo off\"", "@ECHO OFF\r\n"},
    {"verbatim_words_that_are_not_commands", "", "@Verbatim \"SETUP.EXE\" @Verbatim \"PATH=X\"",
     "SETUP.EXE\r\nPATH=X\r\n"},
    {"text_after_ctrl_z_is_not_part_of_the_file",
     "ECHO A\r\n\x1a"
     "ECHO B\r\n",
     "@Path = \"C:\\\\APP\"", "ECHO A\r\nPATH=C:\\APP\r\n"},
    {"last_line_without_line_feed", "ECHO A", "@Path = \"C:\\\\APP\"",
     "ECHO A\r\nPATH=C:\\APP\r\n"},
    {"bare_line_feeds_become_crlf", "ECHO A\nECHO B\n", "@Verbatim \"X\"",
     "ECHO A\r\nECHO B\r\nX\r\n"},
};

// A node counts as present when its text is found and ends at a semicolon or the end of the line.
// So DOS is found at the end of C:\DOS, but C:\DO is not, as an S follows, and it is appended.
// Where in the node the match begins does not matter.
TEST(sysfiles_run, autoexec_lines) {
  // A new PATH line is built differently from an edited one: it is put in upper case, blank nodes
  // are dropped and text after a blank in a node is cut, so c:\app ; ;D:\TOOLS\BIN extra gives
  // PATH=C:\APP;D:\TOOLS\BIN. A node added to an existing line keeps its own case.
  for (const edit_case& k : autoexec_cases) {
    SCOPED_TRACE(k.name);
    sys_run r(std::string("ae_") + k.name);
    // Everything from Ctrl-Z on is outside the file, so ECHO B in that row is lost in the edit.
    // Its literal is split after \x1a because C++ would read the E and C of ECHO as further hex
    // digits.
    write_file(r.c / "AUTOEXEC.BAT", k.before);
    // @SetReplace on a line with the same value removes the blanks around it yet keeps its lower
    // case. A SET with nothing after the equals sign is not treated as the variable's line: it is
    // copied and a new line is added at the end.
    r.run(autoexec_block("@Overwrite", std::string("  ") + k.directives + "\n"), "{ENTER}");
    // ASSERT leaves the whole test, so a run that fails here also stops the rows after it.
    ASSERT_EQ(r.result.status, 0) << r.result.err << r.screens;
    EXPECT_EQ(r.file("AUTOEXEC.BAT"), k.after) << r.screens;
    // A file left as it was gets no backup.
    if (k.after == k.before) {
      EXPECT_FALSE(r.exists("AUTOEXEC.BAK"));
    } else {
      EXPECT_EQ(r.file("AUTOEXEC.BAK"), k.before);
    }
  }
}

TEST(sysfiles_run, a_line_longer_than_a_command_is_copied_whole) {
  sys_run r("long_line");
  // The line is 4 + 300 + 10 = 314 characters. It must come out in one piece, and the PATH C:\X at
  // its end must not be taken for a path command, so the new node goes into a line of its own.
  std::string rem = "REM " + std::string(300, 'x') + " PATH C:\\X";
  write_file(r.c / "AUTOEXEC.BAT", rem + "\r\n");
  r.run(autoexec_block("@Overwrite", "  @Path = \"C:\\\\APP\"\n"), "{ENTER}");
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  EXPECT_EQ(r.file("AUTOEXEC.BAT"), rem + "\r\nPATH=C:\\APP\r\n");
}

TEST(sysfiles_run, path_command_is_not_made_longer_than_127_characters) {
  sys_run r("path_limit");
  std::string path = "PATH C:\\" + std::string(112, 'D');  // 120 characters
  write_file(r.c / "AUTOEXEC.BAT", path + "\r\n");
  // Adding ;C:\TOOLS\X would take 11 more characters and give 120 + 11 = 131, above the limit of
  // 127. The node is refused with a message and the line stays as it is.
  r.run(autoexec_block("@Overwrite", "  @Path = \"C:\\\\TOOLS\\\\X\"\n"), "{ENTER}{ENTER}");
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  EXPECT_EQ(r.file("AUTOEXEC.BAT"), path + "\r\n");
  EXPECT_TRUE(r.shows("The directory \"C:\\TOOLS\\X\" for the PATH statement")) << r.screens;
  EXPECT_TRUE(r.shows("in the AUTOEXEC.BAT file will not be added, as adding")) << r.screens;
  EXPECT_TRUE(r.shows("No changes need to be made to AUTOEXEC.BAT.")) << r.screens;
}

TEST(sysfiles_run, ending_the_run_while_a_file_is_written_restores_the_original) {
  sys_run r("esc_restores");
  std::string path = "PATH C:\\" + std::string(112, 'D');
  // The overlong path serves to open a message halfway through the file, with ECHO ONE before it
  // and ECHO TWO still to come. Esc at that message must bring back all three lines and leave no
  // backup behind.
  std::string original = "ECHO ONE\r\n" + path + "\r\nECHO TWO\r\n";
  write_file(r.c / "AUTOEXEC.BAT", original);
  r.run(autoexec_block("@Overwrite", "  @Path = \"C:\\\\TOOLS\\\\X\"\n"), "{ESC}{ENTER}{ENTER}");
  EXPECT_TRUE(r.shows("Execution terminated.")) << r.screens;
  EXPECT_EQ(r.file("AUTOEXEC.BAT"), original);
  EXPECT_FALSE(r.exists("AUTOEXEC.BAK"));
}

const edit_case config_cases[] = {
    {"settings_high_enough_are_kept", "FILES=40\r\nBUFFERS = 30\r\nLASTDRIVE=Z\r\n",
     "@Files = 30 @Buffers = 25 @LastDrive = M", "FILES=40\r\nBUFFERS = 30\r\nLASTDRIVE=Z\r\n"},
    {"lastdrive_raised", "LASTDRIVE=E\r\n", "@LastDrive = M", "LASTDRIVE=M\r\n"},
    {"lower_case_lastdrive_kept", "lastdrive m\r\n", "@LastDrive = M", "lastdrive m\r\n"},
    {"number_without_digits_replaced", "FILES\r\nBUFFERS=x\r\n", "@Files = 30 @Buffers = 99",
     "FILES=30\r\nBUFFERS=99\r\n"},
    {"files_left_alone_when_not_asked", "FILES=5\r\n", "@Buffers = 10",
     "FILES=5\r\nBUFFERS=10\r\n"},
    {"additions_in_their_order", "",
     "@Buffers = 25 @LastDrive = q @Files = 30 @Device = \"C:\\\\APP\\\\A.SYS\" "
     "@Device = \"C:\\\\APP\\\\B.SYS /2\"",
     "DEVICE=C:\\APP\\A.SYS\r\nDEVICE=C:\\APP\\B.SYS "
     "/2\r\nFILES=30\r\nLASTDRIVE=Q\r\nBUFFERS=25\r\n"},
    {"other_drivers_kept", "DEVICE=C:\\DOS\\ANSI.SYS\r\ndevice = c:\\x\\a.sys\r\n",
     "@Device = \"D:\\\\A.SYS\"",
     "DEVICE=C:\\DOS\\ANSI.SYS\r\nREM device = c:\\x\\a.sys\r\nDEVICE=D:\\A.SYS\r\n"},
};

TEST(sysfiles_run, config_lines) {
  for (const edit_case& k : config_cases) {
    SCOPED_TRACE(k.name);
    sys_run r(std::string("cfg_") + k.name);
    write_file(r.c / "CONFIG.SYS", k.before);
    r.run(config_block("@Overwrite", std::string("  ") + k.directives + "\n"), "{ENTER}");
    ASSERT_EQ(r.result.status, 0) << r.result.err << r.screens;
    EXPECT_EQ(r.file("CONFIG.SYS"), k.after) << r.screens;
  }
}

TEST(sysfiles_run, before_dos_4_a_retired_device_line_is_dropped) {
  sys_run r("dos33");
  write_file(r.c / "CONFIG.SYS", "DEVICE=C:\\OLD\\MOUSE.SYS /Y\r\nFILES=20\r\n");
  // CONFIG.SYS accepts REM from DOS 4 on. With version 3.30 in the profile the old mouse line is
  // therefore removed, where the overwrite test above finds it commented out.
  r.run(config_block("@Overwrite", "  @Device = \"D:\\\\NEW\\\\MOUSE.SYS /X\"\n"), "{ENTER}",
        {"--profile", r.profile("dos_version = 3.30\n")});
  ASSERT_EQ(r.result.status, 0) << r.result.err << r.screens;
  EXPECT_EQ(r.file("CONFIG.SYS"), "FILES=20\r\nDEVICE=D:\\NEW\\MOUSE.SYS /X\r\n");
}

TEST(sysfiles_run, declined_question_lists_the_changes_and_writes_nothing) {
  sys_run r("ask_no");
  const std::string autoexec = "PATH C:\\DOS\r\nSET TEMP=C:\\TMP\r\n";
  write_file(r.c / "AUTOEXEC.BAT", autoexec);
  // The n declines the question, which turns the edit into a list: the messages say "should be"
  // where an accepted edit says "has been". Neither a backup nor a prototype may appear on disk.
  r.run(autoexec_block("@AskOverwrite",
                       "  @Path = \"C:\\\\APP\"\n  @SetReplace(\"TEMP\", \"D:\\\\T\")\n"
                       "  @Verbatim \"APP.EXE\"\n"),
        "n{ENTER}");
  ASSERT_EQ(r.result.status, 0) << r.result.err << r.screens;
  EXPECT_EQ(r.file("AUTOEXEC.BAT"), autoexec);
  EXPECT_FALSE(r.exists("AUTOEXEC.BAK"));
  EXPECT_FALSE(r.exists("AUTOEXEC.NEW"));
  for (const char* text : {"May I create/modify your AUTOEXEC.BAT file if needed (Y/N)?",
                           "The following changes need to be incorporated into: AUTOEXEC.BAT",
                           "The node \"C:\\APP\" should be added to the existing PATH command",
                           "The variable \"TEMP\" should be changed to equal \"D:\\T\"",
                           "The entire line \"APP.EXE\" should be added",
                           "Press [Esc] to quit, any other key to continue"})
    EXPECT_TRUE(r.shows(text)) << text << "\n" << r.screens;
}

TEST(sysfiles_run, prototype_without_an_earlier_one_holds_only_the_additions) {
  sys_run r("proto_new");
  const std::string autoexec = "PATH C:\\DOS\r\n";
  write_file(r.c / "AUTOEXEC.BAT", autoexec);
  // With no AUTOEXEC.NEW on disk the prototype does not start from AUTOEXEC.BAT. The path becomes
  // a line of its own, PATH=C:\APP, and C:\DOS is left out; the user is told to merge the file by
  // hand.
  r.run(autoexec_block("@DiskProto", "  @Path = \"C:\\\\APP\"\n  @Verbatim \"APP.EXE\"\n"),
        "{ENTER}{ENTER}");
  ASSERT_EQ(r.result.status, 0) << r.result.err << r.screens;
  EXPECT_EQ(r.file("AUTOEXEC.BAT"), autoexec);
  EXPECT_EQ(r.file("AUTOEXEC.NEW"), "PATH=C:\\APP\r\nAPP.EXE\r\n");
  EXPECT_TRUE(r.shows("File AUTOEXEC.NEW will be created on drive C:")) << r.screens;
  EXPECT_TRUE(r.shows("The file C:\\AUTOEXEC.NEW has been created containing a prototype"))
      << r.screens;
  EXPECT_TRUE(r.shows("AUTOEXEC.BAT file.  You should incorporate the C:\\AUTOEXEC.NEW"));
  EXPECT_TRUE(r.shows("file into any existing AUTOEXEC.BAT file on your boot disk."));
  EXPECT_FALSE(r.shows("has been added")) << r.screens;
}

TEST(sysfiles_run, prototype_from_an_earlier_run_becomes_the_backup) {
  sys_run r("proto_again");
  const std::string autoexec = "PATH C:\\DOS\r\nECHO HI\r\n";
  write_file(r.c / "AUTOEXEC.BAT", autoexec);
  write_file(r.c / "AUTOEXEC.NEW", "earlier prototype\r\n");
  write_file(r.c / "AUTOEXEC.BAK", "older backup\r\n");
  // An existing AUTOEXEC.NEW changes the outcome: the new prototype is now an edited copy of the
  // whole AUTOEXEC.BAT, with the node joined to its path. The earlier prototype takes the .BAK
  // name, so the older backup is lost while AUTOEXEC.BAT itself is untouched.
  r.run(autoexec_block("@DiskProto", "  @Path = \"C:\\\\APP\"\n"), "{ENTER}");
  ASSERT_EQ(r.result.status, 0) << r.result.err << r.screens;
  EXPECT_EQ(r.file("AUTOEXEC.BAT"), autoexec);
  EXPECT_EQ(r.file("AUTOEXEC.BAK"), "earlier prototype\r\n");
  EXPECT_EQ(r.file("AUTOEXEC.NEW"), "PATH C:\\DOS;C:\\APP\r\nECHO HI\r\n");
}

TEST(sysfiles_run, overwrite_without_a_file_creates_it_with_the_additions) {
  sys_run r("create");
  r.run(autoexec_block("@Overwrite",
                       "  @Path = \"C:\\\\APP\"\n  @SetReplace(\"TEMP\", \"C:\\\\T\")\n"),
        "{ENTER}{ENTER}");
  ASSERT_EQ(r.result.status, 0) << r.result.err << r.screens;
  EXPECT_EQ(r.file("AUTOEXEC.BAT"), "PATH=C:\\APP\r\nSET TEMP=C:\\T\r\n");
  EXPECT_FALSE(r.exists("AUTOEXEC.BAK"));
  EXPECT_TRUE(r.shows("File AUTOEXEC.BAT will be created on drive C:")) << r.screens;
  EXPECT_TRUE(r.shows("The AUTOEXEC.BAT file on drive C: has been created/modified."));
  // There was no original, so none is named as renamed.
  EXPECT_FALSE(r.shows("has been renamed")) << r.screens;
}

TEST(sysfiles_run, backup_that_cannot_be_replaced_leads_to_a_prototype) {
  sys_run r("ro_backup");
  const std::string autoexec = "PATH C:\\DOS\r\n";
  write_file(r.c / "AUTOEXEC.BAT", autoexec);
  write_file(r.c / "AUTOEXEC.BAK", "kept\r\n");
  // Taking away write permission is how the DOS read-only attribute appears on the host. A POSIX
  // rename would replace such a file anyway, so the refusal has to come from the program, which
  // then falls back to writing AUTOEXEC.NEW.
  fs::permissions(r.c / "AUTOEXEC.BAK", fs::perms::owner_read | fs::perms::group_read);
  r.run(autoexec_block("@Overwrite", "  @Path = \"C:\\\\APP\"\n"), "{ENTER}{ENTER}{ENTER}");
  ASSERT_EQ(r.result.status, 0) << r.result.err << r.screens;
  EXPECT_EQ(r.file("AUTOEXEC.BAT"), autoexec);
  EXPECT_EQ(r.file("AUTOEXEC.BAK"), "kept\r\n");
  EXPECT_EQ(r.file("AUTOEXEC.NEW"), "PATH=C:\\APP\r\n");
  EXPECT_TRUE(r.shows("Unable to rename C:\\AUTOEXEC.BAT to C:\\AUTOEXEC.BAK")) << r.screens;
  EXPECT_TRUE(r.shows("Attempting to create a disk prototype file")) << r.screens;
}

TEST(sysfiles_run, missing_boot_floppy_makes_sample_files_in_the_installation_directory) {
  sys_run r("sample_files");
  write_file(r.c / "AUTOEXEC.BAT", "PATH C:\\DOS\r\n");
  // A: is the boot drive but holds no COMMAND.COM where COMSPEC points, so the run asks for the
  // boot disk. The n chooses sample files in C:\APP instead; they contain the additions alone, and
  // the AUTOEXEC.BAT on C: stays as it was.
  r.run(autoexec_block("@Overwrite", "  @Path = \"C:\\\\APP\"\n") +
            config_block("@Overwrite", "  @Files = 30\n"),
        "n{ENTER}{ENTER}{ENTER}{ENTER}",
        {"--profile", r.profile("boot_drive = A\n"), "--env", "COMSPEC=a:\\command.com"});
  ASSERT_EQ(r.result.status, 0) << r.result.err << r.screens;
  EXPECT_EQ(r.file("AUTOEXEC.BAT"), "PATH C:\\DOS\r\n");
  EXPECT_EQ(r.file("APP/AUTOEXEC.NEW"), "PATH=C:\\APP\r\n");
  EXPECT_EQ(r.file("APP/CONFIG.NEW"), "FILES=30\r\n");
  EXPECT_TRUE(r.shows("This system boots from drive A:, which is a removable (floppy)"))
      << r.screens;
  EXPECT_TRUE(r.shows("    A:\\COMMAND.COM")) << r.screens;
  EXPECT_TRUE(r.shows("    C:\\APP\\")) << r.screens;
  EXPECT_TRUE(r.shows("Press  N  to create sample system files on drive C: instead")) << r.screens;
  EXPECT_TRUE(r.shows("The file C:\\APP\\AUTOEXEC.NEW has been created containing a prototype"));
  EXPECT_TRUE(r.shows("The file C:\\APP\\CONFIG.NEW has been created containing a prototype"));
  // Asked once for both files.
  size_t first = r.screens.find("This system boots from drive A:");
  // The inner search finds the prompt of the first question; the outer one starts a character
  // later and must find no other, so CONFIG.SYS reused the answer given for AUTOEXEC.BAT.
  EXPECT_EQ(r.screens.find("Press  Y  after", r.screens.find("Press  Y  after", first) + 1),
            std::string::npos);
}

TEST(sysfiles_run, nothing_to_change_is_said_so) {
  sys_run r("no_changes");
  write_file(r.c / "AUTOEXEC.BAT", "PATH C:\\DOS;C:\\APP\r\n");
  r.run(autoexec_block("", "  @Path = \"C:\\\\APP\"\n"), "{ENTER}");
  ASSERT_EQ(r.result.status, 0) << r.result.err << r.screens;
  EXPECT_TRUE(r.shows("No changes need to be made to AUTOEXEC.BAT.")) << r.screens;
  EXPECT_FALSE(r.shows("Press [Esc] to quit")) << r.screens;
}

TEST(sysfiles_run, a_later_block_replaces_path_and_mode_of_an_earlier_one) {
  sys_run r("two_blocks");
  write_file(r.c / "AUTOEXEC.BAT", "PATH C:\\DOS\r\n");
  // The second block has no mode directive, and that resets the @Overwrite of the first: the
  // changes are listed and nothing is written. Its @Path replaces C:\OLD instead of joining it,
  // here even from inside an @If.
  r.run(autoexec_block("@Overwrite", "  @Path = \"C:\\\\OLD\"\n") +
            "@SetAutoexec\n  @If (1 == 1)\n  @Path = \"C:\\\\NEW\"\n  @EndIf\n@EndAutoexec\n",
        "{ENTER}");
  ASSERT_EQ(r.result.status, 0) << r.result.err << r.screens;
  EXPECT_EQ(r.file("AUTOEXEC.BAT"), "PATH C:\\DOS\r\n");
  EXPECT_FALSE(r.exists("AUTOEXEC.BAK"));
  EXPECT_TRUE(r.shows("The node \"C:\\NEW\" should be added")) << r.screens;
  EXPECT_FALSE(r.shows("C:\\OLD")) << r.screens;
}

TEST(sysfiles_run, directive_errors_end_the_run) {
  // Two number rows sit just outside their limits: 7 where 8 is the least for @Files, and 100
  // where the table above accepts 99 for @Buffers. The @Verbatim rows refuse a lower-case set and
  // a PATH followed by a blank, whereas SETUP.EXE and PATH=X pass in the table of edits.
  const struct {
    const char* name;
    const char* block;
    const char* message;
  } cases[] = {
      {"two_paths", "@SetAutoexec @Path = \"A\" @Path = \"B\" @EndAutoexec",
       "only 1 PATH command allowed"},
      {"path_without_value", "@SetAutoexec @Path = 5 @EndAutoexec", "a PATH node"},
      {"path_without_equals", "@SetAutoexec @Path : \"A\" @EndAutoexec", "\"=\" expected"},
      {"verbatim_set", "@SetAutoexec @Verbatim \"set TEMP=X\" @EndAutoexec",
       "Do not use @Verbatim for SET commands; use @SetReplace()"},
      {"verbatim_path", "@SetAutoexec @Verbatim \"PATH C:\\\\X\" @EndAutoexec",
       "Do not use @Verbatim for PATH commands; use @Path"},
      {"set_on_path", "@SetAutoexec @SetReplace(\"Path\", \"X\") @EndAutoexec",
       "Don't use an @Set... on the PATH variable; use @Path instead."},
      {"files_too_low", "@SetConfig @Files = 7 @EndConfig",
       "7 is too low for @Files -- number must be at least 8"},
      {"buffers_too_high", "@SetConfig @Buffers = 100 @EndConfig", "@Buffers"},
      {"lastdrive_digit", "@SetConfig @LastDrive = 5 @EndConfig", "5 as a parameter to @LASTDRIVE"},
      {"device_without_value", "@SetConfig @Device = DRV.SYS @EndConfig", "a DEVICE name"},
      {"unknown_keyword", "@SetConfig @Path = \"A\" @EndConfig", "@PATH"},
      {"unended_block", "@SetAutoexec @Overwrite", "End of file"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    sys_run r(std::string("err_") + k.name);
    r.run(std::string(k.block) + "\n", "{ESC}");
    EXPECT_TRUE(r.shows("Syntax Error") || r.shows("ERROR")) << r.screens;
    EXPECT_TRUE(r.shows(k.message)) << r.screens;
    EXPECT_FALSE(r.exists("AUTOEXEC.BAT"));
  }
}

TEST(sysfiles_run, found_command_interpreter_means_no_boot_question) {
  sys_run r("comspec_found");
  // With COMMAND.COM present where COMSPEC points, the boot disk counts as inserted, so its
  // AUTOEXEC.BAT is edited on A: directly and no question is asked.
  write_file(r.a / "COMMAND.COM", "interpreter");
  write_file(r.a / "AUTOEXEC.BAT", "PATH A:\\\r\n");
  r.run(autoexec_block("@Overwrite", "  @Path = \"C:\\\\APP\"\n"), "{ENTER}",
        {"--profile", r.profile("boot_drive = A\n"), "--env", "COMSPEC=A:\\COMMAND.COM"});
  ASSERT_EQ(r.result.status, 0) << r.result.err << r.screens;
  EXPECT_FALSE(r.shows("This system boots from drive")) << r.screens;
  EXPECT_EQ(read_file(r.a / "AUTOEXEC.BAT"), "PATH A:\\;C:\\APP\r\n");
  EXPECT_EQ(read_file(r.a / "AUTOEXEC.BAK"), "PATH A:\\\r\n");
}

TEST(sysfiles_run, write_protected_boot_disk_is_left_as_it_was) {
  sys_run r("write_protected");
  const std::string autoexec = "PATH C:\\DOS\r\n";
  write_file(r.c / "AUTOEXEC.BAT", autoexec);
  // Write protection blocks both ways out in turn: the rename to .BAK fails, then the prototype
  // cannot be opened either. The run must come through this with AUTOEXEC.BAT intact and no new
  // file.
  r.c_options = ",ro";
  r.run(autoexec_block("@Overwrite", "  @Path = \"C:\\\\APP\"\n"), "{ENTER}a{ENTER}");
  EXPECT_TRUE(r.shows("Unable to rename C:\\AUTOEXEC.BAT to C:\\AUTOEXEC.BAK")) << r.screens;
  EXPECT_TRUE(r.shows("Attempting to create a disk prototype file")) << r.screens;
  EXPECT_TRUE(r.shows("Unable to open file: C:\\AUTOEXEC.NEW")) << r.screens;
  EXPECT_EQ(r.file("AUTOEXEC.BAT"), autoexec);
  EXPECT_FALSE(r.exists("AUTOEXEC.BAK"));
  EXPECT_FALSE(r.exists("AUTOEXEC.NEW"));
}
