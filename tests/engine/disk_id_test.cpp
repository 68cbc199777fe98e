// Reading DISK.ID: line ends, trailing white space, missing or empty lines.
#include <gtest/gtest.h>

#include "engine/disk_id.h"
#include "engine_fixture.h"

namespace {

class disk_id_test : public engine_test {};

TEST_F(disk_id_test, reads_three_trimmed_lines) {
  struct row {
    const char* text;
    int result;
    const char* label;
  };
  // The failing rows have no label; the null is never compared because the strings are checked
  // only when the result is 1.
  const row rows[] = {
      {"Demo\r\n1.0\r\nDisk 1\r\n", 1, "Disk 1"},
      {"Demo  \t\n1.0 \nDisk 1   \n", 1, "Disk 1"},
      {"Demo\n1.0\nDisk 1", 1, "Disk 1"},  // last line without its line feed
      {"Demo\n\nDisk 1\n", -1, nullptr},   // empty second line
      {"Demo\n1.0\n", -1, nullptr},        // no third line
  };
  for (const row& r : rows) {
    // Each row replaces the file in the directory that the fixture maps as drive C:.
    write_file(tmp / "c" / "DISK.ID", r.text);
    char name[DISK_ID_LINE_SIZE] = "", version[DISK_ID_LINE_SIZE] = "", label[DISK_ID_LINE_SIZE] = "";
    EXPECT_EQ(read_disk_id('C', name, version, label), r.result) << r.text;
    if (r.result == 1) {
      EXPECT_STREQ(name, "Demo");
      EXPECT_STREQ(version, "1.0");
      EXPECT_STREQ(label, r.label);
    }
  }
  char label[DISK_ID_LINE_SIZE];
  write_file(tmp / "c" / "DISK.ID", "Demo\n1.0\nOnly the label\n");
  // Null may be passed for the lines a caller does not want; the label is still taken from the
  // third line.
  EXPECT_EQ(read_disk_id('C', nullptr, nullptr, label), 1);
  EXPECT_STREQ(label, "Only the label");
  fs::remove(tmp / "c" / "DISK.ID");
  // A missing file gives the same -1 as an incomplete one.
  EXPECT_EQ(read_disk_id('C', nullptr, nullptr, label), -1);
}

}  // namespace
