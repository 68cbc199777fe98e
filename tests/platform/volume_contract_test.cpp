// The volume contract: the same cases run over every kind of volume a drive
// can have (a host directory, FAT12, FAT16 and FAT32 images, a copy-on-write
// layer over a host directory, a journal over a host directory). Where a
// kind rightly differs, the case says so through the kind's traits.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/journal.h"
#include "platform/volume_fat.h"
#include "platform/volume_host.h"
#include "platform/volume_overlay.h"
#include "support/files.h"
#include "support/host_faults.h"
#include "support/run_setload.h"

namespace fs = std::filesystem;

namespace {

enum class base_kind { host, fat, overlay, journal };

struct volume_kind {
  const char* name;
  base_kind base;
  // A FAT image: how it is made (mkfs.fat options and size; empty options: a
  // 1.44M floppy formatted here), and its cluster size.
  const char* mkfs;
  const char* size;  // in KB
  uint32_t cluster;
  // The medium keeps the run's changes (a copy-on-write layer never does).
  bool keeps_changes;
  // The free space is the medium's own (a host directory's is the host file
  // system's, which other processes change too).
  bool own_space;
};

const volume_kind kinds[] = {
    {"host", base_kind::host, nullptr, nullptr, 0, true, false},
    {"fat12_floppy", base_kind::fat, "", nullptr, 512, true, true},
    {"fat16_disk", base_kind::fat, "-F 16 -s 4 -C", "32768", 2048, true, true},
    {"fat32_disk", base_kind::fat, "-F 32 -s 1 -C", "40960", 512, true, true},
    {"overlay_on_host", base_kind::overlay, nullptr, nullptr, 0, false, false},
    {"journal_on_host", base_kind::journal, nullptr, nullptr, 0, true, false},
};

// Test names and messages show the kind by its name.
void PrintTo(const volume_kind& k, std::ostream* os) { *os << k.name; }

std::string bytes_of(size_t size, unsigned seed) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

// The name of the test file of `size` bytes.
std::string size_name(size_t size) {
  char name[16];
  std::snprintf(name, sizeof name, "F%zu.DAT", size);
  return name;
}

class volume_contract : public testing::TestWithParam<volume_kind> {
 protected:
  fs::path root, medium, log;
  std::unique_ptr<volume> vol;

  const volume_kind& kind() const { return GetParam(); }

  void SetUp() override {
    const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(t->name());
    for (char& c : name)
      if (c == '/') c = '_';
    root = fs::path(testing::TempDir()) / ("volume_contract_" + name);
    remove_tree(root);
    fs::create_directories(root);
    if (kind().base == base_kind::fat) {
      medium = root / "disk.img";
      if (*kind().mkfs == 0) {
        std::vector<uint8_t> image;
        ASSERT_TRUE(fat_format_floppy(1440, "CONTRACT", 0x2C6F, 0x6000, &image));
        write_file(medium, std::string(image.begin(), image.end()));
      } else {
        run_result r = run_program("/bin/sh", {"-c", "/usr/sbin/mkfs.fat " + std::string(kind().mkfs) + " '" +
                                                         medium.string() + "' " + kind().size + " >/dev/null"});
        ASSERT_EQ(r.status, 0) << r.err;
      }
    } else {
      medium = root / "medium";
      fs::create_directories(medium);
    }
    if (kind().base == base_kind::journal) {
      log = root / "install.log";
      std::string error;
      ASSERT_TRUE(journal_open(log.string(), &error)) << error;
    }
    vol = open_volume(false);
    ASSERT_TRUE(vol);
  }

  void TearDown() override {
    if (vol) vol->end_run(true);
    vol.reset();
    if (kind().base == base_kind::journal) {
      EXPECT_TRUE(journal_ok());
      journal_close();
    }
    remove_tree(root);
  }

  std::unique_ptr<volume> open_volume(bool read_only) {
    std::string error;
    if (kind().base == base_kind::fat) {
      std::string problem;
      auto v = volume_fat_open(medium.string(), read_only, &error, &problem);
      EXPECT_EQ(problem, "");
      EXPECT_TRUE(v) << error;
      return v;
    }
    auto host = volume_host_open(medium.string(), read_only, &error);
    EXPECT_TRUE(host) << error;
    if (kind().base == base_kind::overlay) return overlay_open(std::move(host));
    if (kind().base == base_kind::journal) return journal_wrap(2, 1, std::move(host));
    return host;
  }

