// The built-in functions run inside real scripts: each script computes
// values and shows them in a @Display block, and the headless screen log of
// the setload binary is compared; files, exit statuses and error reports are
// checked the same way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "script/functions.h"
#include "support/files.h"
#include "support/run_setload.h"

namespace fs = std::filesystem;

namespace {

// A distribution directory (A:) with the script and an output directory (C:).
struct scenario {
  // Holds a, c and the screen log, so removing it resets the whole scenario.
  fs::path root;
  fs::path a;
  fs::path c;
  // The complete log of the last run(); first_wait() cuts its snapshot out of this, so it returns
  // nothing useful before a run.
  std::string screens;
  run_result result;

  // Wipes the folder of that name before creating it. Files a test needs on C: must therefore be
  // written after construction, and two scenarios alive together need different names.
  explicit scenario(const std::string& name) {
    root = fs::path(testing::TempDir()) / ("functions_" + name);
    fs::remove_all(root);
    a = root / "a";
    c = root / "c";
    fs::create_directories(a);
    fs::create_directories(c);
  }

  // Runs the script with the keys; extra host options go before the rest.
  void run(const std::string& script, const std::string& keys,
           const std::vector<std::string>& extra = {}) {
    write_file(a / "SETLOAD.DAT", script);
    fs::path log = root / "screen.log";
    // An old log would otherwise be read as the result of a second run that wrote none.
    fs::remove(log);
    std::vector<std::string> args = {"--headless", "--drive", "A:=" + a.string(), "--drive",
                                     "C:=" + c.string(), "--screen-log", log.string(),
                                     "--keys", keys};
    // The extra options land at the end of the list, behind the key script.
    args.insert(args.end(), extra.begin(), extra.end());
    result = run_setload(args, 60);
    screens = read_file(log);
  }

