// setload-lib list, extract and inspect on the demo's disk set (a ZIP of its
// two 720K images in the wrong order), and inspect naming the disk of each
// fault: a missing disk, a duplicate label, a damaged FAT.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/run_setload.h"
#include "tools/scratch.h"

namespace fs = std::filesystem;

namespace {

// Builds the demo's two disks as 720K images with the image command, arranges copies of them into
// sets, and checks what list, extract and inspect report. demo_set gives each test fresh images in
// its own scratch folder, and its folder method copies them under chosen names, so a test can
// reorder, omit, repeat or damage disks without touching the source images. The last test needs no
// images and writes bare disk folders instead. Results are judged by exit status, by extracted
// bytes and by pieces of the printed text.
const fs::path DEMO = fs::path(SETLOAD_SOURCE_DIR) / "examples" / "demo";

run_result lib(const std::vector<std::string>& args) { return run_program(SETLOAD_LIB_BIN, args, 60); }
run_result sh(const std::string& command) { return run_program("/bin/sh", {"-c", command}, 60); }

// dir is declared first, so the scratch folder exists before the images are made and is removed
// with everything in it at the end. A failed image command is reported with EXPECT, since ASSERT
// cannot return from a constructor; the test then goes on and fails further down.
struct demo_set {
  scratch dir;
  fs::path disk1, disk2;
  explicit demo_set(const std::string& name) : dir(name) {
    run_result r = lib({"image", "--size", "720K", "-o", dir.path.string(), (DEMO / "disk1").string(),
                        (DEMO / "disk2").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    disk1 = dir.path / "disk1.img";
    disk2 = dir.path / "disk2.img";
  }
  // A folder set of the given images under new names.
  fs::path folder(const std::string& name, const std::vector<std::pair<fs::path, std::string>>& images) {
    // Each call within a test needs a new name: copy_file throws when the target already exists.
    // The same source may appear twice under different names, which is how a duplicate disk is
    // made.
    fs::path set = dir.path / name;
    fs::create_directories(set);
    for (const auto& [from, to] : images) fs::copy_file(from, set / to);
    return set;
  }
};

// Matches a substring, so an expectation may leave out the part of a line that varies, such as the
// serial number after the volume label.
bool has_line(const std::string& out, const std::string& text) {
  return out.find(text) != std::string::npos;
}

TEST(set_tool, list_extract_and_inspect_the_demo_set) {
  demo_set d("set_tool_demo");
  // Disk 1 is named z.img and disk 2 a.img, so sorting by file name would give the wrong order.
  fs::path set = d.folder("set", {{d.disk1, "z.img"}, {d.disk2, "a.img"}});
  run_result r = lib({"list", set.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Disk 1 is the one with the script, whatever its name.
  EXPECT_TRUE(has_line(r.out, "disk 1 of 2: " + (set / "z.img").string())) << r.out;
  EXPECT_TRUE(has_line(r.out, "DISK.ID: label \"Starfield Viewer Disk 2\"")) << r.out;
  EXPECT_TRUE(has_line(r.out, "volume label: STARFIELD 1, serial ")) << r.out;
  EXPECT_TRUE(has_line(r.out, "720K file system, 80 cylinders, 2 heads, 9 sectors a track")) << r.out;
  EXPECT_TRUE(has_line(r.out, "README.TXT")) << r.out;
  EXPECT_TRUE(has_line(r.out, "library STARVIE2.RED:")) << r.out;
  // The split member once, joined across the two disks.
  EXPECT_TRUE(has_line(r.out, "STARS.DAT        146594  disk 1-2")) << r.out;

  fs::path out = d.dir.path / "out";
  r = lib({"extract", "-d", out.string(), set.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Library members land directly in the output folder, while the loose files of each disk go into
  // DISK1 and DISK2, which keeps files of the same name on different disks apart.
  for (const char* name : {"STARS.DAT", "SKYMAP.TXT", "STARVIEW.BAT"})
    EXPECT_TRUE(read_file(out / name) == read_file(DEMO / "src" / name)) << name;
  EXPECT_TRUE(read_file(out / "DISK1" / "README.TXT") == read_file(DEMO / "disk1" / "README.TXT"));
  EXPECT_TRUE(read_file(out / "DISK2" / "DISK.ID") == read_file(DEMO / "disk2" / "DISK.ID"));

  fs::path only = d.dir.path / "only";
  r = lib({"extract", "-d", only.string(), set.string(), "STARS.*"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(only / "STARS.DAT"));
  EXPECT_FALSE(fs::exists(only / "SKYMAP.TXT"));

  r = lib({"inspect", set.string()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(has_line(r.out, "the script's disks: \"Starfield Viewer Disk 1\" \"Starfield Viewer Disk 2\"")) << r.out;
  EXPECT_TRUE(has_line(r.out, "0 findings")) << r.out;

  // The same from a ZIP, read in place.
  if (sh("command -v zip >/dev/null").status == 0) {
    // Zipping from inside the folder stores bare names, so the report below reads "set.zip: z.img"
    // with no folder before the image name.
    ASSERT_EQ(sh("cd '" + set.string() + "' && zip -q ../set.zip a.img z.img").status, 0);
    r = lib({"inspect", (d.dir.path / "set.zip").string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has_line(r.out, "disk 1 of 2: " + (d.dir.path / "set.zip").string() + ": z.img")) << r.out;
  }
}

// Points README.TXT's entry at SETLOAD.DAT's first cluster: the two chains
// cross, and README.TXT's own cluster is lost.
void cross_link(const fs::path& image) {
  std::string b = read_file(image);
  // Reads a little-endian 16-bit value. The uint8_t casts keep bytes of 0x80 and above from being
  // sign-extended.
  auto u16 = [&](size_t at) { return static_cast<unsigned>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8); };
  // The root directory follows the reserved sectors and the FATs. With 1 reserved sector, 2 FATs
  // of 3 sectors and 512-byte sectors it starts at (1 + 2 * 3) * 512 = 3584.
  size_t root = (u16(14) + static_cast<uint8_t>(b[16]) * u16(22)) * u16(11);
  // Directory entries hold the name as 8 + 3 characters padded with blanks and without a dot.
  // Starting at root skips the boot sector and the FATs.
  size_t readme = b.find("README  TXT", root), script = b.find("SETLOAD DAT", root);
  ASSERT_NE(readme, std::string::npos);
  ASSERT_NE(script, std::string::npos);
  // Bytes 26 and 27 of a directory entry are the first cluster. The FAT itself is not changed, so
  // the old cluster stays marked as used while no entry leads to it.
  b[readme + 26] = b[script + 26];
  b[readme + 27] = b[script + 27];
  write_file(image, b);
}

TEST(set_tool, inspect_names_the_disk_of_each_fault) {
  demo_set d("set_tool_faults");
  struct fault {
    const char* name;
    std::vector<std::pair<fs::path, std::string>> images;
    bool damage_first;
    std::string expected;  // a finding line, "WHERE" standing for the set folder
  };
  const fault faults[] = {
      {"a missing disk", {{d.disk1, "one.img"}}, false,
       "disk 1 (WHERE/one.img): its script asks for a disk labelled \"Starfield Viewer Disk 2\", which the set lacks"},
      {"a duplicate label", {{d.disk1, "a.img"}, {d.disk1, "b.img"}, {d.disk2, "c.img"}}, false,
       "disk 2 (WHERE/b.img): carries the label \"Starfield Viewer Disk 1\" as disk 1 (WHERE/a.img) does"},
      {"a damaged FAT", {{d.disk1, "one.img"}, {d.disk2, "two.img"}}, true,
       "disk 1 (WHERE/one.img): SETLOAD.DAT and README.TXT are cross-linked at cluster "},
      {"lost clusters", {{d.disk1, "one.img"}, {d.disk2, "two.img"}}, true,
       "disk 1 (WHERE/one.img): 1 lost clusters in 1 chains"},
  };
  int n = 0;
  for (const fault& f : faults) {
    SCOPED_TRACE(f.name);
    fs::path set = d.folder("set" + std::to_string(n++), f.images);
    // Damages the copy in this set, never the image in the scratch folder. The first image of such
    // a row must be disk 1, because cross_link needs both README.TXT and SETLOAD.DAT on it.
    if (f.damage_first) cross_link(set / f.images[0].second);
    run_result r = lib({"inspect", set.string()});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    std::string want = f.expected;
    // Each row must contain WHERE at least once, or replace would throw on npos. The duplicate
    // label row names two images, hence the second replacement.
    want.replace(want.find("WHERE"), 5, set.string());
    if (want.find("WHERE") != std::string::npos) want.replace(want.find("WHERE"), 5, set.string());
    EXPECT_TRUE(has_line(r.out, want)) << r.out;
  }
}

TEST(set_tool, inspect_names_a_gap_in_numbered_labels) {
  demo_set d("set_tool_gap");
  fs::path set = d.dir.path / "set";
  // Two folders with nothing but a DISK.ID are enough: their labels end in 1 and 3, so the report
  // on d3 must name the absent "P Disk 2". The lack of a script is reported in the same run.
  for (const char* n : {"1", "3"}) {
    fs::path disk = set / (std::string("d") + n);
    fs::create_directories(disk);
    write_file(disk / "DISK.ID", std::string("P\r\n1\r\nP Disk ") + n + "\r\n");
  }
  run_result r = lib({"inspect", set.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has_line(r.out, "(" + (set / "d3").string() + "): is \"P Disk 3\", but the set holds no \"P Disk 2\" before it"))
      << r.out;
  EXPECT_TRUE(has_line(r.out, "the set: no disk holds the script SETLOAD.DAT")) << r.out;
}

}  // namespace