  // Ends the run (its changes stand) and puts the medium in again.
  void reopen(bool read_only = false) {
    vol->end_run(true);
    vol.reset();
    vol = open_volume(read_only);
    ASSERT_TRUE(vol);
  }

  uint16_t put(const std::string& path, const std::string& data, unsigned flags = 0) {
    std::unique_ptr<vol_file> f;
    if (uint16_t e = vol->create(path, 0, flags, &f)) return e;
    uint32_t written = 0;
    uint16_t e = f->write(data.data(), static_cast<uint32_t>(data.size()), &written);
    uint16_t c = f->close();
    if (!e && written != data.size()) e = DOS_E_GENERAL_FAILURE;  // a short write: the medium is full
    return e ? e : c;
  }

  std::string get(const std::string& path, uint16_t* error = nullptr) {
    std::unique_ptr<vol_file> f;
    uint16_t e = vol->open(path, DOS_O_READ, &f);
    if (error) *error = e;
    if (e) return "<error " + std::to_string(e) + ">";
    std::string out;
    char buf[3000];  // not a cluster multiple: reads cross clusters
    uint32_t got = 0;
    while (f->read(buf, sizeof buf, &got) == DOS_OK && got) out.append(buf, got);
    f->close();
    return out;
  }

  std::vector<std::string> names(const std::string& dir) {
    std::vector<vol_entry> entries;
    EXPECT_EQ(vol->list(dir, &entries), DOS_OK);
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name + ((e.st.attr & DOS_A_DIR) ? "\\" : ""));
    return out;
  }
};

TEST_P(volume_contract, files_read_back_as_written_at_every_size) {
  const size_t sizes[] = {0, 1, 511, 512, 513, 4097, 70000, 300001};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    std::string name = size_name(size);
    std::string data = bytes_of(size, static_cast<unsigned>(size));
    ASSERT_EQ(put(name, data), DOS_OK);
    EXPECT_EQ(get(name), data);
    vol_stat st;
    ASSERT_EQ(vol->stat(name, &st), DOS_OK);
    EXPECT_EQ(st.size, size);
    EXPECT_TRUE(st.attr & DOS_A_ARCH);
    EXPECT_FALSE(st.attr & DOS_A_DIR);
  }
  // And again from the medium, in a new run.
  reopen();
  for (size_t size : sizes) {
    std::string name = size_name(size);
    uint16_t e = 0;
    std::string back = get(name, &e);
    if (kind().keeps_changes) EXPECT_EQ(back, bytes_of(size, static_cast<unsigned>(size))) << size;
    else EXPECT_EQ(e, DOS_E_FILE_NOT_FOUND) << size;
  }
}

TEST_P(volume_contract, writing_past_the_end_grows_the_file_and_truncate_cuts_it) {
  std::unique_ptr<vol_file> f;
  ASSERT_EQ(vol->create("GAP.DAT", 0, 0, &f), DOS_OK);
  uint32_t n = 0;
  ASSERT_EQ(f->write("head", 4, &n), DOS_OK);
  ASSERT_EQ(f->seek(10000), DOS_OK);  // past the end: allowed
  EXPECT_EQ(f->tell(), 10000u);
  EXPECT_EQ(f->size(), 4u);
  ASSERT_EQ(f->write("tail", 4, &n), DOS_OK);
  EXPECT_EQ(f->size(), 10004u);
  // Reading past the end gives nothing.
  ASSERT_EQ(f->seek(20000), DOS_OK);
  char buf[16];
  ASSERT_EQ(f->read(buf, sizeof buf, &n), DOS_OK);
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(f->seek(2), DOS_OK);
  ASSERT_EQ(f->truncate(), DOS_OK);
  EXPECT_EQ(f->size(), 2u);
  ASSERT_EQ(f->close(), DOS_OK);
  EXPECT_EQ(get("GAP.DAT"), "he");
  std::string back;
  ASSERT_EQ(put("GAP2.DAT", ""), DOS_OK);
  ASSERT_EQ(vol->open("GAP2.DAT", DOS_O_RDWR, &f), DOS_OK);
  ASSERT_EQ(f->seek(3000), DOS_OK);
  ASSERT_EQ(f->write("x", 1, &n), DOS_OK);
  ASSERT_EQ(f->close(), DOS_OK);
  back = get("GAP2.DAT");
  ASSERT_EQ(back.size(), 3001u);
  EXPECT_EQ(back.back(), 'x');
}

