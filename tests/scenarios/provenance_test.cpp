// Installs an archive can check: the same bytes from the same clock, a
// manifest whose digests match the files, a DAT that is XML, and events
// that keep to the schema of docs/events.md.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "support/files.h"
#include "support/kill_run.h"
#include "support/run_setload.h"

namespace fs = std::filesystem;

namespace {

// Shared input that has to stay as it is: disk 1 is copied before its script is edited, and disk 2
// is mounted straight from here with ",ro".
const fs::path DEMO = fs::path(SETLOAD_SOURCE_DIR) / "examples" / "demo";

// The demo with start-up file changes, so that the run creates files of its
// own (AUTOEXEC.BAT, CONFIG.SYS) besides those the disks carry.
struct demo_set {
  // All three paths lie under the test's own directory. Nothing removes it at the end, so its
  // files can be looked at until the next run of the same test.
  fs::path root, disk1, answers;

  // Each test needs a name of its own, because the directory of that name is emptied first. The
  // root is created before the copy, since fs::copy makes the last directory of its target but not
  // the parents.
  explicit demo_set(const std::string& name) {
    root = fs::path(testing::TempDir()) / ("provenance_" + name);
    remove_tree(root);
    disk1 = root / "disk1";
    fs::create_directories(root);
    fs::copy(DEMO / "disk1", disk1);
    std::string script = read_file(disk1 / "SETLOAD.DAT");
    // The new blocks go in just before the first "@Finish". If the demo script had no such word,
    // find would give npos and insert would throw std::out_of_range, which ends the test at once.
    // The doubled escapes leave two backslashes in the script text.
    script.insert(script.find("@Finish"),
                  "@SetAutoexec\n  @Overwrite\n  @Path = \"C:\\\\STARVIEW\"\n@EndAutoexec\n\n"
                  "@SetConfig\n  @Overwrite\n  @Files = 30\n@EndConfig\n\n");
    write_file(disk1 / "SETLOAD.DAT", script);
    answers = root / "answers.txt";
    // The extra answers are joined on directly, so the demo's answers.txt has to end with a line
    // break, or the first of them would run into its last line.
    write_file(answers, read_file(DEMO / "answers.txt") + "AUTOEXEC = Y\nCONFIG = Y\n");
  }

