// The install log on the real binary, with the demo product: its disk 1 as
// shipped plus start-up file directives (the product's directory on the
// PATH, FILES raised), installed headless over a C: that has an AUTOEXEC.BAT
// and a CONFIG.SYS of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>


#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "codec/crc.h"
#include "platform/journal.h"
#include "support/files.h"
#include "support/run_setload.h"

namespace fs = std::filesystem;

namespace {

// Disk 1 is copied from here before its script is edited, while disk 2 is mounted in place with
// ",ro", so the demo in the source tree stays as it is.
const fs::path DEMO = fs::path(SETLOAD_SOURCE_DIR) / "examples" / "demo";

// Leave the welcome text, take C: and \STARVIEW, disk 2 for the rest of the
// catalogue, the two start-up file reports, disk 1 again for the closing
// block, and leave the closing text.
const char* const FULL_KEYS = "{ENTER}{ENTER}{ENTER}{MEDIA A:2}{ENTER}{MEDIA A:1}{ENTER}{ENTER}{ENTER}{ENTER}";

// 37 bytes, which is the size the dry-run report is expected to quote. Changing this text means
// changing the byte counts and the diff expected there as well.
const char* const USER_AUTOEXEC = "@ECHO OFF\r\nPROMPT $P$G\r\nPATH C:\\DOS\r\n";
const char* const USER_CONFIG = "FILES=20\r\nBUFFERS=20\r\n";

// One scenario's scratch tree. The log and the screen log sit beside "c" rather than in it, so
// listings of C: don't pick them up. Each scenario passes its own name, since two with the same
// name would share and delete one tree.
struct demo_run {
  fs::path root, disk1, c, log;
  std::string screens;

  explicit demo_run(const std::string& name) {
    root = fs::path(testing::TempDir()) / ("journal_" + name);
    // Clears what an earlier run left behind. Without it fs::copy would throw on disk 1 files that
    // already exist, and old files on C: would count as part of the starting state.
    remove_tree(root);
    disk1 = root / "disk1";
    c = root / "c";
    log = root / "install.log";
    fs::create_directories(c);
    fs::copy(DEMO / "disk1", disk1);
    std::string script = read_file(disk1 / "SETLOAD.DAT");
    // The directives go in front of the first "@Finish". If the script has none, find gives npos
    // and insert throws std::out_of_range, so the scenario fails instead of running on an unedited
    // script.
    size_t finish = script.find("@Finish");
    script.insert(finish,
                  "@SetAutoexec\n  @Overwrite\n  @Path = \"C:\\\\STARVIEW\"\n@EndAutoexec\n\n"
                  "@SetConfig\n  @Overwrite\n  @Files = 30\n@EndConfig\n\n");
    write_file(disk1 / "SETLOAD.DAT", script);
  }

  // The user's files, dated as DOS dates them (to the even second), so that
  // a file the uninstall puts back through DOS comes back with its date.
  void user_files() {
    write_file(c / "AUTOEXEC.BAT", USER_AUTOEXEC);
    write_file(c / "CONFIG.SYS", USER_CONFIG);
    write_file(c / "DOS" / "README.TXT", "the user's own\r\n");
    for (const char* name : {"AUTOEXEC.BAT", "CONFIG.SYS", "DOS/README.TXT"}) {
      // Access time first, then modification time. This has to follow the writes, which would set
      // the current time again. Directories need no such date because listing() leaves theirs out.
      struct timespec ts[2] = {{770000000, 0}, {770000000, 0}};
      utimensat(AT_FDCWD, (c / name).c_str(), ts, 0);
    }
  }

  // Undoes what the log at `log` records, with C: as the one drive given, so a record for another
  // drive has nothing to act on. Options in `extra`, such as --dry-run, come last.
  run_result uninstall(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--uninstall", log.string(), "--drive", "C:=" + c.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_setload(args, 60);
  }