TEST_P(volume_contract, rename_moves_a_file_and_refuses_a_name_in_use) {
  ASSERT_EQ(put("OLD.TXT", "one"), DOS_OK);
  ASSERT_EQ(put("OTHER.TXT", "two"), DOS_OK);
  ASSERT_EQ(vol->mkdir("SUB"), DOS_OK);
  EXPECT_EQ(vol->rename("OLD.TXT", "OTHER.TXT"), DOS_E_ACCESS_DENIED);
  EXPECT_EQ(vol->rename("NONE.TXT", "NEW.TXT"), DOS_E_FILE_NOT_FOUND);
  ASSERT_EQ(vol->rename("OLD.TXT", "SUB\\NEW.TXT"), DOS_OK);
  uint16_t e = 0;
  get("OLD.TXT", &e);
  EXPECT_EQ(e, DOS_E_FILE_NOT_FOUND);
  EXPECT_EQ(get("SUB\\NEW.TXT"), "one");
  EXPECT_EQ(get("OTHER.TXT"), "two");
}

TEST_P(volume_contract, delete_and_directories) {
  ASSERT_EQ(put("GONE.TXT", "x"), DOS_OK);
  ASSERT_EQ(vol->remove("GONE.TXT"), DOS_OK);
  vol_stat st;
  EXPECT_EQ(vol->stat("GONE.TXT", &st), DOS_E_FILE_NOT_FOUND);
  EXPECT_EQ(vol->remove("GONE.TXT"), DOS_E_FILE_NOT_FOUND);

  ASSERT_EQ(vol->mkdir("APP"), DOS_OK);
  EXPECT_EQ(vol->mkdir("APP"), DOS_E_ACCESS_DENIED);
  ASSERT_EQ(vol->mkdir("APP\\DATA"), DOS_OK);
  ASSERT_EQ(vol->stat("APP\\DATA", &st), DOS_OK);
  EXPECT_TRUE(st.attr & DOS_A_DIR);
  EXPECT_EQ(vol->stat("NODIR\\FILE.TXT", &st), DOS_E_PATH_NOT_FOUND);
  EXPECT_EQ(vol->mkdir("NODIR\\SUB"), DOS_E_PATH_NOT_FOUND);
  ASSERT_EQ(put("APP\\DATA\\IN.TXT", "in"), DOS_OK);
  EXPECT_EQ(vol->rmdir("APP\\DATA"), DOS_E_ACCESS_DENIED);  // not empty
  ASSERT_EQ(vol->remove("APP\\DATA\\IN.TXT"), DOS_OK);
  ASSERT_EQ(vol->rmdir("APP\\DATA"), DOS_OK);
  EXPECT_EQ(vol->stat("APP\\DATA", &st), DOS_E_FILE_NOT_FOUND);
  EXPECT_EQ(names("APP"), std::vector<std::string>{});
}

TEST_P(volume_contract, attributes_and_dates_stay_with_the_file) {
  ASSERT_EQ(put("KEEP.TXT", "kept"), DOS_OK);
  ASSERT_EQ(vol->set_attr("KEEP.TXT", DOS_A_RDONLY | DOS_A_HIDDEN), DOS_OK);
  vol_stat st;
  ASSERT_EQ(vol->stat("KEEP.TXT", &st), DOS_OK);
  EXPECT_EQ(st.attr, DOS_A_RDONLY | DOS_A_HIDDEN);
  ASSERT_EQ(vol->set_attr("KEEP.TXT", DOS_A_ARCH), DOS_OK);

  // 1994-05-17 10:20:30: the date and time set before the close stay.
  const uint16_t date = ((1994 - 1980) << 9) | (5 << 5) | 17, time = (10 << 11) | (20 << 5) | 15;
  std::unique_ptr<vol_file> f;
  ASSERT_EQ(vol->open("KEEP.TXT", DOS_O_RDWR, &f), DOS_OK);
  ASSERT_EQ(f->set_time(date, time), DOS_OK);
  uint32_t n = 0;
  ASSERT_EQ(f->write("K", 1, &n), DOS_OK);
  uint16_t d = 0, t = 0;
  ASSERT_EQ(f->get_time(&d, &t), DOS_OK);
  EXPECT_EQ(d, date);
  EXPECT_EQ(t, time);
  ASSERT_EQ(f->close(), DOS_OK);
  reopen();
  if (!kind().keeps_changes) return;
  ASSERT_EQ(vol->stat("KEEP.TXT", &st), DOS_OK);
  EXPECT_EQ(st.date, date);
  EXPECT_EQ(st.time, time);
  EXPECT_EQ(st.attr, DOS_A_ARCH);
  EXPECT_EQ(get("KEEP.TXT"), "Kept");
}