  // The text of the first snapshot taken while waiting for a key.
  std::string first_wait() const {
    // Returns an empty string if the run never waited for a key, which the reboot test uses as
    // proof that no question was asked.
    size_t at = screens.find("waiting for a key ===\n");
    if (at == std::string::npos) return "";
    // 22 is the length of the marker searched for above, its line end included, so the returned
    // text starts with the top row of the screen. A changed marker needs a changed number.
    at += 22;
    size_t end = screens.find("=== screen", at);
    return screens.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }
};

// The script frame: a project, the output drive, then the body.
std::string script_with(const std::string& body) {
  return "@DefineProject\n@OutDrive = C\n@Subdir = \"APP\"\n@Name = \"Test\"\n"
         "@Version = \"1.0\"\n@EndProject\n" +
         body;
}

// The expression is pasted into the script as it stands. The cases write it as a raw string where
// it contains quotes or backslashes, so that the script's own escapes stay readable.
struct shown_case {
  const char* expression;  // script text of the value
  std::string want;        // its text on the screen
};

// Shows every value as "Kn=[value]" in one display block and pauses; checks
// that each appears with the wanted text.
void expect_shown(const std::string& name, const std::string& setup,
                  const std::vector<shown_case>& cases) {
  // setup runs before the display block, so its statements can change state that the values then
  // show. All values go into one block because only the first snapshot is searched.
  std::string body = setup + "@Display\n";
  for (size_t i = 0; i < cases.size(); ++i)
    body += "K" + std::to_string(i) + "=[" + cases[i].expression + "]\n";
  body += "@Pause\n@EndDisplay\n";
  scenario s(name);
  // The single key answers the @Pause; the run should then end by itself with status 0.
  s.run(script_with(body), "x");
  std::string shown = s.first_wait();
  // ASSERT leaves only this helper and not the calling test, and it requires the helper to return
  // void.
  ASSERT_FALSE(shown.empty()) << s.screens << s.result.err;
  for (size_t i = 0; i < cases.size(); ++i) {
    // The brackets fix both ends of the value: "K1=[AB]" is not found in "K1=[ABC]", an empty
    // result must appear as "[]", and K1 cannot be mistaken for K11.
    std::string line = "K" + std::to_string(i) + "=[" + cases[i].want + "]";
    EXPECT_NE(shown.find(line), std::string::npos)
        << cases[i].expression << " should show " << line << "\n" << shown;
  }
  EXPECT_EQ(s.result.status, 0) << s.result.err;
}

// The expected number comes from the program's own date_value(), so cases using it check how a
// date string is parsed and not the arithmetic behind the number.
std::string date_text(int y, int mo, int d, int h, int mi, int sec) {
  return std::to_string(date_value(y, mo, d, h, mi, sec));
}

// Positions count from 0, and a length beyond the end gives what is there. In the @STRMID case
// with 65534, that number is -2 as a signed 16-bit value, and the wanted "CD" are the two
// characters just before position 4. @STRINDEX gives a character code, 66 for "B". A run of
// separators counts as one for @STRTOKEN, so token 1 of "a,,b" is "b". @STRTOINT skips leading
// letters, and a sign without digits yields -1.
TEST(FunctionsScripts, Strings) {
  expect_shown("strings", "",
               {
                   {R"(@STRLEN("ABCDE"))", "5"},
                   {R"(@STRHEAD("ABCDE", 2))", "AB"},
                   {R"(@STRTAIL("ABCDE", 9))", "ABCDE"},
                   {R"(@STRMID("ABCDE", 1, 3))", "BCD"},
                   {R"(@STRMID("ABCDE", 4, 65534))", "CD"},
                   {R"(@STRDEL("ABCDE", 1, 2))", "ADE"},
                   {R"(@EVAL(@STRINDEX("ABCDE", 1)))", "66"},
                   {R"(@STRFIND("abcabc", "bc"))", "1"},
                   {R"(@STRRFIND("abcabc", "bc"))", "4"},
                   {R"(@STRRFIND("abcabc", "xy"))", "-1"},
                   {R"(@STRTOKEN("one  two   three", 2))", "three"},
                   {R"(@STRTOKEN("one  two   three", 3))", ""},
                   {R"(@STRTOKEN("a,,b", 1, ","))", "b"},
                   {R"(@STRTOINT("abc-12x"))", "-12"},
                   {R"(@STRTOINT("a-b"))", "-1"},
               });
}

// Different separators and a missing leading zero must parse to the same number. 92/02/29 does not
// survive the way there and back: it is shown as 92/03/01. The last case has a year alone and
// spells its number out: 23 years of 31536000 seconds plus 5 days of 86400, which is 725760000.
TEST(FunctionsScripts, NumbersAndDates) {
  expect_shown("dates", "",
               {
                   {"@MIN(-4, 3)", "-4"},
                   {"@MAX(-4, 3)", "3"},
                   {"@EVAL(2 * 3 + 1)", "7"},
                   {R"(@STRTODATE("93/05/17 10:20:30"))", date_text(93, 5, 17, 10, 20, 30)},
                   {R"(@STRTODATE("1993-5-17 10.20.30"))", date_text(93, 5, 17, 10, 20, 30)},
                   {R"(@DATETOSTR(@STRTODATE("1993-5-17 10.20.30")))", "93/05/17 10:20:30"},
                   {R"(@DATETOSTR(@STRTODATE("92/02/29 12:00:00")))", "92/03/01 12:00:00"},
                   {R"(@DATETOSTR(@STRTODATE("93/01/31 23:59:59")))", "93/01/31 23:59:59"},
                   {R"(@STRTODATE("93"))", std::to_string((93 - 70) * 31536000 + 5 * 86400)},
               });
}

// Group B is set once in lower case and once in upper case and must be found as B, while A and
// option 3 are set and then cleared. @SETENV without a value removes a variable, and names ignore
// case: "gone" is removed as "GONE", and "myvar" is read as "MyVar".
TEST(FunctionsScripts, SelectionsAndEnvironment) {
  expect_shown("selections",
               "@SETGROUP(A)\n@SETGROUP(b)\n@SETGROUP(C)\n@SETGROUP(B)\n@CLEARGROUP(A)\n"
               "@SETOPTION(3)\n@SETOPTION(9)\n@CLEAROPTION(3)\n"
               "@SETENV(\"myvar\", \"hello\")\n@SETENV(\"gone\", \"x\")\n@SETENV(\"GONE\")\n",
               {
                   {"@EVAL(A [= @GROUP)", "0"},
                   {"@EVAL(B [= @GROUP)", "1"},
                   {"@EVAL(C [= @GROUP)", "1"},
                   {"@EVAL(3 [= @OPTION)", "0"},
                   {"@EVAL(9 [= @OPTION)", "1"},
                   {R"(@GETENV("MyVar"))", "hello"},
                   {R"(@GETENV("GONE"))", ""},
               });
}

// The two flushes are written without and with parentheses, and both forms must work. Z is set
// after the flush to show that groups can still be selected.
TEST(FunctionsScripts, FlushedSelections) {
  expect_shown("flushed",
               "@SETGROUP(A)\n@SETOPTION(1)\n@FLUSHGROUPS\n@FLUSHOPTIONS()\n@SETGROUP(Z)\n",
               {
                   {"@EVAL(A [= @GROUP)", "0"},
                   {"@EVAL(Z [= @GROUP)", "1"},
                   {"@EVAL(1 [= @OPTION)", "0"},
               });
}

// Builds its display block by hand because expect_shown() creates its own scenario, which leaves
// no moment to put files on C: before the run.
TEST(FunctionsScripts, FilesOnMappedDrive) {
  std::vector<shown_case> cases = {
      {R"(@EXISTS("C:\\DATA.TXT"))", "1"},
      {R"(@EXISTS "C:\\NONE.TXT")", "0"},
      {R"(@EXISTS("C:\\SUB"))", "1"},
      {R"(@DIREXISTS("C:\\SUB"))", "1"},
      {R"(@DIREXISTS("C:\\DATA.TXT"))", "0"},
      {R"(@FILESIZE("C:\\DATA.TXT"))", "11"},
      {R"(@FILESIZE("C:\\NONE.TXT"))", "-1"},
      {R"(@FILEDATE("C:\\NONE.TXT"))", "-1"},
      {R"(@DATETOSTR(@FILEDATE("C:\\DATA.TXT")))", "95/06/15 08:30:42"},
  };
  std::string body = "@Display\n";
  for (size_t i = 0; i < cases.size(); ++i)
    body += "K" + std::to_string(i) + "=[" + cases[i].expression + "]\n";
  body += "@Pause\n@EndDisplay\n";
  scenario s("files");
  write_file(s.c / "DATA.TXT", "hello world");
  fs::create_directories(s.c / "SUB");
  // Years count from 1900 and months from 0, so 95 and 5 mean June 1995, shown as 95/06. The
  // seconds are even because a DOS file time has two-second steps. With tm_isdst at -1, mktime
  // itself decides about summer time for that local date.
  std::tm t{};
  t.tm_year = 95;
  t.tm_mon = 5;
  t.tm_mday = 15;
  t.tm_hour = 8;
  t.tm_min = 30;
  t.tm_sec = 42;
  t.tm_isdst = -1;
  utimbuf times{std::mktime(&t), std::mktime(&t)};
  ASSERT_EQ(utime((s.c / "DATA.TXT").c_str(), &times), 0);
  s.run(script_with(body), "x");
  std::string shown = s.first_wait();
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string line = "K" + std::to_string(i) + "=[" + cases[i].want + "]";
    EXPECT_NE(shown.find(line), std::string::npos) << cases[i].expression << "\n" << shown;
  }
  EXPECT_EQ(s.result.status, 0) << s.result.err;
}

