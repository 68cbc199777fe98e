// The install log: the record form read back as written, the CRC, and the
// journal over a host directory recording what DOS calls change, once per
// change, under real names, whole lines at every moment.
#include <sys/stat.h>

#include <vector>

#include "platform/journal.h"
#include "platform/machine.h"
#include "platform_fixture.h"

namespace {

using lines = std::vector<std::string>;

// Every record goes through journal_format, journal_parse and journal_format again. The three
// differ in what they leave out: a full file record, a fact without size or CRC, and an end record
// with only a moment and a detail.
TEST(journal_records, are_read_back_as_written) {
  journal_record file;
  file.kind = "file";
  file.path = "C:\\STAR\\README.TXT";
  file.has_stat = true;
  file.size = 593;
  // DOS packs a date as years since 1980, month and day, so 14 stands for 1994. The time below
  // counts seconds in steps of two: 29 is written as 58, and an odd second could not survive the
  // round trip.
  file.date = static_cast<uint16_t>(14 << 9 | 3 << 5 | 15);  // 1994-03-15
  file.time = static_cast<uint16_t>(12 << 11 | 30 << 5 | 29);  // 12:30:58
  file.attr = DOS_A_ARCH | DOS_A_RDONLY;
  file.has_crc = true;
  file.crc = 0x0A7F;
  file.detail = "new";
  // Nine fields with tabs between them: kind, medium, path, size, date, time, CRC, attributes,
  // detail. A field without a value is "-", never empty. The CRC keeps its leading zero to fill
  // four digits.
  EXPECT_EQ(journal_format(file), "file\t-\tC:\\STAR\\README.TXT\t593\t1994-03-15\t12:30:58\t0A7F\tRA\tnew\n");

  journal_record fact;
  fact.kind = "medium";
  fact.medium = 2;
  fact.path = "A:";
  fact.detail = "floppy disks/two\tthree\n";  // control characters cannot break the line
  // The tab and the newline in the detail each become "?", since either would be taken for the end
  // of a field or of the record.
  EXPECT_EQ(journal_format(fact), "medium\t2\tA:\t-\t-\t-\t-\t-\tfloppy disks/two?three?\n");

  journal_record end;
  end.kind = "end";
  // has_moment marks date and time as present without the size that has_stat brings. A flag is
  // needed because time 0 is a real value, midnight.
  end.has_moment = true;
  end.date = file.date;
  end.time = 0;
  end.detail = "status 3: the user ended the installation";

  for (const journal_record& r : {file, fact, end}) {
    std::string line = journal_format(r);
    // journal_parse takes a line without its newline, so the one journal_format adds is cut off
    // first.
    line.pop_back();
    journal_record back;
    std::string error;
    ASSERT_TRUE(journal_parse(line, &back, &error)) << line << ": " << error;
    // Comparing text rather than members is deliberate: the detail of fact comes back with "?" for
    // its control characters, so it differs from the original member while both give the same
    // line.
    EXPECT_EQ(journal_format(back), journal_format(r));
  }
}

TEST(journal_records, malformed_lines_are_refused) {
  const char* bad[] = {
      "file\t-\tC:\\A",                                             // too few fields
      "file\t-\tC:\\A\t1\t1994-03-15\t12:00:00\tFFFF\tA\tnew\textra",  // too many
      "file\t-\t\t1\t1994-03-15\t12:00:00\tFFFF\tA\tnew",             // an empty field
      "file\t0\tC:\\A\t1\t1994-03-15\t12:00:00\tFFFF\tA\tnew",        // medium 0
      "file\t-\tC:\\A\t-1\t1994-03-15\t12:00:00\tFFFF\tA\tnew",       // negative size
      "file\t-\tC:\\A\t4294967296\t1994-03-15\t12:00:00\tFFFF\tA\tnew",  // size beyond 32 bits
      "file\t-\tC:\\A\t1\t1979-12-31\t12:00:00\tFFFF\tA\tnew",        // before DOS dates
      "file\t-\tC:\\A\t1\t1994-13-01\t12:00:00\tFFFF\tA\tnew",        // month 13
      "file\t-\tC:\\A\t1\t1994-03-15\t24:00:00\tFFFF\tA\tnew",        // hour 24
      "file\t-\tC:\\A\t1\t1994-03-15\t12:00:00\t-001\tA\tnew",        // a sign is no hex digit
      "file\t-\tC:\\A\t1\t1994-03-15\t12:00:00\tFFFFF\tA\tnew",       // five digits
      "file\t-\tC:\\A\t1\t1994-03-15\t12:00:00\tFFFF\tX\tnew",        // unknown attribute
      "file\t-\tC:\\A\t1\t-\t-\tFFFF\tA\tnew",                        // size without date
      "file\t-\tC:\\A\t-\t-\t-\t-\tA\tnew",                           // attributes without size
      "file\t-\tC:\\A\t1\t1994-03-15\t12:00:00\tFFFF\tA\tnew\r",       // a line ending in CR LF
  };
  for (const char* line : bad) {
    journal_record r;
    std::string error;
    EXPECT_FALSE(journal_parse(line, &r, &error)) << line;
    // A refusal also has to say why, so the message must be filled for each bad line.
    EXPECT_FALSE(error.empty()) << line;
  }
}

// The caller passes the start value and gets back the running value with no final step applied.
// That is why no bytes give the start value back, and why the result for "1234" can be the start
// for "56789".
TEST(journal_records, crc_is_the_systems_crc16) {
  EXPECT_EQ(journal_crc(0xFFFF, "123456789", 9), 0x29B1);
  EXPECT_EQ(journal_crc(0xFFFF, "", 0), 0xFFFF);
  // Piecewise equals whole.
  EXPECT_EQ(journal_crc(journal_crc(0xFFFF, "1234", 4), "56789", 5), 0x29B1);
}

// Runs each test on a host directory mapped as C: with the journal wrapped around its volume.
// Tests change files through DOS calls, or write to root directly to set up what was there before
// the install, then read the log back from disk.
class journal_volume_test : public machine_test {
 protected:
  fs::path root, log;

