// One distribution (two disks, a directory prompt, check-box groups, an
// option menu, a name prompt, an overwrite question and an AUTOEXEC.BAT
// change) installed unattended every way there is: with keys, with an
// answer file that answers everything, with one that answers nothing, and
// with the answers recorded at a terminal (tmux) replayed headless. Each way
// that installs leaves the same bytes on C:.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "scenarios/install_fixture.h"

using namespace install_fixture;

namespace {

// Runs the setup binary on throwaway drive directories and compares its exit status, its messages
// and the whole content of C: with expected values. star_game lays out the disks and the drives,
// run_setload runs the program on them, and files_in reads C: back as a map. The scenarios share
// this script, and the order of its blocks sets the order of the prompts. A change here must
// therefore be carried over to full_answers, full_keys, installed and the steps of the terminal
// test.
const std::string script =
    "@DefineProject\n  @NAME = \"Demo\"\n  @VERSION = \"1.0\"\n  @OUTDRIVE = C\n  @SUBDIR = \"\\GAMES\\STAR\"\n"
    "@EndProject\n"
    "@DefineVars\n  @QString @PLAYER = \"Nobody\"\n@EndVars\n"
    "@Display\n    Welcome to the Star Game setup.\n@Pause\n@EndDisplay\n"
    "@GetOutDrive\n    Choose the drive for the game.\n@Suppress A\n@EndOutDrive\n"
    "@GetSubdir\n@Prompt = \" Install the game in: \"\n@EndSubdir\n"
    "@GetGroups\n    Choose what to install:\n@CheckBox\n"
    "@Select A = \"The program\"\n@Select B = \"The music\"\n@Select C = \"The levels\"\n@EndGroups\n"
    "@GetOption\n    Choose the video driver:\n@Option 1 = \"VGA\"\n@Option 2 = \"EGA\"\n@EndOption\n"
    "@GetString @PLAYER\n@Prompt = \" Your name: \"\n@EndString\n"
    "@DefineDisk\n  @Label = \"Disk 1\"\n  @File README.TXT\n  @File SAVE.DAT @AskOverwrite\n"
    "  @BeginLib GAME1\n    @File STAR.EXE @Group A\n    @File MUSIC.DAT @Group B\n  @EndLib\n@EndDisk\n"
    "@DefineDisk\n  @Label = \"Disk 2\"\n  @BeginLib GAME2\n    @File LEVELS.DAT @Group C\n"
    "    @File VGA.DRV @Option 1\n    @File EGA.DRV @Option 2\n  @EndLib\n@EndDisk\n"
    "@SetAutoexec\n  @AskOverwrite\n  @Path = \"@OUTDRIVE:@SUBDIR\"\n@EndAutoexec\n"
    "@Finish\n@WRITE(\"@OUTDRIVE:@SUBDIR\\\\PLAYER.TXT\", \"wt\", @PLAYER)\n"
    "    The game is installed in @OUTDRIVE:@SUBDIR.\n@Pause\n@EndFinish\n";

// Every answer the installation asks for: C:, the default directory, the
// program and the levels, VGA, Ann, keep the old save, change AUTOEXEC.BAT.
const std::string full_answers =
    "# everything the Star Game asks\n"
    "OUTDRIVE = C\n"
    "SUBDIR = \\GAMES\\STAR\n"
    "GROUPS = AC\n"
    "OPTIONS = 1\n"
    "@PLAYER = \"Ann\"\n"
    "OVERWRITE C:\\GAMES\\STAR\\SAVE.DAT = N\n"
    "AUTOEXEC = Y\n";

// The same choices as keys. None needs {AHEAD}: each waits for its prompt.
const std::string full_keys =
    "{ENTER}{ENTER}{ENTER}+-+{ENTER}{ENTER}{ESC}Ann{ENTER}N{MEDIA A:2}{ENTER}Y{ENTER}{MEDIA A:1}{ENTER}{ENTER}";

// What those choices install, and what C: held before.
const std::map<std::string, std::string> installed = {
    {"AUTOEXEC.BAK", "PATH C:\\DOS\r\n"},
    {"AUTOEXEC.BAT", "PATH C:\\DOS;C:\\GAMES\\STAR\r\n"},
    {"GAMES/STAR/LEVELS.DAT", "levels\r\n"},
    {"GAMES/STAR/PLAYER.TXT", "Ann"},
    {"GAMES/STAR/README.TXT", "readme\r\n"},
    {"GAMES/STAR/SAVE.DAT", "old save\r\n"},
    {"GAMES/STAR/STAR.EXE", "program\r\n"},
    {"GAMES/STAR/VGA.DRV", "vga\r\n"},
};
// Must match what star_game writes to C:. Runs that stop early are compared with this whole map,
// so a single file left behind by a half-finished copy fails the test.
const std::map<std::string, std::string> untouched = {
    {"AUTOEXEC.BAT", "PATH C:\\DOS\r\n"},
    {"GAMES/STAR/SAVE.DAT", "old save\r\n"},
};

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

// Every file below dir and its bytes.
std::map<std::string, std::string> files_in(const fs::path& dir) {
  // A sorted map makes the comparison independent of the order in which the directory is walked.
  // Empty directories leave no entry, so one that remains on C: is not noticed.
  std::map<std::string, std::string> files;
  // This overload throws when dir does not exist, so C: has to be created even for a run that
  // installs nothing. generic_string gives forward slashes, as in the expected key
  // GAMES/STAR/SAVE.DAT.
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).generic_string()] = read_file(e.path());
  return files;
}