TEST(FunctionsScripts, FileDateCopiedFromAnotherFile) {
  scenario s("filedate");
  write_file(s.c / "F.TXT", "f");
  write_file(s.c / "G.TXT", "g");
  struct stat st;
  ASSERT_EQ(stat((s.c / "F.TXT").c_str(), &st), 0);
  // 400 days back puts G's time far from F's fresh one, so the two can agree afterwards only if
  // the script copied the date.
  utimbuf g_times{st.st_mtime - 86400 * 400 + 7, st.st_mtime - 86400 * 400 + 7};
  ASSERT_EQ(utime((s.c / "G.TXT").c_str(), &g_times), 0);
  s.run(script_with("@FILEDATE(\"C:\\\\F.TXT\", @FILEDATE(\"C:\\\\G.TXT\"))\n"), "");
  EXPECT_EQ(s.result.status, 0) << s.result.err;
  struct stat f, g;
  ASSERT_EQ(stat((s.c / "F.TXT").c_str(), &f), 0);
  ASSERT_EQ(stat((s.c / "G.TXT").c_str(), &g), 0);
  // DOS keeps the time to two seconds.
  EXPECT_LE(g.st_mtime - f.st_mtime, 1);
  // Rounding may only go down: F is equal to G or one second earlier, never later.
  EXPECT_GE(g.st_mtime - f.st_mtime, 0);
}