  void SetUp() override {
    machine_test::SetUp();
    root = dir("c");
    log = tmp / "install.log";
    std::string error;
    ASSERT_TRUE(journal_open(log.string(), &error)) << error;
    map('C', root);
    // Drives count from 0 for A:, so 2 is C:.
    drive_set_current(2);
    // Wrapping follows the mapping because it needs the drive's volume to be there. The floppy
    // test maps A: later and so calls it again.
    drives_wrap(journal_wrap);
  }

  void TearDown() override {
    // The journal is state of the whole process, not a member of the fixture, so each test has to
    // close its own log.
    journal_close();
    machine_test::TearDown();
  }

  // The change records so far as "kind path detail", read from the file as
  // it stands (the log is never held back in a buffer).
  lines changes() {
    std::string text = read_host(log);
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "a record is cut short";
    lines out;
    size_t start = text.find('\n') + 1;
    // The header is checked on every call, then skipped, so that only change records are returned.
    EXPECT_EQ(text.substr(0, start), std::string(JOURNAL_HEADER) + "\n");
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      journal_record r;
      std::string error;
      std::string line = text.substr(start, end - start);
      EXPECT_TRUE(journal_parse(line, &r, &error)) << line << ": " << error;
      // A record without a detail leaves a space at the end, hence expected strings such as "mkdir
      // C:\\STAR ". Size, CRC and medium are not part of the string; tests check them through
      // last() or in the raw text.
      out.push_back(r.kind + " " + r.path + " " + r.detail);
      start = end + 1;
    }
    return out;
  }

  // The last record of the log.
  journal_record last() {
    std::string text = read_host(log);
    // Without the final newline, rfind below finds the one before the last record.
    text.pop_back();
    journal_record r;
    std::string error;
    EXPECT_TRUE(journal_parse(text.substr(text.rfind('\n') + 1), &r, &error)) << error;
    return r;
  }

  // The length goes to DOS as 16 bits, so data may hold at most 65535 bytes. A failed ASSERT here
  // leaves only this helper; the calling test goes on.
  static void write_dos(const char* path, const std::string& data, bool staged = false) {
    uint16_t h, n;
    ASSERT_EQ((staged ? dos_create_staged : dos_create)(path, 0, &h), DOS_OK);
    ASSERT_EQ(dos_write(h, data.data(), static_cast<uint16_t>(data.size()), &n), DOS_OK);
    ASSERT_EQ(dos_close(h), DOS_OK);
  }
};