  // Runs a headless install with disk 1 in A: and disk 2 as a further medium for the same drive,
  // which the {MEDIA A:n} keys switch between. No log is written unless `extra` asks for one with
  // --log.
  run_result install(const std::string& keys, std::vector<std::string> extra = {}) {
    fs::path screen_log = root / "screens.txt";
    // Removed first so that `screens` can't show the text of an earlier install in the same tree.
    // A missing file is no error for fs::remove.
    fs::remove(screen_log);
    std::vector<std::string> args = {"--headless",
                                     "--keys",
                                     keys,
                                     "--screen-log",
                                     screen_log.string(),
                                     "--drive",
                                     "A:=" + disk1.string() + ",floppy,ro",
                                     "--media",
                                     "A:=" + (DEMO / "disk2").string() + ",ro",
                                     "--drive",
                                     "C:=" + c.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    run_result r = run_setload(args, 60);
    screens = read_file(screen_log);
    return r;
  }
};

// Parses a log whose first line must be the header. Since the function returns a value it can use
// EXPECT but not ASSERT, so it carries on after a bad line and still returns a record for it; the
// failure is already noted by then. An empty log gives an empty vector, which callers must rule
// out before using front() or back().
std::vector<journal_record> read_log(const fs::path& path) {
  std::vector<journal_record> out;
  std::istringstream in(read_file(path));
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, JOURNAL_HEADER);
  while (std::getline(in, line)) {
    journal_record r;
    std::string error;
    EXPECT_TRUE(journal_parse(line, &r, &error)) << line << ": " << error;
    out.push_back(r);
  }
  return out;
}

// Returns the first record of that kind, or null if there is none. The pointer leads into `log`,
// so the vector must be held in a variable and left unchanged while the result is in use.
const journal_record* find_kind(const std::vector<journal_record>& log, const std::string& kind) {
  for (const auto& r : log)
    if (r.kind == kind) return &r;
  return nullptr;
}

struct file_facts {
  uint32_t size;
  uint16_t crc;
  // EXPECT_EQ on two maps of these needs the comparison.
  bool operator==(const file_facts&) const = default;
};

// The files under a host directory by DOS path, with their sizes and CRCs.
std::map<std::string, file_facts> files_on(const fs::path& dir, char letter) {
  std::map<std::string, file_facts> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // Directories are skipped, so a logged mkdir has no counterpart here and the replay can pass
    // over it.
    if (!e.is_regular_file()) continue;
    std::string data = read_file(e.path());
    // Builds the path in the form the log uses: STARVIEW/README.TXT under `dir` with letter 'C'
    // becomes C:\STARVIEW\README.TXT once the slashes are turned round.
    std::string dos = std::string(1, letter) + ":\\" + fs::relative(e.path(), dir).string();
    for (char& ch : dos)
      if (ch == '/') ch = '\\';
    out[dos] = {static_cast<uint32_t>(data.size()), updcrc(CRC_INIT, data.data(), static_cast<uint32_t>(data.size()))};
  }
  return out;
}

// Every entry under a host directory with its size, date, mode and
// contents: two equal listings are the same tree, byte for byte.
std::map<std::string, std::string> listing(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // lstat describes a symbolic link itself, not the file it points to.
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    // The mode holds the file type as well as the permission bits, so a write bit that is not put
    // back makes two listings differ.
    std::string facts = std::to_string(st.st_mode);
    // A directory is listed by mode alone. Its size and date change when entries are made and
    // removed inside it, even if the same entries are there in the end.
    if (!e.is_directory()) {
      // For the user's AUTOEXEC.BAT with mode 0644 the result starts "33188 37 770000000 @ECHO
      // OFF": mode in decimal, size, modification time, contents.
      for (long n : {static_cast<long>(st.st_size), static_cast<long>(st.st_mtime)})
        facts.append(1, ' ').append(std::to_string(n));
      facts.append(1, ' ').append(read_file(e.path()));
    }
    out[fs::relative(e.path(), dir).string()] = facts;
  }
  return out;
}