TEST_P(volume_contract, a_staged_file_takes_its_name_only_when_committed) {
  ASSERT_EQ(put("PROG.EXE", "old program"), DOS_OK);
  ASSERT_EQ(put("NOTE.TXT", "old note"), DOS_OK);
  ASSERT_EQ(put("PROG.EXE", "new program", VOL_CREATE_STAGED), DOS_OK);
  ASSERT_EQ(put("NOTE.TXT", "new note", VOL_CREATE_STAGED), DOS_OK);
  ASSERT_EQ(put("FRESH.TXT", "fresh", VOL_CREATE_STAGED), DOS_OK);
  EXPECT_TRUE(vol->staged("PROG.EXE"));
  EXPECT_FALSE(vol->staged("OTHER.TXT"));
  // The run sees what it wrote; the staged files' temporaries are not DOS
  // entries.
  EXPECT_EQ(get("PROG.EXE"), "new program");
  EXPECT_EQ(names(""), (std::vector<std::string>{"FRESH.TXT", "NOTE.TXT", "PROG.EXE"}));

  ASSERT_EQ(vol->commit("PROG.EXE", ""), DOS_OK);
  EXPECT_FALSE(vol->staged("PROG.EXE"));
  EXPECT_EQ(vol->commit("PROG.EXE", ""), DOS_E_FILE_NOT_FOUND);  // nothing staged now
  ASSERT_EQ(vol->discard("NOTE.TXT"), DOS_OK);
  EXPECT_EQ(get("NOTE.TXT"), "old note");
  EXPECT_EQ(vol->discard("NOTE.TXT"), DOS_E_FILE_NOT_FOUND);
  // FRESH.TXT is never committed: the end of the run drops it.
  reopen();
  EXPECT_EQ(names(""), kind().keeps_changes ? (std::vector<std::string>{"NOTE.TXT", "PROG.EXE"})
                                            : std::vector<std::string>{});
  if (kind().keeps_changes) {
    EXPECT_EQ(get("PROG.EXE"), "new program");
    EXPECT_EQ(get("NOTE.TXT"), "old note");
  }
}

TEST_P(volume_contract, a_commit_with_a_backup_keeps_the_old_file_under_the_backup_name) {
  ASSERT_EQ(put("CONFIG.SYS", "FILES=20\r\n"), DOS_OK);
  ASSERT_EQ(put("CONFIG.BAK", "an older backup"), DOS_OK);
  ASSERT_EQ(put("CONFIG.SYS", "FILES=30\r\n", VOL_CREATE_STAGED), DOS_OK);
  ASSERT_EQ(vol->commit("CONFIG.SYS", "CONFIG.BAK"), DOS_OK);
  // No old file: no backup.
  ASSERT_EQ(put("AUTOEXEC.BAT", "PATH C:\\APP\r\n", VOL_CREATE_STAGED), DOS_OK);
  ASSERT_EQ(vol->commit("AUTOEXEC.BAT", "AUTOEXEC.BAK"), DOS_OK);
  reopen();
  if (!kind().keeps_changes) return;
  EXPECT_EQ(get("CONFIG.SYS"), "FILES=30\r\n");
  EXPECT_EQ(get("CONFIG.BAK"), "FILES=20\r\n");
  EXPECT_EQ(get("AUTOEXEC.BAT"), "PATH C:\\APP\r\n");
  EXPECT_EQ(names(""), (std::vector<std::string>{"AUTOEXEC.BAT", "CONFIG.BAK", "CONFIG.SYS"}));
}

TEST_P(volume_contract, a_file_made_to_commit_on_close_has_its_name_after_the_close) {
  ASSERT_EQ(put("README.TXT", "old"), DOS_OK);
  ASSERT_EQ(put("README.TXT", "new", VOL_CREATE_STAGED | VOL_CREATE_COMMIT_ON_CLOSE), DOS_OK);
  EXPECT_FALSE(vol->staged("README.TXT"));
  reopen();
  EXPECT_EQ(get("README.TXT"), kind().keeps_changes ? "new" : "<error 2>");
}

