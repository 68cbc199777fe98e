// Media as collections hold them: every PC floppy geometry read and written,
// FAT32, partitioned hard disks made by sfdisk, VHD files made by qemu-img,
// IMD files (read-only), and the flux and Teledisk files refused with the
// way to convert them. Each image written here is checked with fsck.fat and
// read back with mtools.
#include <cstdlib>
#include <cstring>

#include "fat_fixture.h"

namespace {

bool have(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

void put16(std::string* s, size_t at, unsigned v) {
  (*s)[at] = static_cast<char>(v);
  (*s)[at + 1] = static_cast<char>(v >> 8);
}

// The parameter block DOS writes on a 160K diskette, with the extended
// block that gives it no label.
void put_160k_bpb(std::string* s) {
  std::fill(s->begin() + 11, s->begin() + 62, '\0');
  (*s)[38] = 0x29;
  s->replace(43, 19, "NO NAME    FAT12   ");
  put16(s, 11, 512);
  (*s)[13] = 1;
  put16(s, 14, 1);
  (*s)[16] = 2;
  put16(s, 17, 64);
  put16(s, 19, 320);
  (*s)[21] = static_cast<char>(0xFE);
  put16(s, 22, 1);
  put16(s, 24, 8);
  put16(s, 26, 1);
}

// A DOS 1 160K diskette made byte by byte: a loader with no parameter block,
// two one-sector FATs (media byte FEh), 64 root entries and one file,
// HAND.TXT, in cluster 2.
std::string dos1_diskette() {
  std::string s(160 * 1024, '\0');
  std::fill(s.begin(), s.begin() + 512, '\xF6');
  s[0] = '\xEB';
  s[1] = '\x2F';
  s[2] = '\x14';
  for (int fat = 1; fat <= 2; ++fat) {
    s[512 * fat] = '\xFE';
    s[512 * fat + 1] = s[512 * fat + 2] = '\xFF';
    s[512 * fat + 3] = '\xFF';  // cluster 2: the end of HAND.TXT
    s[512 * fat + 4] = '\x0F';
  }
  size_t e = 512 * 3;
  s.replace(e, 11, "HAND    TXT");
  put16(&s, e + 22, 0x6000);
  put16(&s, e + 24, (1982 - 1980) << 9 | 5 << 5 | 1);
  put16(&s, e + 26, 2);
  put16(&s, e + 28, 11);
  s.replace(512 * 7, 11, "hand made\r\n");
  return s;
}

class fat_media : public fat_test {
 protected:
  // Checks an image written here with fsck.fat and mtools: the file system
  // is sound and NEW\DATA.BIN holds `data`. `image` may name a partition
  // ("FILE@@OFFSET"); fsck.fat then checks a copy of the partition.
  void check_with_peers(const std::string& image, const std::string& data, uint64_t offset = 0) {
    if (offset) {
      tool("dd if='" + image + "' of='" + path("part.img") + "' bs=512 skip=" + std::to_string(offset / 512) +
           " conv=sparse status=none");
      fsck_clean(path("part.img"));
      EXPECT_TRUE(same(mread(image + "@@" + std::to_string(offset), "NEW/DATA.BIN"), data));
    } else {
      fsck_clean(image);
      EXPECT_TRUE(same(mread(image, "NEW/DATA.BIN"), data));
    }
  }

  // Writes NEW\DATA.BIN and a second file, deletes the second, keeps the
  // changes.
  static void write_some(volume& v, const std::string& data) {
    ASSERT_EQ(v.mkdir("NEW"), DOS_OK);
    ASSERT_EQ(write_vol(v, "NEW\\DATA.BIN", data), DOS_OK);
    ASSERT_EQ(write_vol(v, "GONE.TXT", pattern(3000, 9)), DOS_OK);
    ASSERT_EQ(v.remove("GONE.TXT"), DOS_OK);
    v.end_run(true);
  }
};

TEST_F(fat_media, every_floppy_geometry_is_read_and_written) {
  struct row {
    const char* name;
    std::string make;  // makes g.img in tmp holding IN.TXT; "" for the DOS 1 diskette made by hand
  } rows[] = {
      {"160K mformat", "mformat -i g.img -C -f 160 ::"},
      {"180K mkfs.fat", "mkfs.fat -C g.img 180"},
      {"320K mformat", "mformat -i g.img -C -f 320 ::"},
      {"360K mkfs.fat", "mkfs.fat -C g.img 360"},
      {"720K mformat", "mformat -i g.img -C -f 720 ::"},
      {"1.2M mkfs.fat", "mkfs.fat -C g.img 1200"},
      {"1.44M mformat", "mformat -i g.img -C -f 1440 ::"},
      {"2.88M mkfs.fat", "mkfs.fat -C g.img 2880"},
      {"DMF 1.68M, 1K clusters", "mformat -i g.img -C -t 80 -h 2 -s 21 -c 2 ::"},
      {"DMF 1.68M, 2K clusters", "mformat -i g.img -C -t 80 -h 2 -s 21 -c 4 -r 1 ::"},
      {"1.72M mformat", "mformat -i g.img -C -t 82 -h 2 -s 21 ::"},
      {"DOS 1 160K without a parameter block, made by hand", ""},
  };
  write_file(tmp / "in.txt", pattern(2500, 3));
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string img = path("g.img");
    fs::remove(img);
    std::string want_in = pattern(2500, 3);
    if (r.make.empty()) {
      write_file(img, dos1_diskette());
      want_in = "hand made\r\n";
    } else {
      tool("cd '" + tmp.string() + "' && " + r.make + " >/dev/null && mcopy -i g.img in.txt ::IN.TXT");
    }
    std::string data = pattern(40000, static_cast<unsigned>(std::strlen(r.name)));
    {
      auto v = open_image(img);
      ASSERT_TRUE(v);
      EXPECT_TRUE(same(read_vol(*v, r.make.empty() ? "HAND.TXT" : "IN.TXT"), want_in));
      ASSERT_NO_FATAL_FAILURE(write_some(*v, data));
    }
    auto v = open_image(img);
    ASSERT_TRUE(v);
    EXPECT_TRUE(same(read_vol(*v, "NEW\\DATA.BIN"), data));
    uint64_t total = 0, free_bytes = 0;
    ASSERT_EQ(v->space(&total, &free_bytes), DOS_OK);
    if (r.make.empty()) {
      // The peers need a parameter block: they check a copy given the one
      // DOS 2 writes for this format; the FAT and directories are as
      // written here.
      std::string bytes = read_file(img);
      put_160k_bpb(&bytes);
      img = path("with_bpb.img");
      write_file(img, bytes);
      EXPECT_EQ(mread(img, "HAND.TXT"), "hand made\r\n");
    }
    check_with_peers(img, data);
    EXPECT_EQ(free_bytes, mdir_free(img));
  }
}

TEST_F(fat_media, fat32_is_read_and_written_with_its_root_chain_high_clusters_and_free_space_summary) {
  std::string img = path("f32.img");
  tool("truncate -s 64M '" + img + "' && mkfs.fat -F 32 -s 1 -n BIG32 '" + img + "' >/dev/null");
  // 34 MB of data first, so that what is written here lies past cluster
  // 65535 and needs the high word of the entry's cluster.
  tool("head -c 34M /dev/zero > '" + path("zeros") + "' && mcopy -i '" + img + "' '" + path("zeros") +
       "' ::ZEROS.BIN && rm '" + path("zeros") + "'");
  std::string data = pattern(300000, 32);
  {
    auto v = open_image(img);
    ASSERT_TRUE(v);
    std::string label;
    ASSERT_TRUE(v->label(&label));
    EXPECT_EQ(label, "BIG32");
    vol_stat st;
    ASSERT_EQ(v->stat("ZEROS.BIN", &st), DOS_OK);
    EXPECT_EQ(st.size, 34u << 20);
    // The root directory grows past its first clusters.
    for (int i = 0; i < 60; ++i) {
      std::string name = std::to_string(i);  // built piecewise: GCC 12's -Wrestrict misfires on "F" + ...
      name.insert(0, 1, 'F');
      name += ".TXT";
      ASSERT_EQ(write_vol(*v, name, std::to_string(i)), DOS_OK) << i;
    }
    ASSERT_EQ(v->mkdir("DEEP"), DOS_OK);
    ASSERT_EQ(v->mkdir("DEEP\\SUB"), DOS_OK);
    ASSERT_NO_FATAL_FAILURE(write_some(*v, data));
  }
  check_with_peers(img, data);
  EXPECT_EQ(mread(img, "F59.TXT"), "59");
  tool("mdir -i '" + img + "' ::DEEP/SUB >/dev/null");
  auto v = open_image(img);
  ASSERT_TRUE(v);
  uint64_t total = 0, free_bytes = 0;
  ASSERT_EQ(v->space(&total, &free_bytes), DOS_OK);
  EXPECT_EQ(free_bytes, mdir_free(img));
  // The free-space summary matches the FAT (fsck.fat above checks it too).
  std::string bytes = read_file(img);
  uint32_t summary = 0;
  for (int i = 3; i >= 0; --i) summary = summary << 8 | static_cast<uint8_t>(bytes[512 + 488 + i]);
  EXPECT_EQ(static_cast<uint64_t>(summary) * 512, free_bytes);
}

TEST_F(fat_media, partitions_made_by_sfdisk_and_mpartition_the_first_fat_one_or_the_one_asked_for) {
  if (!have("sfdisk")) GTEST_SKIP() << "sfdisk (fdisk) is not installed";
  std::string img = path("disk.img");
  // A Linux partition first, then FAT16 and FAT32 ones.
  tool("truncate -s 80M '" + img +
       "' && printf 'start=2048, size=2048, type=83\\nstart=4096, size=32768, "
       "type=6\\nstart=36864, type=c\\n' | sfdisk -q '" +
       img + "'");
  tool("mkfs.fat --offset 4096 -F 16 -n PART2 '" + img + "' 16384 >/dev/null");
  tool("mkfs.fat --offset 36864 -F 32 -s 1 -n PART3 '" + img + "' " + std::to_string((163840 - 36864) / 2) +
       " >/dev/null");
  const std::string before = read_file(img);
  std::string error, problem, label;
  auto first = volume_fat_open(img, true, &error, &problem);
  ASSERT_TRUE(first) << error;
  EXPECT_EQ(problem, "");
  ASSERT_TRUE(first->label(&label));
  EXPECT_EQ(label, "PART2");

  struct row {
    int part;
    const char* problem;
  } bad[] = {{1, "partition 1: the boot sector holds no valid BIOS parameter block"},
             {4, "the disk has no partition 4"}};
  for (const row& r : bad) {
    auto v = volume_fat_open(img, true, &error, &problem, r.part);
    ASSERT_TRUE(v) << error;
    EXPECT_EQ(problem, r.problem);
  }

  std::string data = pattern(200000, 3);
  {
    auto v = volume_fat_open(img, false, &error, &problem, 3);
    ASSERT_TRUE(v) << error;
    EXPECT_EQ(problem, "");
    ASSERT_TRUE(v->label(&label));
    EXPECT_EQ(label, "PART3");
    ASSERT_NO_FATAL_FAILURE(write_some(*v, data));
  }
  check_with_peers(img, data, 36864ull * 512);
  // Nothing outside the partition changed.
  std::string after = read_file(img);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_TRUE(after.compare(0, 36864 * 512, before, 0, 36864 * 512) == 0);
  run_result table = sh("sfdisk -d '" + img + "'");
  EXPECT_NE(table.out.find("start=       36864"), std::string::npos) << table.out;

  // A table made by mpartition (mtools), the file system by mkfs.fat.
  std::string mp = path("mpart.img");
  write_file(tmp / "mtoolsrc", "drive c: file=\"" + mp + "\" partition=1\n");
  tool("truncate -s 32M '" + mp + "' && MTOOLSRC='" + path("mtoolsrc") + "' mpartition -I c: && MTOOLSRC='" +
       path("mtoolsrc") + "' mpartition -c -a -t 65 -h 16 -s 63 c: && mkfs.fat --offset 63 -F 16 -n MPART '" +
       mp + "' " + std::to_string(65457 / 2) + " >/dev/null");
  {
    auto v = volume_fat_open(mp, false, &error, &problem);
    ASSERT_TRUE(v) << error;
    EXPECT_EQ(problem, "");
    ASSERT_TRUE(v->label(&label));
    EXPECT_EQ(label, "MPART");
    ASSERT_NO_FATAL_FAILURE(write_some(*v, data));
  }
  check_with_peers(mp, data, 63 * 512);

  // A table without a FAT partition, and no table at all.
  std::string lone = path("lone.img");
  tool("truncate -s 8M '" + lone + "' && printf 'start=2048, type=83\\n' | sfdisk -q '" + lone + "'");
  auto v = volume_fat_open(lone, true, &error, &problem, 2);
  ASSERT_TRUE(v) << error;
  EXPECT_EQ(problem, "the disk has no partition 2");
  tool("mformat -i '" + path("fl.img") + "' -C -f 1440 ::");
  v = volume_fat_open(path("fl.img"), true, &error, &problem, 1);
  ASSERT_TRUE(v) << error;
  EXPECT_EQ(problem, "partition 1 was asked for, but the disk has no partition table");
}

TEST_F(fat_media, fixed_and_dynamic_vhd_files_made_by_qemu_img_stay_what_they_are) {
  if (!have("qemu-img")) GTEST_SKIP() << "qemu-img (qemu-utils) is not installed";
  for (const std::string subformat : {"fixed", "dynamic"}) {
    SCOPED_TRACE(subformat);
    std::string raw = path("raw.img"), vhd = path("disk.vhd"), back = path("back.img");
    fs::remove(raw);
    fs::remove(vhd);
    fs::remove(back);
    tool("truncate -s 64M '" + raw + "' && mkfs.fat -F 16 -n VHDDISK '" + raw + "' >/dev/null");
    write_file(tmp / "in.bin", pattern(90000, 4));
    tool("mcopy -i '" + raw + "' '" + path("in.bin") + "' ::IN.BIN");
    tool("qemu-img convert -f raw -O vpc -o subformat=" + subformat + " '" + raw + "' '" + vhd + "'");
    const std::string before = read_file(vhd);

    std::string data = pattern(5 << 20, 5);  // more than two 2 MB blocks of a dynamic VHD
    {
      auto v = open_image(vhd);
      ASSERT_TRUE(v);
      std::string label;
      ASSERT_TRUE(v->label(&label));
      EXPECT_EQ(label, "VHDDISK");
      EXPECT_TRUE(same(read_vol(*v, "IN.BIN"), pattern(90000, 4)));
      ASSERT_EQ(v->mkdir("NEW"), DOS_OK);
      ASSERT_EQ(write_vol(*v, "NEW\\DATA.BIN", data), DOS_OK);
      // Nothing reaches the file before the run ends and keeps its changes.
      EXPECT_TRUE(read_file(vhd) == before);
      v->end_run(false);
      EXPECT_TRUE(read_file(vhd) == before);
      ASSERT_NO_FATAL_FAILURE(write_some(*v, data));
    }
    {
      // The file written back reads here again.
      auto v = open_image(vhd, true);
      ASSERT_TRUE(v);
      EXPECT_TRUE(same(read_vol(*v, "NEW\\DATA.BIN"), data));
    }
    run_result info = sh("qemu-img info -f vpc '" + vhd + "'");
    EXPECT_NE(info.out.find("file format: vpc"), std::string::npos) << info.out << info.err;
    uint64_t size = fs::file_size(vhd);
    if (subformat == "dynamic")
      EXPECT_LT(size, before.size() + (8u << 20)) << "the dynamic VHD grew by more than its new blocks";
    else
      EXPECT_EQ(size, before.size());
    tool("qemu-img convert -f vpc -O raw '" + vhd + "' '" + back + "'");
    check_with_peers(back, data);
    EXPECT_TRUE(same(mread(back, "IN.BIN"), pattern(90000, 4)));
  }
}

// An IMD file of a disk image: a header, then per track its mode, cylinder,
// head, sector count, size code 2 and an interleaved sector map; a sector of
// one repeated byte is stored compressed.
std::string imd_of(const std::string& raw, unsigned cylinders, unsigned heads, unsigned sectors) {
  std::string out = "IMD 1.18: 02/01/2027 03:00:00\r\nmade by the tests\x1A";
  for (unsigned c = 0; c < cylinders; ++c)
    for (unsigned h = 0; h < heads; ++h) {
      out += {'\x05', static_cast<char>(c), static_cast<char>(h), static_cast<char>(sectors), '\x02'};
      std::vector<unsigned> order;
      for (unsigned s = 1; s <= sectors; s += 2) order.push_back(s);
      for (unsigned s = 2; s <= sectors; s += 2) order.push_back(s);
      for (unsigned s : order) out += static_cast<char>(s);
      for (unsigned s : order) {
        std::string sector = raw.substr(((c * heads + h) * sectors + s - 1) * 512, 512);
        if (sector.find_first_not_of(sector[0]) == std::string::npos)
          out += {'\x02', sector[0]};
        else
          out += '\x01' + sector;
      }
    }
  return out;
}

TEST_F(fat_media, imd_files_are_read_only_media) {
  std::string raw = path("raw.img");
  tool("mformat -i '" + raw + "' -C -f 360 -v IMDDISK ::");
  write_file(tmp / "in.bin", pattern(70000, 6));
  tool("mcopy -i '" + raw + "' '" + path("in.bin") + "' ::IN.BIN");
  std::string imd = imd_of(read_file(raw), 40, 2, 9);
  write_file(tmp / "disk.imd", imd);
  ASSERT_LT(imd.size(), 360u * 1024) << "no sector was stored compressed";

  std::string error, problem;
  auto v = volume_fat_open(path("disk.imd"), false, &error, &problem);
  ASSERT_TRUE(v) << error;
  EXPECT_EQ(problem, "");
  EXPECT_TRUE(v->read_only());
  std::string label;
  ASSERT_TRUE(v->label(&label));
  EXPECT_EQ(label, "IMDDISK");
  EXPECT_TRUE(same(read_vol(*v, "IN.BIN"), pattern(70000, 6)));
  EXPECT_EQ(write_vol(*v, "NEW.TXT", "x"), DOS_E_WRITE_PROTECT);
  EXPECT_EQ(v->mkdir("NEW"), DOS_E_WRITE_PROTECT);
  v->end_run(true);
  EXPECT_TRUE(read_file(path("disk.imd")) == imd);

  struct row {
    const char* name;
    std::string bytes;
    const char* why;
  } bad[] = {
      {"cut short", imd.substr(0, imd.size() / 2), "the IMD file is cut short"},
      {"no end to the header", "IMD 1.18: no end", "the IMD file has no end to its header"},
      {"1024-byte sectors", std::string("IMD x\x1A\x05\x00\x00\x01\x03\x01\x02\x00", 12),
       "the IMD file holds sectors of other than 512 bytes"},
  };
  for (const row& r : bad) {
    SCOPED_TRACE(r.name);
    write_file(tmp / "bad.imd", r.bytes);
    EXPECT_FALSE(volume_fat_open(path("bad.imd"), true, &error));
    EXPECT_EQ(error, "image " + path("bad.imd") + ": " + r.why);
  }
}

TEST_F(fat_media, flux_and_teledisk_files_are_refused_by_their_contents_naming_the_conversion) {
  auto padded = [](std::string head) {
    head.resize(4096, '\0');
    return head;
  };
  struct row {
    const char* name;
    std::string bytes;
    const char* kind;        // in the message
    const char* conversion;  // in the message
  } rows[] = {
      {"SCP", padded("SCP\x19\x04\x00\x27"), "SuperCard Pro flux image (SCP)", "gw convert"},
      {"HFE", padded("HXCPICFE\x00\x50\x02"), "HFE floppy emulator image", "gw convert"},
      {"HFE v3", padded("HXCHFEV3\x00\x50\x02"), "HFE floppy emulator image", "gw convert"},
      {"86F", padded("86BF\x0C\x02"), "86F surface image", "gw convert"},
      {"KryoFlux stream", padded(std::string("\x0D\x04\x20\x00host_date=2027.01.02, host_time=03:00:00", 44)),
       "KryoFlux stream file", "track00.0.raw"},
      {"Teledisk", padded(std::string("TD\x00\x3B\x15\x00\x01\x00\x00\x00", 10)), "Teledisk image (TD0)",
       "samdisk copy"},
      {"Teledisk, advanced compression", padded(std::string("td\x00\x3B\x15\x00\x01\x00\x00\x00", 10)),
       "Teledisk image (TD0, advanced compression)", "TD02IMD"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Named as a raw image: the contents tell.
    std::string img = path("disk.img");
    write_file(img, r.bytes);
    std::string error;
    EXPECT_FALSE(volume_fat_open(img, true, &error));
    EXPECT_EQ(error.rfind("image " + img + ": a", 0), 0u) << error;
    EXPECT_NE(error.find(r.kind), std::string::npos) << error;
    EXPECT_NE(error.find(r.conversion), std::string::npos) << error;
    EXPECT_EQ(error.find("FILE"), std::string::npos) << "the file's name stands for FILE: " << error;
  }
  // A differencing VHD needs its parent: a dynamic one given that disk type.
  if (have("qemu-img")) {
    tool("cd '" + tmp.string() + "' && qemu-img create -q -f vpc base.vhd 16M");
    std::string bytes = read_file(tmp / "base.vhd");
    size_t footer = bytes.size() - 512;
    bytes[footer + 63] = 4;
    std::string error;
    write_file(tmp / "child.vhd", bytes);
    EXPECT_FALSE(volume_fat_open(path("child.vhd"), true, &error));
    EXPECT_NE(error.find("the VHD footer is damaged (its checksum is wrong)"), std::string::npos) << error;
    // With its checksum right.
    uint32_t sum = 0;
    for (size_t i = 0; i < 512; ++i) sum += i >= 64 && i < 68 ? 0 : static_cast<uint8_t>(bytes[footer + i]);
    sum = ~sum;
    for (int i = 0; i < 4; ++i) bytes[footer + 64 + i] = static_cast<char>(sum >> (24 - 8 * i));
    write_file(tmp / "child.vhd", bytes);
    EXPECT_FALSE(volume_fat_open(path("child.vhd"), true, &error));
    EXPECT_NE(error.find("differencing VHD"), std::string::npos) << error;
  }
}

}  // namespace