// The first case omits name and mode in its third call, which then reuses those of the call
// before. Character 0x1A ends a DOS text file: appending in text mode drops it, so "abc" plus the
// mark becomes "abcx", while binary mode keeps it and writes behind it. With "r+t" the X replaces
// the "a", and everything from the mark on is cut, leaving "Xb". Text mode also turns a line feed
// into CR LF; binary mode does not.
TEST(FunctionsScripts, WriteAppendsAndCutsAtCtrlZ) {
  struct {
    const char* name;
    std::string before;  // empty: no file
    const char* statements;
    std::string after;
  } cases[] = {
      {"LOG.TXT", "",
       R"(@WRITE("C:\\LOG.TXT", "at", "x")
@WRITE("C:\\LOG.TXT", "at", "x")
@WRITE(, , "y"))",
       "xxy"},
      {"LOG.TXT", std::string("abc\x1a", 4), R"(@WRITE("C:\\LOG.TXT", "AT", "x"))", "abcx"},
      {"LOG.TXT", std::string("ab\x1a" "cd", 5), R"(@WRITE("C:\\LOG.TXT", "r+t", "X"))", "Xb"},
      {"LOG.TXT", std::string("abc\x1a", 4), R"(@WRITE("C:\\LOG.TXT", "ab", "x"))",
       std::string("abc\x1ax", 5)},
      {"LOG.TXT", "old", R"(@WRITE("C:\\LOG.TXT", "wt", "a\nb"))", "a\r\nb"},
      {"LOG.TXT", "old", R"(@WRITE("C:\\LOG.TXT", "wb", "a\nb"))", "a\nb"},
      {"LOG.TXT", "old", R"(@WRITE("C:\\LOG.TXT", "at", ""))", "old"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Every case uses LOG.TXT, so the running number in the folder name keeps them apart.
    scenario s("write" + std::to_string(n++));
    if (!c.before.empty()) write_file(s.c / c.name, c.before);
    s.run(script_with(std::string(c.statements) + "\n"), "");
    EXPECT_EQ(s.result.status, 0) << c.statements << "\n" << s.result.err << s.screens;
    EXPECT_EQ(read_file(s.c / c.name), c.after) << c.statements;
  }
}

