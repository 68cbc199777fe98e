// A file no image opener takes is named by its first bytes: each kind of the
// magic table from a few bytes at its offset, a fixed VHD by its footer, a
// blank image by its sameness, and anything else as unknown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/image_kind.h"

namespace {

std::vector<uint8_t> at(size_t offset, const std::string& bytes, size_t size = 4096, uint8_t fill = 0x11) {
  std::vector<uint8_t> data(size > offset + bytes.size() ? size : offset + bytes.size(), fill);
  for (size_t i = 0; i < bytes.size(); ++i) data[offset + i] = static_cast<uint8_t>(bytes[i]);
  return data;
}

TEST(ImageKind, NamesEachKindFromItsMagicNumber) {
  using namespace std::string_literals;
  struct row {
    std::vector<uint8_t> head;
    image_class cls;
    const char* name_part;
  } rows[] = {
      {at(0, "PK\x03\x04"), IMAGE_ARCHIVE, "ZIP"},
      {at(0, "7z\xBC\xAF\x27\x1C"), IMAGE_ARCHIVE, "7z"},
      {at(0, "\x1F\x8B\x08"), IMAGE_ARCHIVE, "gzip"},
      {at(257, "ustar"), IMAGE_ARCHIVE, "tar"},
      {at(0x8001, "CD001", 40000), IMAGE_OPTICAL, "ISO 9660"},
      {at(0, "SCP"), IMAGE_FLUX, "SCP"},
      {at(0, "HXCPICFE"), IMAGE_FLUX, "HFE"},
      {at(0, "86BF"), IMAGE_FLUX, "86F"},
      {at(0, "\x0D\x04\x20\x00host_date=2020, name=KryoFlux DiskSystem"s), IMAGE_FLUX, "KryoFlux"},
      {at(0, "TD\0"s), IMAGE_CONTAINER, "Teledisk"},
      {at(0, "IMD 1.18"), IMAGE_CONTAINER, "IMD"},
      {at(0, "conectix"), IMAGE_CONTAINER, "VHD"},
      {at(82, "FAT32   "), IMAGE_FOREIGN_FS, "FAT32"},
      {at(3, "NTFS    "), IMAGE_FOREIGN_FS, "NTFS"},
      {at(1080, "\x53\xEF"), IMAGE_FOREIGN_FS, "ext2/3/4"},
      {std::vector<uint8_t>(65536, 0), IMAGE_BLANK, "every byte the same"},
      {std::vector<uint8_t>(65536, 0xF6), IMAGE_BLANK, "every byte the same"},
      {{}, IMAGE_BLANK, "empty file"},
      {at(0, "just some text that is no disk"), IMAGE_UNKNOWN, "no file system"},
      // A magic number cut off by the end of the file is not there.
      {at(0x7FFF, "\0\0CD0"s, 0), IMAGE_UNKNOWN, "no file system"},
  };
  for (const row& r : rows) {
    image_kind k = image_kind_sniff(r.head, {});
    SCOPED_TRACE(r.name_part);
    EXPECT_EQ(k.cls, r.cls) << k.name;
    EXPECT_NE(k.name.find(r.name_part), std::string::npos) << k.name;
  }
  // A fixed VHD: a raw disk with the footer in its last sector.
  image_kind k = image_kind_sniff(at(0, "raw sectors"), at(0, "conectix", 512));
  EXPECT_EQ(k.cls, IMAGE_CONTAINER);
}

}  // namespace
