// The host command line: parsing in-process, and the setload binary's
// answers to bad options, --help and --version.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/options.h"
#include "support/run_setload.h"

namespace {

namespace fs = std::filesystem;

// Checks the command line at two levels. The first tests call options_parse in-process through
// parse() and look at the host_options or the error text; the later ones run the setload binary
// and look at its exit status and output. Every test gets a new temporary directory with the
// subdirectories a and b, because a drive or medium whose directory does not exist is refused.
// TearDown removes the whole tree.
struct options_test : ::testing::Test {
  fs::path tmp;
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X
    // characters.
    char templ[] = "/tmp/setload_options_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    tmp = templ;
    fs::create_directories(tmp / "a");
    fs::create_directories(tmp / "b");
  }
  void TearDown() override { fs::remove_all(tmp); }

  bool parse(std::vector<std::string> args, host_options* o, std::string* error) {
    // The rows list only the arguments, so the program name is put in as argv[0]. This has to come
    // before the pointers are collected: an insertion moves the strings and would leave earlier
    // c_str() pointers dangling.
    args.insert(args.begin(), "setload");
    std::vector<const char*> argv;
    for (auto& a : args) argv.push_back(a.c_str());
    return options_parse(static_cast<int>(argv.size()), argv.data(), o, error);
  }
};

TEST_F(options_test, good_command_lines) {
  host_options o;
  std::string error;
  std::string a = (tmp / "a").string(), b = (tmp / "b").string();
  // Mixes both spellings, "--opt value" and "--opt=value". Drive a: is given in lower case and
  // stored as A, drive C has no kind and becomes DRIVE_FIXED, and Y=a=b must keep its second
  // equals sign. The -- itself is dropped, and --not-mine after it is passed on instead of being
  // refused as unknown.
  ASSERT_TRUE(parse({"--drive", "a:=" + a + ",floppy,ro", "--media", "A:=" + b, "--drive=C:=" + b + ",part=2",
                     "--drive", "N:=" + a + ",remote", "--env", "X=1", "--env=Y=a=b", "--exe",
                     "C:\\APP\\SETLOAD.EXE", "--headless", "--keys", "{ENTER}", "--keys", "Y",
                     "--allow-exec", "--", "--not-mine", "MONO"},
                    &o, &error))
      << error;
  ASSERT_EQ(o.drives.size(), 3u);
  EXPECT_EQ(o.drives[0].letter, 'A');
  EXPECT_EQ(o.drives[0].kind, DRIVE_FLOPPY);
  EXPECT_TRUE(o.drives[0].read_only);
  EXPECT_EQ(o.drives[1].kind, DRIVE_FIXED);
  EXPECT_FALSE(o.drives[1].read_only);
  EXPECT_EQ(o.drives[1].part, 2);
  EXPECT_EQ(o.drives[0].part, 0);
  EXPECT_EQ(o.drives[2].kind, DRIVE_REMOTE);
  ASSERT_EQ(o.media.size(), 1u);
  EXPECT_EQ(o.media[0].dir, b);
  EXPECT_EQ(o.env, (std::vector<std::string>{"X=1", "Y=a=b"}));
  EXPECT_EQ(o.exe, "C:\\APP\\SETLOAD.EXE");
  EXPECT_TRUE(o.headless);
  EXPECT_TRUE(o.have_keys);
  ASSERT_EQ(o.keys.size(), 2u);  // each --keys text on its own, in order
  EXPECT_EQ(o.keys[0].text + o.keys[1].text, "{ENTER}Y");
  EXPECT_EQ(o.keys[0].file, "");
  EXPECT_TRUE(o.allow_exec);
  EXPECT_EQ(o.dos_args, (std::vector<std::string>{"--not-mine", "MONO"}));

  // After --, anything is the installer's, host option names too.
  ASSERT_TRUE(parse({"--headless", "--", "MONO", "--drive"}, &o, &error)) << error;
  EXPECT_EQ(o.dos_args, (std::vector<std::string>{"MONO", "--drive"}));
  // -h first is the host's help; later it is the installer's.
  ASSERT_TRUE(parse({"-h"}, &o, &error));
  EXPECT_TRUE(o.help);
  ASSERT_TRUE(parse({"--headless", "-h"}, &o, &error));
  // The same host_options is used again, and the parse before this one set help to true; false
  // here also shows that options_parse does not carry old values over.
  EXPECT_FALSE(o.help);

  ASSERT_TRUE(parse({"--headless", "-v"}, &o, &error));  // the DOS arguments begin at -v
  EXPECT_EQ(o.dos_args, (std::vector<std::string>{"-v"}));
  // The first command line set exe and allow_exec, so these two checks see the defaults come back.
  EXPECT_EQ(o.exe, "A:\\SETLOAD.EXE");
  EXPECT_FALSE(o.allow_exec);
}

