// Runs whose host calls fail: a full disk, a failing medium, a short write,
// a flush, a rename or a backup copy that fails, on a drive that is a host
// directory and on one that is a FAT image. The installer built with the
// test fault layer (setload-faults, SETLOAD_FAULT) does the install of the
// kill scenarios; after each fault every file the user had is the old text
// or the new, backups hold the originals, no temporary is left, and the run
// ends with the system's message and status 1; so also with --atomic, whose
// changes reach the drive when the run ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "platform/volume_fat.h"
#include "scenarios/overwrite_fixture.h"
#include "support/files.h"
#include "support/run_setload.h"

namespace fs = std::filesystem;
using namespace overwrite_fixture;

namespace {

struct fault_case {
  const char* name;
  const char* fault;    // SETLOAD_FAULT
  const char* message;  // in the run's standard error
  const char* option = nullptr;  // a host option of the run
};

run_result run_with_fault(const std::string& fault, const std::vector<std::string>& args) {
  std::vector<std::string> env_args{"SETLOAD_FAULT=" + fault, SETLOAD_FAULTS_BIN};
  env_args.insert(env_args.end(), args.begin(), args.end());
  return run_program("/usr/bin/env", env_args, 120);
}

// The number of host calls the fault layer made fail (-1: it did not say).
long calls_failed(const std::string& err) {
  const std::string tag = "setload-faults: ";
  size_t at = err.rfind(tag);
  return at == std::string::npos ? -1 : std::strtol(err.c_str() + at + tag.size(), nullptr, 10);
}

// The names under `dir` (recursively, relative, sorted), host temporaries
// included.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(host_faults, every_file_stays_old_or_new_when_a_host_call_fails) {
  kill_fixture f("host_dir", "host_faults_");
  fs::path c = f.root / "c";
  f.fresh(c);
  run_result ref = run_setload(f.args(c), 120);
  ASSERT_EQ(ref.status, 0) << ref.err;
  f.new_autoexec = read_file(c / "AUTOEXEC.BAT");
  f.new_config = read_file(c / "CONFIG.SYS");
  ASSERT_NE(f.new_autoexec, f.autoexec);
  ASSERT_EQ(read_file(c / "APP" / "BIG.DAT"), f.new_big);

