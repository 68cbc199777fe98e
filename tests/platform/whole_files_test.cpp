// Whole-file writes (temporary names, staged files, commit with a backup),
// the directory cache and the entries DOS must not see.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/volume_host.h"
#include "platform_fixture.h"

namespace {

class whole_files : public machine_test {
 protected:
  fs::path root;
  void SetUp() override {
    machine_test::SetUp();
    root = dir("c");
    map('C', root);
    drive_set_current(2);
  }

  // The host names in the drive's root, temporaries included.
  std::vector<std::string> host_names() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  static void write_dos(uint16_t h, const std::string& data) {
    uint16_t n = 0;
    ASSERT_EQ(dos_write(h, data.data(), static_cast<uint16_t>(data.size()), &n), DOS_OK);
    ASSERT_EQ(n, data.size());
  }
};

using names = std::vector<std::string>;

// A closed file is committed: the program sees it at once, and the medium
// when the run ends (or earlier, as committed files take their names in
// batches).
TEST_F(whole_files, a_created_file_takes_its_name_only_when_closed) {
  write_file(root / "OLD.TXT", "old");
  uint16_t h;
  ASSERT_EQ(dos_create("C:\\OLD.TXT", 0, &h), DOS_OK);
  write_dos(h, "new text");
  EXPECT_EQ(read_host(root / "OLD.TXT"), "old");  // the medium still holds the old file
  std::string seen;
  ASSERT_EQ(read_dos("C:\\OLD.TXT", &seen), DOS_OK);  // the program sees what it wrote
  EXPECT_EQ(seen, "new text");
  ASSERT_EQ(dos_close(h), DOS_OK);
  EXPECT_EQ(read_host(root / "OLD.TXT"), "old");
  drives_end_run(true);
  EXPECT_EQ(read_host(root / "OLD.TXT"), "new text");
  EXPECT_EQ(host_names(), names{"OLD.TXT"});
}

TEST_F(whole_files, a_file_still_open_at_the_end_of_the_run_is_dropped) {
  write_file(root / "KEEP.TXT", "old");
  uint16_t h;
  ASSERT_EQ(dos_create("C:\\KEEP.TXT", 0, &h), DOS_OK);
  write_dos(h, "partial");
  ASSERT_EQ(dos_create("C:\\NEW.TXT", 0, &h), DOS_OK);
  drives_end_run(true);
  EXPECT_EQ(read_host(root / "KEEP.TXT"), "old");
  EXPECT_EQ(host_names(), names{"KEEP.TXT"});
}

TEST_F(whole_files, a_staged_file_survives_reopening_until_committed_or_discarded) {
  write_file(root / "DATA.BIN", "old");
  uint16_t h;
  ASSERT_EQ(dos_create_staged("C:\\DATA.BIN", 0, &h), DOS_OK);
  write_dos(h, "first ");
  ASSERT_EQ(dos_close(h), DOS_OK);
  EXPECT_EQ(read_host(root / "DATA.BIN"), "old");
  ASSERT_EQ(dos_open("C:\\DATA.BIN", DOS_O_RDWR, &h), DOS_OK);  // a split member goes on
  uint32_t pos;
  ASSERT_EQ(dos_seek(h, 0, DOS_SEEK_END, &pos), DOS_OK);
  EXPECT_EQ(pos, 6u);
  write_dos(h, "second");
  ASSERT_EQ(dos_close(h), DOS_OK);
  dos_find f;
  ASSERT_EQ(dos_find_first("C:\\*.BIN", 0, &f), DOS_OK);
  EXPECT_EQ(f.size, 12u);  // searches show the staged file too
  EXPECT_EQ(read_host(root / "DATA.BIN"), "old");
  ASSERT_EQ(dos_commit("C:\\DATA.BIN", nullptr), DOS_OK);
  drives_flush();
  EXPECT_EQ(read_host(root / "DATA.BIN"), "first second");
  EXPECT_EQ(dos_commit("C:\\DATA.BIN", nullptr), DOS_E_FILE_NOT_FOUND);  // nothing staged any more

  ASSERT_EQ(dos_create_staged("C:\\DATA.BIN", 0, &h), DOS_OK);
  write_dos(h, "damaged");
  ASSERT_EQ(dos_close(h), DOS_OK);
  ASSERT_EQ(dos_discard("C:\\DATA.BIN"), DOS_OK);
  EXPECT_EQ(read_host(root / "DATA.BIN"), "first second");
  std::string seen;
  ASSERT_EQ(read_dos("C:\\DATA.BIN", &seen), DOS_OK);
  EXPECT_EQ(seen, "first second");
  EXPECT_EQ(host_names(), names{"DATA.BIN"});
}

TEST_F(whole_files, a_staged_new_name_is_dropped_at_the_end_and_deleting_it_drops_both) {
  uint16_t h;
  ASSERT_EQ(dos_create_staged("C:\\FRESH.TXT", 0, &h), DOS_OK);
  write_dos(h, "x");
  ASSERT_EQ(dos_close(h), DOS_OK);
  drives_end_run(true);
  EXPECT_EQ(host_names(), names{});

  write_file(root / "GONE.TXT", "old");
  ASSERT_EQ(dos_create_staged("C:\\GONE.TXT", 0, &h), DOS_OK);
  ASSERT_EQ(dos_close(h), DOS_OK);
  ASSERT_EQ(dos_delete("C:\\GONE.TXT"), DOS_OK);
  EXPECT_EQ(host_names(), names{});
}

TEST_F(whole_files, commit_with_a_backup_keeps_the_old_file_under_the_backup_name) {
  write_file(root / "autoexec.bat", "PATH C:\\DOS\r\n");  // the host's own spelling is kept
  write_file(root / "AUTOEXEC.BAK", "older backup");
  uint16_t h;
  ASSERT_EQ(dos_create_staged("C:\\AUTOEXEC.BAT", 0, &h), DOS_OK);
  write_dos(h, "PATH C:\\DOS;C:\\STAR\r\n");
  ASSERT_EQ(dos_close(h), DOS_OK);
  ASSERT_EQ(dos_commit("C:\\AUTOEXEC.BAT", "C:\\AUTOEXEC.BAK"), DOS_OK);
  EXPECT_EQ(read_host(root / "autoexec.bat"), "PATH C:\\DOS;C:\\STAR\r\n");
  EXPECT_EQ(read_host(root / "AUTOEXEC.BAK"), "PATH C:\\DOS\r\n");
  EXPECT_EQ(host_names(), (names{"AUTOEXEC.BAK", "autoexec.bat"}));

  // The backup must sit beside the file; nothing changes otherwise.
  fs::create_directories(root / "SUB");
  ASSERT_EQ(dos_create_staged("C:\\AUTOEXEC.BAT", 0, &h), DOS_OK);
  ASSERT_EQ(dos_close(h), DOS_OK);
  EXPECT_EQ(dos_commit("C:\\AUTOEXEC.BAT", "C:\\SUB\\AUTOEXEC.BAK"), DOS_E_NOT_SAME_DEVICE);
  EXPECT_EQ(read_host(root / "autoexec.bat"), "PATH C:\\DOS;C:\\STAR\r\n");
}

// The backup and the file may already be one file (two links: left so by
// a run of an earlier version cut short between its two renames, or made by
// the user), with a third link under a dead run's temporary name. The
// commit leaves two distinct files, the backup with the old text and date,
// and no temporary; an edit of one no longer changes the other.
TEST_F(whole_files, a_backup_that_is_another_link_of_the_file_becomes_a_file_of_its_own) {
  struct state {
    const char* name;
    bool dead_link;
  };
  for (const state& c : {state{"two links", false}, state{"two links and a dead run's temporary", true}}) {
    SCOPED_TRACE(c.name);
    drives_reset();
    remove_tree(root);
    fs::create_directories(root);
    map('C', root);
    write_file(root / "AUTOEXEC.BAT", "PATH C:\\DOS\r\n");
    struct timespec old_time[2] = {{315532800 + 86400 * 400, 0}, {315532800 + 86400 * 400, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (root / "AUTOEXEC.BAT").c_str(), old_time, 0), 0);
    ASSERT_EQ(link((root / "AUTOEXEC.BAT").c_str(), (root / "AUTOEXEC.BAK").c_str()), 0);
    if (c.dead_link) {
      ASSERT_EQ(link((root / "AUTOEXEC.BAT").c_str(), (root / ".setload-tmp-4194304-4-BAK").c_str()), 0);
    }
    uint16_t h;
    ASSERT_EQ(dos_create_staged("C:\\AUTOEXEC.BAT", 0, &h), DOS_OK);
    write_dos(h, "PATH C:\\DOS;C:\\STAR\r\n");
    ASSERT_EQ(dos_close(h), DOS_OK);
    ASSERT_EQ(dos_commit("C:\\AUTOEXEC.BAT", "C:\\AUTOEXEC.BAK"), DOS_OK);
    EXPECT_EQ(host_names(), (names{"AUTOEXEC.BAK", "AUTOEXEC.BAT"}));
    EXPECT_EQ(read_host(root / "AUTOEXEC.BAT"), "PATH C:\\DOS;C:\\STAR\r\n");
    EXPECT_EQ(read_host(root / "AUTOEXEC.BAK"), "PATH C:\\DOS\r\n");
    struct stat bat, bak;
    ASSERT_EQ(::stat((root / "AUTOEXEC.BAT").c_str(), &bat), 0);
    ASSERT_EQ(::stat((root / "AUTOEXEC.BAK").c_str(), &bak), 0);
    EXPECT_NE(bat.st_ino, bak.st_ino);
    EXPECT_EQ(bak.st_nlink, 1u);
    EXPECT_EQ(bak.st_mtime, old_time[1].tv_sec);
    write_file(root / "AUTOEXEC.BAT", "edited");
    EXPECT_EQ(read_host(root / "AUTOEXEC.BAK"), "PATH C:\\DOS\r\n");
  }
}

TEST_F(whole_files, a_new_backup_name_is_seen_at_once) {
  write_file(root / "CONFIG.SYS", "FILES=20\r\n");
  uint8_t attr = 0;
  ASSERT_EQ(dos_get_attr("C:\\CONFIG.SYS", &attr), DOS_OK);  // the directory is listed now
  uint16_t h;
  ASSERT_EQ(dos_create_staged("C:\\CONFIG.SYS", 0, &h), DOS_OK);
  write_dos(h, "FILES=30\r\n");
  ASSERT_EQ(dos_close(h), DOS_OK);
  ASSERT_EQ(dos_commit("C:\\CONFIG.SYS", "C:\\CONFIG.BAK"), DOS_OK);
  EXPECT_EQ(dos_get_attr("C:\\CONFIG.BAK", &attr), DOS_OK);
  std::string seen;
  ASSERT_EQ(read_dos("C:\\CONFIG.BAK", &seen), DOS_OK);
  EXPECT_EQ(seen, "FILES=20\r\n");
}

// The temporaries a dead run left go before the first change of the next
// run, in the root and where the dead run's record says it made them; no
// other directory is read, a name without a process id is not ours, and a
// run that changes nothing removes nothing.
TEST_F(whole_files, temporaries_of_a_dead_run_go_where_its_record_says_at_the_first_change) {
  // 4194304 is above the largest process id Linux can give: never alive.
  std::string dead = std::string(VOLUME_TEMP_PREFIX) + "4194304";
  std::string live = std::string(VOLUME_TEMP_PREFIX) + std::to_string(getpid()) + "-1-X.TXT";
  fs::path outside = dir("outside");
  write_file(root / (dead + "-1-README.TXT"), "partial");
  write_file(dir("c/SUB") / (dead + "-2-A.TXT"), "partial");
  write_file(dir("c/SUB/DEEP") / (dead + "-3-B.TXT"), "partial");  // not in the record
  write_file(dir("c/OTHER") / (dead + "-4-C.TXT"), "partial");     // not in the record
  write_file(outside / (dead + "-5-D.TXT"), "not the volume's");
  write_file(root / (dead + "-0-DIRS"), "/SUB\n/../outside\n/SUB/./DEEP\n/OTHER");  // the last line cut short
  const names users_own{".setload-tmp-notes.txt", ".setload-tmp--1-X", ".setload-tmp-x-1-X", ".setload-tmp-0-1-X"};
  for (const auto& n : users_own) write_file(root / n, "the user's");
  write_file(root / live, "in use");
  write_file(root / "README.TXT", "kept");

  map('C', root);
  uint8_t attr = 0;
  ASSERT_EQ(dos_get_attr("C:\\SUB\\DEEP", &attr), DOS_OK);  // reading changes nothing
  EXPECT_TRUE(fs::exists(root / (dead + "-1-README.TXT")));
  EXPECT_TRUE(fs::exists(root / "SUB" / (dead + "-2-A.TXT")));

  ASSERT_EQ(dos_mkdir("C:\\NEW"), DOS_OK);  // the first change
  EXPECT_FALSE(fs::exists(root / (dead + "-1-README.TXT")));
  EXPECT_FALSE(fs::exists(root / "SUB" / (dead + "-2-A.TXT")));
  EXPECT_FALSE(fs::exists(root / (dead + "-0-DIRS")));
  EXPECT_TRUE(fs::exists(root / "SUB" / "DEEP" / (dead + "-3-B.TXT")));
  EXPECT_TRUE(fs::exists(root / "OTHER" / (dead + "-4-C.TXT")));
  EXPECT_TRUE(fs::exists(outside / (dead + "-5-D.TXT")));
  for (const auto& n : users_own) EXPECT_EQ(read_host(root / n), "the user's") << n;
  EXPECT_TRUE(fs::exists(root / live));
  EXPECT_EQ(read_host(root / "README.TXT"), "kept");

  // A read-only medium is never swept.
  write_file(root / (dead + "-1-README.TXT"), "partial");
  map('C', root, DRIVE_FIXED, true);
  EXPECT_NE(dos_mkdir("C:\\NEW2"), DOS_OK);
  EXPECT_TRUE(fs::exists(root / (dead + "-1-README.TXT")));
}

// A run records each directory below the root where it makes a temporary
// before it makes one there, and drops the record when its last temporary
// is gone.
TEST_F(whole_files, a_run_records_where_it_makes_temporaries) {
  fs::create_directories(root / "APP" / "BIN");
  std::string record = std::string(VOLUME_TEMP_PREFIX) + std::to_string(getpid()) + "-0-DIRS";
  uint16_t h;
  ASSERT_EQ(dos_create_staged("C:\\APP\\BIN\\A.EXE", 0, &h), DOS_OK);
  ASSERT_EQ(dos_close(h), DOS_OK);
  ASSERT_EQ(dos_create_staged("C:\\APP\\B.TXT", 0, &h), DOS_OK);
  ASSERT_EQ(dos_close(h), DOS_OK);
  ASSERT_EQ(dos_create_staged("C:\\APP\\BIN\\C.EXE", 0, &h), DOS_OK);
  ASSERT_EQ(dos_close(h), DOS_OK);
  ASSERT_EQ(dos_create_staged("C:\\TOP.TXT", 0, &h), DOS_OK);  // the root is always swept
  ASSERT_EQ(dos_close(h), DOS_OK);
  EXPECT_EQ(read_host(root / record), "/APP/BIN\n/APP\n");
  drives_end_run(true);
  EXPECT_FALSE(fs::exists(root / record));
  EXPECT_EQ(host_names(), (names{"APP"}));
}

TEST_F(whole_files, entries_that_are_not_files_or_directories_are_invisible) {
  ASSERT_EQ(mkfifo((root / "PIPE.TXT").c_str(), 0644), 0);
  ASSERT_EQ(symlink("PIPE.TXT", (root / "TOPIPE.TXT").c_str()), 0);
  write_file(root / "FILE.TXT", "f");
  uint16_t h;
  EXPECT_EQ(dos_open("C:\\PIPE.TXT", DOS_O_READ, &h), DOS_E_FILE_NOT_FOUND);
  EXPECT_EQ(dos_open("C:\\TOPIPE.TXT", DOS_O_READ, &h), DOS_E_FILE_NOT_FOUND);
  EXPECT_EQ(dos_create("C:\\PIPE.TXT", 0, &h), DOS_E_ACCESS_DENIED);  // not the program's to replace
  dos_find f;
  std::vector<std::string> seen;
  for (uint16_t e = dos_find_first("C:\\*.*", 0, &f); e == DOS_OK; e = dos_find_next(&f)) seen.push_back(f.name);
  EXPECT_EQ(seen, names{"FILE.TXT"});
}

TEST_F(whole_files, the_directory_cache_follows_changes_made_outside) {
  write_file(root / "A.TXT", "a");
  uint8_t attr;
  ASSERT_EQ(dos_get_attr("C:\\A.TXT", &attr), DOS_OK);
  ASSERT_EQ(dos_get_attr("C:\\B.TXT", &attr), DOS_E_FILE_NOT_FOUND);
  // Another program changes the directory; its time moves on.
  write_file(root / "B.TXT", "b");
  fs::remove(root / "A.TXT");
  struct timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 5, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, root.c_str(), later, 0), 0);
  EXPECT_EQ(dos_get_attr("C:\\B.TXT", &attr), DOS_OK);
  EXPECT_EQ(dos_get_attr("C:\\A.TXT", &attr), DOS_E_FILE_NOT_FOUND);
}