TEST_P(volume_contract, free_space_shrinks_by_the_clusters_a_file_takes) {
  uint64_t total = 0, before = 0, after = 0;
  ASSERT_EQ(vol->space(&total, &before), DOS_OK);
  EXPECT_GT(total, 0u);
  EXPECT_LE(before, total);
  ASSERT_EQ(put("SPACE.DAT", bytes_of(65536 + 1, 3)), DOS_OK);
  ASSERT_EQ(vol->space(&total, &after), DOS_OK);
  EXPECT_LE(after, total);
  // A host file system is shared with every other process: its figure moves
  // for reasons of its own.
  if (!kind().own_space) return;
  uint32_t c = kind().cluster;
  EXPECT_EQ(before - after, (65536 + 1 + c - 1) / c * c);
  ASSERT_EQ(vol->remove("SPACE.DAT"), DOS_OK);
  ASSERT_EQ(vol->space(&total, &after), DOS_OK);
  EXPECT_EQ(after, before);
}

TEST_P(volume_contract, listings_are_8_3_names_in_name_order) {
  ASSERT_EQ(put("ZETA.TXT", "z"), DOS_OK);
  ASSERT_EQ(put("ALPHA", "a"), DOS_OK);
  ASSERT_EQ(vol->mkdir("MIDDLE.DIR"), DOS_OK);
  ASSERT_EQ(put("B1234567.EXT", "b"), DOS_OK);
  EXPECT_EQ(names(""), (std::vector<std::string>{"ALPHA", "B1234567.EXT", "MIDDLE.DIR\\", "ZETA.TXT"}));
  std::vector<vol_entry> entries;
  ASSERT_EQ(vol->list("", &entries), DOS_OK);
  EXPECT_EQ(entries[0].st.size, 1u);
  EXPECT_EQ(vol->list("NONE", &entries), DOS_E_PATH_NOT_FOUND);
}

// Only a host directory can hold names DOS cannot show; they stay out of
// its listings and lookups.
TEST_P(volume_contract, host_names_that_are_not_8_3_are_not_dos_entries) {
  if (kind().base == base_kind::fat) GTEST_SKIP() << "an image holds DOS entries only";
  write_file(medium / "a long name.txt", "long");
  write_file(medium / "SHORT.TXT", "short");
  reopen();
  EXPECT_EQ(names(""), std::vector<std::string>{"SHORT.TXT"});
  vol_stat st;
  EXPECT_EQ(vol->stat("A LONG NAME.TXT", &st), DOS_E_FILE_NOT_FOUND);
}

TEST_P(volume_contract, a_read_only_medium_refuses_every_write) {
  ASSERT_EQ(put("THERE.TXT", "there"), DOS_OK);
  ASSERT_EQ(vol->mkdir("DIR"), DOS_OK);
  if (!kind().keeps_changes) {
    // The layer's own files are gone with it: seed the medium below.
    write_file(medium / "THERE.TXT", "there");
    fs::create_directories(medium / "DIR");
  }
  reopen(true);
  EXPECT_TRUE(vol->read_only());
  std::unique_ptr<vol_file> f;
  EXPECT_EQ(vol->create("NEW.TXT", 0, 0, &f), DOS_E_WRITE_PROTECT);
  EXPECT_EQ(vol->create("NEW.TXT", 0, VOL_CREATE_STAGED, &f), DOS_E_WRITE_PROTECT);
  EXPECT_EQ(vol->open("THERE.TXT", DOS_O_WRITE, &f), DOS_E_WRITE_PROTECT);
  EXPECT_EQ(vol->open("THERE.TXT", DOS_O_RDWR, &f), DOS_E_WRITE_PROTECT);
  EXPECT_EQ(vol->remove("THERE.TXT"), DOS_E_WRITE_PROTECT);
  EXPECT_EQ(vol->rename("THERE.TXT", "ELSE.TXT"), DOS_E_WRITE_PROTECT);
  EXPECT_EQ(vol->mkdir("NEWDIR"), DOS_E_WRITE_PROTECT);
  EXPECT_EQ(vol->rmdir("DIR"), DOS_E_WRITE_PROTECT);
  EXPECT_EQ(vol->set_attr("THERE.TXT", DOS_A_HIDDEN), DOS_E_WRITE_PROTECT);
  EXPECT_EQ(get("THERE.TXT"), "there");
  EXPECT_EQ(names(""), (std::vector<std::string>{"DIR\\", "THERE.TXT"}));
}

