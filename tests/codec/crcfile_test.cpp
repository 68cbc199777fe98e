// @CRCFILE on the emulated machine: the script's argument, missing and empty
// files, and files read through the shared buffer in several pieces.
#include <gtest/gtest.h>

#include "codec/crc.h"
#include "platform/dos.h"
#include "script/builtins.h"
#include "script/script_child.h"
#include "script/vars.h"

namespace {

// Runs f_crcfile() inside a script on the emulated machine and compares what it emits with known
// CRCs. make_file() creates the input files through the DOS calls, 1000 bytes at a time, and the
// script text supplies one argument for each call of the built-in. The value test goes through the
// same files twice, setting up the shared buffer only the first time.
void make_file(const char* path, const std::vector<uint8_t>& data) {
  uint16_t h = 0, written = 0;
  ASSERT_EQ(dos_create(path, 0, &h), DOS_OK);
  for (size_t at = 0; at < data.size(); at += 1000) {
    uint16_t n = static_cast<uint16_t>(std::min<size_t>(1000, data.size() - at));
    ASSERT_EQ(dos_write(h, data.data() + at, n, &written), DOS_OK);
  }
  dos_close(h);
}

TEST(CrcFile, ValuesOfFiles) {
  std::vector<uint8_t> pages(2 * CRC_WORK_SIZE);
  for (size_t i = 0; i < pages.size(); ++i) pages[i] = static_cast<uint8_t>(i * 31 + 7);
  uint16_t pages_crc = updcrc(CRC_INIT, pages.data(), static_cast<uint32_t>(pages.size()));
  for (bool shared_buffer : {true, false}) {
    script_result r = run_script(
        "(\"c:/nine.txt\") (\"C:/EMPTY\") (\"C:/PAGES.BIN\") (\"C:/MISSING\")",
        [&](run_state* rs, int handle) {
          if (shared_buffer) crc_buffer_init();
          make_file("C:\\NINE.TXT", {'1', '2', '3', '4', '5', '6', '7', '8', '9'});
          make_file("C:\\EMPTY", {});
          make_file("C:\\PAGES.BIN", pages);
          for (int i = 0; i < 4; ++i) {
            var_rec var{};
            var.type = VT_INTEGER;
            f_crcfile(rs, handle, &var);
            emit("%ld ", static_cast<long>(var.value));
          }
        });
    // 10673 is 0x29B1, the CRC of the nine digits; 65535 is the start value 0xFFFF, which an empty
    // file leaves unchanged; -1 reports the missing file.
    EXPECT_EQ(r.out, "10673 65535 " + std::to_string(pages_crc) + " -1 <end>") << r.status << r.screen;
  }
}

TEST(CrcFile, ArgumentMustBeAString) {
  script_result r = run_script("(12)", [](run_state* rs, int handle) {
    var_rec var{};
    f_crcfile(rs, handle, &var);
  });
  EXPECT_REPORTED(r, "Quoted string or @QString variable");
}

}  // namespace
