// Immediate installation run by the real binary, headless: the disk block
// whose label matches the disk in the input drive is installed while the
// script is read; the other disks are left to the installation pass.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codec/crc.h"
#include "engine/library.h"
#include "support/files.h"
#include "support/run_setload.h"

namespace fs = std::filesystem;

namespace {

// A library of stored members.
std::string library(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out;
  for (const auto& [name, data] : members) {
    member_header h{};
    h.date_time = (14u << 25) | (5u << 21) | (17u << 16);
    h.stored_size = h.orig_size = static_cast<uint32_t>(data.size());
    h.crc_stored = h.crc_orig =
        updcrc(CRC_INIT, reinterpret_cast<const uint8_t*>(data.data()), data.size());
    h.technique = TECH_STORED;
    h.fragment_flags = MEMBER_LAST_FRAGMENT;
    std::snprintf(h.name, sizeof h.name, "%s", name.c_str());
    uint8_t raw[MEMBER_HEADER_SIZE];
    pack_member_header(&h, raw);
    out.append(reinterpret_cast<const char*>(raw), MEMBER_HEADER_SIZE);
    out += data;
  }
  return out;
}

}  // namespace

TEST(definitions_immediate, only_the_disk_in_the_drive_is_installed_while_the_script_is_read) {
  fs::path root = fs::path(testing::TempDir()) / "definitions_immediate";
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::path d1 = root / "d1", d2 = root / "d2", c = root / "c";
  fs::create_directories(c);
  const std::string script =
      "@DefineProject\n"
      "  @NAME = \"Demo\"\n  @VERSION = \"1.0\"\n  @OUTDRIVE = C\n  @SUBDIR = \"\\DEMO\"\n"
      "  @IMMEDIATE = 1\n"
      "@EndProject\n"
      "@DefineDisk\n  @Label = \"Disk 1\"\n  @File ONE.TXT\n@EndDisk\n"
      "@DefineDisk\n  @Label = \"Disk 2\"\n  @File TWO.TXT\n"
      "  @BeginLib PACK\n    @File M*.TXT\n  @EndLib\n@EndDisk\n"
      "@Finish\n@EndFinish\n";
  for (const auto& [dir, label] : {std::pair{d1, "Disk 1"}, std::pair{d2, "Disk 2"}}) {
    write_file(dir / "DISK.ID", std::string("Demo\r\n1.0\r\n") + label + "\r\n");
    write_file(dir / "SETLOAD.DAT", script);
  }
  write_file(d1 / "ONE.TXT", "one\r\n");
  write_file(d2 / "TWO.TXT", "two\r\n");
  write_file(d2 / "PACK.RED", library({{"M1.TXT", "first member\r\n"},
                                       {"X.TXT", "not wanted\r\n"},
                                       {"M2.TXT", "second member\r\n"}}));
  fs::path log = root / "screen.log";
  // Disk 2 is in the drive at the start; the pass asks for disk 1 (medium 2).
  run_result r = run_setload({"--headless", "--screen-log", log.string(), "--keys",
                              "{MEDIA A:2}{ENTER}{ENTER}{ENTER}", "--drive",
                              "A:=" + d2.string() + ",floppy", "--media", "A:=" + d1.string(),
                              "--drive", "C:=" + c.string()},
                             60);
  std::string screens = read_file(log);
  EXPECT_EQ(r.status, 0) << r.err << screens;
  EXPECT_EQ(read_file(c / "DEMO" / "ONE.TXT"), "one\r\n");
  EXPECT_EQ(read_file(c / "DEMO" / "TWO.TXT"), "two\r\n");
  EXPECT_EQ(read_file(c / "DEMO" / "M1.TXT"), "first member\r\n");
  EXPECT_EQ(read_file(c / "DEMO" / "M2.TXT"), "second member\r\n");
  EXPECT_FALSE(fs::exists(c / "DEMO" / "X.TXT"));
  // Disk 2's files were read before disk 1 was asked for.
  size_t request = screens.find("Disk 1");
  ASSERT_NE(request, std::string::npos) << screens;
  EXPECT_LT(screens.find("TWO.TXT"), request) << screens;
  EXPECT_EQ(screens.find("ONE.TXT"), screens.rfind("ONE.TXT")) << screens;
  fs::remove_all(root, ec);
}