// Replaying the log's changes over what C: held before (`before`: the
// files there, by DOS path) gives exactly the files C: holds now, with their
// sizes and CRCs: every file is logged as it is, nothing else is logged.
void expect_log_matches(const std::vector<journal_record>& log, const fs::path& c,
                        const std::map<std::string, file_facts>& before) {
  // Log order matters. For AUTOEXEC.BAT the rename record takes away the 37-byte entry and adds it
  // as AUTOEXEC.BAK, then the file record adds the new AUTOEXEC.BAT of 49 bytes. The other way
  // round, the rename would take away the new file's entry. Records of other kinds, such as mkdir
  // or product, change no file and are passed over.
  std::map<std::string, file_facts> replay = before;
  for (const auto& rec : log) {
    if (rec.kind == "file") {
      ASSERT_TRUE(rec.has_stat && rec.has_crc) << rec.path;
      replay[rec.path] = {rec.size, rec.crc};
    } else if (rec.kind == "rename") {
      // The record shows the entry under its new name.
      ASSERT_TRUE(rec.has_stat && rec.has_crc) << rec.path;
      // erase returns how many entries it removed, so 0 means the log renames a file that neither
      // `before` nor an earlier record put there.
      EXPECT_EQ(replay.erase(rec.path), 1u) << rec.path << " was not there";
      replay[rec.detail] = {rec.size, rec.crc};
    } else if (rec.kind == "delete") {
      EXPECT_EQ(replay.erase(rec.path), 1u) << rec.path << " was not there";
    }
  }
  // Comparing whole maps catches both directions: a file on C: that the log lacks, and a logged
  // file that is not on C: or has another size or CRC.
  EXPECT_EQ(replay, files_on(c, 'C'));
}

}  // namespace

TEST(journal_run, the_log_records_every_file_on_c_with_its_true_size_and_crc_and_nothing_else) {
  demo_run d("log");
  d.user_files();
  // Taken after user_files() and before the install, so the replay starts from the user's three
  // files.
  std::map<std::string, file_facts> before = files_on(d.c, 'C');
  run_result r = d.install(FULL_KEYS, {"--log", d.log.string()});
  ASSERT_EQ(r.status, 0) << r.err << d.screens;
  std::vector<journal_record> log = read_log(d.log);

  // The run's facts first, its end last.
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front().kind, "start");
  const journal_record* product = find_kind(log, "product");
  const journal_record* version = find_kind(log, "version");
  // Stops the test here if either is missing, as both pointers are dereferenced next.
  ASSERT_TRUE(product && version);
  EXPECT_EQ(product->detail, "Starfield Viewer");
  EXPECT_EQ(version->detail, "1.0");
  EXPECT_EQ(log.back().kind, "end");
  EXPECT_EQ(log.back().detail, "status 0: the run ended normally");

  // Renamed: the user's start-up files, kept as the backups.
  std::set<std::string> renamed;
  // Joins old and new name with a space, so the set shows which file became which. Comparing whole
  // sets also fails on a rename that is not expected.
  for (const auto& rec : log)
    if (rec.kind == "rename") renamed.insert(rec.path + " " + rec.detail);
  EXPECT_EQ(renamed, (std::set<std::string>{"C:\\AUTOEXEC.BAT C:\\AUTOEXEC.BAK", "C:\\CONFIG.SYS C:\\CONFIG.BAK"}));
  expect_log_matches(log, d.c, before);
  EXPECT_EQ(read_file(d.c / "AUTOEXEC.BAK"), USER_AUTOEXEC);

  // Host paths appear only where the command line gave them.
  for (const auto& rec : log) {
    bool given = rec.kind == "drive" || rec.kind == "medium" || rec.kind == "option";
    if (!given) {
      // DOS paths are written with backslashes, so a forward slash in a formatted record gives
      // away a host path.
      EXPECT_EQ(journal_format(rec).find('/'), std::string::npos) << journal_format(rec);
    }
  }
}

TEST(journal_run, an_install_ended_midway_logs_what_it_did_up_to_there) {
  // user_files() is not called, so C: starts out empty and the replay below can begin from {}.
  demo_run d("midway");
  // Esc at the request for disk 2, then a key for "Execution terminated".
  run_result r = d.install("{ENTER}{ENTER}{ENTER}{ESC}{ENTER}", {"--log", d.log.string()});
  EXPECT_EQ(r.status, 3) << r.err;
  std::vector<journal_record> log = read_log(d.log);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().kind, "end");
  // rfind with position 0 matches at the very start or not at all, so this asks whether the detail
  // begins with the text; what follows it is left open.
  EXPECT_EQ(log.back().detail.rfind("status 3: the user ended the installation", 0), 0u) << log.back().detail;
  // What was finished is logged; the catalogue cut short is not there.
  std::set<std::string> files;
  for (const auto& rec : log)
    if (rec.kind == "file") files.insert(rec.path);
  // STARS.DAT, which the full run writes, is absent: the run ended at the request for the disk
  // after these three files.
  EXPECT_EQ(files, (std::set<std::string>{"C:\\STARVIEW\\README.TXT", "C:\\STARVIEW\\STARVIEW.BAT",
                                          "C:\\STARVIEW\\SKYMAP.TXT"}));
  expect_log_matches(log, d.c, {});
}

