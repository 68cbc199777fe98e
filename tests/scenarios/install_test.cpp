// Whole installations run by the real binary, headless: distribution disks in
// floppy drive A: with loose files and libraries (stored and compressed
// members, a member split over two disks), the disk request, the installed
// bytes and dates, the progress lines, the damage question, the space check
// and the overwrite rules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scenarios/install_fixture.h"

using namespace install_fixture;

namespace {

// A file of a FAT image as mcopy reads it.
std::string read_file_via_mtools(const std::string& image, const std::string& path) {
  setenv("MTOOLSRC", "/dev/null", 1);
  run_result r = run_program("/bin/sh", {"-c", "mcopy -n -i '" + image + "' '::" + path + "' -"});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

}  // namespace

// The first library ends with one piece of BIG.DAT and the second begins with the other, so the
// run must change disks in the middle of decoding one member.
TEST(install_scenario, two_disks_with_loose_files_libraries_and_a_split_member) {
  install_run r("two_disks");
  bytes readme = text_bytes("Read me first.\r\n");
  bytes small = sample(300, 1);
  bytes big = sample(20000, 2);   // several staging buffers' worth once decoded
  bytes other = sample(7000, 3);  // plain member larger than the staging buffer
  bytes notes = sample(2500, 4);
  // Packed here just to learn the compressed length; half of it puts the cut in the middle of the
  // compressed stream.
  record big_rec = packed_member("BIG.DAT", big);
  auto [big1, big2] = split_member("BIG.DAT", big, big_rec.stored.size() / 2);
  // Both pieces share a stamp that differs from the record default, so the date checks below can
  // tell BIG.DAT's header from SMALL.TXT's. The second, 4, is even and survives the two-second
  // steps.
  big1.stamp = big2.stamp = dos_stamp(1995, 12, 24, 18, 30, 4);
  write_bytes(r.a1 / "README.TXT", readme);
  write_file(r.a2 / "LAST.TXT", "last\r\n");
  // An older copy on C: is what makes @AskOverwrite stop and ask; the Y in the keys answers it.
  write_file(r.c / "DEMO" / "LAST.TXT", "older\r\n");
  // BIG.DAT's first piece has to be the last record here, as its continuation is the first record
  // of DATA2 on the other disk.
  write_bytes(r.a1 / "DATA1.RED", library({stored_member("SMALL.TXT", small), big1}));
  write_bytes(r.a2 / "DATA2.RED",
              library({big2, stored_member("OTHER.TXT", other), packed_member("NOTES.TXT", notes)}));
  // BIG.DAT is listed under both libraries, once for each piece. The keys follow the run: disk 2
  // for the request, Y for LAST.TXT, then disk 1 for the finish block.
  r.run(project +
            "@DefineDisk\n"
            "  @Label = \"Disk 1\"\n"
            "  @File README.TXT\n"
            "  @BeginLib DATA1\n"
            "    @File SMALL.TXT\n"
            "    @File BIG.DAT\n"
            "  @EndLib\n"
            "@EndDisk\n"
            "@DefineDisk\n"
            "  @Label = \"Disk 2\"\n"
            "  @BeginLib DATA2\n"
            "    @File BIG.DAT\n"
            "    @File OTHER.TXT @Out \\DEMO\\SUB\\OTHER.TXT\n"
            "    @File NOTES.TXT\n"
            "  @EndLib\n"
            "  @File LAST.TXT @AskOverwrite\n"
            "@EndDisk\n" +
            finish,
        // The second MEDIA keeps the answer away from the decoder's Esc poll.
        "{MEDIA A:2}{ENTER}{MEDIA A:2}Y{MEDIA A:1}{ENTER}");
  // An assertion, since a run that failed would make the checks below fail for a reason they do
  // not show; the message carries the error output and the screens.
  ASSERT_EQ(r.result.status, 0) << r.result.err << r.screens;

  fs::path out = r.c / "DEMO";
  EXPECT_EQ(read_file(out / "README.TXT"), std::string(readme.begin(), readme.end()));
  EXPECT_EQ(read_file(out / "SMALL.TXT"), std::string(small.begin(), small.end()));
  EXPECT_EQ(read_file(out / "BIG.DAT"), std::string(big.begin(), big.end()));
  // @Out sends this member to a directory that does not exist before the run, which is also why a
  // "Making: SUB" line is expected below.
  EXPECT_EQ(read_file(out / "SUB" / "OTHER.TXT"), std::string(other.begin(), other.end()));
  EXPECT_EQ(read_file(out / "NOTES.TXT"), std::string(notes.begin(), notes.end()));

  // Members get the header's date, a loose file its own.
  struct tm small_tm = local_mtime(out / "SMALL.TXT");
  // tm_year counts from 1900 and tm_mon from 0, hence the corrections here and in the month check.
  EXPECT_EQ(small_tm.tm_year + 1900, 1994);
  EXPECT_EQ(small_tm.tm_mon + 1, 5);
  EXPECT_EQ(small_tm.tm_mday, 17);
  EXPECT_EQ(small_tm.tm_hour, 10);
  EXPECT_EQ(small_tm.tm_min, 20);
  EXPECT_EQ(small_tm.tm_sec, 30);
  struct tm big_tm = local_mtime(out / "BIG.DAT");
  EXPECT_EQ(big_tm.tm_year + 1900, 1995);
  EXPECT_EQ(big_tm.tm_mday, 24);
  EXPECT_EQ(big_tm.tm_sec, 4);
  struct stat in_st {}, out_st {};
  stat((r.a1 / "README.TXT").c_str(), &in_st);
  stat((out / "README.TXT").c_str(), &out_st);
  // DOS file times move in steps of two seconds, so an exact match with the host's time cannot be
  // expected.
  EXPECT_LE(std::abs(static_cast<long>(in_st.st_mtime - out_st.st_mtime)), 2L);

  // The second disk was asked for once the split member ran out.
  std::string ask = r.screen_with("Please place the Master Distribution Disk labeled");
  EXPECT_NE(ask.find("\"Disk 2\" in drive A:"), std::string::npos) << r.screens;

  EXPECT_EQ(read_file(out / "LAST.TXT"), "last\r\n");
  // The leading spaces right-align the verbs so that the colon falls in the fifteenth column, and
  // they are part of what is checked. The search covers the whole log of snapshots, because lines
  // may have scrolled away by the end.
  for (const char* line : {"       Reading: A:\\README.TXT", "       Reading: Library File --> SMALL.TXT",
                           " Decompressing: BIG.DAT", "       Writing: C:\\DEMO\\SMALL.TXT",
                           "        Making: SUB", "     Verifying: C:\\DEMO\\SUB\\OTHER.TXT", " Decompressing: NOTES.TXT",
                           "     Verifying: C:\\DEMO\\NOTES.TXT"})
    EXPECT_NE(r.screens.find(line), std::string::npos) << line << "\n" << r.screens;
}

// One damaged member is run twice, with Y and with N as the answer, because the two answers differ
// in exit status, in the message shown and in whether later members are installed.
TEST(install_scenario, damaged_member_is_skipped_or_ends_the_run) {
  struct answer_case {
    const char* key;
    int status;
    const char* shown;
  };
  // MEDIA (the same disk again) keeps the answer from the decoder's Esc poll.
  for (const answer_case& t : {answer_case{"{MEDIA A:1}Y{MEDIA A:1}Y", 0, "Skipping: DAMAGED.DAT"},
                               answer_case{"{MEDIA A:1}N{ENTER}", 1, "Execution terminated."}}) {
    // "{MEDIA A:1}" is 11 characters long, so key[11] is the answer itself, Y or N. It gives the
    // two runs separate directories here and selects the expectation at the end of the loop.
    install_run r(std::string("damaged_") + t.key[11]);
    record bad = packed_member("DAMAGED.DAT", sample(3000, 5));
    // Flipping bits in crc_orig makes it differ from the true value for certain. library() takes
    // the stored CRC from the bytes themselves, so the compressed data still checks out and the
    // mismatch shows after decoding.
    bad.crc_orig ^= 0x5A5A;
    write_file(r.a1 / "LAST.TXT", "last\r\n");
    // LAST.TXT exists already, so the run that goes on asks a second question; the second Y in the
    // first case answers it.
    write_file(r.c / "DEMO" / "LAST.TXT", "older\r\n");
    write_file(r.c / "DEMO" / "DAMAGED.DAT", "the old file\r\n");
    // AFTER.DAT follows the damaged member in the same library, so its presence on C: shows
    // whether the run went on.
    write_bytes(r.a1 / "DATA.RED", library({bad, packed_member("AFTER.DAT", sample(100, 6))}));
    r.run(project +
              "@DefineDisk\n  @Label = \"Disk 1\"\n  @BeginLib DATA\n    @File DAMAGED.DAT\n"
              "    @File AFTER.DAT\n  @EndLib\n  @File LAST.TXT @AskOverwrite\n@EndDisk\n" +
              finish,
          t.key);
    // Skipping a damaged file still ends with status 0; refusing to skip ends the run with status
    // 1.
    EXPECT_EQ(r.result.status, t.status) << r.result.err;
    std::string ask = r.screen_with("File damage has been detected.");
    EXPECT_NE(ask.find("Do you wish to skip this file (Y/N)?"), std::string::npos) << r.screens;
    EXPECT_NE(r.screens.find(t.shown), std::string::npos) << r.screens;
    // The damaged data never takes the file's name: the old file stays as
    // it was, whatever the answer. The run goes on only after Y.
    EXPECT_EQ(read_file(r.c / "DEMO" / "DAMAGED.DAT"), "the old file\r\n");
    EXPECT_EQ(fs::exists(r.c / "DEMO" / "AFTER.DAT"), t.key[11] == 'Y');
  }
}

TEST(install_scenario, full_output_drive_is_refused_before_anything_is_written) {
  install_run r("full");
  write_file(r.root / "machine.profile", "drive_c_total = 20M\ndrive_c_free = 4096\n");
  write_bytes(r.a1 / "README.TXT", sample(4000, 7));
  write_bytes(r.c / "DEMO" / "OLD.TXT", sample(500, 8));
  r.run(project +
            "@DefineDisk\n  @Label = \"Disk 1\"\n  @File README.TXT @Size 4000\n"
            "  @File README.TXT @Size 4000 @Out OLD.TXT\n@EndDisk\n" +
            finish,
        "{ESC}", {"--profile", (r.root / "machine.profile").string()});
  std::string s = r.screen_with("does not have enough space");
  // 8000 bytes to write, and OLD.TXT stands beside its new copy until that
  // is whole.
  EXPECT_NE(s.find("The minimum required free space is 8500 bytes."), std::string::npos) << r.screens;
  EXPECT_NE(s.find("Drive C: has only 4096 bytes currently free,"), std::string::npos) << s;
  EXPECT_NE(s.find("plus 500 bytes of files that will be overwritten."), std::string::npos) << s;
  EXPECT_FALSE(fs::exists(r.c / "DEMO" / "README.TXT"));
  EXPECT_EQ(read_file(r.c / "DEMO" / "OLD.TXT").size(), 500u);
}

// A nearly full hard disk image: the file that is replaced stays on the disk
// until its new copy is whole, so its size is no room for that copy. Each
// case is a 360K FAT image with 1024-byte clusters holding DEMO\A.DAT and
// DEMO\B.DAT of the sizes given and a filler that leaves `free_k` KB free;
// the install writes A.DAT and B.DAT anew, each `new_k` KB.
TEST(install_scenario, a_replaced_file_is_no_room_for_its_own_new_copy) {
  struct row {
    const char* name;
    unsigned old_a_k, old_b_k, new_k, free_k;
    bool fits;
    const char* shown;  // the refusal's figures
  } rows[] = {
      // Enough with the old file gone, not beside it: refused before
      // anything is written, where once the copy ran out part way.
      {"one file replaced by one as large", 200, 0, 200, 100, false,
       "The minimum required free space is 409600 bytes.|Drive C: has only 102400 bytes currently free,|"
       "plus 204800 bytes of files that will be overwritten."},
      // A larger old file gives back only what its new copy takes.
      {"a larger old file", 250, 0, 100, 50, false,
       "The minimum required free space is 204800 bytes.|Drive C: has only 51200 bytes currently free,|"
       "plus 102400 bytes of files that will be overwritten."},
      // Each file takes its name once whole: one old file stands beside its
      // new copy at a time, so two replaced files need room for one.
      {"two files replaced, room for one copy", 100, 100, 100, 110, true, ""},
  };
  for (const row& t : rows) {
    SCOPED_TRACE(t.name);
    install_run r(std::string("replaced_room_") + std::to_string(&t - rows));
    fs::path hd = r.root / "hd";
    write_bytes(hd / "DEMO" / "A.DAT", sample(t.old_a_k * 1024, 1));
    if (t.old_b_k) write_bytes(hd / "DEMO" / "B.DAT", sample(t.old_b_k * 1024, 2));
    unsigned used_k = t.old_a_k + t.old_b_k + 1;  // and DEMO's cluster
    write_bytes(hd / "FILL.DAT", sample((354 - used_k - t.free_k) * 1024, 3));
    run_result made = run_program(SETLOAD_LIB_BIN, {"image", "--size", "360K", "-o", r.root.string(), hd.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    std::string image = (r.root / "hd.img").string();
    const std::string before = read_file(image);
    write_bytes(r.a1 / "A.DAT", sample(t.new_k * 1024, 4));
    write_bytes(r.a1 / "B.DAT", sample(t.new_k * 1024, 5));
    std::string size = std::to_string(t.new_k * 1024);
    std::string files = "  @File A.DAT @Size " + size + "\n";
    if (t.old_b_k) files += "  @File B.DAT @Size " + size + "\n";
    write_file(r.a1 / "SETLOAD.DAT", project + "@DefineDisk\n  @Label = \"Disk 1\"\n" + files + "@EndDisk\n" + finish);
    fs::path log = r.root / "screen.log";
    run_result res = run_setload({"--headless", "--screen-log", log.string(), "--keys", "{ESC}", "--drive",
                                  "A:=" + r.a1.string() + ",floppy", "--drive", "C:=" + image});
    std::string screens = read_file(log);
    if (t.fits) {
      EXPECT_EQ(res.status, 0) << res.err << screens;
      EXPECT_TRUE(read_file_via_mtools(image, "DEMO/A.DAT") == read_file(r.a1 / "A.DAT"));
      EXPECT_TRUE(read_file_via_mtools(image, "DEMO/B.DAT") == read_file(r.a1 / "B.DAT"));
      continue;
    }
    EXPECT_NE(res.status, 0);
    EXPECT_EQ(screens.find("Unable to write file"), std::string::npos) << screens;
    size_t at = screens.find("does not have enough space");
    ASSERT_NE(at, std::string::npos) << screens;
    std::string shown = t.shown;
    for (size_t from = 0, bar; from < shown.size(); from = bar + 1) {
      bar = std::min(shown.find('|', from), shown.size());
      EXPECT_NE(screens.find(shown.substr(from, bar - from), at), std::string::npos) << screens;
    }
    EXPECT_TRUE(read_file(image) == before) << "the image changed";
  }
}

// On a directory drive, files that are complete take their names in batches:
// until then each old file stands beside its replacement. A disk that
// fills meanwhile first gives the waiting files their names, which frees
// the old files, so a run that passed the space check still has the room.
// The drive is a 1 MB tmpfs in a mount namespace of the test's own (skipped
// where the system allows none).
TEST(install_scenario, files_waiting_for_their_names_make_room_on_a_full_directory_drive) {
  if (run_program("/usr/bin/unshare", {"-rm", "true"}).status != 0) GTEST_SKIP() << "no mount namespace";
  install_run r("waiting_names");
  fs::path seed = r.root / "seed", mnt = r.root / "mnt", out = r.root / "out";
  for (const fs::path& p : {mnt, out}) fs::create_directories(p);
  write_bytes(seed / "DEMO" / "A.DAT", sample(300 * 1024, 1));
  write_bytes(seed / "DEMO" / "B.DAT", sample(300 * 1024, 2));
  write_bytes(r.a1 / "A.DAT", sample(300 * 1024, 3));
  write_bytes(r.a1 / "B.DAT", sample(300 * 1024, 4));
  write_file(r.a1 / "SETLOAD.DAT", project +
                                       "@DefineDisk\n  @Label = \"Disk 1\"\n  @File A.DAT @Size 307200\n"
                                       "  @File B.DAT @Size 307200\n@EndDisk\n" +
                                       finish);
  std::string run = std::string("'") + SETLOAD_BIN + "' --headless --keys '{ESC}' --drive 'A:=" + r.a1.string() +
                    ",floppy' --drive 'C:=" + mnt.string() + "'";
  run_result res = run_program(
      "/usr/bin/unshare",
      {"-rm", "sh", "-c",
       "mount -t tmpfs -o size=1024k tmpfs '" + mnt.string() + "' && cp -r '" + seed.string() + "/.' '" +
           mnt.string() + "' && " + run + "; s=$?; cp -r '" + mnt.string() + "/.' '" + out.string() + "'; exit $s"});
  EXPECT_EQ(res.status, 0) << res.out << res.err;
  EXPECT_TRUE(read_file(out / "DEMO" / "A.DAT") == read_file(r.a1 / "A.DAT"));
  EXPECT_TRUE(read_file(out / "DEMO" / "B.DAT") == read_file(r.a1 / "B.DAT"));
}

// Four entries meet existing files in four ways: left alone, appended to, asked and refused, asked
// and accepted. The first two ask nothing, so the keys "NY" belong to OLD.TXT and NEW.TXT in that
// order.
TEST(install_scenario, overwrite_rules) {
  install_run r("overwrite");
  write_file(r.a1 / "KEEP.TXT", "replacement\r\n");
  write_file(r.a1 / "MORE.TXT", "appended\r\n");
  write_file(r.a1 / "OLD.TXT", "not wanted\r\n");
  write_file(r.a1 / "NEW.TXT", "new text\r\n");
  write_file(r.c / "DEMO" / "KEEP.TXT", "kept\r\n");
  write_file(r.c / "DEMO" / "LOG.TXT", "first\r\n");
  write_file(r.c / "DEMO" / "OLD.TXT", "old\r\n");
  // Deliberately longer than its replacement: if the old file were overwritten in place without
  // being cut, its tail would still be there.
  write_file(r.c / "DEMO" / "NEW.TXT", "a much longer old text that must be gone\r\n");
  r.run(project +
            "@DefineDisk\n  @Label = \"Disk 1\"\n"
            "  @File KEEP.TXT @NoOverwrite\n"
            "  @File MORE.TXT @AppendTo LOG.TXT\n"
            "  @File OLD.TXT @AskOverwrite\n"
            "  @File NEW.TXT @AskOverwrite\n"
            "@EndDisk\n" +
            finish,
        "NY");
  ASSERT_EQ(r.result.status, 0) << r.result.err << r.screens;
  EXPECT_EQ(read_file(r.c / "DEMO" / "KEEP.TXT"), "kept\r\n");
  // @AppendTo writes to another name than the source's, so LOG.TXT must hold the old line followed
  // by the new one.
  EXPECT_EQ(read_file(r.c / "DEMO" / "LOG.TXT"), "first\r\nappended\r\n");
  EXPECT_EQ(read_file(r.c / "DEMO" / "OLD.TXT"), "old\r\n");
  EXPECT_EQ(read_file(r.c / "DEMO" / "NEW.TXT"), "new text\r\n");
  // The second question's screen shows what the first three entries did.
  std::string ask = r.screen_with("The file \"C:\\DEMO\\NEW.TXT\" already exists");
  EXPECT_NE(ask.find("Overwrite (Y/N)?"), std::string::npos) << r.screens;
  // (the question hides the ends of the lines)
  size_t skip = ask.find("      Skipping: C");
  // Each search starts where the one before it matched, so the three lines must appear in script
  // order: KEEP.TXT skipped, MORE.TXT appended, OLD.TXT skipped.
  ASSERT_NE(skip, std::string::npos) << ask;
  size_t append = ask.find("     Appending: C", skip);
  ASSERT_NE(append, std::string::npos) << ask;
  EXPECT_NE(ask.find("      Skipping: C", append), std::string::npos) << ask;
}

// The script names two output disks by label while drive B: starts with a disk that has no
// DISK.ID, so the run has to label each disk before writing to it.
TEST(install_scenario, removable_output_drive_claims_blank_disks_by_label) {
  install_run r("removable_out");
  // Neither directory gets a DISK.ID, unlike the distribution disks made by install_run; that is
  // what makes them blank.
  fs::path b1 = r.root / "b1", b2 = r.root / "b2";
  fs::create_directories(b1);
  fs::create_directories(b2);
  write_file(r.a1 / "ONE.TXT", "one\r\n");
  write_file(r.a1 / "TWO.TXT", "two\r\n");
  std::string removable_project = project;
  // 13 is the length of "@OUTDRIVE = C", so the replacement has the same length and nothing else
  // in the project block moves.
  removable_project.replace(removable_project.find("@OUTDRIVE = C"), 13, "@OUTDRIVE = B");
  // There is no finish block here, so the keys need not bring the script's disk back. The first
  // Enter accepts the disk in B:, and the second follows the change to the other one.
  r.run(removable_project +
            "@DefineDisk\n  @Label = \"Disk 1\"\n"
            "  @File ONE.TXT @Out \"Output 1\":ONE.TXT\n"
            "  @File TWO.TXT @Out \"Output 2\":TWO.TXT\n"
            "@EndDisk\n",
        "{ENTER}{MEDIA B:2}{ENTER}",
        {"--drive", "B:=" + b1.string() + ",floppy", "--media", "B:=" + b2.string()});
  ASSERT_EQ(r.result.status, 0) << r.result.err << r.screens;
  // Each blank disk is claimed for its label; each file lands on its own disk.
  EXPECT_EQ(read_file(b1 / "DISK.ID"), "Demo\r\n1.0\r\nOutput 1\r\n");
  EXPECT_EQ(read_file(b2 / "DISK.ID"), "Demo\r\n1.0\r\nOutput 2\r\n");
  EXPECT_EQ(read_file(b1 / "DEMO" / "ONE.TXT"), "one\r\n");
  EXPECT_EQ(read_file(b2 / "DEMO" / "TWO.TXT"), "two\r\n");
  // Without this check, a run that wrote both files to the first disk and then copied one over
  // would pass.
  EXPECT_FALSE(fs::exists(b1 / "DEMO" / "TWO.TXT"));
  std::string remind = r.screen_with("please remember to label");
  EXPECT_NE(remind.find("the disk in drive B: as the \"Output 1\" disk."), std::string::npos) << r.screens;
  // The first disk, now "Output 1", is refused for "Output 2".
  std::string ask = r.screen_with("Please label a blank, formatted");
  EXPECT_NE(ask.find("disk \"Output 2\", and place it in drive B:."), std::string::npos) << r.screens;
}