// Host calls that fail while a file is replaced (a full disk, a failing
// medium, a short write, a flush or a rename that fails): the file on the
// medium is then the old one or the new, never a part; a new file that did
// not land is never silent (the write, the close, the commit or the end of
// the run says so); and no temporary is left beside the medium's files.
TEST_P(volume_contract, a_failing_host_call_leaves_the_old_file_or_the_new) {
  if (kind().base == base_kind::overlay) GTEST_SKIP() << "a layer held in memory makes no host call while written";
  const std::string old_data = bytes_of(70000, 1), new_data = bytes_of(90000, 2);
  // Only the medium's own host files fail, not the journal's log.
  const std::string where = kind().base == base_kind::fat ? ":path=disk.img" : ":path=/medium/";
  const char* faults[] = {"write:ENOSPC",     "write:EIO",  "write:short", "write:ENOSPC:after=1",
                          "pwrite:ENOSPC",    "pwrite:EIO", "pwrite:short", "copy_file_range+read+pread:EIO",
                          "fsync+syncfs:EIO", "rename:EIO", "open:EIO",     "mkstemp:EIO",
                          "close:EIO"};
  long fired_in_all = 0;
  for (const char* fault : faults) {
    SCOPED_TRACE(fault);
    ASSERT_EQ(put("DATA.BIN", old_data), DOS_OK);
    reopen();
    fault_plan plan;
    std::string error;
    ASSERT_TRUE(fault_parse(fault + where, &plan, &error)) << error;
    faults_install(plan);
    int failures = 0;
    std::unique_ptr<vol_file> f;
    if (vol->create("DATA.BIN", 0, VOL_CREATE_STAGED, &f) != DOS_OK) {
      ++failures;
    } else {
      // As the installer does: a file not written in full is dropped.
      uint32_t written = 0;
      bool whole = f->write(new_data.data(), static_cast<uint32_t>(new_data.size()), &written) == DOS_OK &&
                   written == new_data.size();
      whole = f->close() == DOS_OK && whole;
      if (!whole) ++failures;
      if (!whole ? vol->discard("DATA.BIN") != DOS_OK : vol->commit("DATA.BIN", "") != DOS_OK) ++failures;
    }
    if (vol->end_run(true) != DOS_OK) ++failures;
    long fired = faults_fired();
    faults_remove();
    fired_in_all += fired;
    vol.reset();
    vol = open_volume(false);
    ASSERT_TRUE(vol);
    std::string now = get("DATA.BIN");
    if (!kind().keeps_changes) continue;
    EXPECT_TRUE(now == old_data || now == new_data) << now.size() << " bytes";
    // A call that failed after the new file was whole (a read of the
    // image after its write-back, a copy made in place) loses nothing.
    if (now != new_data) {
      EXPECT_GT(failures, 0) << fired << " calls failed, and nobody said so";
    }
    if (!fired) {
      EXPECT_EQ(now, new_data);
    }
    for (const auto& e : fs::directory_iterator(kind().base == base_kind::fat ? root : medium))
      EXPECT_EQ(e.path().filename().string().rfind(".setload-tmp-", 0), std::string::npos) << e.path();
  }
  // The table reaches this kind's host calls.
  EXPECT_GT(fired_in_all, 0);
}

// A committed file whose name could not be given at a flush (a rename that
// failed once) gets it at the end of the run.
TEST_P(volume_contract, a_name_not_given_at_a_flush_is_given_at_the_end) {
  ASSERT_EQ(put("LATER.TXT", "old"), DOS_OK);
  reopen();
  ASSERT_EQ(put("LATER.TXT", "new", VOL_CREATE_STAGED), DOS_OK);
  ASSERT_EQ(vol->commit("LATER.TXT", ""), DOS_OK);
  fault_plan plan;
  std::string error;
  ASSERT_TRUE(fault_parse("rename:EIO:times=1:path=/medium/", &plan, &error)) << error;
  faults_install(plan);
  uint16_t flushed = vol->flush();
  long fired = faults_fired();
  faults_remove();
  // Only a host directory gives committed files their names at a flush.
  bool host_names = kind().base == base_kind::host || kind().base == base_kind::journal;
  EXPECT_EQ(fired, host_names ? 1 : 0);
  EXPECT_EQ(flushed, host_names ? DOS_E_GENERAL_FAILURE : DOS_OK);
  EXPECT_EQ(vol->end_run(true), DOS_OK);
  reopen();
  EXPECT_EQ(get("LATER.TXT"), kind().keeps_changes ? "new" : "<error 2>");  // a layer keeps nothing
}

INSTANTIATE_TEST_SUITE_P(kinds, volume_contract, testing::ValuesIn(kinds),
                         [](const testing::TestParamInfo<volume_kind>& info) { return info.param.name; });

}  // namespace
