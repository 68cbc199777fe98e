// setload-lib check on the demo's disks, which are whole, and on copies with
// one fault each: the fault is named with its script line and the exit
// status is 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/run_setload.h"
#include "tools/scratch.h"

namespace fs = std::filesystem;

namespace {

const fs::path DEMO = fs::path(SETLOAD_SOURCE_DIR) / "examples" / "demo";

// Folders reach the tool in the order given; the tests here list disk 1 first. Faults found in the
// script are then looked for in the result's out, while a folder or file that can't be checked as
// a disk at all is reported in err.
run_result check(const std::vector<fs::path>& disks) {
  std::vector<std::string> args = {"check"};
  for (const fs::path& d : disks) args.push_back(d.string());
  return run_program(SETLOAD_LIB_BIN, args, 60);
}

// Line number (from 1) of the first line holding text.
int line_of(const std::string& file, const std::string& text) {
  size_t at = file.find(text);
  // Zero can stand for "not found" because real lines count from 1; the fault loop relies on this
  // to stop when its text is missing from the script.
  if (at == std::string::npos) return 0;
  // Counts the newlines before the match: text at offset 0 gives 1, text after two newlines gives
  // 3. Text that itself spans several lines gives the line where it starts.
  return 1 + static_cast<int>(std::count(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

// True when the output has a report of message at line.
bool reported_at(const std::string& out, int line, const std::string& message) {
  std::string start = "SETLOAD.DAT:" + std::to_string(line) + ": ";
  size_t from = 0;
  while (from < out.size()) {
    size_t end = out.find('\n', from);
    // A last line without a newline is still examined; from then moves past the end of out and the
    // loop stops.
    if (end == std::string::npos) end = out.size();
    std::string l = out.substr(from, end - from);
    // rfind with position 0 can match only at the start of the line. Position and message must be
    // in the same output line, so two different reports can't combine into a match.
    if (l.rfind(start, 0) == 0 && l.find(message) != std::string::npos) return true;
    from = end + 1;
  }
  return false;
}

// Changes the first occurrence only and returns the result; s is a copy, so the caller's text
// stays as it was.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  size_t at = s.find(from);
  // Only an EXPECT is possible here, since gtest's ASSERT macros return without a value. If from
  // is missing the test fails, but the text comes back unchanged and the run goes on.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// A copy of both demo disks in a scratch folder, so that a test can damage files without touching
// the examples in the source tree.
struct demo_copy {
  scratch dir;
  fs::path root, disk1, disk2;
  explicit demo_copy(const std::string& name) : dir(name) {
    root = dir.path;
    disk1 = root / "disk1";
    disk2 = root / "disk2";
    // fs::copy without options creates only the last folder of the target path, so root must exist
    // by now. It also throws if a target file already exists, so the scratch folder has to start
    // without these disks.
    fs::copy(DEMO / "disk1", disk1);
    fs::copy(DEMO / "disk2", disk2);
  }
  fs::path script() const { return disk1 / "SETLOAD.DAT"; }
};

TEST(Check, TheDemoDisksHaveNoFault) {
  // Run on the demo itself, not a copy, as nothing is changed. Output must be empty too, so even a
  // note that leaves the status at 0 fails the test.
  run_result r = check({DEMO / "disk1", DEMO / "disk2"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(Check, OneFaultEachIsNamedWithItsLine) {
  // One row per fault. make changes the copied files on disk, not the demo_copy object. line_text
  // is looked up after make has run, so it must be spelled as the script then stands, such as
  // "@Supress B".
  struct fault {
    const char* what;
    std::function<void(const demo_copy&)> make;
    std::string line_text;  // the script line the report names
    std::string message;
    int below = 0;  // the line that many lines below line_text's
  };
  const fault faults[] = {
      {"misspelled keyword",
       [](const demo_copy& d) { write_file(d.script(), replaced(read_file(d.script()), "@Suppress B", "@Supress B")); },
       "@Supress B", "\"@SUPRESS\" was not expected"},
      {"member missing from its library",
       [](const demo_copy& d) {
         write_file(d.script(), replaced(read_file(d.script()), "@File SKYMAP.TXT", "@File SKYMAPS.TXT"));
       },
       "@File SKYMAPS.TXT", "member SKYMAPS.TXT is not in library STARVIEW.RED on disk 1"},
      {"wrong DISK.ID label",
       [](const demo_copy& d) {
         // Only DISK.ID changes here, yet the report is expected at the script's @Label, so
         // line_text is a line that make leaves alone.
         write_file(d.disk2 / "DISK.ID", replaced(read_file(d.disk2 / "DISK.ID"), "Disk 2", "Disk Two"));
       },
       "@Label = \"Starfield Viewer Disk 2\"",
       "disk2/DISK.ID is labelled \"Starfield Viewer Disk Two\", but this @DefineDisk has @Label "
       "\"Starfield Viewer Disk 2\""},
      {"@Goto to no label",
       [](const demo_copy& d) {
         write_file(d.script(), replaced(read_file(d.script()), "@Finish", "@Goto NOWHERE\n@Finish"));
       },
       "@Goto NOWHERE", "@Goto() label \"NOWHERE\" not found"},
      {"a member in a folder",
       [](const demo_copy& d) {
         write_file(d.script(), replaced(read_file(d.script()), "@File STARVIEW.BAT", "@File BIN\\STARVIEW.BAT"));
       },
       "@File BIN\\STARVIEW.BAT", "write @File NAME @Out FOLDER\\NAME"},
      {"library on the wrong disk",
       [](const demo_copy& d) { fs::rename(d.disk2 / "STARVIE2.RED", d.disk1 / "STARVIE2.RED"); },
       "@BeginLib STARVIE2.RED", "library STARVIE2.RED is not on disk 2 (" + std::string("")},
      {"loose file missing",
       [](const demo_copy& d) { fs::remove(d.disk1 / "README.TXT"); },
       "@File README.TXT", "loose file README.TXT is not on disk 1"},
      {"split member not continued on the next disk",
       [](const demo_copy& d) {
         std::string s = read_file(d.script());
         write_file(d.script(), replaced(s, "@BeginLib STARVIE2.RED\n    @File STARS.DAT",
                                         "@BeginLib STARVIE2.RED\n    @File STARVIEW.BAT\n    @File STARS.DAT"));
       },
       "@BeginLib STARVIE2.RED\n    @File STARVIEW.BAT\n    @File STARS.DAT",
       "split member STARS.DAT continues on disk 2, so it must be the first member", 2},
      {"a string with a bad escape, in an @If branch that is never taken",
       [](const demo_copy& d) {
         // New script text goes in ahead of @GetOutDrive, which is put back at its end so the rest
         // of the script is kept; several rows below do the same. The doubled backslash is C++
         // escaping: the script gets C:\DOS, where \D is the bad escape.
         write_file(d.script(), replaced(read_file(d.script()), "@GetOutDrive",
                                         "@IF (@FALSE)\n  @NAME = \"C:\\DOS\"\n@ENDIF\n@GetOutDrive"));
       },
       "@NAME = \"C:\\DOS\"", "\"character following \\\" was not expected"},
      {"@Verbatim with a SET line, as the installer refuses it",
       [](const demo_copy& d) {
         write_file(d.script(), replaced(read_file(d.script()), "@GetOutDrive",
                                         "@SetAutoexec\n  @Verbatim \"set TEMP=X\"\n@EndAutoexec\n@GetOutDrive"));
       },
       "@Verbatim", "Do not use @Verbatim for SET commands; use @SetReplace()"},
      {"@SetAppend on PATH in any case",
       [](const demo_copy& d) {
         write_file(d.script(), replaced(read_file(d.script()), "@GetOutDrive",
                                         "@SetAutoexec\n  @SetAppend(\"Path\", \"C:/X\")\n@EndAutoexec\n@GetOutDrive"));
       },
       "@SetAppend", "Don't use an @Set... on the PATH variable; use @Path instead."},
      {"a second @Path",
       [](const demo_copy& d) {
         // The two commands are written differently, one with "=" and one without, so that
         // line_text finds only the second, which is where the report must be.
         write_file(d.script(), replaced(read_file(d.script()), "@GetOutDrive",
                                         "@SetAutoexec\n  @Path = \"C:/A\"\n  @Path \"C:/B\"\n@EndAutoexec\n"
                                         "@GetOutDrive"));
       },
       "@Path \"C:/B\"", "only 1 PATH command allowed"},
      {"@Select without its group letter",
       [](const demo_copy& d) {
         write_file(d.script(), replaced(read_file(d.script()), "@GetOutDrive",
                                         "@GetGroups\n  @Select 1 = \"Tools\"\n@EndGroups\n@GetOutDrive"));
       },
       "@Select 1", "\"a group designation letter\" expected but not found"},
      {"an @Option text too long for its menu",
       [](const demo_copy& d) {
         write_file(d.script(), replaced(read_file(d.script()), "@GetOutDrive",
                                         "@GetOption\n  @Option 1 = \"" + std::string(77, 'x') +
                                             "\"\n@EndOption\n@GetOutDrive"));
       },
       "@Option 1", "string too long"},
      {"@GetInteger into a string variable",
       [](const demo_copy& d) {
         write_file(d.script(), replaced(read_file(d.script()), "@GetOutDrive",
                                         "@GetInteger @NAME\n  @Default = 3\n@EndInteger\n@GetOutDrive"));
       },
       "@GetInteger @NAME", "\"@NAME\" was not expected"},
      {"@Suppress of no drive letter",
       [](const demo_copy& d) { write_file(d.script(), replaced(read_file(d.script()), "@Suppress B", "@Suppress 1")); },
       "@Suppress 1", "1 as a parameter to @SUPPRESS\" expected but not found"},
      {"@Rename to another drive, which the installer refuses (the checker read only its arguments once)",
       [](const demo_copy& d) {
         write_file(d.script(), replaced(read_file(d.script()), "@GetOutDrive",
                                         "@Rename(\"A.TXT\", \"C:B.TXT\")\n@GetOutDrive"));
       },
       "@Rename(", "Drive specified in second argument to @Rename()"},
      {"wrong product name",
       [](const demo_copy& d) {
         // Only the first "Starfield" in DISK.ID is changed; a later one, as in a label, would
         // stay, which keeps this fault apart from the wrong label above.
         write_file(d.disk1 / "DISK.ID", replaced(read_file(d.disk1 / "DISK.ID"), "Starfield", "Starlight"));
       },
       "@Label = \"Starfield Viewer Disk 1\"", "is for the product \"Starlight Viewer\""},
  };
  for (const fault& f : faults) {
    SCOPED_TRACE(f.what);
    // Made anew for each row, so that no fault carries over into the next.
    demo_copy d("check_fault");
    f.make(d);
    std::string script = read_file(d.script());
    int line = line_of(script, f.line_text);
    ASSERT_GT(line, 0);
    line += f.below;
    run_result r = check({d.disk1, d.disk2});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // Asks only that the expected report is present; further reports in the same output do not
    // fail the row.
    EXPECT_TRUE(reported_at(r.out, line, f.message)) << "want line " << line << ": " << f.message << "\n"
                                                    << r.out;
  }
}

TEST(Check, EveryFaultIsReportedAndTheRestOfTheScriptStillRead) {
  demo_copy d("check_many");
  // s collects all three edits and is kept after writing, so the line numbers below are taken from
  // the very text the tool reads.
  std::string s = read_file(d.script());
  s = replaced(s, "@Suppress A", "@Suppres A");
  s = replaced(s, "@Prompt = \" Install", "@Prompt = Install");
  s = replaced(s, "@DefineDisk", "@DefineDsk");  // its items are passed over up to @EndDisk
  write_file(d.script(), s);
  run_result r = check({d.disk1, d.disk2});
  EXPECT_EQ(r.status, 1);
  // The report gives the keyword in upper case, while line_of needs the spelling used in the
  // script.
  EXPECT_TRUE(reported_at(r.out, line_of(s, "@Suppres A"), "\"@SUPPRES\" was not expected")) << r.out;
  EXPECT_TRUE(reported_at(r.out, line_of(s, "@Prompt = Install"), "\"\"\" expected but not found")) << r.out;
  EXPECT_TRUE(reported_at(r.out, line_of(s, "@DefineDsk"), "\"@DEFINEDSK\" was not expected")) << r.out;
  // The items of the misspelled block are passed over, not each reported;
  // with disk 1's block unread, the catalogue seems to start with fragment 2.
  EXPECT_EQ(r.out.find("\"@LABEL\""), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\"@FILE\""), std::string::npos) << r.out;
  // The line after @BeginLib is the library's first member, hence the 1 added.
  EXPECT_TRUE(reported_at(r.out, line_of(s, "@BeginLib STARVIE2.RED") + 1, "starts with fragment 2")) << r.out;
  EXPECT_NE(r.out.find("note: disk 1 (" + d.disk1.string() + ") has no @DefineDisk"), std::string::npos)
      << r.out;
}

TEST(Check, NoScriptNoDisk) {
  // With no folder named the status is 2; a folder that was named but can't be checked gives 1, as
  // the two cases below show.
  run_result r = run_program(SETLOAD_LIB_BIN, {"check"}, 30);
  EXPECT_EQ(r.status, 2);
  scratch empty("check_empty");
  r = check({empty.path});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("SETLOAD.DAT: no such file"), std::string::npos) << r.err;
  // An archive of the disks is named for what it is.
  write_file(empty.path / "disks.zip", std::string("PK\x03\x04\x14\0\0\0", 8) + "DISK.ID");
  // The path given is a file this time, not a folder. Its first bytes were built with an explicit
  // length of 8, because the zero bytes among them would otherwise end the string early.
  r = check({(empty.path / "disks.zip").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("disks.zip is a ZIP archive, not a distribution disk"), std::string::npos) << r.err;
}

}  // namespace