TEST(journal_run, a_dry_run_changes_nothing_and_names_every_file_the_real_run_writes) {
  // Two separate trees with the same user files, so that what one run wrote can be compared with
  // what the other says it would write.
  demo_run real("real"), dry("dry");
  real.user_files();
  dry.user_files();
  ASSERT_EQ(real.install(FULL_KEYS, {"--log", real.log.string()}).status, 0) << real.screens;
  std::set<std::string> written;
  for (const auto& rec : read_log(real.log)) {
    if (rec.kind == "file") written.insert(rec.path);
    // The new name of a renamed file counts as written, because the dry run reports AUTOEXEC.BAK
    // as "written" and not as a rename.
    if (rec.kind == "rename") written.insert(rec.detail);
  }

  // With modes, dates and contents in the listing, even a file rewritten with the same bytes would
  // show by its new date.
  std::map<std::string, std::string> before = listing(dry.c);
  run_result r = dry.install(FULL_KEYS, {"--dry-run"});
  EXPECT_EQ(r.status, 0) << r.err << dry.screens;
  EXPECT_EQ(listing(dry.c), before);
  // The run went as for real: the same screens to the end.
  EXPECT_NE(dry.screens.find("Starfield Viewer is installed in C:\\STARVIEW"), std::string::npos);

  std::set<std::string> named;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    // Splits at white space: "  replaced   C:\AUTOEXEC.BAT, 49 bytes (was 37 bytes)" gives kind
    // "replaced" and path "C:\AUTOEXEC.BAT,", whose comma is then cut off. "made" lines fall out
    // by their kind, as directories are not in `written`. A path with a space in it would not be
    // read whole.
    std::istringstream words(line);
    std::string kind, path;
    words >> kind >> path;
    if ((kind == "written" || kind == "replaced") && path.back() == ',') named.insert(path.substr(0, path.size() - 1));
  }
  EXPECT_EQ(named, written) << r.out;
  // The 49 bytes are the user's 37 plus the 12 of ";C:\STARVIEW" added to the PATH line.
  // AUTOEXEC.BAK keeps the 37. In CONFIG.SYS the FILES line is changed where it stands, so both
  // sides of that hunk cover two lines.
  for (const char* text : {"  replaced   C:\\AUTOEXEC.BAT, 49 bytes (was 37 bytes)\n",
                           "  written    C:\\AUTOEXEC.BAK, 37 bytes\n",
                           "  made       C:\\STARVIEW\n",
                           "  written    C:\\STARVIEW\\STARS.DAT, 146594 bytes\n",
                           // The start-up file edits as unified diffs.
                           "--- C:\\AUTOEXEC.BAT\n+++ C:\\AUTOEXEC.BAT (after the run)\n@@ -1,3 +1,3 @@\n"
                           " @ECHO OFF\n PROMPT $P$G\n-PATH C:\\DOS\n+PATH C:\\DOS;C:\\STARVIEW\n",
                           "--- C:\\CONFIG.SYS\n+++ C:\\CONFIG.SYS (after the run)\n@@ -1,2 +1,2 @@\n"
                           "-FILES=20\n+FILES=30\n BUFFERS=20\n",
                           "setload: dry run: the run would have ended with status 0 (the run ended normally)\n"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text << "\nin:\n" << r.out;
}

TEST(journal_run, a_dry_run_reports_the_status_the_real_run_would_have_had) {
  demo_run d("dry_midway");
  // The log named in the next step lies outside C:, so writing it does not disturb this
  // comparison.
  std::map<std::string, std::string> before = listing(d.c);
  run_result r = d.install("{ENTER}{ENTER}{ENTER}{ESC}{ENTER}", {"--dry-run", "--log", d.log.string()});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(listing(d.c), before);
  EXPECT_NE(r.out.find("setload: dry run: the run would have ended with status 3 (the user ended the installation"),
            std::string::npos)
      << r.out;
  // SKYMAP.TXT was finished before the disk request and STARS.DAT was not, so the report has to
  // stop at the same point as the real run's log.
  EXPECT_NE(r.out.find("  written    C:\\STARVIEW\\SKYMAP.TXT, 1815 bytes\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("STARS.DAT"), std::string::npos) << r.out;
  // The log of a dry run says so and records what the run did on its layer.
  std::vector<journal_record> log = read_log(d.log);
  // Set once a record for the --dry-run option turns up. Uninstall depends on that record: it
  // refuses a log that carries it, since the changes in it never reached the disk.
  bool flagged = false;
  for (const auto& rec : log) flagged |= rec.kind == "option" && rec.detail == "--dry-run";
  EXPECT_TRUE(flagged);
  EXPECT_NE(find_kind(log, "file"), nullptr);
}

TEST(journal_run, uninstall_returns_c_to_its_state_before_the_install) {
  demo_run d("uninstall");
  d.user_files();
  std::map<std::string, std::string> before = listing(d.c);
  ASSERT_EQ(d.install(FULL_KEYS, {"--log", d.log.string()}).status, 0) << d.screens;
  std::map<std::string, std::string> installed = listing(d.c);
  // Guards the test against passing for nothing: if the install had changed no file, the
  // comparison after the uninstall would hold without any undoing.
  ASSERT_NE(installed, before);

  // A dry run of the uninstall lists and changes nothing.
  run_result dry = d.uninstall({"--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.out << dry.err;
  EXPECT_NE(dry.out.find("would restore C:\\AUTOEXEC.BAT from C:\\AUTOEXEC.BAK\n"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("would remove  C:\\STARVIEW (directory)\n"), std::string::npos) << dry.out;
  // Compared with `installed`, not `before`: the install must still be fully in place for the real
  // uninstall that follows.
  EXPECT_EQ(listing(d.c), installed);

  run_result r = d.uninstall();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Covers dates and modes too, so AUTOEXEC.BAT and CONFIG.SYS must come back as they were and not
  // just with the right text.
  EXPECT_EQ(listing(d.c), before) << r.out;
  for (const char* text : {"removed    C:\\STARVIEW\\STARS.DAT\n", "restored   C:\\AUTOEXEC.BAT from C:\\AUTOEXEC.BAK\n",
                           "restored   C:\\CONFIG.SYS from C:\\CONFIG.BAK\n", "removed    C:\\STARVIEW (directory)\n"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text << "\nin:\n" << r.out;
  // The same log again: everything is gone already, nothing is touched.
  run_result again = d.uninstall();
  // What counts for the second run is the tree; its exit status is left unchecked.
  EXPECT_EQ(listing(d.c), before) << again.out;
}

TEST(journal_run, uninstall_keeps_and_lists_what_the_user_changed_since) {
  demo_run d("changed_since");
  d.user_files();
  ASSERT_EQ(d.install(FULL_KEYS, {"--log", d.log.string()}).status, 0) << d.screens;
  // Three kinds of later change: an installed file rewritten, a start-up file the install had
  // edited extended by a line, and a file added to the product's directory that the log knows
  // nothing of.
  write_file(d.c / "STARVIEW" / "SKYMAP.TXT", "the user's own sky\r\n");
  std::string autoexec = read_file(d.c / "AUTOEXEC.BAT") + "SET SKY=MINE\r\n";
  write_file(d.c / "AUTOEXEC.BAT", autoexec);
  write_file(d.c / "STARVIEW" / "NOTES.TXT", "notes the install never saw\r\n");

  run_result r = d.uninstall();
  // Status 1 goes with an uninstall that had to leave something; a complete one ends with 0.
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(read_file(d.c / "STARVIEW" / "SKYMAP.TXT"), "the user's own sky\r\n");
  EXPECT_EQ(read_file(d.c / "STARVIEW" / "NOTES.TXT"), "notes the install never saw\r\n");
  EXPECT_EQ(read_file(d.c / "AUTOEXEC.BAT"), autoexec);
  // The original stays in the backup, with word of how to restore it.
  EXPECT_EQ(read_file(d.c / "AUTOEXEC.BAK"), USER_AUTOEXEC);
  EXPECT_FALSE(fs::exists(d.c / "STARVIEW" / "STARS.DAT"));
  EXPECT_EQ(read_file(d.c / "CONFIG.SYS"), USER_CONFIG);  // unchanged since: restored
  EXPECT_FALSE(fs::exists(d.c / "CONFIG.BAK"));
  // The four items of the total are the four lines before it: SKYMAP.TXT, AUTOEXEC.BAT, its backup
  // and the directory. NOTES.TXT gets no line of its own because it is not in the log, but it
  // helps to keep STARVIEW from being empty.
  for (const char* text : {"kept       C:\\STARVIEW\\SKYMAP.TXT: changed since the install\n",
                           "kept       C:\\AUTOEXEC.BAT: changed since the install\n",
                           "kept       C:\\AUTOEXEC.BAK: the original C:\\AUTOEXEC.BAT, which changed since the "
                           "install; to restore it by hand: COPY C:\\AUTOEXEC.BAK C:\\AUTOEXEC.BAT\n",
                           "kept       C:\\STARVIEW: directory not empty\n",
                           "setload: uninstall: 5 changes undone, 4 items kept or not undone\n"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text << "\nin:\n" << r.out;
}

TEST(journal_run, an_install_ended_midway_is_uninstalled) {
  demo_run d("midway_uninstall");
  d.user_files();
  std::map<std::string, std::string> before = listing(d.c);
  d.install("{ENTER}{ENTER}{ENTER}{ESC}{ENTER}", {"--log", d.log.string()});
  // Makes sure the broken-off install left something to undo, as its exit status is not looked at
  // here.
  ASSERT_TRUE(fs::exists(d.c / "STARVIEW" / "README.TXT"));
  run_result r = d.uninstall();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(listing(d.c), before) << r.out;
}

TEST(journal_run, uninstall_never_reaches_outside_the_drives_given) {
  demo_run d("outside");
  // Files outside C: with the very size and CRC a crafted log names.
  write_file(d.root / "OUTSIDE.TXT", "precious\r\n");
  // Gives C: an entry whose contents lie outside the drive. Following the link would reach the
  // same bytes as the direct path.
  fs::create_symlink(d.root / "OUTSIDE.TXT", d.c / "LINK.TXT");
  // The 10 is the length of the text, 8 letters plus CR and LF, and must agree with the size field
  // in the records below.
  uint16_t crc = updcrc(CRC_INIT, "precious\r\n", 10);
  char hex[8];
  // Four upper-case digits with leading zeros, the form of the CRC field; with the closing null
  // they take 5 of the 8 bytes.
  std::snprintf(hex, sizeof hex, "%04X", crc);
  std::string log = std::string(JOURNAL_HEADER) + "\n";
  // Three ways out of C:: a step up to the parent directory, a link, and a drive that uninstall()
  // does not pass. Size and CRC are right in each record, so a mismatch can't be the reason the
  // file is left alone.
  for (const char* path : {"C:\\..\\OUTSIDE.TXT", "C:\\LINK.TXT", "D:\\OUTSIDE.TXT"})
    log += std::string("file\t-\t") + path + "\t10\t1994-03-15\t12:00:00\t" + hex + "\tA\tnew\n";
  write_file(d.log, log);
  run_result r = d.uninstall();
  EXPECT_EQ(read_file(d.root / "OUTSIDE.TXT"), "precious\r\n");
  EXPECT_TRUE(fs::is_symlink(d.c / "LINK.TXT"));
  EXPECT_EQ(r.status, 1) << r.out;  // drive D: is not given
  EXPECT_NE(r.out.find("kept       D:\\OUTSIDE.TXT: drive D: is not given"), std::string::npos) << r.out;
}

TEST(journal_run, uninstall_refuses_logs_it_cannot_use) {
  demo_run d("bad_logs");
  write_file(d.c / "KEEP.TXT", "kept");
  // Ends with the tab before the last field, so each case below adds the detail it needs. The size
  // 4 is that of "kept".
  const std::string file_rec = "file\t-\tC:\\KEEP.TXT\t4\t1994-03-15\t12:00:00\tFFFF\tA\t";
  struct bad_log {
    std::string text;
    const char* message;
  } cases[] = {
      {"not a log\n", "not an install log"},
      {"", "not an install log"},
      {"@HEADER\nfile\t-\tC:\\KEEP.TXT\tfour\t1994-03-15\t12:00:00\tFFFF\tA\tnew\n", ":2: bad size"},
      {"@HEADER\nfile\t-\tC:\\*.*\t4\t1994-03-15\t12:00:00\tFFFF\tA\tnew\n", ":2: a file record without"},
      {"@HEADER\nformat\t-\t-\t-\t-\t-\t-\t-\tC:\n", ":2: unknown record"},
      {"@HEADER\noption\t-\t-\t-\t-\t-\t-\t-\t--dry-run\n", "the log of a dry run"},
      // A line the reader does not know is refused, not passed over.
      {"@HEADER\n" + file_rec + "new\r\n", ":2: a carriage return in a field"},
      {"@HEADER\r\n" + file_rec + "new\r\n", ":1: a carriage return in a field"},  // the whole log in CR LF
      {"@HEADER\n" + file_rec + "newer\n", ":2: a file record with the unknown detail \"newer\""},
      {"@HEADER\nrmdir\t-\tC:\\OLD\t-\t-\t-\t-\t-\tmine\n", ":2: a rmdir record with the unknown detail"},
      {"@HEADER\ndelete\t-\tC:\\KEEP.TXT\t-\t-\t-\t-\t-\t-\n", ":2: a delete record without its detail"},
      {"@HEADER\nmkdir\t-\tC:\\NEW\t-\t-\t-\t-\t-\tnew\n", ":2: a mkdir record with the unknown detail"},
      // What a message quotes of a hostile line is cut.
      {"@HEADER\n" + file_rec + std::string(1 << 20, 'x') + "\n",
       ":2: a file record with the unknown detail \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\" (1048576 bytes)"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    // The first two cases have no @HEADER and are written unchanged, which is what makes them fail
    // as logs. In the others its 7 characters are replaced.
    size_t at = text.find("@HEADER");
    if (at != std::string::npos) text.replace(at, 7, JOURNAL_HEADER);
    write_file(d.log, text);
    run_result r = d.uninstall();
    // Keeps a failure in the case with the megabyte-long field from printing all of it.
    std::string shown = c.text.substr(0, 200);
    EXPECT_EQ(r.status, 2) << shown;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << shown << ": " << r.err.substr(0, 500);
    // The length limit holds for all cases, but the long field is the one that would break it if
    // it were quoted in full.
    EXPECT_LT(r.err.size(), 400u) << shown;
    // Nothing on standard output and KEEP.TXT intact: a log is refused as a whole, before any
    // change is undone or reported.
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(read_file(d.c / "KEEP.TXT"), "kept");
  }
}

TEST(journal_run, uninstall_undoes_each_kind_of_change_or_says_why_not) {
  demo_run d("kinds");
  // Builds a record with the true size and CRC of `data`. Given the same text as the file on C:,
  // it makes that file count as unchanged since the install.
  auto rec = [](const std::string& kind, const std::string& path, const std::string& data, const char* attr,
                const std::string& detail) {
    char crc[8];
    std::snprintf(crc, sizeof crc, "%04X", updcrc(CRC_INIT, data.data(), static_cast<uint32_t>(data.size())));
    return kind + "\t-\t" + path + "\t" + std::to_string(data.size()) + "\t1994-03-15\t12:00:00\t" + crc + "\t" +
           attr + "\t" + detail + "\n";
  };
  // C: as the install left it.
  write_file(d.c / "NEW.TXT", "new");
  // Without write permission the host file matches the R in the record's attributes "RA".
  fs::permissions(d.c / "NEW.TXT", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  write_file(d.c / "OLD.TXT", "replaced");
  write_file(d.c / "ATTR.TXT", "attr");
  fs::permissions(d.c / "ATTR.TXT", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  write_file(d.c / "DIR2" / "IN.TXT", "in");
  // A log written by hand with one record for each case. It has no "end" record, which is why the
  // uninstall is expected to note that the install did not finish.
  write_file(d.log, std::string(JOURNAL_HEADER) + "\n" +
                        "rmdir\t-\tC:\\EMPTY\t-\t-\t-\t-\t-\tearlier\n" +
                        "delete\t-\tC:\\GONE.TXT\t4\t1994-03-15\t12:00:00\t-\tA\tearlier\n" +
                        "rename\t-\tC:\\DIR1\t0\t1994-03-15\t12:00:00\t-\tD\tC:\\DIR2\n" +
                        rec("file", "C:\\NEW.TXT", "new", "RA", "new") +
                        rec("file", "C:\\OLD.TXT", "replaced", "A", "replaced") +
                        rec("attr", "C:\\ATTR.TXT", "attr", "RA", "A") +
                        "attr\t-\tC:\\SUB\t0\t1994-03-15\t12:00:00\t-\tDH\tD\n");
  // Must exist before the uninstall runs, so that the attr record for C:\SUB meets a real
  // directory.
  fs::create_directories(d.c / "SUB");
  run_result r = d.uninstall();
  // Status 1 because two changes can't be reversed: OLD.TXT replaced a file and GONE.TXT was
  // deleted, both without a copy being kept.
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_FALSE(fs::exists(d.c / "NEW.TXT"));  // read-only and all
  EXPECT_EQ(read_file(d.c / "OLD.TXT"), "replaced");
  EXPECT_TRUE((fs::status(d.c / "ATTR.TXT").permissions() & fs::perms::owner_write) != fs::perms::none);
  // The rename is undone for the whole directory: IN.TXT was put in DIR2 and is found under DIR1
  // afterwards.
  EXPECT_EQ(read_file(d.c / "DIR1" / "IN.TXT"), "in");
  EXPECT_FALSE(fs::exists(d.c / "DIR2"));
  // Not created anywhere above, so it exists only if undoing the rmdir record made it.
  EXPECT_TRUE(fs::is_directory(d.c / "EMPTY"));
  EXPECT_FALSE(fs::exists(d.c / "GONE.TXT"));
  for (const char* text : {"restored   C:\\ATTR.TXT attributes A\n",
                           "kept       C:\\OLD.TXT: the install replaced the file that was there before and did not "
                           "keep it\n",
                           "removed    C:\\NEW.TXT\n", "restored   C:\\DIR1 from C:\\DIR2\n",
                           "not undone C:\\GONE.TXT: the install deleted it and did not keep it\n",
                           "restored   C:\\EMPTY (directory)\n"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text << "\nin:\n" << r.out;
  EXPECT_NE(r.out.find("note: the install did not finish"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("C:\\SUB:"), std::string::npos) << r.out;  // a directory's attributes are no file's
  EXPECT_TRUE(fs::is_directory(d.c / "SUB"));
}

TEST(journal_run, host_options_that_cannot_go_together_are_refused) {
  demo_run d("options");
  // Already there when the first case names it with --log, which is what that case is refused for.
  write_file(d.log, "the log of an earlier install\n");
  std::string c = "C:=" + d.c.string();
  // Full argument lists go straight to run_setload, because install() and uninstall() would add
  // options of their own to the combinations under test.
  struct bad_run {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--headless", "--drive", c, "--log", d.log.string()}, "the file exists"},
      {{"--headless", "--drive", c, "--dry-run", "--allow-exec"}, "--dry-run cannot be combined with --allow-exec"},
      {{"--uninstall", d.log.string(), "--drive", c, "--log", (d.root / "x.log").string()}, "--uninstall runs no"},
      {{"--uninstall", d.log.string(), "--drive", c, "--", "MONO"}, "--uninstall runs no"},
  };
  for (const auto& bad : cases) {
    run_result r = run_setload(bad.args, 30);
    EXPECT_EQ(r.status, 2) << bad.message;
    EXPECT_NE(r.err.find(bad.message), std::string::npos) << r.err;
  }
  // A refusal has to come before any log is opened for writing: the earlier log keeps its text and
  // x.log is not created.
  EXPECT_EQ(read_file(d.log), "the log of an earlier install\n");
  EXPECT_FALSE(fs::exists(d.root / "x.log"));
}