  // Installs onto `target` (a folder or an image) with the given extra options.
  run_result install(const fs::path& target, std::vector<std::string> extra) const {
    // A: is named twice: --drive puts the edited disk 1 in it at the start, and --media gives the
    // disk that follows. Both are read-only to the run, so one demo_set can serve several
    // installs.
    std::vector<std::string> args = {"--headless", "--answers", answers.string(), "--drive",
                                     "A:=" + disk1.string() + ",floppy,ro", "--media",
                                     "A:=" + (DEMO / "disk2").string() + ",ro", "--drive", "C:=" + target.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_setload(args, 60);
  }
};

// Every entry below `dir`: relative path, kind, size, modification time and
// a digest of its bytes.
std::map<std::string, std::string> tree_of(const fs::path& dir) {
  // A sorted map makes two trees comparable with ==, whatever order the directory iterator yields,
  // which the standard leaves open.
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    ::stat(e.path().c_str(), &st);
    // The time comes first and ends at the first space, so a caller can cut it off and compare the
    // rest. A directory gives "762523200 dir", with no size, because that number depends on the
    // host's file system. Times count whole seconds.
    std::string facts = std::to_string(st.st_mtime) + (e.is_directory() ? " dir" : " " + std::to_string(st.st_size));
    // std::hash need only be stable within one process. That is enough here, as both sides of a
    // comparison are computed in the same run; these values must not be stored as expected
    // constants.
    if (e.is_regular_file()) facts += " bytes " + std::to_string(std::hash<std::string>{}(read_file(e.path())));
    out[fs::relative(e.path(), dir).string()] = facts;
  }
  return out;
}

// A failing command is recorded as a test failure, yet its output is still returned and the caller
// goes on: ASSERT_ macros cannot be used in a function that returns a value. Callers put paths in
// single quotes, so a path must not contain one.
std::string shell(const std::string& command) {
  run_result r = run_program("/bin/sh", {"-c", command}, 60);
  EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
  return r.out;
}

// "command -v" is built into the shell, hence the detour through /bin/sh. Tests call this to skip
// when a host tool is absent, rather than fail.
bool have(const char* program) {
  return run_program("/bin/sh", {"-c", std::string("command -v ") + program}, 10).status == 0;
}

// CRC-32 (IEEE 802.3, reflected, as zip and the DATs use it), bit by bit.
uint32_t crc32_of(const std::string& data) {
  // The register starts with all bits set, so that leading zero bytes change the result too.
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    // The bracket 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the
    // polynomial is applied only when a 1 is shifted out: a register of 2 becomes 1, while 1
    // becomes 0xEDB88320.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  // The final inversion belongs to the standard; with it, empty data gives 0.
  return ~crc;
}

// Three drives start with the same AUTOEXEC.BAT. c1 and c2 are installed at one moment and must
// agree in everything, dates included; c3 is installed at another and may differ only in the dates
// of what the run itself made.
TEST(Provenance, the_same_clock_gives_the_same_trees_and_images_and_another_changes_only_dates) {
  demo_set set("same_clock");
  const std::string clock = "1994-03-01T12:00:00,frozen";
  fs::path c1 = set.root / "c1", c2 = set.root / "c2", c3 = set.root / "c3";
  for (const fs::path& c : {c1, c2, c3}) fs::create_directories(c);
  write_file(c1 / "AUTOEXEC.BAT", "@ECHO OFF\r\n");
  fs::copy(c1 / "AUTOEXEC.BAT", c2 / "AUTOEXEC.BAT");
  fs::copy(c1 / "AUTOEXEC.BAT", c3 / "AUTOEXEC.BAT");
  for (const fs::path& c : {c1, c2}) {
    run_result r = set.install(c, {"--clock", clock});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  run_result r = set.install(c3, {"--clock", "2001-07-04T09:30:00,frozen"});
  ASSERT_EQ(r.status, 0) << r.err;

  auto t1 = tree_of(c1), t2 = tree_of(c2), t3 = tree_of(c3);
  // Checked before the comparison because two empty trees would also be equal. The names cover an
  // edited file, a created one and one from the disks.
  ASSERT_TRUE(t1.count("AUTOEXEC.BAT") && t1.count("CONFIG.SYS") && t1.count("STARVIEW/STARS.DAT"));
  EXPECT_EQ(t1, t2);
  // Created files carry the clock's date: 1 March 1994, 12:00 local time.
  struct stat st {};
  ASSERT_EQ(::stat((c1 / "CONFIG.SYS").c_str(), &st), 0);
  struct tm tm {};
  // The clock option gives local time, so the stamp is converted back in the host's zone. In
  // struct tm years count from 1900 and months from 0: 94 and 2 stand for March 1994.
  localtime_r(&st.st_mtime, &tm);
  EXPECT_EQ(tm.tm_year + 1900, 1994);
  EXPECT_EQ(tm.tm_mon + 1, 3);
  EXPECT_EQ(tm.tm_mday, 1);
  EXPECT_EQ(tm.tm_hour, 12);

  // Another clock: the same names and bytes; only what the run created or
  // changed is dated otherwise.
  ASSERT_EQ(t1.size(), t3.size());
  // With the sizes equal, finding each name of t1 in t3 proves that both trees hold the same
  // names.
  for (const auto& [name, facts] : t1) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(t3.count(name));
    // From the first space on, the facts hold kind, size and digest without the time: "762523200
    // dir" becomes " dir".
    std::string a = facts.substr(facts.find(' ')), b = t3[name].substr(t3[name].find(' '));
    EXPECT_EQ(a, b);
    bool created = name == "AUTOEXEC.BAT" || name == "CONFIG.SYS" || name == "STARVIEW" ||
                   name == "AUTOEXEC.BAK" || name == "CONFIG.BAK";
    // Files carried by the disks must have the same date under either clock, so here the whole of
    // the facts is compared, time included.
    if (!created) {
      EXPECT_EQ(facts, t3[name]);
    } else if (name.find(".BAK") == std::string::npos) {
      // Backups are left out of this check: for them only size and bytes are compared, and their
      // date is not tested against the clock.
      EXPECT_NE(facts, t3[name]);
    }
  }

  // Two FAT16 images, made alike, come out byte for byte alike.
  if (!have("mkfs.fat")) GTEST_SKIP() << "mkfs.fat not installed";
  fs::path img1 = set.root / "hd1.img", img2 = set.root / "hd2.img";
  // The volume id is fixed because mkfs.fat otherwise derives one from the current time. The size
  // counts blocks of 1024 bytes, so the image has 16 MiB. It is formatted once and then copied,
  // which gives both installs identical starting bytes.
  shell("mkfs.fat -C -F 16 -i 1994ABCD '" + img1.string() + "' 16384 >/dev/null");
  fs::copy(img1, img2);
  for (const fs::path& img : {img1, img2}) {
    run_result ri = set.install(img, {"--clock", clock});
    ASSERT_EQ(ri.status, 0) << ri.err;
  }
  // EXPECT_TRUE on the comparison, not EXPECT_EQ, keeps a failure from printing two images of 16
  // MiB.
  EXPECT_TRUE(read_file(img1) == read_file(img2)) << "the images differ";
}

TEST(Provenance, a_pinned_clock_runs_on_unless_frozen_and_source_date_epoch_pins_it) {
  demo_set set("epoch");
  fs::path c = set.root / "c";
  fs::create_directories(c);
  // 1995-06-15 10:20:30 UTC; SOURCE_DATE_EPOCH is taken as the machine's local time.
  run_result r = run_program("/usr/bin/env",
                             {"SOURCE_DATE_EPOCH=803211630", SETLOAD_BIN, "--headless", "--answers",
                              set.answers.string(), "--drive", "A:=" + set.disk1.string() + ",floppy,ro",
                              "--media", "A:=" + (DEMO / "disk2").string() + ",ro", "--drive",
                              "C:=" + c.string(), "--events", (set.root / "events.jsonl").string()},
                             60);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string events = read_file(set.root / "events.jsonl");
  // The variable holds only a number, yet the clock is reported with ",frozen": a moment taken
  // from SOURCE_DATE_EPOCH stands still.
  EXPECT_NE(events.find("\"clock\":\"1995-06-15T10:20:30,frozen\""), std::string::npos) << events;
  struct stat st {};
  ASSERT_EQ(::stat((c / "CONFIG.SYS").c_str(), &st), 0);
  struct tm tm {};
  localtime_r(&st.st_mtime, &tm);
  EXPECT_EQ(tm.tm_year + 1900, 1995);
  EXPECT_EQ(tm.tm_mon + 1, 6);
  EXPECT_EQ(tm.tm_mday, 15);
  // The hour must be 10 in any time zone of the host, because the UTC reading is used as local
  // time. Two hours east of UTC, the file's stamp is therefore 803204430, which is 7200 less than
  // the variable.
  EXPECT_EQ(tm.tm_hour, 10);
  EXPECT_EQ(tm.tm_min, 20);

  // One refused start: assignments for the environment, extra options, and a piece of text the
  // error message must contain.
  struct bad_case {
    std::vector<std::string> env;
    std::vector<std::string> args;
    std::string says;
  };
  // The cases differ in kind: a valid date outside the years a FAT date can hold (seven bits from
  // 1980, so up to 2107), a well-formed date that does not exist, text that is no date, and a
  // variable that is not a number.
  const bad_case cases[] = {
      {{}, {"--clock", "1979-12-31"}, "1980 to 2107"},
      {{}, {"--clock", "1994-02-30T10:00"}, "no such moment"},
      {{}, {"--clock", "tomorrow"}, "YYYY-MM-DD"},
      {{"SOURCE_DATE_EPOCH=12x"}, {}, "SOURCE_DATE_EPOCH=12x"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.says);
    // The assignments must precede the program's name: env takes leading NAME=value words as
    // variables and the first other word as the command.
    std::vector<std::string> args = k.env;
    args.push_back(SETLOAD_BIN);
    args.insert(args.end(), {"--headless", "--drive", "C:=" + c.string()});
    args.insert(args.end(), k.args.begin(), k.args.end());
    run_result b = run_program("/usr/bin/env", args, 60);
    EXPECT_EQ(b.status, 2);
    EXPECT_NE(b.err.find(k.says), std::string::npos) << b.err;
  }
}

// The manifest is checked by tools that share no code with the program: Python reads the JSON and
// the XML, coreutils compute the digests, and crc32_of gives the CRC.
TEST(Provenance, the_manifest_digests_match_the_files_and_the_dat_is_xml) {
  if (!have("sha256sum") || !have("python3")) GTEST_SKIP() << "coreutils or python3 missing";
  demo_set set("manifest");
  fs::path c = set.root / "c";
  fs::create_directories(c);
  fs::path manifest = set.root / "manifest.json", dat = set.root / "product.dat";
  run_result r = set.install(c, {"--clock", "1994-03-01T12:00:00", "--manifest", manifest.string(), "--dat",
                                 dat.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string m = read_file(manifest);
  // It is JSON.
  shell("python3 -m json.tool '" + manifest.string() + "' >/dev/null");
  EXPECT_NE(m.find("\"status\": 0"), std::string::npos);
  // The clock is pinned without ",frozen" here, and the manifest repeats it without that suffix.
  EXPECT_NE(m.find("\"clock\": \"1994-03-01T12:00:00\""), std::string::npos);
  EXPECT_NE(m.find("{\"name\":\"OUTDRIVE\",\"value\":\"C\",\"source\":\"file\"}"), std::string::npos) << m;

  // Each file written, as a JSON reader sees it: its digests against
  // coreutils and a CRC-32 of our own.
  std::istringstream listed(shell("python3 -c \"import json, sys; [print(f['path'][3:].replace(chr(92), '/'), "
                                  "f['size'], f['sha256'], f['sha1'], f['md5'], f['crc32']) for f in "
                                  "json.load(open(sys.argv[1]))['files']]\" '" + manifest.string() + "'"));
  // Counted so that an empty listing cannot pass: if Python printed nothing, the loop below would
  // not run and none of its checks would fail.
  size_t files = 0;
  std::string host, sha256, sha1, md5, crc32;
  uint64_t size = 0;
  // Each line gives six fields split at white space, so the installed paths must hold no spaces.
  // The script has already cut "C:\" off and turned the backslashes round: C:\STARVIEW\STARS.DAT
  // arrives as STARVIEW/STARS.DAT and can be joined to the host folder.
  while (listed >> host >> size >> sha256 >> sha1 >> md5 >> crc32) {
    ++files;
    SCOPED_TRACE(host);
    fs::path p = c / host;
    ASSERT_TRUE(fs::exists(p));
    std::string bytes = read_file(p);
    EXPECT_EQ(size, bytes.size());
    // The tools print the digest, then spaces and the path; only the part before the first space
    // is kept.
    auto sum = [&](const char* tool) {
      std::string out = shell(std::string(tool) + " '" + p.string() + "'");
      return out.substr(0, out.find(' '));
    };
    EXPECT_EQ(sha256, sum("sha256sum"));
    EXPECT_EQ(sha1, sum("sha1sum"));
    EXPECT_EQ(md5, sum("md5sum"));
    // Eight hex digits and the closing zero. The width in %08x keeps leading zeros, which a
    // comparison of text needs.
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", crc32_of(bytes));
    EXPECT_EQ(crc32, crc);
  }
  EXPECT_EQ(files, 6u) << m;  // four product files, AUTOEXEC.BAT, CONFIG.SYS

  // The DAT parses as XML and names every file with its CRC.
  std::string roms = shell("python3 -c \"import sys, xml.etree.ElementTree as E; d = E.parse(sys.argv[1]).getroot(); "
                           "[print(r.get('name'), r.get('size'), r.get('crc')) for r in d.iter('rom')]; "
                           "print('game', d.find('game').get('name'))\" '" + dat.string() + "'");
  EXPECT_NE(roms.find("game Starfield Viewer"), std::string::npos) << roms;
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08x", crc32_of(read_file(c / "STARVIEW" / "STARS.DAT")));
  // Name, size and CRC are searched for as one string, so values that belong to another file's
  // entry cannot satisfy the check.
  EXPECT_NE(roms.find(std::string("C:\\STARVIEW\\STARS.DAT ") +
                      std::to_string(fs::file_size(c / "STARVIEW" / "STARS.DAT")) + " " + crc),
            std::string::npos)
      << roms;
}

TEST(Provenance, a_failed_run_still_writes_its_manifest_and_every_event_keeps_to_the_schema) {
  if (!have("python3")) GTEST_SKIP() << "python3 missing";
  demo_set set("events");
  fs::path c = set.root / "c";
  fs::create_directories(c);
  fs::path manifest = set.root / "manifest.json", events = set.root / "events.jsonl";
  run_result ok = set.install(c, {"--events", events.string()});
  ASSERT_EQ(ok.status, 0) << ok.err;
  // A run without its second disk ends for want of it; the manifest tells so.
  fs::path c2 = set.root / "c2";
  fs::create_directories(c2);
  fs::path events2 = set.root / "events2.jsonl";
  // The options are spelled out because install() always supplies disk 2, and this run has to go
  // without it.
  run_result failed = run_setload({"--headless", "--answers", set.answers.string(), "--drive",
                                   "A:=" + set.disk1.string() + ",floppy,ro", "--drive", "C:=" + c2.string(),
                                   "--manifest", manifest.string(), "--events", events2.string()},
                                  60);
  ASSERT_NE(failed.status, 0);
  std::string m = read_file(manifest);
  // The manifest must give the very status the process ended with, whichever nonzero number that
  // is.
  EXPECT_NE(m.find("\"status\": " + std::to_string(failed.status)), std::string::npos) << m;

  // Every event's fields are exactly those of its row in docs/events.md, and
  // every kind a run writes is documented.
  fs::path docs = fs::path(SETLOAD_SOURCE_DIR) / "docs" / "events.md";
  // The script reads the documentation's table: the first column names the event, the backquoted
  // words of the second are its fields, and "event" and "time" are added to each row. An event may
  // have several rows, and its fields must equal one of them exactly, with none missing or extra.
  // An undocumented event has no row and is reported as well. The last line printed lists the
  // kinds seen.
  const char* check =
      "import json, re, sys\n"
      "rows = {}\n"
      "for line in open(sys.argv[1]):\n"
      "    m = re.match(r'\\| `(\\w+)` \\| ([^|]*) \\|', line)\n"
      "    if m: rows.setdefault(m.group(1), []).append(set(re.findall(r'`(\\w+)`', m.group(2))) | {'event', 'time'})\n"
      "seen = set()\n"
      "for path in sys.argv[2:]:\n"
      "    for n, line in enumerate(open(path), 1):\n"
      "        e = json.loads(line)\n"
      "        seen.add(e['event'])\n"
      "        if set(e) not in rows.get(e['event'], []): print(path, n, 'fields', sorted(e))\n"
      "print('kinds', ' '.join(sorted(seen)))\n";
  fs::path checker = set.root / "check_events.py";
  // Kept in a file rather than passed with -c, because the script's own quotes and backquotes
  // would have to be escaped for the shell.
  write_file(checker, check);
  std::string out = shell("python3 '" + checker.string() + "' '" + docs.string() + "' '" + events.string() + "' '" +
                          events2.string() + "'");
  // The word "fields" is printed only for a mismatch, so its absence means that each event of both
  // runs fitted a row.
  EXPECT_EQ(out.find("fields"), std::string::npos) << out;
  for (const char* kind : {"start", "answer", "medium", "file", "change", "end"})
    EXPECT_NE(out.find(kind), std::string::npos) << kind << ": " << out;
  std::string first = read_file(events);
  // rfind with position 0 can match only at the very beginning, so this tests that the start event
  // is the first thing in the file.
  EXPECT_EQ(first.rfind("{\"event\":\"start\"", 0), 0u) << first;
  EXPECT_NE(first.find("{\"event\":\"end\""), std::string::npos);
}

}  // namespace

namespace {

// The log of an install is the reference: verify is run once on the untouched drive and once after
// three kinds of damage, and must tell them apart.
TEST(Provenance, verify_names_each_file_changed_missing_or_replaced_and_changes_nothing) {
  demo_set set("verify");
  fs::path c = set.root / "c", log = set.root / "install.log";
  fs::create_directories(c);
  run_result r = set.install(c, {"--log", log.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  auto verify = [&] { return run_setload({"--verify", log.string(), "--drive", "C:=" + c.string()}, 60); };
  run_result clean = verify();
  EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
  // The six are the four product files and the two start-up files, the same number as in the
  // manifest.
  EXPECT_NE(clean.out.find("6 files checked, 6 unchanged, 0 findings"), std::string::npos) << clean.out;

  // The user edits one file, deletes one, and puts a directory where a third was.
  write_file(c / "STARVIEW" / "README.TXT", read_file(c / "STARVIEW" / "README.TXT") + "my notes\r\n");
  fs::remove(c / "STARVIEW" / "SKYMAP.TXT");
  fs::remove(c / "STARVIEW" / "STARVIEW.BAT");
  // The file has to be gone first: create_directory fails when a regular file already has the
  // name.
  fs::create_directory(c / "STARVIEW" / "STARVIEW.BAT");
  // Taken after the damage is done, so that the last comparison shows what verify itself did to
  // names, bytes and dates.
  auto before = tree_of(c);
  run_result found = verify();
  EXPECT_EQ(found.status, 1);
  const char* lines[] = {"C:\\STARVIEW\\README.TXT: changed: size", "C:\\STARVIEW\\SKYMAP.TXT: missing",
                         "C:\\STARVIEW\\STARVIEW.BAT: replaced by a directory", "3 findings"};
  for (const char* line : lines) EXPECT_NE(found.out.find(line), std::string::npos) << line << "\n" << found.out;
  // A file that was left alone must not be mentioned at all.
  EXPECT_EQ(found.out.find("STARS.DAT"), std::string::npos) << found.out;
  EXPECT_EQ(before, tree_of(c));
}

}  // namespace

namespace {

// Every entry below `dir` but the temporaries of a run cut short.
std::map<std::string, std::string> user_view(const fs::path& dir) {
  // A temporary's name is in neither the old tree nor the new one, so it would fail the comparison
  // after a kill. Only the last part of the path is tested for the prefix.
  std::map<std::string, std::string> out;
  for (auto& [name, facts] : tree_of(dir))
    if (fs::path(name).filename().string().rfind(".setload-tmp-", 0) != 0) out[name] = facts;
  return out;
}

// The test takes three steps on one drive: runs that fail must change nothing, killed runs must
// leave no file half changed, and a run that succeeds must give the same result as one without
// --atomic.
TEST(Atomic, a_run_that_does_not_end_with_0_leaves_every_drive_as_it_was) {
  demo_set set("atomic");
  const std::string clock = "1994-03-01T12:00:00,frozen";
  fs::path c = set.root / "c", normal = set.root / "normal";
  // The user's start-up file, dated alike on every drive of the test.
  auto user_drive = [](const fs::path& d) {
    remove_tree(d);
    fs::create_directories(d);
    write_file(d / "AUTOEXEC.BAT", "@ECHO OFF\r\nPATH C:\\DOS\r\n");
    // Access and modification time are both set to a fixed moment. Without it, a rebuilt drive
    // would carry the current time, and the snapshot in "before" would no longer match it.
    struct timespec ts[2] = {{700000000, 0}, {700000000, 0}};
    utimensat(AT_FDCWD, (d / "AUTOEXEC.BAT").c_str(), ts, 0);
  };
  user_drive(c);
  user_drive(normal);
  const auto before = tree_of(c);
  // Answers or keys are left to the caller, because the cases answer the questions in different
  // ways.
  auto args = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = {"--headless", "--atomic", "--clock", clock, "--drive",
                                  "A:=" + set.disk1.string() + ",floppy,ro"};
    a.insert(a.end(), extra.begin(), extra.end());
    a.insert(a.end(), {"--drive", "C:=" + c.string()});
    return a;
  };
  const std::string disk2 = "A:=" + (DEMO / "disk2").string() + ",ro";
  struct failing {
    const char* what;
    std::vector<std::string> extra;
    int status;
  };
  const failing cases[] = {
      // The second disk is not there: the run ends for want of it, midway.
      {"missing disk", {"--answers", set.answers.string()}, 4},
      // Esc at the request for the second disk.
      {"Esc at a disk request", {"--keys", "{ENTER}{ENTER}{ENTER}{ESC}{ENTER}", "--media", disk2}, 3},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    run_result r = run_setload(args(k.extra), 60);
    EXPECT_EQ(r.status, k.status) << r.err;
    EXPECT_NE(r.err.find("--atomic: the run ended with status"), std::string::npos) << r.err;
    // The full tree is compared, not user_view, so a leftover temporary or a changed date fails
    // too. The drive is not rebuilt between the cases, so the second relies on the first having
    // left it as it was.
    EXPECT_EQ(tree_of(c), before);
  }

  // Killed at moments spread over a whole run: each file is old or new.
  const std::vector<std::string> full = args({"--answers", set.answers.string(), "--media", disk2});
  // This undisturbed run serves twice: its duration sets the moments of the kills, and the tree it
  // leaves is what "new" means below.
  auto t0 = std::chrono::steady_clock::now();
  run_result timing = run_setload(full, 60);
  auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  ASSERT_EQ(timing.status, 0) << timing.err;
  const auto after = tree_of(c);
  user_drive(c);
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE("kill " + std::to_string(i));
    // The delays go from 0 to 11/12 of the measured time: for a run of 600 ms they are 0, 50, 100
    // and so on up to 550 ms. SIGKILL cannot be caught, so the program gets no chance to tidy up.
    // Each run starts from what the one before left, as the drive is not rebuilt in the loop.
    run_and_kill(full, span * i / 12, SIGKILL);
    for (const auto& [name, facts] : user_view(c)) {
      SCOPED_TRACE(name);
      // The facts include the date, so a file with the new bytes but the wrong time counts as
      // neither old nor new.
      bool old_one = before.count(name) && before.at(name) == facts;
      bool new_one = after.count(name) && after.at(name) == facts;
      // A directory that the finished install also has is accepted whatever its date, since it may
      // exist before the run is complete.
      EXPECT_TRUE(old_one || new_one || (after.count(name) && fs::is_directory(c / name)));
    }
  }

  // A clean end: the drives equal those of a run without --atomic.
  user_drive(c);
  // Both drives start from user_drive and use the same frozen clock, so their trees can be
  // compared with dates and all.
  run_result r = run_setload(full, 60);
  ASSERT_EQ(r.status, 0) << r.err;
  run_result n = set.install(normal, {"--clock", clock});
  ASSERT_EQ(n.status, 0) << n.err;
  EXPECT_EQ(tree_of(c), tree_of(normal));
}

}  // namespace

namespace {

TEST(Repair, puts_back_what_was_deleted_and_keeps_the_users_edit_unless_forced) {
  demo_set set("repair");
  fs::path c = set.root / "c", log = set.root / "install.log";
  fs::create_directories(c);
  // The install and the repairs run at other times: what goes back carries
  // the install's dates, not the repair's.
  run_result r = set.install(c, {"--log", log.string(), "--clock", "1994-03-01T12:00:00,frozen"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Remembered before the edit, as the text that the forced repair has to bring back.
  const std::string installed = read_file(c / "STARVIEW" / "README.TXT");
  const std::string edited = installed + "my notes\r\n";
  write_file(c / "STARVIEW" / "README.TXT", edited);
  fs::remove(c / "STARVIEW" / "STARS.DAT");
  fs::remove(c / "CONFIG.SYS");

  // The repair is given the same disks and answers as the install. It ends with 1, not 0, because
  // the edited file still differs from the log.
  run_result kept = set.install(c, {"--repair", log.string(), "--clock", "2001-07-04T09:30:00,frozen"});
  EXPECT_EQ(kept.status, 1) << kept.out << kept.err;
  // The user's change is listed first, and stays.
  size_t edit_line = kept.out.find("kept       C:\\STARVIEW\\README.TXT: changed");
  size_t back_line = kept.out.find("restored   C:\\STARVIEW\\STARS.DAT: missing");
  EXPECT_NE(edit_line, std::string::npos) << kept.out;
  EXPECT_NE(back_line, std::string::npos) << kept.out;
  EXPECT_LT(edit_line, back_line);
  EXPECT_NE(kept.out.find("restored   C:\\CONFIG.SYS: missing"), std::string::npos) << kept.out;
  EXPECT_EQ(read_file(c / "STARVIEW" / "README.TXT"), edited);
  // Compared with the demo's source copy, not with what the first install wrote, so the check does
  // not depend on that install.
  EXPECT_TRUE(read_file(c / "STARVIEW" / "STARS.DAT") == read_file(DEMO / "src" / "STARS.DAT"));
  run_result after = run_setload({"--verify", log.string(), "--drive", "C:=" + c.string()}, 60);
  // The one finding left is the edited README.TXT; the two restored files must satisfy the log of
  // the first install.
  EXPECT_NE(after.out.find("1 finding"), std::string::npos) << after.out;
  // Nothing else the run would write was put back: AUTOEXEC.BAT is as the
  // install left it, not rewritten a second time.
  EXPECT_EQ(read_file(c / "AUTOEXEC.BAT").find("C:\\STARVIEW;C:\\STARVIEW"), std::string::npos);

  run_result forced = set.install(c, {"--repair", log.string(), "--force", "--clock", "2001-07-04T09:30:00,frozen"});
  EXPECT_EQ(forced.status, 0) << forced.out << forced.err;
  // With --force the user's added line is lost and the installed text is back, after which verify
  // finds nothing against the same log.
  EXPECT_EQ(read_file(c / "STARVIEW" / "README.TXT"), installed);
  run_result clean = run_setload({"--verify", log.string(), "--drive", "C:=" + c.string()}, 60);
  EXPECT_EQ(clean.status, 0) << clean.out;
}

}  // namespace