TEST_F(whole_files, committed_files_take_their_names_in_batches) {
  // More files than one batch holds: the first batch is on the medium before
  // the run ends.
  for (int i = 0; i < 300; ++i) {
    std::string name = "C:\\B" + std::to_string(i) + ".TXT";
    uint16_t h;
    ASSERT_EQ(dos_create(name.c_str(), 0, &h), DOS_OK);
    ASSERT_EQ(dos_close(h), DOS_OK);
  }
  size_t named = 0;
  for (const auto& n : host_names()) named += n[0] == 'B';
  EXPECT_GE(named, 256u);
  EXPECT_LT(named, 300u);
  drives_end_run(true);
  EXPECT_EQ(host_names().size(), 300u);
}

TEST_F(whole_files, many_files_in_one_directory_are_listed_once_each) {
  // Our own creates keep the cached listing; every name stays findable.
  for (int i = 0; i < 300; ++i) {
    std::string name = "C:\\F" + std::to_string(i) + ".TXT";
    uint16_t h;
    ASSERT_EQ(dos_create(name.c_str(), 0, &h), DOS_OK);
    ASSERT_EQ(dos_close(h), DOS_OK);
  }
  ASSERT_EQ(dos_delete("C:\\F7.TXT"), DOS_OK);
  ASSERT_EQ(dos_rename("C:\\F8.TXT", "C:\\G8.TXT"), DOS_OK);
  int count = 0;
  dos_find f;
  for (uint16_t e = dos_find_first("C:\\F*.TXT", 0, &f); e == DOS_OK; e = dos_find_next(&f)) ++count;
  EXPECT_EQ(count, 298);
  uint8_t attr;
  EXPECT_EQ(dos_get_attr("C:\\G8.TXT", &attr), DOS_OK);
  EXPECT_EQ(dos_get_attr("C:\\F8.TXT", &attr), DOS_E_FILE_NOT_FOUND);
}

TEST_F(whole_files, the_current_directory_keeps_within_dos_limits) {
  // 63 characters of directory fit (with "C:\" and the zero: 67 bytes).
  std::string ok = "AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGG\\H";
  ASSERT_EQ(ok.size(), 63u);
  fs::create_directories(root / "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/GGGGGGG/H/J");
  ASSERT_EQ(dos_chdir(("C:\\" + ok).c_str()), DOS_OK);
  char cwd[64];
  ASSERT_EQ(dos_getcwd(3, cwd), DOS_OK);
  EXPECT_EQ(std::string(cwd), ok);
  EXPECT_EQ(dos_chdir("J"), DOS_E_PATH_NOT_FOUND);  // 65 characters: too long, as with DOS
  ASSERT_EQ(dos_getcwd(3, cwd), DOS_OK);
  EXPECT_EQ(std::string(cwd), ok);
  ASSERT_EQ(dos_mkdir("I"), DOS_OK);  // relative paths still start from the kept directory
  EXPECT_TRUE(fs::is_directory(root / "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/GGGGGGG/H/I"));
}

}  // namespace