TEST_F(journal_volume_test, a_written_file_is_logged_once_with_its_final_size_date_and_crc) {
  uint16_t h, n;
  ASSERT_EQ(dos_mkdir("C:\\STAR"), DOS_OK);
  ASSERT_EQ(dos_create("C:\\STAR\\README.TXT", 0, &h), DOS_OK);
  ASSERT_EQ(dos_write(h, "12345", 5, &n), DOS_OK);
  EXPECT_EQ(changes(), lines{"mkdir C:\\STAR "});  // not yet: the file has no name yet
  ASSERT_EQ(dos_write(h, "6789", 4, &n), DOS_OK);
  uint16_t date = static_cast<uint16_t>(14 << 9 | 3 << 5 | 15), time = static_cast<uint16_t>(12 << 11);
  // Set through the open handle, this stamp must be the one in the record, not the moment of the
  // writes or the close.
  ASSERT_EQ(dos_set_ftime(h, date, time), DOS_OK);
  ASSERT_EQ(dos_close(h), DOS_OK);
  // The volume gives committed files their names in batches: the record
  // comes when the name is there, never before.
  EXPECT_EQ(fs::exists(root / "STAR" / "README.TXT"), changes().size() == 2);
  // Forces the waiting names out, so that the checks below do not depend on when a batch ends.
  drives_flush();
  EXPECT_TRUE(fs::exists(root / "STAR" / "README.TXT"));
  EXPECT_EQ(changes(), (lines{"mkdir C:\\STAR ", "file C:\\STAR\\README.TXT new"}));
  journal_record r = last();
  EXPECT_EQ(r.size, 9u);
  // This is the CRC of "123456789", so it has to run on across both writes, 5 and 4 bytes.
  EXPECT_EQ(r.crc, 0x29B1);
  EXPECT_TRUE(r.has_crc);
  EXPECT_EQ(r.date, date);
  EXPECT_EQ(r.time, time);
  EXPECT_EQ(r.attr, DOS_A_ARCH);
}

TEST_F(journal_volume_test, what_a_name_held_before_is_told) {
  // Written on the host, past the DOS calls, so the journal must take it for a file from before
  // the install: "replaced". NEW.TXT is the install's own, so its second write is "rewritten".
  write_file(root / "OLD.TXT", "the user's");
  write_dos("C:\\OLD.TXT", "installed");
  write_dos("C:\\NEW.TXT", "one");
  write_dos("C:\\NEW.TXT", "two");
  drives_flush();
  EXPECT_EQ(changes(), (lines{"file C:\\OLD.TXT replaced", "file C:\\NEW.TXT new", "file C:\\NEW.TXT rewritten"}));
}

TEST_F(journal_volume_test, staged_files_are_logged_at_their_commit_and_never_when_discarded) {
  write_dos("C:\\DATA.BIN", "first", true);
  uint16_t h, n;
  ASSERT_EQ(dos_open("C:\\DATA.BIN", DOS_O_RDWR, &h), DOS_OK);  // a split member goes on
  uint32_t pos;
  ASSERT_EQ(dos_seek(h, 0, DOS_SEEK_END, &pos), DOS_OK);
  ASSERT_EQ(dos_write(h, " second", 7, &n), DOS_OK);
  ASSERT_EQ(dos_close(h), DOS_OK);
  EXPECT_EQ(changes(), lines{});
  ASSERT_EQ(dos_commit("C:\\DATA.BIN", nullptr), DOS_OK);
  drives_flush();
  EXPECT_EQ(changes(), lines{"file C:\\DATA.BIN new"});
  // 5 bytes of "first" and 7 of " second": the one record covers both openings of the staged file.
  EXPECT_EQ(last().size, 12u);

  // Staged over a name already committed. The discard must drop only the staged copy and add no
  // record; FRESH.TXT below is dropped by the end of the run instead.
  write_dos("C:\\DATA.BIN", "damaged", true);
  ASSERT_EQ(dos_discard("C:\\DATA.BIN"), DOS_OK);
  write_dos("C:\\FRESH.TXT", "never committed", true);
  drives_end_run(true);
  EXPECT_EQ(changes(), lines{"file C:\\DATA.BIN new"});
}

