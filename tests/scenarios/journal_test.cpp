// The install log on the real binary, with the demo product: its disk 1 as
// shipped plus start-up file directives (the product's directory on the
// PATH, FILES raised), installed headless over a C: that has an AUTOEXEC.BAT
// and a CONFIG.SYS of its own.
#include <gtest/gtest.h>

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

const fs::path DEMO = fs::path(SETLOAD_SOURCE_DIR) / "examples" / "demo";

// Leave the welcome text, take C: and \STARVIEW, disk 2 for the rest of the
// catalogue, the two start-up file reports, disk 1 again for the closing
// block, and leave the closing text.
const char* const FULL_KEYS = "{ENTER}{ENTER}{ENTER}{MEDIA A:2}{ENTER}{MEDIA A:1}{ENTER}{ENTER}{ENTER}{ENTER}";

const char* const USER_AUTOEXEC = "@ECHO OFF\r\nPROMPT $P$G\r\nPATH C:\\DOS\r\n";
const char* const USER_CONFIG = "FILES=20\r\nBUFFERS=20\r\n";

struct demo_run {
  fs::path root, disk1, c, log;
  std::string screens;

  explicit demo_run(const std::string& name) {
    root = fs::path(testing::TempDir()) / ("journal_" + name);
    remove_tree(root);
    disk1 = root / "disk1";
    c = root / "c";
    log = root / "install.log";
    fs::create_directories(c);
    fs::copy(DEMO / "disk1", disk1);
    std::string script = read_file(disk1 / "SETLOAD.DAT");
    size_t finish = script.find("@Finish");
    script.insert(finish,
                  "@SetAutoexec\n  @Overwrite\n  @Path = \"C:\\\\STARVIEW\"\n@EndAutoexec\n\n"
                  "@SetConfig\n  @Overwrite\n  @Files = 30\n@EndConfig\n\n");
    write_file(disk1 / "SETLOAD.DAT", script);
  }

  void user_files() {
    write_file(c / "AUTOEXEC.BAT", USER_AUTOEXEC);
    write_file(c / "CONFIG.SYS", USER_CONFIG);
    write_file(c / "DOS" / "README.TXT", "the user's own\r\n");
  }

