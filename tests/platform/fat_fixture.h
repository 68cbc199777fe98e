// Shared fixture of the FAT image tests: a temporary directory, the peer
// tools (mtools, dosfstools) run through the shell, and whole-file reads and
// writes through a volume.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/volume_fat.h"
#include "support/files.h"
#include "support/run_setload.h"

namespace fs = std::filesystem;

class fat_test : public ::testing::Test {
 protected:
  fs::path tmp;

  void SetUp() override {
    char templ[] = "/tmp/setload_fat_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    tmp = templ;
    // mtools without a configuration file, accepting any geometry.
    setenv("MTOOLSRC", "/dev/null", 1);
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    setenv("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", 1);
  }
  void TearDown() override { remove_tree(tmp); }

  std::string path(const std::string& name) const { return (tmp / name).string(); }

  static run_result sh(const std::string& command) { return run_program("/bin/sh", {"-c", command}); }
  // Runs a peer tool command that must succeed.
  static void tool(const std::string& command) {
    run_result r = sh(command);
    ASSERT_EQ(r.status, 0) << command << "\n" << r.out << r.err;
  }

  static std::unique_ptr<volume> open_image(const std::string& image, bool read_only = false) {
    std::string error, problem;
    auto v = volume_fat_open(image, read_only, &error, &problem);
    EXPECT_TRUE(v) << error;
    EXPECT_EQ(problem, "");
    return v;
  }

  static std::string read_vol(volume& v, const std::string& p, uint16_t* error = nullptr) {
    std::unique_ptr<vol_file> f;
    uint16_t e = v.open(p, DOS_O_READ, &f);
    if (error) *error = e;
    if (e) return "";
    std::string out;
    char buf[3000];  // not a cluster multiple, so reads cross clusters
    uint32_t got = 0;
    while (f->read(buf, sizeof buf, &got) == DOS_OK && got) out.append(buf, got);
    f->close();
    return out;
  }

  static uint16_t write_vol(volume& v, const std::string& p, const std::string& data, unsigned flags = 0,
                            uint32_t* written_out = nullptr) {
    std::unique_ptr<vol_file> f;
    if (uint16_t e = v.create(p, 0, flags, &f)) return e;
    uint32_t written = 0;
    uint16_t e = f->write(data.data(), static_cast<uint32_t>(data.size()), &written);
    if (written_out) *written_out = written;
    uint16_t c = f->close();
    return e ? e : c;
  }

  // A file of an image as mcopy reads it.
  static std::string mread(const std::string& image, const std::string& p) {
    run_result r = sh("mcopy -n -i '" + image + "' '::" + p + "' -");
    EXPECT_EQ(r.status, 0) << p << ": " << r.err;
    return r.out;
  }

  // Checks the file system with fsck.fat, which changes nothing (-n).
  static void fsck_clean(const std::string& image) {
    run_result r = sh("fsck.fat -n '" + image + "'");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }

  // The free bytes mdir reports ("1 456 640 bytes free").
  static uint64_t mdir_free(const std::string& image) {
    run_result r = sh("mdir -i '" + image + "' ::");
    size_t at = r.out.rfind("bytes free");
    EXPECT_NE(at, std::string::npos) << r.out << r.err;
    if (at == std::string::npos) return 0;
    size_t line = r.out.rfind('\n', at);
    std::string digits;
    for (size_t i = line == std::string::npos ? 0 : line; i < at; ++i)
      if (r.out[i] >= '0' && r.out[i] <= '9') digits += r.out[i];
    return std::stoull(digits);
  }

  // Compares two byte strings, naming the sizes and the first difference
  // instead of printing them.
  static ::testing::AssertionResult same(const std::string& got, const std::string& want) {
    if (got == want) return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return ::testing::AssertionFailure()
           << "got " << got.size() << " bytes, want " << want.size() << ", first difference at " << i;
  }

  // Test data that shows where each byte sits.
  static std::string pattern(size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
      x = x * 1103515245u + 12345u;
      s[i] = static_cast<char>(x >> 16);
    }
    return s;
  }

  // A blank floppy image of our own formatter.
  std::string blank_floppy(const std::string& name, unsigned kb = 1440, const std::string& label = "") {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(fat_format_floppy(kb, label, 0x2C6F /* 2002-03-15 */, 0x6000, &bytes));
    write_file(tmp / name, std::string(bytes.begin(), bytes.end()));
    return path(name);
  }
};