TEST_F(journal_volume_test, a_commit_with_a_backup_is_logged_as_it_appears_on_disk) {
  write_file(root / "AUTOEXEC.BAT", "PATH C:\\DOS\r\n");
  write_file(root / "AUTOEXEC.BAK", "an older backup");
  write_dos("C:\\AUTOEXEC.BAT", "PATH C:\\DOS;C:\\STAR\r\n", true);
  ASSERT_EQ(dos_commit("C:\\AUTOEXEC.BAT", "C:\\AUTOEXEC.BAK"), DOS_OK);
  // The order is that of the disk: the older backup goes first to free its name, the old file
  // moves there, then the new one takes the name it left.
  EXPECT_EQ(changes(), (lines{"delete C:\\AUTOEXEC.BAK earlier", "rename C:\\AUTOEXEC.BAT C:\\AUTOEXEC.BAK",
                              "file C:\\AUTOEXEC.BAT new"}));
  // The rename record shows the file now under the backup name.
  std::string text = read_host(log);
  size_t at = text.find("rename\t");
  journal_record r;
  std::string error;
  ASSERT_TRUE(journal_parse(text.substr(at, text.find('\n', at) - at), &r, &error)) << error;
  EXPECT_EQ(r.size, 13u);
  EXPECT_EQ(r.crc, journal_crc(0xFFFF, "PATH C:\\DOS\r\n", 13));

  // Without an old file there is nothing to keep: just a new file.
  write_dos("C:\\CONFIG.SYS", "FILES=30\r\n", true);
  ASSERT_EQ(dos_commit("C:\\CONFIG.SYS", "C:\\CONFIG.BAK"), DOS_OK);
  drives_flush();
  EXPECT_EQ(changes().back(), "file C:\\CONFIG.SYS new");
  EXPECT_FALSE(fs::exists(root / "CONFIG.BAK"));
}

TEST_F(journal_volume_test, renames_deletes_directories_and_attributes) {
  write_file(root / "USER.TXT", "u");
  ASSERT_EQ(dos_mkdir("C:\\APP"), DOS_OK);
  write_dos("C:\\APP\\A.TXT", "a");
  ASSERT_EQ(dos_rename("C:\\APP\\A.TXT", "C:\\APP\\B.TXT"), DOS_OK);
  // The detail of an attr record holds the attributes before the change, not after. This call logs
  // "A" though it sets RA, and the last one logs "RA" though it sets A.
  ASSERT_EQ(dos_set_attr("C:\\APP\\B.TXT", DOS_A_RDONLY | DOS_A_ARCH), DOS_OK);
  ASSERT_EQ(dos_set_attr("C:\\APP\\B.TXT", DOS_A_RDONLY | DOS_A_ARCH), DOS_OK);  // no change: no record
  ASSERT_EQ(dos_set_attr("C:\\APP\\B.TXT", DOS_A_ARCH), DOS_OK);
  ASSERT_EQ(dos_delete("C:\\APP\\B.TXT"), DOS_OK);
  ASSERT_EQ(dos_delete("C:\\USER.TXT"), DOS_OK);
  ASSERT_EQ(dos_rmdir("C:\\APP"), DOS_OK);
  ASSERT_EQ(dos_mkdir("C:\\OLD"), DOS_OK);
  ASSERT_EQ(dos_rename("C:\\OLD", "C:\\NEW"), DOS_OK);
  ASSERT_EQ(dos_rmdir("C:\\NEW"), DOS_OK);
  // Made on the host, so its removal is logged as "earlier". "own" follows the install's files and
  // directories through a rename, as B.TXT and NEW show.
  fs::create_directories(root / "EMPTY");
  ASSERT_EQ(dos_rmdir("C:\\EMPTY"), DOS_OK);
  EXPECT_EQ(changes(), (lines{"mkdir C:\\APP ", "file C:\\APP\\A.TXT new", "rename C:\\APP\\A.TXT C:\\APP\\B.TXT",
                              "attr C:\\APP\\B.TXT A", "attr C:\\APP\\B.TXT RA", "delete C:\\APP\\B.TXT own",
                              "delete C:\\USER.TXT earlier", "rmdir C:\\APP own", "mkdir C:\\OLD ",
                              "rename C:\\OLD C:\\NEW", "rmdir C:\\NEW own", "rmdir C:\\EMPTY earlier"}));
  // Failed calls change nothing and log nothing.
  EXPECT_NE(dos_delete("C:\\MISSING.TXT"), DOS_OK);
  EXPECT_NE(dos_rmdir("C:\\MISSING"), DOS_OK);
  EXPECT_EQ(changes().size(), 12u);
}

