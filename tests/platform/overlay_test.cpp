// The copy-on-write layer of dry runs: the program sees its own changes,
// the host directory below never changes, and the layer tells what would
// have changed.
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <vector>

#include "platform/volume.h"
#include "platform/volume_fat.h"
#include "platform/volume_overlay.h"
#include "platform_fixture.h"

namespace {

// Every entry of a host tree with its contents, mode and modification time.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // Keyed by path relative to the root, so added and missing entries show up as well as changed
  // ones.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // lstat describes a symbolic link itself, not its target.
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    std::string facts = std::to_string(st.st_mode);
    // The nanoseconds catch a file rewritten with the same contents within the same second. Access
    // times are left out, since merely reading may change them.
    for (long part : {static_cast<long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec)})
      facts.append(1, ' ').append(std::to_string(part));
    if (e.is_regular_file()) facts.append(1, ' ').append(read_file(e.path()));
    out[fs::relative(e.path(), root).string()] = facts;
  }
  return out;
}

// Maps a small host tree as C: under a copy-on-write layer. TearDown compares the tree with its
// snapshot, so every test here also checks that nothing below was touched, whatever else it looks
// at.
class overlay_test : public machine_test {
 protected:
  fs::path root;
  std::map<std::string, std::string> before;

  void SetUp() override {
    machine_test::SetUp();
    root = dir("c");
    write_file(root / "AUTOEXEC.BAT", "PATH C:\\DOS\r\n");
    write_file(root / "OLD" / "KEEP.TXT", "kept");
    write_file(root / "OLD" / "SUB" / "DEEP.TXT", "deep");
    write_file(root / "README.TXT", "the user's readme");
    // Taken once the tree is complete and before it is mapped; a file written to root after this
    // would make TearDown fail.
    before = snapshot(root);
    map('C', root);
    drive_set_current(2);
    // The layer takes over ownership of the volume it covers and passes reads of unchanged files
    // down to it.
    drives_wrap([](uint8_t, int, std::unique_ptr<volume> v) { return overlay_open(std::move(v)); });
  }

  void TearDown() override {
    // Has to come before the base class removes the tree.
    EXPECT_EQ(snapshot(root), before) << "the directory below changed";
    machine_test::TearDown();
  }

  static void write_dos(const char* path, const std::string& data, bool staged = false) {
    uint16_t h, n;
    ASSERT_EQ((staged ? dos_create_staged : dos_create)(path, 0, &h), DOS_OK);
    ASSERT_EQ(dos_write(h, data.data(), static_cast<uint16_t>(data.size()), &n), DOS_OK);
    ASSERT_EQ(dos_close(h), DOS_OK);
  }

  // Any error from the open gives "(missing)", not just a file that is not found.
  static std::string dos_text(const char* path) {
    std::string text;
    return read_dos(path, &text) == DOS_OK ? text : "(missing)";
  }

  // DOS returns plain files whatever the attribute says, and directories only when asked, so the
  // default lists both and 0 leaves directories out. The names stay in the order the search gives
  // them.
  static std::vector<std::string> names(const char* pattern, uint8_t attr = DOS_A_DIR) {
    std::vector<std::string> out;
    dos_find f;
    for (uint16_t e = dos_find_first(pattern, attr, &f); e == DOS_OK; e = dos_find_next(&f))
      if (std::string(f.name) != "." && std::string(f.name) != "..") out.push_back(f.name);
    return out;
  }

  // The layer's changes as "KIND path size/old".
  static std::vector<std::string> changes() {
    // Indexed by the kind of a change, so the order must match the values of that enumeration in
    // the overlay header.
    static const char* const kinds[] = {"made", "removed", "written", "replaced", "deleted", "attr"};
    std::vector<overlay_change> list;
    EXPECT_TRUE(overlay_changes(drive_volume(2, 0), &list));
    std::vector<std::string> out;
    for (const auto& c : list)
      out.push_back(std::string(kinds[c.kind]) + " " + c.path + " " + std::to_string(c.size) + "/" +
                    std::to_string(c.old_size));
    return out;
  }
};

using strings = std::vector<std::string>;