// The two disks in A:, C: with an old save and an AUTOEXEC.BAT, D: empty.
struct star_game {
  // a1 and a2 are the two disks that take turns in A:, while c and d stand for the hard drives.
  // All four lie below root, next to the answer files, records and logs that the tests put there.
  fs::path root, a1, a2, c, d;

  // The name picks the directory, and whatever is already there is deleted. Two games that are
  // needed at the same time must have different names, as "terminal" and "replayed" do.
  explicit star_game(const std::string& name) {
    root = fs::path(testing::TempDir()) / ("answers_" + name);
    // Files from an earlier run would otherwise show up in files_on_c and break the exact
    // comparisons.
    remove_tree(root);
    a1 = root / "a1", a2 = root / "a2", c = root / "c", d = root / "d";
    for (const fs::path& p : {a1, a2, c, d}) fs::create_directories(p);
    // The label has to equal the @Label of the script's disk block; it is how a disk in A: is told
    // from the other one.
    write_file(a1 / "DISK.ID", disk_id("Disk 1"));
    write_file(a2 / "DISK.ID", disk_id("Disk 2"));
    write_file(a1 / "SETLOAD.DAT", script);
    write_file(a1 / "README.TXT", "readme\r\n");
    // Differs from the old save on C:, so the bytes found afterwards show how the overwrite
    // question was answered: "old save" after N, "new save" after Y.
    write_file(a1 / "SAVE.DAT", "new save\r\n");
    // The file name is the @BeginLib name with .RED added. MUSIC.DAT belongs to group B, which
    // full_answers leaves out, so its absence from C: shows that the group choice took effect.
    write_bytes(a1 / "GAME1.RED", library({packed_member("STAR.EXE", text("program\r\n")),
                                           packed_member("MUSIC.DAT", text("music\r\n"))}));
    // Holds both drivers although a run picks one option: with OPTIONS = 1 only VGA.DRV may reach
    // C:.
    write_bytes(a2 / "GAME2.RED", library({packed_member("LEVELS.DAT", text("levels\r\n")),
                                           packed_member("VGA.DRV", text("vga\r\n")),
                                           packed_member("EGA.DRV", text("ega\r\n"))}));
    write_file(c / "GAMES" / "STAR" / "SAVE.DAT", "old save\r\n");
    write_file(c / "AUTOEXEC.BAT", "PATH C:\\DOS\r\n");
  }