TEST_F(options_test, bad_command_lines_name_the_fault) {
  std::string a = (tmp / "a").string();
  // error_part needs to be only a piece of the message. Rows with the same arguments check several
  // pieces of one message, such as the stray "floppy" that is reported together with the --media
  // after it. A bare word is refused only when host options follow it; the same words are accepted
  // after --.
  struct row {
    std::vector<std::string> args;
    std::string error_part;
  } rows[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--bogus=1"}, "unknown option --bogus"},
      {{"--drive"}, "--drive needs a value"},
      {{"--drive", "Q:=/nonexistent"}, "/nonexistent does not exist"},
      {{"--drive", "1:=" + a}, "drive letter 1 is outside A-Z"},
      {{"--drive", "AB:=" + a}, "\"AB\" is not one letter A-Z"},
      {{"--drive", "C=" + a}, "expected X:=DIR"},
      {{"--drive", "C:=" + a + ",tape"}, "unknown flag \"tape\""},
      {{"--drive", "C:=" + a + ",part=5"}, "part=5: a partition is numbered 1 to 4"},
      {{"--drive", "C:=" + a + ",part=1x"}, "part=1x: a partition is numbered 1 to 4"},
      {{"--drive", "C:=" + a + ",floppy,remote"}, "more than one"},
      {{"--drive", "C:="}, "no directory given"},
      {{"--drive", "C:=" + a, "--drive", "c:=" + a}, "given twice"},
      {{"--media", "A:=" + a}, "not given as a floppy"},
      {{"--drive", "A:=" + a + ",floppy", "--media", "A:=/nonexistent"}, "/nonexistent does not exist"},
      {{"--env", "NOVALUE"}, "expected NAME=VALUE"},
      {{"--env", "=1"}, "expected NAME=VALUE"},
      {{"--keys-file", "/nonexistent/keys"}, "/nonexistent/keys"},
      {{"--headless=yes"}, "takes no value"},
      // A bare word followed by host options: a blank typed for a comma, a
      // path the shell expanded into several words, a forgotten --.
      {{"--drive", "A:=" + a, "floppy", "--media", "A:=" + a}, "\"floppy\" is no host option"},
      {{"--drive", "A:=" + a, "floppy", "--media", "A:=" + a}, "(--media) would go to the installer"},
      {{"--drive", "A:=" + a, "floppy", "--media", "A:=" + a}, "--drive A:=DIR,floppy,ro"},
      {{"--drive", "A:=" + a + ",floppy", "--media", "A:=" + a, "A:=" + a + "3", "--drive=C:=" + a},
       "give each medium its own --media"},
      {{"--drive", "C:=" + a, "MONO", "--headless"}, "put -- before the installer's arguments"},
  };
  for (const auto& r : rows) {
    host_options o;
    std::string error;
    EXPECT_FALSE(parse(r.args, &o, &error)) << r.args[0];
    // The whole message is printed because args[0] is --drive in many rows and does not tell them
    // apart.
    EXPECT_NE(error.find(r.error_part), std::string::npos) << r.args[0] << " gave: " << error;
  }
}

TEST_F(options_test, setload_exits_2_with_a_usage_message) {
  fs::path profile = tmp / "bad.prof";
  std::ofstream(profile) << "# fine\nvideo_adapter = vga\nwarp_drive = yes\n";
  struct row {
    std::vector<std::string> args;
    std::string error_part;
  } rows[] = {
      {{"--bogus"}, "--bogus"},
      {{"--drive", "Q:=/nonexistent"}, "/nonexistent"},
      {{"--drive", "[:=/tmp"}, "outside A-Z"},
      {{"--profile", profile.string(), "--headless"}, "line 3: unknown key warp_drive"},
      {{"--headless", "--keys", "{NOSUCHKEY}"}, "NOSUCHKEY"},
  };
  for (const auto& r : rows) {
    run_result res = run_setload(r.args, 30);
    EXPECT_EQ(res.status, 2) << r.args[0] << ": " << res.err;
    EXPECT_NE(res.err.find(r.error_part), std::string::npos) << r.args[0] << " gave: " << res.err;
    // The usage text must follow each of these faults, including those in the contents of a
    // profile or a key script and not in the options themselves.
    EXPECT_NE(res.err.find("usage: setload"), std::string::npos) << r.args[0];
  }
}

// Every option of the parser's table is in --help and in setload(1).
TEST_F(options_test, help_lists_every_option) {
  run_result res = run_setload({"--help"}, 30);
  EXPECT_EQ(res.status, 0);
  std::ifstream in(std::string(SETLOAD_SOURCE_DIR) + "/docs/man/setload.1");
  std::stringstream man;
  man << in.rdbuf();
  // A file that cannot be opened leaves the stream empty; stopping here gives one clear message
  // instead of a failure for every option.
  ASSERT_FALSE(man.str().empty()) << "docs/man/setload.1 not found";
  // Guards the loop below, which would pass without checking anything if the table were empty.
  ASSERT_GT(options_count(), 20u);
  for (size_t i = 0; i < options_count(); ++i) {
    std::string name = options_name(i);
    EXPECT_NE(res.out.find(name), std::string::npos) << name << " is not in --help";
    std::string roff;
    // The manual page writes each hyphen as \-, so --env has to be searched for as \-\-env.
    for (char c : name) roff += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(man.str().find(roff), std::string::npos) << name << " is not in setload(1)";
  }
  // These are parts of a --drive value, so they are looked for by name here.
  for (const char* flag : {"fixed", "floppy", "remote", ",ro"})
    EXPECT_NE(res.out.find(flag), std::string::npos) << flag;
  res = run_setload({"--version"}, 30);
  EXPECT_EQ(res.status, 0);
  // Compared as a whole, so standard output may hold nothing but this one line.
  EXPECT_EQ(res.out, "setload " SETLOAD_VERSION "\n");
}

}  // namespace