TEST_F(overlay_test, the_program_sees_what_it_wrote) {
  ASSERT_EQ(dos_mkdir("C:\\STAR"), DOS_OK);
  write_dos("C:\\STAR\\README.TXT", "new readme");
  write_dos("C:\\README.TXT", "replaced");
  EXPECT_EQ(dos_text("C:\\STAR\\README.TXT"), "new readme");
  EXPECT_EQ(dos_text("C:\\README.TXT"), "replaced");
  // README.TXT exists both below and in the layer but is listed once.
  EXPECT_EQ(names("C:\\*.*"), (strings{"AUTOEXEC.BAT", "OLD", "README.TXT", "STAR"}));
  // Changes are listed by path, not by time: README.TXT comes first although STAR was made before
  // it. The sizes are new and old, so 8/17 is "replaced" over "the user's readme"; a file with
  // nothing below has old size 0.
  EXPECT_EQ(changes(), (strings{"replaced README.TXT 8/17", "made STAR 0/0", "written STAR\\README.TXT 10/0"}));
  std::string below, after;
  // The flag chooses the side: true reads the file as it is below, false as the program left it.
  // Both stay readable after the replacement.
  ASSERT_TRUE(overlay_read(drive_volume(2, 0), "README.TXT", true, &below));
  ASSERT_TRUE(overlay_read(drive_volume(2, 0), "README.TXT", false, &after));
  EXPECT_EQ(below, "the user's readme");
  EXPECT_EQ(after, "replaced");
}

TEST_F(overlay_test, a_commit_with_a_backup_keeps_the_old_file_in_the_layer) {
  write_dos("C:\\AUTOEXEC.BAT", "PATH C:\\DOS;C:\\STAR\r\n", true);
  EXPECT_EQ(dos_text("C:\\AUTOEXEC.BAT"), "PATH C:\\DOS;C:\\STAR\r\n");  // staged: the program sees it
  ASSERT_EQ(dos_commit("C:\\AUTOEXEC.BAT", "C:\\AUTOEXEC.BAK"), DOS_OK);
  EXPECT_EQ(dos_text("C:\\AUTOEXEC.BAK"), "PATH C:\\DOS\r\n");
  // The list tells the net difference, not the steps. The backup is a new file of 13 bytes and
  // AUTOEXEC.BAT goes from 13 to 21; the rename between them is not mentioned.
  EXPECT_EQ(changes(), (strings{"written AUTOEXEC.BAK 13/0", "replaced AUTOEXEC.BAT 21/13"}));
}

TEST_F(overlay_test, files_changed_in_place_are_copied_up_first) {
  uint16_t h, n;
  uint32_t pos;
  ASSERT_EQ(dos_open("C:\\README.TXT", DOS_O_RDWR, &h), DOS_OK);
  ASSERT_EQ(dos_seek(h, 0, DOS_SEEK_END, &pos), DOS_OK);
  // Appending needs the 17 old bytes in the layer first; without the copy the file would read back
  // without them. The size becomes 17 + 9 = 26.
  ASSERT_EQ(dos_write(h, ", amended", 9, &n), DOS_OK);
  ASSERT_EQ(dos_close(h), DOS_OK);
  EXPECT_EQ(dos_text("C:\\README.TXT"), "the user's readme, amended");
  // Attributes alone are no rewrite; opened for writing but untouched is no change.
  ASSERT_EQ(dos_set_attr("C:\\OLD\\KEEP.TXT", DOS_A_RDONLY | DOS_A_ARCH), DOS_OK);
  uint8_t attr = 0;
  ASSERT_EQ(dos_get_attr("C:\\OLD\\KEEP.TXT", &attr), DOS_OK);
  EXPECT_EQ(attr, DOS_A_RDONLY | DOS_A_ARCH);
  ASSERT_EQ(dos_open("C:\\AUTOEXEC.BAT", DOS_O_RDWR, &h), DOS_OK);
  ASSERT_EQ(dos_close(h), DOS_OK);
  EXPECT_EQ(changes(), (strings{"attr OLD\\KEEP.TXT 4/4", "replaced README.TXT 26/17"}));
}