// Omitting the file name is an error here because no earlier @WRITE has given one, unlike in the
// test above. ESC answers the error screen, and no case may leave a LOG.TXT behind, not even the
// one with an unknown mode.
TEST(FunctionsScripts, WriteErrors) {
  struct {
    const char* statements;
    const char* message;
  } cases[] = {
      {R"(@WRITE("C:\\LOG.TXT"))", "Did not specifiy third parameter to @Write()"},
      {R"(@WRITE(, , "x"))", "No filename specified for @Write() command"},
      {R"(@WRITE("C:\\NODIR\\LOG.TXT", "at", "x"))", "@Write: Could not open \"C:\\NODIR\\LOG.TXT\""},
      {R"(@WRITE("C:\\LOG.TXT", "q", "x"))", "@Write: Could not open \"C:\\LOG.TXT\""},
  };
  int n = 0;
  for (const auto& c : cases) {
    scenario s("write_error" + std::to_string(n++));
    s.run(script_with(std::string(c.statements) + "\n"), "{ESC}");
    EXPECT_NE(s.first_wait().find(c.message), std::string::npos) << c.statements << "\n"
                                                                  << s.screens;
    EXPECT_FALSE(fs::exists(s.c / "LOG.TXT")) << c.statements;
  }
}

// 65539 is 65536 + 3, so its low 16 bits are 3. The last case shows that @RETURNVALUE does not end
// the script: the @EXIT after it still runs, and its 255 replaces the 3.
TEST(FunctionsScripts, ExitStatuses) {
  struct {
    const char* statements;
    int status;
  } cases[] = {
      {"@RETURNVALUE(3)", 3},
      {"@RETURNVALUE(65539)", 3},  // the low 16 bits, and the process keeps the low 8
      {"@EXIT", 255},
      {"@RETURNVALUE(3)\n@EXIT", 255},
  };
  int n = 0;
  for (const auto& c : cases) {
    scenario s("exit" + std::to_string(n++));
    s.run(script_with(std::string(c.statements) + "\n"), "");
    EXPECT_EQ(s.result.status, c.status) << c.statements << "\n" << s.result.err;
  }
}

// The first @MOVE and the @LOCALWINDOW use the largest coordinates allowed; one more in either
// direction stops the script, as the test of the messages shows. Script positions count inside the
// frame, so row 0, column 0 is row 1, column 1 of the snapshot.
TEST(FunctionsScripts, ScreenFunctions) {
  scenario s("screen");
  s.run(script_with("@MOVE(22, 77)\n@MOVE(0, 0, \"TOPLEFT\")\n"
                    "@MOVECCSTR(5, 3, 7, \"0123456789\")\n"
                    "@MOVECSTR(6, 75, 7, \"RIGHTEDGE\")\n"
                    "@LOCALWINDOW(25, 80)\n"
                    "@Display\n@Pause\n@EndDisplay\n"),
        "x");
  std::string shown = s.first_wait();
  std::vector<std::string> rows;
  std::istringstream in(shown);
  // One byte per screen column: the frame's glyphs become '#'.
  for (std::string line; std::getline(in, line);) {
    std::string row;
    for (size_t i = 0; i < line.size(); ++i) {
      // The log is UTF-8, where a frame glyph takes several bytes. ASCII is copied, a lead byte
      // (top bits 11) becomes one '#', and continuation bytes (top bits 10) are dropped, so E2 96
      // 88 yields a single column. Without this the substr positions below would be shifted.
      unsigned char ch = static_cast<unsigned char>(line[i]);
      if (ch < 0x80) {
        row += line[i];
      } else if ((ch & 0xC0) == 0xC0) {
        row += '#';
      }
    }
    rows.push_back(row);
  }
  // The checks below index up to rows[7], so fewer than eight rows must stop the test here.
  ASSERT_GE(rows.size(), 8u) << s.screens;
  EXPECT_EQ(rows[1].substr(1, 7), "TOPLEFT") << rows[1];
  // Centred on column 3 of the frame: it would begin before the frame, so
  // it starts at screen column 1.
  EXPECT_EQ(rows[6].substr(1, 10), "0123456789") << rows[6];
  // Kept inside the frame: the text ends at column 77.
  EXPECT_EQ(rows[7].substr(69, 9), "RIGHTEDGE") << rows[7];
  EXPECT_EQ(s.result.status, 0) << s.result.err;
}