  run_result install(const std::string& keys, std::vector<std::string> extra = {}) {
    fs::path screen_log = root / "screens.txt";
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

const journal_record* find_kind(const std::vector<journal_record>& log, const std::string& kind) {
  for (const auto& r : log)
    if (r.kind == kind) return &r;
  return nullptr;
}

struct file_facts {
  uint32_t size;
  uint16_t crc;
  bool operator==(const file_facts&) const = default;
};

// The files under a host directory by DOS path, with their sizes and CRCs.
std::map<std::string, file_facts> files_on(const fs::path& dir, char letter) {
  std::map<std::string, file_facts> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::string data = read_file(e.path());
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
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    std::string facts = std::to_string(st.st_mode);
    if (!e.is_directory()) {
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
  std::map<std::string, file_facts> replay = before;
  for (const auto& rec : log) {
    if (rec.kind == "file") {
      ASSERT_TRUE(rec.has_stat && rec.has_crc) << rec.path;
      replay[rec.path] = {rec.size, rec.crc};
    } else if (rec.kind == "rename") {
      // The record shows the entry under its new name.
      ASSERT_TRUE(rec.has_stat && rec.has_crc) << rec.path;
      EXPECT_EQ(replay.erase(rec.path), 1u) << rec.path << " was not there";
      replay[rec.detail] = {rec.size, rec.crc};
    } else if (rec.kind == "delete") {
      EXPECT_EQ(replay.erase(rec.path), 1u) << rec.path << " was not there";
    }
  }
  EXPECT_EQ(replay, files_on(c, 'C'));
}

}  // namespace

TEST(journal_run, the_log_records_every_file_on_c_with_its_true_size_and_crc_and_nothing_else) {
  demo_run d("log");
  d.user_files();
  std::map<std::string, file_facts> before = files_on(d.c, 'C');
  run_result r = d.install(FULL_KEYS, {"--log", d.log.string()});
  ASSERT_EQ(r.status, 0) << r.err << d.screens;
  std::vector<journal_record> log = read_log(d.log);

  // The run's facts first, its end last.
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front().kind, "start");
  const journal_record* product = find_kind(log, "product");
  const journal_record* version = find_kind(log, "version");
  ASSERT_TRUE(product && version);
  EXPECT_EQ(product->detail, "Starfield Viewer");
  EXPECT_EQ(version->detail, "1.0");
  EXPECT_EQ(log.back().kind, "end");
  EXPECT_EQ(log.back().detail, "status 0: the run ended normally");

  // Renamed: the user's start-up files, kept as the backups.
  std::set<std::string> renamed;
  for (const auto& rec : log)
    if (rec.kind == "rename") renamed.insert(rec.path + " " + rec.detail);
  EXPECT_EQ(renamed, (std::set<std::string>{"C:\\AUTOEXEC.BAT C:\\AUTOEXEC.BAK", "C:\\CONFIG.SYS C:\\CONFIG.BAK"}));
  expect_log_matches(log, d.c, before);
  EXPECT_EQ(read_file(d.c / "AUTOEXEC.BAK"), USER_AUTOEXEC);

  // Host paths appear only where the command line gave them.
  for (const auto& rec : log) {
    bool given = rec.kind == "drive" || rec.kind == "medium" || rec.kind == "option";
    if (!given) {
      EXPECT_EQ(journal_format(rec).find('/'), std::string::npos) << journal_format(rec);
    }
  }
}

TEST(journal_run, an_install_ended_midway_logs_what_it_did_up_to_there) {
  demo_run d("midway");
  // Esc at the request for disk 2, then a key for "Execution terminated".
  run_result r = d.install("{ENTER}{ENTER}{ENTER}{ESC}{ENTER}", {"--log", d.log.string()});
  std::vector<journal_record> log = read_log(d.log);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().kind, "end");
  EXPECT_EQ(log.back().detail.rfind("status " + std::to_string(r.status) + ": ", 0), 0u) << log.back().detail;
  // What was finished is logged; the catalogue cut short is not there.
  std::set<std::string> files;
  for (const auto& rec : log)
    if (rec.kind == "file") files.insert(rec.path);
  EXPECT_EQ(files, (std::set<std::string>{"C:\\STARVIEW\\README.TXT", "C:\\STARVIEW\\STARVIEW.BAT",
                                          "C:\\STARVIEW\\SKYMAP.TXT"}));
  expect_log_matches(log, d.c, {});
}

TEST(journal_run, a_dry_run_changes_nothing_and_names_every_file_the_real_run_writes) {
  demo_run real("real"), dry("dry");
  real.user_files();
  dry.user_files();
  ASSERT_EQ(real.install(FULL_KEYS, {"--log", real.log.string()}).status, 0) << real.screens;
  std::set<std::string> written;
  for (const auto& rec : read_log(real.log)) {
    if (rec.kind == "file") written.insert(rec.path);
    if (rec.kind == "rename") written.insert(rec.detail);
  }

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
    std::istringstream words(line);
    std::string kind, path;
    words >> kind >> path;
    if ((kind == "written" || kind == "replaced") && path.back() == ',') named.insert(path.substr(0, path.size() - 1));
  }
  EXPECT_EQ(named, written) << r.out;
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
  std::map<std::string, std::string> before = listing(d.c);
  run_result r = d.install("{ENTER}{ENTER}{ENTER}{ESC}{ENTER}", {"--dry-run", "--log", d.log.string()});
  EXPECT_EQ(listing(d.c), before);
  std::string expected = "setload: dry run: the run would have ended with status " + std::to_string(r.status) + " (";
  EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  written    C:\\STARVIEW\\SKYMAP.TXT, 1815 bytes\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("STARS.DAT"), std::string::npos) << r.out;
  // The log of a dry run says so and records what the run did on its layer.
  std::vector<journal_record> log = read_log(d.log);
  bool flagged = false;
  for (const auto& rec : log) flagged |= rec.kind == "option" && rec.detail == "--dry-run";
  EXPECT_TRUE(flagged);
  EXPECT_NE(find_kind(log, "file"), nullptr);
}