// Nothing can be removed below, so the layer has to remember which names are gone. Otherwise the
// old files would show through again at the next lookup.
TEST_F(overlay_test, deletes_and_renames_hide_what_is_below) {
  ASSERT_EQ(dos_delete("C:\\README.TXT"), DOS_OK);
  EXPECT_EQ(dos_text("C:\\README.TXT"), "(missing)");
  ASSERT_EQ(dos_rename("C:\\AUTOEXEC.BAT", "C:\\AUTOEXEC.OLD"), DOS_OK);
  EXPECT_EQ(dos_text("C:\\AUTOEXEC.OLD"), "PATH C:\\DOS\r\n");
  // A directory renamed takes everything in it along.
  ASSERT_EQ(dos_rename("C:\\OLD", "C:\\NEW"), DOS_OK);
  EXPECT_EQ(dos_text("C:\\NEW\\SUB\\DEEP.TXT"), "deep");
  EXPECT_EQ(dos_text("C:\\OLD\\KEEP.TXT"), "(missing)");
  EXPECT_EQ(names("C:\\*.*"), (strings{"AUTOEXEC.OLD", "NEW"}));
  // Made again, the old name is an empty directory.
  ASSERT_EQ(dos_mkdir("C:\\OLD"), DOS_OK);
  EXPECT_EQ(names("C:\\OLD\\*.*"), strings{});
  // Removing a directory of the volume below needs it empty, as on any disk.
  EXPECT_EQ(dos_rmdir("C:\\NEW\\SUB"), DOS_E_ACCESS_DENIED);
  ASSERT_EQ(dos_delete("C:\\NEW\\SUB\\DEEP.TXT"), DOS_OK);
  // Possible only now that DEEP.TXT is deleted.
  ASSERT_EQ(dos_rmdir("C:\\NEW\\SUB"), DOS_OK);
  EXPECT_EQ(names("C:\\NEW\\*.*"), strings{"KEEP.TXT"});
  // OLD was there before and is there again, so it is not listed itself. OLD\SUB stands for
  // everything in it, so DEEP.TXT has no line, and NEW\SUB, made and removed in the same run,
  // leaves none.
  EXPECT_EQ(changes(), (strings{"deleted AUTOEXEC.BAT 0/13", "written AUTOEXEC.OLD 13/0", "made NEW 0/0",
                                "written NEW\\KEEP.TXT 4/0", "deleted OLD\\KEEP.TXT 0/4",
                                "removed OLD\\SUB 0/0", "deleted README.TXT 0/17"}));
}

TEST_F(overlay_test, staged_files_never_committed_leave_nothing) {
  write_dos("C:\\FRESH.TXT", "x", true);
  // Before the commit the staged file is listed like any other; the end of the run then takes it
  // away again.
  EXPECT_EQ(names("C:\\*.TXT", 0), (strings{"FRESH.TXT", "README.TXT"}));
  drives_end_run(true);
  EXPECT_EQ(names("C:\\*.TXT", 0), strings{"README.TXT"});
  EXPECT_EQ(changes(), strings{});
}

TEST_F(overlay_test, free_space_counts_the_layer) {
  write_dos("C:\\BIG.BIN", std::string(60000, 'x'));
  write_dos("C:\\README.TXT", "");  // 17 bytes freed
  // The layer's free space against the directory's own, read back to back
  // until the file system holds still between the readings (it is shared:
  // other processes may write between any two of them, so a reading that
  // differs is taken again; a layer that counts wrong differs every time).
  std::string error;
  std::unique_ptr<volume> below = volume_open_path(root.string(), true, &error);
  ASSERT_TRUE(below) << error;
  uint64_t total, free1, layer_free, free2;
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(below->space(&total, &free1), DOS_OK);
    ASSERT_EQ(drive_volume(2, 0)->space(&total, &layer_free), DOS_OK);
    ASSERT_EQ(below->space(&total, &free2), DOS_OK);
    if (free1 == free2 && (free1 <= 120000 || layer_free == free1 - 60000 + 17)) break;
  }
  ASSERT_EQ(free1, free2);
  if (free1 > 120000) {
    EXPECT_EQ(layer_free, free1 - 60000 + 17);
  }
}

// Writes could go to the layer's own store, yet a read-only volume must still refuse them, so that
// a dry run meets the same error as a real one.
TEST(overlay, a_read_only_medium_stays_write_protected) {
  char templ[] = "/tmp/setload_overlay_XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  std::string error;
  std::unique_ptr<volume> lower = volume_open_path(templ, true, &error);
  ASSERT_TRUE(lower) << error;
  std::unique_ptr<volume> layer = overlay_open(std::move(lower));
  std::unique_ptr<vol_file> f;
  EXPECT_EQ(layer->create("A.TXT", 0, VOL_CREATE_STAGED, &f), DOS_E_WRITE_PROTECT);
  EXPECT_EQ(layer->mkdir("DIR"), DOS_E_WRITE_PROTECT);
  EXPECT_TRUE(layer->read_only());
  EXPECT_FALSE(layer->host_path("", &error));  // no host program runs from a layer
  remove_tree(templ);
}