// The limits lie one past the accepted ones: row 23 where 22 works, column 78 where 77 works,
// width 81 where 80 works. 65536 is the first number too large for 16 unsigned bits. ESC answers
// the error screen.
TEST(FunctionsScripts, StopsWithTheirMessages) {
  struct {
    const char* statements;
    const char* message;
  } cases[] = {
      {"@MOVE(23, 0)", "Row argument to @MOVE() too high"},
      {"@MOVE(-2, 0)", "Row argument to @MOVE() too low"},
      {"@MOVE(0, 78)", "Column argument to @MOVE() too high"},
      {"@MOVECSTR(1, 1, 7)", "String argument not specified to @MOVECSTR"},
      {"@LOCALWINDOW(0, 5)", "Coordinates for @LocalWindow() out of bounds"},
      {"@LOCALWINDOW(5, 81)", "Coordinates for @LocalWindow() out of bounds"},
      {"@SYSTEM(dir)", "\"An operating system string\" expected but not found"},
      {"@SETOPTION(65536)", "Integer expression result 65536 out of range"},
  };
  int n = 0;
  for (const auto& c : cases) {
    scenario s("screen_error" + std::to_string(n++));
    s.run(script_with(std::string(c.statements) + "\n"), "{ESC}");
    EXPECT_NE(s.first_wait().find(c.message), std::string::npos) << c.statements << "\n"
                                                                  << s.screens;
  }
}

TEST(FunctionsScripts, ProgramsThatCannotStart) {
  // The machine runs no host program by default; the script goes on after
  // being closed and reopened around each attempt.
  expect_shown("programs", "",
               {
                   {R"(@SYSTEM("dir"))", "-1"},
                   {R"(@SPAWN("NOPROG.EXE 1 2"))", "-1"},
                   {"@SCRIPTLINE", "10"}  // the line it stands on,
               });
}

TEST(FunctionsScripts, FlushKeyboardDropsWaitingKeys) {
  // Without the flush the pause would take the first typed-ahead key and
  // the run would end normally; with it the key script is used up at the
  // pause.
  for (const char* flush : {"", "@FLUSHKEYBOARD\n", "@FLUSHKEYBOARD()\n"}) {
    scenario s("flush");
    s.run(script_with(std::string(flush) + "@Display\n@Pause\n@EndDisplay\n"), "{AHEAD}a{AHEAD}b");
    // An empty flush string starts with its terminator, so *flush is false and status 0 is
    // expected; the two real flushes expect 124, the status of a run whose keys are used up.
    EXPECT_EQ(s.result.status, *flush ? 124 : 0) << flush << s.result.err;
  }
}

TEST(FunctionsScripts, SystemDateIsNow) {
  scenario s("systemdate");
  s.run(script_with("@WRITE(\"C:\\\\NOW.TXT\", \"wt\", \"x\")\n@Display\n"
                    "S=[@SYSTEMDATE] F=[@FILEDATE(\"C:\\\\NOW.TXT\")] T=[@DATETOSTR(@SYSTEMDATE)]\n"
                    "@Pause\n@EndDisplay\n"),
        "x");
  std::string shown = s.first_wait();
  long sys_value = 0, file_value = 0;
  size_t at = shown.find("S=[");
  ASSERT_NE(at, std::string::npos) << s.screens;
  // Both numbers must be read, otherwise the comparison below would work with the zeros set above.
  ASSERT_EQ(std::sscanf(shown.c_str() + at, "S=[%ld] F=[%ld]", &sys_value, &file_value), 2)
      << shown;
  // The file was written a moment ago: both dates are now, also after 1999.
  EXPECT_LE(std::labs(sys_value - file_value), 5) << shown;
  std::time_t now = std::time(nullptr);
  std::tm local = *std::localtime(&now);
  char year_month[40];
  // tm_year counts from 1900 and is printed unreduced, so June 2025 gives "T=[125/06/". Day and
  // time are left out of the comparison.
  std::snprintf(year_month, sizeof year_month, "T=[%02d/%02d/", local.tm_year, local.tm_mon + 1);
  EXPECT_NE(shown.find(year_month), std::string::npos) << shown;
}