TEST_F(journal_volume_test, a_file_changed_in_place_is_logged_when_closed) {
  write_file(root / "LOG.TXT", "line 1\r\n");
  uint16_t h, n;
  uint32_t pos;
  ASSERT_EQ(dos_open("C:\\LOG.TXT", DOS_O_RDWR, &h), DOS_OK);
  ASSERT_EQ(dos_seek(h, 0, DOS_SEEK_END, &pos), DOS_OK);
  ASSERT_EQ(dos_write(h, "line 2\r\n", 8, &n), DOS_OK);
  EXPECT_EQ(changes(), lines{});
  ASSERT_EQ(dos_close(h), DOS_OK);
  // No flush is needed here: the file already has its name, so closing it is enough for the
  // record.
  EXPECT_EQ(changes(), lines{"file C:\\LOG.TXT changed"});
  EXPECT_EQ(last().size, 16u);
  // Opened for writing but left alone: nothing to log.
  ASSERT_EQ(dos_open("C:\\LOG.TXT", DOS_O_WRITE, &h), DOS_OK);
  ASSERT_EQ(dos_close(h), DOS_OK);
  EXPECT_EQ(changes().size(), 1u);
}

TEST_F(journal_volume_test, records_keep_the_order_of_changes_to_files_waiting_for_their_names) {
  write_dos("C:\\A.TXT", "first");
  uint16_t h, n;
  ASSERT_EQ(dos_open("C:\\A.TXT", DOS_O_RDWR, &h), DOS_OK);
  // The handle starts at position 0, so this overwrites "first" in place. As the file is the
  // install's own, the record says "rewritten", where a file from before would be "changed".
  ASSERT_EQ(dos_write(h, "FIRST", 5, &n), DOS_OK);
  ASSERT_EQ(dos_close(h), DOS_OK);
  write_dos("C:\\B.TXT", "b");
  // Deleted while its name may still be waiting. Both records must appear, the creation first, or
  // the log would show a delete of a file it never named.
  ASSERT_EQ(dos_delete("C:\\B.TXT"), DOS_OK);
  write_dos("C:\\C.TXT", "c");
  ASSERT_EQ(dos_set_attr("C:\\C.TXT", DOS_A_RDONLY | DOS_A_ARCH), DOS_OK);
  drives_flush();
  EXPECT_EQ(changes(), (lines{"file C:\\A.TXT new", "file C:\\A.TXT rewritten", "file C:\\B.TXT new",
                              "delete C:\\B.TXT own", "file C:\\C.TXT new", "attr C:\\C.TXT A"}));
  EXPECT_EQ(read_host(root / "A.TXT"), "FIRST");
}

TEST_F(journal_volume_test, a_file_left_open_at_the_end_of_the_run_is_not_logged) {
  uint16_t h, n;
  ASSERT_EQ(dos_create("C:\\PARTIAL.TXT", 0, &h), DOS_OK);
  ASSERT_EQ(dos_write(h, "half", 4, &n), DOS_OK);
  // The handle is left open on purpose: without a close the file gets neither a name nor a record.
  drives_end_run(true);
  EXPECT_EQ(changes(), lines{});
  EXPECT_FALSE(fs::exists(root / "PARTIAL.TXT"));
}

TEST_F(journal_volume_test, floppy_media_are_told_apart) {
  fs::path d1 = dir("disk1"), d2 = dir("disk2");
  std::string error;
  ASSERT_TRUE(drive_map('A', DRIVE_FLOPPY, d1.string(), false, &error)) << error;
  ASSERT_TRUE(drive_add_medium('A', d2.string(), false, &error)) << error;
  drives_wrap(journal_wrap);
  write_dos("A:\\DISK.ID", "one");
  // The same path now leads to another disk, so only the medium field can tell the two records
  // apart. Media count from 1; the 3 after the path is the size of "one" and "two".
  ASSERT_TRUE(machine_insert_medium('A', 2));
  write_dos("A:\\DISK.ID", "two");
  drives_end_run(true);
  std::string text = read_host(log);
  EXPECT_NE(text.find("file\t1\tA:\\DISK.ID\t3\t"), std::string::npos) << text;
  EXPECT_NE(text.find("file\t2\tA:\\DISK.ID\t3\t"), std::string::npos) << text;
}

// Stands outside the fixture, whose SetUp would already have opened a log. A refused open must
// leave the old file as it was and no journal active.
TEST(journal_log, an_existing_file_is_never_replaced) {
  char templ[] = "/tmp/setload_journal_XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  fs::path path = fs::path(templ) / "install.log";
  write_file(path, "the log of an earlier install\n");
  std::string error;
  EXPECT_FALSE(journal_open(path.string(), &error));
  EXPECT_NE(error.find("exists"), std::string::npos) << error;
  EXPECT_EQ(read_file(path), "the log of an earlier install\n");
  EXPECT_FALSE(journal_active());
  remove_tree(templ);
}

}  // namespace