  const fault_case cases[] = {
      {"disk_full_copying", "write:ENOSPC:path=BIG.DAT", "Unable to write file"},
      {"disk_full_late_in_the_copy", "write:ENOSPC:after=4:path=BIG.DAT", "Unable to write file"},
      {"medium_error_copying", "write:EIO:path=BIG.DAT", "General failure"},
      {"short_write_copying", "write:short:path=BIG.DAT", "Unable to write file"},
      {"disk_full_writing_a_startup_file", "write:ENOSPC:path=CONFIG", "Unable to write file"},
      {"medium_error_reading_a_startup_file", "read:EIO:path=c/AUTOEXEC.BAT", "General failure"},
      {"flush_fails", "fsync+syncfs:EIO", "Unable to close file: C:\\AUTOEXEC.BAT"},
      {"rename_fails_at_a_commit_with_backup", "rename:EIO:path=AUTOEXEC.BAT", "Unable to close file"},
      // The copied file takes its name with others at the end of the run.
      {"rename_fails_at_the_end_of_the_run", "rename:EIO:path=BIG.DAT", "cannot give "},
      {"backup_copy_runs_out_of_space", "write:ENOSPC:path=-BAK", "Unable to close file"},
      {"backup_copy_cannot_be_made", "open:EIO:path=-BAK", "Unable to close file"},
      {"backup_cannot_take_its_name", "rename:EIO:path=AUTOEXEC.BAK", "Unable to close file"},
      {"record_of_temporaries_cannot_be_written", "fdatasync:EIO", "Unable to open file: C:\\APP\\BIG.DAT"},
      // --atomic: the run's changes go to the drive when it ends.
      {"atomic_rename_fails", "rename:EIO:path=BIG.DAT", "--atomic: the changes to drive C: could not all be applied",
       "--atomic"},
      {"atomic_disk_full", "write:ENOSPC:path=CONFIG", "--atomic: the changes to drive C: could not all be applied",
       "--atomic"},
      {"atomic_flush_fails", "fsync+syncfs:EIO", "--atomic: the changes to drive C: could not all be applied",
       "--atomic"},
  };
  for (const fault_case& k : cases) {
    SCOPED_TRACE(k.name);
    f.fresh(c);
    std::vector<std::string> args = f.args(c);
    if (k.option) args.push_back(k.option);
    run_result r = run_with_fault(k.fault, args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_GT(calls_failed(r.err), 0) << r.err;
    EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
    f.expect_old_or_new(c);
    std::string autoexec = read_file(c / "AUTOEXEC.BAT");
    std::string config = read_file(c / "CONFIG.SYS");
    // A new file in place stands with its backup.
    if (autoexec == f.new_autoexec) {
      EXPECT_TRUE(fs::exists(c / "AUTOEXEC.BAK"));
    }
    if (config == f.new_config) {
      EXPECT_TRUE(fs::exists(c / "CONFIG.BAK"));
    }
    EXPECT_EQ(temporaries(c), std::vector<std::string>{});
  }
}

// An uninstall puts the original start-up files back over the installed
// ones in one step: when that step fails, each name still holds a file (the
// installed one, its backup beside it), never nothing.
TEST(host_faults, an_uninstall_that_cannot_put_a_backup_back_leaves_every_name_with_a_file) {
  kill_fixture f("uninstall", "host_faults_");
  fs::path c = f.root / "c", log = f.root / "install.log";
  const char* faults[] = {"rename:EIO:path=CONFIG.SYS", "write:ENOSPC:path=CONFIG", "open:EIO:path=CONFIG.SYS"};
  for (const char* fault : faults) {
    SCOPED_TRACE(fault);
    f.fresh(c);
    fs::remove(log);
    std::vector<std::string> args = f.args(c);
    args.insert(args.end(), {"--log", log.string()});
    run_result installed = run_setload(args, 120);
    ASSERT_EQ(installed.status, 0) << installed.err;
    const std::string new_config = read_file(c / "CONFIG.SYS");
    run_result r = run_with_fault(fault, {"--uninstall", log.string(), "--drive", "C:=" + c.string()});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_GT(calls_failed(r.err), 0) << r.err;
    ASSERT_TRUE(fs::exists(c / "CONFIG.SYS")) << r.out;
    std::string config = read_file(c / "CONFIG.SYS");
    EXPECT_TRUE(config == f.config || config == new_config) << config.size() << " bytes";
    if (config == new_config) {
      EXPECT_TRUE(read_file(c / "CONFIG.BAK") == f.config) << "the backup is not the original";
      EXPECT_NE(r.out.find("COPY C:\\CONFIG.BAK C:\\CONFIG.SYS"), std::string::npos) << r.out;
    } else {
      EXPECT_NE(r.out.find("restored   C:\\CONFIG.SYS from C:\\CONFIG.BAK"), std::string::npos) << r.out;
    }
    // The other start-up file went back as usual.
    EXPECT_TRUE(read_file(c / "AUTOEXEC.BAT") == f.autoexec) << "AUTOEXEC.BAT is not the original";
    EXPECT_EQ(temporaries(c), std::vector<std::string>{});
  }
}

// A FAT image takes the run's changes only when the run ends, by a copy
// that replaces it: when the copy cannot be written, flushed or renamed, the
// image stays as it was and nothing is left beside it.
TEST(host_faults, an_image_stays_as_it_was_when_its_write_back_fails) {
  kill_fixture f("image", "host_faults_");
  fs::path img_dir = f.root / "img";
  fs::create_directories(img_dir);
  fs::path img = img_dir / "hd.img";
  run_result made = run_program("/usr/sbin/mkfs.fat", {"-C", "-F", "16", img.string(), "16384"});
  ASSERT_EQ(made.status, 0) << made.err;
  {
    std::string error;
    auto vol = volume_fat_open(img.string(), false, &error);
    ASSERT_TRUE(vol) << error;
    ASSERT_EQ(vol->mkdir("APP"), 0);
    for (const auto& [name, data] : {std::pair<std::string, std::string>{"AUTOEXEC.BAT", f.autoexec},
                                     {"CONFIG.SYS", f.config},
                                     {"APP\\BIG.DAT", f.old_big}}) {
      std::unique_ptr<vol_file> file;
      ASSERT_EQ(vol->create(name, 0, 0, &file), 0);
      uint32_t written = 0;
      ASSERT_EQ(file->write(data.data(), static_cast<uint32_t>(data.size()), &written), 0);
      ASSERT_EQ(written, data.size());
      ASSERT_EQ(file->close(), 0);
    }
    ASSERT_EQ(vol->end_run(true), 0);
  }
  const std::string original = read_file(img);
  std::vector<std::string> args = f.args(img);

  // Undisturbed, the image takes the changes.
  run_result ref = run_setload(args, 120);
  ASSERT_EQ(ref.status, 0) << ref.err;
  ASSERT_NE(read_file(img), original);

  const fault_case cases[] = {
      {"disk_full", "pwrite:ENOSPC", "the changes could not be written to the image: No space left on device"},
      {"short_write", "pwrite:short", "the changes could not be written to the image"},
      {"medium_error", "pwrite:EIO", "the changes could not be written to the image: Input/output error"},
      {"flush_fails", "fsync:EIO", "the changes could not be written to the image"},
      {"rename_fails", "rename:EIO:path=hd.img", "the changes could not be written to the image"},
  };
  for (const fault_case& k : cases) {
    SCOPED_TRACE(k.name);
    write_file(img, original);
    run_result r = run_with_fault(k.fault, args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_GT(calls_failed(r.err), 0) << r.err;
    EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
    EXPECT_TRUE(read_file(img) == original);
    EXPECT_EQ(tree(img_dir), std::vector<std::string>{"hd.img"});
  }
}

// The fault layer is in the test build only: the setload program does not
// read SETLOAD_FAULT at all.
TEST(host_faults, the_installer_itself_has_no_fault_layer) {
  kill_fixture f("not_in_setload", "host_faults_");
  fs::path c = f.root / "c";
  f.fresh(c);
  std::vector<std::string> env_args{"SETLOAD_FAULT=write:ENOSPC", SETLOAD_BIN};
  for (const auto& a : f.args(c)) env_args.push_back(a);
  run_result r = run_program("/usr/bin/env", env_args, 120);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("setload-faults"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(c / "APP" / "BIG.DAT"), f.new_big);
}

}  // namespace