TEST(FunctionsScripts, SpawnRunsAProgramOnThePath) {
  scenario s("spawn");
  write_file(s.c / "BIN" / "HELLO.EXE", "#!/bin/sh\n[ \"$1 $2\" = \"one two\" ] && exit 7\nexit 1\n");
  fs::permissions(s.c / "BIN" / "HELLO.EXE", fs::perms::owner_all);
  s.run(script_with("@Display\nR=[@SPAWN(\"HELLO  one two\")]\n@Pause\n@EndDisplay\n"), "x",
        {"--allow-exec", "--env", "PATH=C:\\BIN"});
  EXPECT_NE(s.first_wait().find("R=[7]"), std::string::npos) << s.screens << s.result.err;
  EXPECT_EQ(s.result.status, 0) << s.result.err;
}

TEST(FunctionsScripts, SpawnRunsAProgramOfADriveGivenByARelativePath) {
  // The program starts in the host directory of the current DOS directory:
  // the drive's relative host path must not be taken from there.
  scenario s("spawn_relative");
  // Exits with 7 only if HELLO.EXE lies in its own working directory, so the result also shows
  // that the program was started in C:\BIN.
  write_file(s.c / "BIN" / "HELLO.EXE", "#!/bin/sh\n[ -f HELLO.EXE ] && exit 7\nexit 1\n");
  fs::permissions(s.c / "BIN" / "HELLO.EXE", fs::perms::owner_all);
  write_file(s.a / "SETLOAD.DAT",
             script_with("@CHDRIVE C\n@CHDIR(\"C:\\\\BIN\")\n@Display\nR=[@SPAWN(\"C:\\\\BIN\\\\HELLO.EXE\")]\n@Pause\n@EndDisplay\n"));
  // Called directly because scenario::run() passes absolute paths. The last argument makes the
  // scratch folder the working directory, from which "a", "c" and "screen.log" are resolved.
  run_result r = run_setload({"--headless", "--drive", "A:=a", "--drive", "C:=c", "--screen-log", "screen.log",
                              "--keys", "x", "--allow-exec"},
                             60, "", s.root.string());
  std::string screens = read_file(s.root / "screen.log");
  EXPECT_NE(screens.find("R=[7]"), std::string::npos) << screens << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(FunctionsScripts, RebootAsksThenEndsTheRun) {
  scenario s("reboot");
  s.run(script_with("@REBOOT\n"), "x");
  std::string shown = s.first_wait();
  EXPECT_NE(shown.find("SETLOAD will now reboot your machine."), std::string::npos) << s.screens;
  EXPECT_NE(shown.find("Press ESC to exit to DOS"), std::string::npos);
  EXPECT_NE(shown.find("Press any other key to reboot your system"), std::string::npos);
  EXPECT_NE(s.result.err.find("asked for a warm reboot"), std::string::npos) << s.result.err;

  // An empty message with 0 reboots at once, so the key script can stay empty.
  scenario quiet("reboot_quiet");
  quiet.run(script_with("@REBOOT(\"\", 0)\n"), "");
  EXPECT_EQ(quiet.first_wait(), "");  // no question without a message
  EXPECT_NE(quiet.result.err.find("asked for a warm reboot"), std::string::npos) << quiet.result.err;

  // ESC at the question declines, and standard error must then say nothing of a reboot.
  scenario esc("reboot_esc");
  esc.run(script_with("@REBOOT(\"Going down\")\n"), "{ESC}");
  EXPECT_NE(esc.first_wait().find("Going down"), std::string::npos);
  EXPECT_EQ(esc.result.err.find("asked for a warm reboot"), std::string::npos) << esc.result.err;
}

}  // namespace