// A volume below whose every directory holds a directory D: a tree that
// never ends, as a directory that contains itself shows one.
class endless_tree : public volume {
 public:
  uint16_t stat(const std::string& path, vol_stat* st) override {
    for (size_t at = 0; at < path.size(); at += 2)
      if (path[at] != 'D' || (at + 1 < path.size() && path[at + 1] != '\\')) return DOS_E_FILE_NOT_FOUND;
    *st = vol_stat{DOS_A_DIR, 0, 0, 0};
    return DOS_OK;
  }
  uint16_t list(const std::string& dir, std::vector<vol_entry>* out) override {
    vol_stat st;
    if (uint16_t e = stat(dir, &st)) return e;
    *out = {vol_entry{"D", st}};
    return DOS_OK;
  }
  uint16_t open(const std::string&, uint8_t, std::unique_ptr<vol_file>*) override { return DOS_E_FILE_NOT_FOUND; }
  uint16_t create(const std::string&, uint8_t, unsigned, std::unique_ptr<vol_file>*) override {
    return DOS_E_ACCESS_DENIED;
  }
  uint16_t commit(const std::string&, const std::string&) override { return DOS_E_FILE_NOT_FOUND; }
  uint16_t discard(const std::string&) override { return DOS_E_FILE_NOT_FOUND; }
  bool staged(const std::string&) override { return false; }
  uint16_t remove(const std::string&) override { return DOS_E_ACCESS_DENIED; }
  uint16_t rename(const std::string&, const std::string&) override { return DOS_E_ACCESS_DENIED; }
  uint16_t mkdir(const std::string&) override { return DOS_E_ACCESS_DENIED; }
  uint16_t rmdir(const std::string&) override { return DOS_E_ACCESS_DENIED; }
  uint16_t set_attr(const std::string&, uint8_t) override { return DOS_E_ACCESS_DENIED; }
  uint16_t space(uint64_t* total, uint64_t* free_bytes) override {
    *total = *free_bytes = 1 << 20;
    return DOS_OK;
  }
  bool label(std::string*) override { return false; }
  bool read_only() override { return false; }
  uint16_t end_run(bool) override { return DOS_OK; }
};

// Renaming a directory copies its tree into the layer: a tree that does not
// end, or one below that is damaged, fails the rename with general failure
// and leaves the layer as it was.
TEST(overlay, a_rename_of_a_tree_that_loops_or_is_damaged_fails_and_changes_nothing) {
  std::unique_ptr<volume> endless = overlay_open(std::make_unique<endless_tree>());
  EXPECT_EQ(endless->rename("D", "E"), DOS_E_GENERAL_FAILURE);
  vol_stat st;
  EXPECT_EQ(endless->stat("E", &st), DOS_E_FILE_NOT_FOUND);
  EXPECT_EQ(endless->stat("D\\D\\D", &st), DOS_OK);
  std::vector<overlay_change> changes;
  ASSERT_TRUE(overlay_changes(endless.get(), &changes));
  EXPECT_TRUE(changes.empty());

  // A FAT image whose SUB holds an entry LOOP for SUB itself.
  std::vector<uint8_t> image;
  ASSERT_TRUE(fat_format_floppy(1440, "", 0x2C6F, 0x6000, &image));
  {
    auto v = volume_fat_open_memory(&image, false);
    ASSERT_EQ(v->mkdir("SUB"), DOS_OK);
    ASSERT_EQ(v->mkdir("SUB\\INNER"), DOS_OK);
    v->end_run(true);
  }
  const size_t sub_at = 512 * 33;  // SUB's cluster 2: ".", "..", INNER, then LOOP
  uint8_t* e = image.data() + sub_at + 3 * 32;
  std::memcpy(e, "LOOP       ", 11);
  e[11] = DOS_A_DIR;
  e[26] = 2;
  std::unique_ptr<volume> layer = overlay_open(volume_fat_open_memory(&image, false));
  std::vector<vol_entry> list;
  EXPECT_EQ(layer->list("SUB\\LOOP\\LOOP", &list), DOS_E_GENERAL_FAILURE);
  EXPECT_EQ(layer->rename("SUB", "NEW"), DOS_E_GENERAL_FAILURE);
  EXPECT_EQ(layer->rmdir("SUB\\LOOP"), DOS_E_GENERAL_FAILURE);
  EXPECT_EQ(layer->stat("NEW", &st), DOS_E_FILE_NOT_FOUND);
  EXPECT_EQ(layer->stat("SUB", &st), DOS_OK);
  ASSERT_TRUE(overlay_changes(layer.get(), &changes));
  EXPECT_TRUE(changes.empty());
}

}  // namespace