  // Order matters for A:. The --drive entry is medium 1 and the --media entry adds medium 2, and
  // these are the numbers that {MEDIA A:1} and {MEDIA A:2} in full_keys refer to.
  std::vector<std::string> drives() const {
    return {"--drive", "A:=" + a1.string() + ",floppy", "--media", "A:=" + a2.string(),
            "--drive", "C:=" + c.string(),                  "--drive", "D:=" + d.string()};
  }

  std::map<std::string, std::string> files_on_c() const { return files_in(c); }
};

// Each row gets a fresh star_game and differs only in its arguments. The aborting row sends
// {AHEAD}{ESC}Y where full_keys has N for the overwrite question, and expects status 3 with C: as
// it was, so files copied before the abort must be gone again. The row without answers expects
// status 4.
TEST(AnswersScenario, TheSameDistributionEveryUnattendedWay) {
  // An empty err accepts any output. c points at one of the two shared maps, so a row states its
  // outcome without repeating the files.
  struct way {
    const char* name;
    std::vector<std::string> args;  // ANSWERS is the answer file below
    std::string answers;
    int status;
    const char* err;  // a line standard error must hold
    const std::map<std::string, std::string>* c;
  } ways[] = {
      {"keys", {"--keys", full_keys}, "", 0, "", &installed},
      {"keys that abort while files are copied",
       {"--keys", "{ENTER}{ENTER}{ENTER}+-+{ENTER}{ENTER}{ESC}Ann{ENTER}{AHEAD}{ESC}Y"}, "", 3,
       "Execution terminated.\n", &untouched},
      {"an answer file that answers everything", {"--answers", "ANSWERS"}, full_answers, 0, "", &installed},
      {"an answer file that answers nothing", {"--answers", "ANSWERS"}, "# nothing\n", 4,
       "setload: no answer for OUTDRIVE (Drive C:, Drive D:); the answer-file line OUTDRIVE = C takes its default", &untouched},
  };
  for (const way& w : ways) {
    SCOPED_TRACE(w.name);
    // w has to be a reference into ways for this subtraction to give the row's index, which yields
    // the directories way_0 to way_3.
    star_game g(std::string("way_") + std::to_string(&w - ways));
    fs::path answers = g.root / "answers.txt", log = g.root / "screen.log";
    // Written for the key rows too, where it is empty and is not passed to the program.
    write_file(answers, w.answers);
    std::vector<std::string> args = {"--headless", "--quiet", "--screen-log", log.string()};
    // The table cannot hold the real path, because it is known only once the game's directory
    // exists; the placeholder is swapped for it here.
    for (const std::string& a : w.args) args.push_back(a == "ANSWERS" ? answers.string() : a);
    std::vector<std::string> drives = g.drives();
    args.insert(args.end(), drives.begin(), drives.end());
    run_result r = run_setload(args);
    EXPECT_EQ(r.status, w.status) << r.err;
    // Searching for an empty string succeeds at position 0, so rows with an empty err check
    // nothing here.
    EXPECT_NE(r.err.find(w.err), std::string::npos) << r.err;
    EXPECT_EQ(g.files_on_c(), *w.c);
    // Answered in full, nothing waited for a key: the log holds the last
    // screen only.
    if (w.answers == full_answers) {
      EXPECT_EQ(read_file(log).find("waiting for a key"), std::string::npos);
      // Stricter than the search above, which passes whatever was printed when the expected text
      // is empty.
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST(AnswersScenario, AnswersAndKeysTogether) {
  // The file answers the drive and directory; the keys serve the rest.
  star_game g("combined");
  fs::path answers = g.root / "answers.txt", record = g.root / "record.txt";
  write_file(answers, "OUTDRIVE = C\nSUBDIR = \\GAMES\\STAR\n");
  // Compared with full_keys, the leading Enters and the {MEDIA} steps are gone: with an answer
  // file given, pauses and disk changes use up no key here. In +-+ the keys mark A, leave B and
  // mark C, which gives GROUPS = AC. {ESC} clears the start value Nobody before Ann is typed.
  std::vector<std::string> args = {"--headless", "--answers", answers.string(), "--record", record.string(),
                                   "--keys", "+-+{ENTER}{ENTER}{ESC}Ann{ENTER}NY"};
  std::vector<std::string> drives = g.drives();
  args.insert(args.end(), drives.begin(), drives.end());
  run_result r = run_setload(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(g.files_on_c(), installed);
  // The record holds every answer of the run, from the file and typed.
  std::string recorded = read_file(record);
  // The closing newline is part of each search, so a longer value does not pass: GROUPS = ABC
  // would not satisfy GROUPS = AC. The order of the lines in the record is not checked.
  for (const char* line : {"OUTDRIVE = C\n", "SUBDIR = \\GAMES\\STAR\n", "GROUPS = AC\n", "OPTIONS = 1\n",
                           "@PLAYER = \"Ann\"\n", "OVERWRITE C:\\GAMES\\STAR\\SAVE.DAT = N\n", "AUTOEXEC = Y\n",
                           "PAUSE = CONTINUE\n"})
    EXPECT_NE(recorded.find(line), std::string::npos) << line << recorded;
}

// --defaults takes what each question offers first, and --record writes it:
// the drive and directory the script sets, the check-box menu's marks as
// they start (none), the first video driver, the name's start value, Y to
// overwriting and to the AUTOEXEC.BAT change.
TEST(AnswersScenario, DefaultsTakeWhatEachQuestionOffersFirst) {
  star_game g("defaults");
  fs::path record = g.root / "record.txt";
  std::vector<std::string> args = {"--headless", "--defaults", "--record", record.string()};
  std::vector<std::string> drives = g.drives();
  args.insert(args.end(), drives.begin(), drives.end());
  run_result r = run_setload(args);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string recorded = read_file(record);
  // An empty choice is recorded as a pair of quotes, so that a menu answered with nothing differs
  // from one that was not answered.
  for (const char* line : {"OUTDRIVE = C\n", "SUBDIR = \\GAMES\\STAR\n", "GROUPS = \"\"\n", "OPTIONS = 1\n",
                           "@PLAYER = \"Nobody\"\n", "OVERWRITE C:\\GAMES\\STAR\\SAVE.DAT = Y\n", "AUTOEXEC = Y\n"})
    EXPECT_NE(recorded.find(line), std::string::npos) << line << recorded;
  // A copy that is not const, because operator[] may insert. A missing file then reads as an empty
  // string and fails its comparison instead of throwing.
  std::map<std::string, std::string> on_c = g.files_on_c();
  EXPECT_EQ(on_c["GAMES/STAR/SAVE.DAT"], "new save\r\n");
  EXPECT_EQ(on_c["GAMES/STAR/VGA.DRV"], "vga\r\n");
  EXPECT_EQ(on_c["GAMES/STAR/PLAYER.TXT"], "Nobody");
  // STAR.EXE belongs to group A and no group was marked. count is used since it does not create
  // the entry it looks for.
  EXPECT_EQ(on_c.count("GAMES/STAR/STAR.EXE"), 0u);
}

// A script that asks again whatever the answer would take the default for
// ever: the run ends as unanswered, naming the question.
TEST(AnswersScenario, DefaultsEndAQuestionAskedAgainAndAgain) {
  star_game g("defaults_loop");
  // Replaces the script that the constructor wrote. @Goto leads back to the label before the
  // prompt, so no value of @PLAYER can ever end the loop.
  write_file(g.a1 / "SETLOAD.DAT",
             "@DefineProject\n  @NAME = \"Demo\"\n  @VERSION = \"1.0\"\n  @OUTDRIVE = C\n  @SUBDIR = \"\\X\"\n"
             "@EndProject\n@DefineVars\n  @QString @PLAYER = \"Nobody\"\n@EndVars\n"
             "AGAIN:\n@GetString @PLAYER\n@EndString\n@Goto AGAIN\n");
  std::vector<std::string> args = {"--headless", "--defaults"};
  std::vector<std::string> drives = g.drives();
  args.insert(args.end(), drives.begin(), drives.end());
  // The second argument limits the run, so a loop that goes unnoticed is reported through
  // timed_out and does not hang the suite.
  run_result r = run_setload(args, 60);
  EXPECT_FALSE(r.timed_out);
  // The same status as for a question that the answer file leaves open.
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_NE(r.err.find("--defaults: the installer asks @PLAYER again and again after its default Nobody"),
            std::string::npos)
      << r.err;
}

TEST(AnswersScenario, AnAnswerTheQuestionCannotTakeEndsTheRunNamingItsLine) {
  struct bad {
    std::string answers;
    // Only a part of the message, starting with the file name and line number. For the name of 300
    // letters its first three are enough.
    const char* err;
  } cases[] = {
      {"OUTDRIVE = A\n", "answers.txt:1: OUTDRIVE = A: the list offers only Drive C:, Drive D:\n"},
      {"OUTDRIVE = C\nSUBDIR = \"\\GAMES:X\"\n", "answers.txt:2: SUBDIR = \\GAMES:X: the prompt does not take the character ':'"},
      {"OUTDRIVE = C\nSUBDIR = \\G\nGROUPS = X\nOPTIONS = 3\n",
       "answers.txt:4: OPTIONS = 3: the answer has none of this menu's choices"},
      {"OUTDRIVE = C\nSUBDIR = \\G\nGROUPS = A\nOPTIONS = 1\n@PLAYER = \"" + std::string(300, 'x') + "\"\n",
       "answers.txt:5: @PLAYER = xxx"},
      {"PAUSE = MAYBE\n", "answers.txt:1: the answer must be CONTINUE or QUIT"},
      {"OUTDRIVE = C\nOUTDRIVE = D\n", "answers.txt:2: OUTDRIVE is answered on line 1 already"},
      {"OUTDRIVES = C\n", "answers.txt:1: unknown name OUTDRIVES"},
  };
  for (const bad& b : cases) {
    SCOPED_TRACE(b.answers);
    // Each case reuses the same directory; the constructor empties it, so nothing carries over
    // from the case before.
    star_game g("bad");
    fs::path answers = g.root / "answers.txt";
    write_file(answers, b.answers);
    std::vector<std::string> args = {"--headless", "--answers", answers.string()};
    std::vector<std::string> drives = g.drives();
    args.insert(args.end(), drives.begin(), drives.end());
    run_result r = run_setload(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(b.err), std::string::npos) << r.err;
    // A refused answer must stop the run before anything on C: changes, even when the answers
    // before it were accepted.
    EXPECT_EQ(g.files_on_c(), untouched);
  }
}

// Each case runs a small script of its own that asks one kind of question. C: is compared as a
// whole, so the expected map also proves what was not written: DAMAGED = N leaves C: empty,
// without even GOOD.DAT, and CONFIG = N leaves no CONFIG.BAK.
TEST(AnswersScenario, EachNamedQuestionTakesItsAnswer) {
  record damaged = packed_member("BAD.DAT", text("damaged\r\n"));
  // The packed data stays intact and only the checksum in the header changes. XOR with a nonzero
  // value always gives a different checksum, which a fixed number could not promise.
  damaged.crc_orig ^= 0x5A5A;
  const std::string disk = "@DefineDisk\n  @Label = \"Disk 1\"\n";
  struct question {
    const char* name;
    std::string script;
    std::string answers;
    // Extra arguments for this case, placed before the drives. The INDRIVE case uses them to name
    // a program on C: while the script lies on A:.
    std::vector<std::string> args;
    int status;
    std::map<std::string, std::string> c;  // C: afterwards
  } cases[] = {
      {"DAMAGED = Y skips the file",
       project + disk + "  @BeginLib DATA\n    @File BAD.DAT\n    @File GOOD.DAT\n  @EndLib\n@EndDisk\n" + finish,
       "DAMAGED = Y\n", {}, 0, {{"DEMO/GOOD.DAT", "good\r\n"}}},
      {"DAMAGED = N ends the run as an error",
       project + disk + "  @BeginLib DATA\n    @File BAD.DAT\n    @File GOOD.DAT\n  @EndLib\n@EndDisk\n" + finish,
       "DAMAGED = N\n", {}, 1, {}},
      {"OVERWRITE * answers every overwrite question",
       project + disk + "  @File NEW.TXT @Out OLD.TXT @AskOverwrite\n@EndDisk\n" + finish, "OVERWRITE * = Y\n", {}, 0,
       {{"DEMO/OLD.TXT", "new\r\n"}}},
      {"OVERWRITE of the path wins over OVERWRITE *",
       project + disk + "  @File NEW.TXT @Out OLD.TXT @AskOverwrite\n@EndDisk\n" + finish,
       "OVERWRITE * = Y\nOVERWRITE C:\\DEMO\\OLD.TXT = N\n", {}, 0, {{"DEMO/OLD.TXT", "old\r\n"}}},
      {"CONFIG = N lists the changes instead",
       project + "@SetConfig\n  @AskOverwrite\n  @Files = 30\n@EndConfig\n" + finish, "CONFIG = N\n", {}, 0,
       {{"CONFIG.SYS", "FILES=10\r\n"}}},
      {"CONFIG = Y changes the file", project + "@SetConfig\n  @AskOverwrite\n  @Files = 30\n@EndConfig\n" + finish,
       "CONFIG = Y\n", {}, 0, {{"CONFIG.SYS", "FILES=30\r\n"}, {"CONFIG.BAK", "FILES=10\r\n"}}},
      {"PAUSE = QUIT ends the run at the first pause", project + "@Display\n@Pause\n@EndDisplay\n" + finish,
       "PAUSE = QUIT\n", {}, 3, {}},
      {"INDRIVE picks the drive of the script", project + finish, "INDRIVE = A\n", {"--exe", "C:\\SETLOAD.EXE"}, 0,
       {}},
  };
  for (const question& q : cases) {
    SCOPED_TRACE(q.name);
    fs::path root = fs::path(testing::TempDir()) / ("answers_named_" + std::to_string(&q - cases));
    remove_tree(root);
    fs::path a = root / "a", c = root / "c";
    write_file(a / "DISK.ID", disk_id("Disk 1"));
    write_file(a / "SETLOAD.DAT", q.script);
    write_file(a / "NEW.TXT", "new\r\n");
    // BAD.DAT comes first, so GOOD.DAT on C: shows that the run went on after the damaged member.
    write_bytes(a / "DATA.RED", library({damaged, packed_member("GOOD.DAT", text("good\r\n"))}));
    fs::create_directories(c);
    // Created only for scripts that mention the file. In the other cases it would be an extra
    // entry in the exact comparison, for example where C: is expected to be empty.
    if (q.script.find("OLD.TXT") != std::string::npos) write_file(c / "DEMO" / "OLD.TXT", "old\r\n");
    if (q.script.find("@SetConfig") != std::string::npos) write_file(c / "CONFIG.SYS", "FILES=10\r\n");
    write_file(root / "answers.txt", q.answers);
    std::vector<std::string> args = {"--headless", "--answers", (root / "answers.txt").string()};
    args.insert(args.end(), q.args.begin(), q.args.end());
    for (const std::string& d : {"A:=" + a.string() + ",floppy", "C:=" + c.string()}) {
      args.push_back("--drive");
      args.push_back(d);
    }
    run_result r = run_setload(args);
    EXPECT_EQ(r.status, q.status) << r.err;
    EXPECT_EQ(files_in(c), q.c);
  }
}

// ---- a person at a terminal, then the same headless ----------------------------------

struct tmux_session {
  // The process id gives each test process a tmux server of its own, apart from the user's server
  // and from other runs in parallel.
  std::string socket = "setload_answers_" + std::to_string(::getpid());
  // Also runs when an ASSERT leaves the test early, so no server or waiting shell stays behind.
  ~tmux_session() { tm("kill-server"); }
  // Returns what std::system returns, 0 on success. args goes through the shell as it stands, so
  // callers do the quoting. The empty configuration keeps the user's own tmux settings out of the
  // test.
  int tm(const std::string& args) const {
    return std::system(("tmux -L " + socket + " -f /dev/null " + args + " >/dev/null 2>&1").c_str());
  }
  // Returns the visible screen as plain text, or an empty string if the command cannot be started.
  // wait_for treats that as text not shown yet and tries again.
  std::string pane() const {
    std::string out;
    FILE* p = ::popen(("tmux -L " + socket + " capture-pane -p -t t 2>/dev/null").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
  }
  // Waits until the pane shows the text; the limit only keeps a broken run
  // from hanging the suite.
  bool wait_for(const std::string& text) const {
    // 300 tries with 100 ms between them make about 30 seconds, plus the time the captures take.
    for (int i = 0; i < 300; ++i) {
      if (pane().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // k is either a tmux key name such as Enter, or -l followed by text that is to be typed
  // literally.
  void keys(const std::string& k) const { tm("send-keys -t t " + k); }
};

std::string quoted(const std::string& s) { return "'" + s + "'"; }

TEST(AnswersScenario, ARecordFromATerminalRunReplaysHeadlessToTheSameBytes) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  star_game person("terminal");
  fs::path record = person.root / "record.txt";
  // --auto-media is why the steps below contain no disk change, unlike full_keys with its {MEDIA}
  // entries.
  std::string command = "env LANG=C.UTF-8 LC_ALL=C.UTF-8 " + quoted(SETLOAD_BIN) + " --auto-media --record " +
                        quoted(record.string());
  for (const std::string& a : person.drives()) command += " " + quoted(a);
  tmux_session t;
  // The exit status is printed into the pane because the screen is all that wait_for can see. The
  // sleep keeps the pane open after the program ends, so that EXIT=0 can still be captured.
  ASSERT_EQ(t.tm("new-session -d -s t -x 100 -y 30 " + quoted(command + "; echo EXIT=$?; sleep 120")), 0);
  // Keys are sent only once their text is on the screen; sent earlier, they could reach the wrong
  // prompt. "The levels   YES" confirms that +-+ was handled before Enter closes the menu, and
  // "Ann" does the same for the typed name.
  struct step {
    const char* shown;
    const char* keys;
  } steps[] = {
      {"Welcome to the Star Game setup.", "Enter"},
      {"Drive D:", "Enter"},
      {" Install the game in: ", "Enter"},
      {"The levels", "-l +-+"},
      {"The levels   YES", "Enter"},
      {"EGA", "Enter"},
      {" Your name: ", "Escape"},
      {" Your name: ", "-l Ann"},
      {"Ann", "Enter"},
      {"Overwrite (Y/N)?", "N"},
      {"May I create/modify your AUTOEXEC.BAT", "Y"},
      {"has been created/modified", "Enter"},
      {"The game is installed in C:\\GAMES\\STAR.", "Enter"},
  };
  for (const step& s : steps) {
    ASSERT_TRUE(t.wait_for(s.shown)) << "waiting for " << s.shown << "\n" << t.pane();
    // Esc then a letter within a moment is the terminal's Alt+letter.
    if (std::string(s.keys) == "-l Ann") std::this_thread::sleep_for(std::chrono::milliseconds(300));
    t.keys(s.keys);
  }
  ASSERT_TRUE(t.wait_for("EXIT=0")) << t.pane();
  EXPECT_EQ(person.files_on_c(), installed);

  // A second, untouched set of drives, so that the files on its C: can come only from the replay.
  star_game replay("replayed");
  std::vector<std::string> args = {"--headless", "--quiet", "--answers", record.string()};
  std::vector<std::string> drives = replay.drives();
  args.insert(args.end(), drives.begin(), drives.end());
  run_result r = run_setload(args);
  EXPECT_EQ(r.status, 0) << r.err << read_file(record);
  // The record alone must be enough: no keys are passed, and a question left open would be
  // reported here.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(replay.files_on_c(), person.files_on_c());
}

}  // namespace
