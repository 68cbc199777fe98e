// Disk sets from host folders and archives (read through libarchive, or in
// the web build through the page's 7-Zip).
#include "platform/disk_set.h"

#ifdef SETLOAD_WEB
#include "platform/archive_web.h"
#else
#include <archive.h>
#include <archive_entry.h>
#endif
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/dos.h"
#include "platform/drives.h"
#include "platform/volume_fat.h"
#include "platform/volume_host.h"
#include "platform/volume_mem.h"

namespace {

// ---- names -----------------------------------------------------------------------------

std::string lower(std::string s) {
  // The cast to unsigned char is needed because tolower has no defined result for a negative
  // value, which a byte above 7Fh would be where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A dot counts only when it comes after the last slash, so "set.v1/readme" has no extension.
// "A/DISK1.IMG" gives "img", lower case and without the dot, the form is_image_name compares with.
std::string extension_of(const std::string& name) {
  size_t slash = name.find_last_of('/');
  size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return lower(name.substr(dot + 1));
}

std::string base_of(const std::string& name) {
  size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The test looks at the name alone. A name must be longer than the ending: "a.tar.gz" matches, a
// file called just ".zip" does not. A plain "x.gz" is no archive here, since a gzip stream counts
// only where the name says a tar is inside.
bool is_archive_name(const std::string& name) {
  std::string l = lower(base_of(name));
  static const char* const ends[] = {".imz", ".zip", ".7z", ".tar", ".tgz", ".tbz", ".tbz2", ".txz",
                                     ".tar.gz", ".tar.bz2", ".tar.xz", ".tar.zst", ".tzst"};
  for (const char* e : ends) {
    size_t n = std::strlen(e);
    if (l.size() > n && l.compare(l.size() - n, n, e) == 0) return true;
  }
  return false;
}

// A file taken for a disk image: by its extension, or by a floppy's size.
bool is_image_name(const std::string& name, uint64_t size) {
  static const char* const exts[] = {"img", "ima", "dsk", "vfd", "flp", "360", "720", "144", "288"};
  std::string ext = extension_of(name);
  for (const char* e : exts)
    if (ext == e) return true;
  // Sizes of whole floppies in KiB, compared exactly: 1440 matches a file of 1,474,560 bytes and
  // no other length. This lets an image through whose extension says nothing.
  static const unsigned kb[] = {160, 180, 320, 360, 720, 1200, 1440, 1680, 1720, 2880};
  for (unsigned k : kb)
    if (size == k * 1024ull) return true;
  return false;
}

// ---- volumes -----------------------------------------------------------------------------

// A FAT volume on image bytes it keeps alive.
class owning_volume : public volume {
 public:
  // The shared pointer keeps the vector alive for as long as the volume reads from it, whoever
  // else lets go of the set_disk. Calls go straight to the inner volume, except that read_only()
  // answers true without asking it.
  owning_volume(std::shared_ptr<std::vector<uint8_t>> data, std::unique_ptr<volume> inner)
      : data_(std::move(data)), v_(std::move(inner)) {}
  uint16_t stat(const std::string& p, vol_stat* st) override { return v_->stat(p, st); }
  uint16_t list(const std::string& d, std::vector<vol_entry>* out) override { return v_->list(d, out); }
  uint16_t open(const std::string& p, uint8_t m, std::unique_ptr<vol_file>* out) override {
    return v_->open(p, m, out);
  }
  uint16_t create(const std::string& p, uint8_t a, unsigned f, std::unique_ptr<vol_file>* out) override {
    return v_->create(p, a, f, out);
  }
  uint16_t commit(const std::string& p, const std::string& b) override { return v_->commit(p, b); }
  uint16_t discard(const std::string& p) override { return v_->discard(p); }
  bool staged(const std::string& p) override { return v_->staged(p); }
  uint16_t remove(const std::string& p) override { return v_->remove(p); }
  uint16_t rename(const std::string& f, const std::string& t) override { return v_->rename(f, t); }
  uint16_t mkdir(const std::string& p) override { return v_->mkdir(p); }
  uint16_t rmdir(const std::string& p) override { return v_->rmdir(p); }
  uint16_t set_attr(const std::string& p, uint8_t a) override { return v_->set_attr(p, a); }
  uint16_t space(uint64_t* t, uint64_t* f) override { return v_->space(t, f); }
  bool label(std::string* out) override { return v_->label(out); }
  bool read_only() override { return true; }
  uint16_t flush() override { return v_->flush(); }
  uint16_t end_run(bool keep) override { return v_->end_run(keep); }

 private:
  // The order of these two members matters: members are destroyed in reverse, so the volume goes
  // first and the bytes it points into go after it.
  std::shared_ptr<std::vector<uint8_t>> data_;
  std::unique_ptr<volume> v_;
};

// The bytes must be in d.image before the volume is opened, because the volume is given the
// address of that very vector. The set_disk and the volume then share it, and the vector must not
// be replaced while either lives.
set_disk image_disk_in_memory(const std::string& source, std::vector<uint8_t> bytes) {
  set_disk d;
  d.source = source;
  d.image = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
  d.vol = std::make_unique<owning_volume>(d.image, volume_fat_open_memory(d.image.get(), true, &d.problem));
  return d;
}

// ---- archives ------------------------------------------------------------------------------

struct item {
  std::string path;  // '/'-separated, no "." or ".." components
  bool dir = false;
  time_t mtime = 0;
  std::vector<uint8_t> data;
};

#ifndef SETLOAD_WEB
// The deleter makes each early return in the reading code release the libarchive handle.
// archive_read_free also closes an archive that is still open.
struct reader_free {
  void operator()(archive* a) const { archive_read_free(a); }
};
using reader_ptr = std::unique_ptr<archive, reader_free>;

// Any compression filter is accepted, but only the zip, 7z and tar formats. Anything else fails
// when it is opened or at its first header.
reader_ptr new_reader() {
  reader_ptr a(archive_read_new());
  archive_read_support_filter_all(a.get());
  archive_read_support_format_zip(a.get());
  archive_read_support_format_7zip(a.get());
  archive_read_support_format_tar(a.get());
  return a;
}
#endif

// The member name made plain; false with the reason for a name that leaves
// the archive (absolute, a drive, "..").
bool clean_name(const char* raw, std::string* out, std::string* why) {
  std::string name = raw;
  // Backslashes become slashes before any check, so "\\X", "..\\X" and "A\\..\\X" meet the same
  // tests as their forms with '/'.
  std::replace(name.begin(), name.end(), '\\', '/');
  if (!name.empty() && name[0] == '/') {
    *why = "is an absolute path";
    return false;
  }
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
    *why = "names a drive";
    return false;
  }
  out->clear();
  size_t start = 0;
  // Walks the components and rebuilds the name from the ones that count: "./A//B/" becomes "A/B".
  // A name such as "./" gives true with an empty result; the readers leave such a member out. The
  // result has no slash at either end, which the prefix arithmetic in disks_from_items and
  // folder_disk depends on.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      *why = "climbs out of the archive (\"..\")";
      return false;
    }
    if (!out->empty()) out->push_back('/');
    *out += part;
  }
  return true;
}

// For error messages only: control bytes become '?' and the text stops at 200 bytes, so a member's
// name cannot break up or flood the message.
std::string printable(const char* raw) {
  std::string s;
  for (const char* p = raw; *p && s.size() < 200; ++p)
    s.push_back(static_cast<unsigned char>(*p) < 0x20 ? '?' : *p);
  return s;
}

std::string mebibytes(uint64_t n) { return std::to_string(n >> 20) + " MiB"; }

enum read_result { READ_OK, READ_FAILED };

#ifndef SETLOAD_WEB
// Reads every member of the open archive `a` into `out`.
read_result read_members(archive* a, const std::string& where, uint64_t* budget,
                         std::vector<item>* out, std::string* error) {
  archive_entry* e = nullptr;
  std::vector<uint8_t> buf(1 << 16);
  for (;;) {
    int r = archive_read_next_header(a, &e);
    if (r == ARCHIVE_EOF) return READ_OK;
    // libarchive's codes fall with severity, so a warning still leaves a usable header and reading
    // goes on; only results worse than a warning end it.
    if (r < ARCHIVE_WARN) {
      const char* text = archive_error_string(a);
      *error = where + ": " + (text ? text : "the archive cannot be read");
      return READ_FAILED;
    }
    const char* raw = archive_entry_pathname(e);
    // The plain name can be null when it has no form in the current locale; the UTF-8 form is
    // tried next. With neither, the name is empty and the member's content is read and counted,
    // but not kept.
    if (!raw) raw = archive_entry_pathname_utf8(e);
    if (!raw) raw = "";
    std::string shown = where + ": member \"" + printable(raw) + "\" ";
    item it;
    std::string why;
    if (!clean_name(raw, &it.path, &why)) {
      *error = shown + why + "; the set is not read";
      return READ_FAILED;
    }
    mode_t type = archive_entry_filetype(e);
    // A hard link is known by its target and not by its type, so the type test alone would miss
    // it.
    if (archive_entry_hardlink(e) || archive_entry_symlink(e) || type == AE_IFLNK) {
      *error = shown + "is a link; a disk set holds no links";
      return READ_FAILED;
    }
    it.mtime = archive_entry_mtime(e);
    if (type == AE_IFDIR) {
      it.dir = true;
      if (!it.path.empty()) out->push_back(std::move(it));
      continue;
    }
    if (type != AE_IFREG) {
      *error = shown + "is neither a file nor a folder";
      return READ_FAILED;
    }
    // An early refusal by the size the archive states, before anything is unpacked. That size may
    // be absent or wrong, so the loop below counts the real bytes as well.
    if (archive_entry_size_is_set(e) && archive_entry_size(e) > static_cast<la_int64_t>(SET_MEMBER_MAX)) {
      *error = shown + "is larger than " + mebibytes(SET_MEMBER_MAX) + ": not a disk of a set";
      return READ_FAILED;
    }
    for (;;) {
      la_ssize_t n = archive_read_data(a, buf.data(), buf.size());
      if (n == 0) break;
      if (n < 0) {
        const char* text = archive_error_string(a);
        *error = shown + "cannot be read: " + (text ? text : "damaged");
        return READ_FAILED;
      }
      // Checked before the insert, so it.data never grows past SET_MEMBER_MAX, not even by one
      // buffer.
      if (it.data.size() + static_cast<size_t>(n) > SET_MEMBER_MAX) {
        *error = shown + "unpacks to more than " + mebibytes(SET_MEMBER_MAX) + ": not a disk of a set";
        return READ_FAILED;
      }
      // The budget is what is left for the whole set, shared by all archives read for it.
      // Comparing before subtracting keeps the unsigned value from wrapping round below zero.
      if (static_cast<uint64_t>(n) > *budget) {
        *error = where + ": the set unpacks to more than " + mebibytes(SET_TOTAL_MAX) + "; it is not read";
        return READ_FAILED;
      }
      *budget -= static_cast<uint64_t>(n);
      it.data.insert(it.data.end(), buf.data(), buf.data() + n);
    }
    if (!it.path.empty()) out->push_back(std::move(it));
  }
}

#endif

// An archive known by its first bytes: ZIP, 7z, tar, or a compressed stream
// (gzip, bzip2, xz, zstd) that a tar is in. A disk image starts otherwise.
bool looks_like_archive(const std::string& path) {
  // A file shorter than 512 bytes is fine: n holds what was read, and each test first asks that
  // enough bytes are there. The tar mark sits at offset 257 and takes 5 bytes, hence the 262.
  uint8_t h[512] = {};
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  size_t n = std::fread(h, 1, sizeof h, f);
  std::fclose(f);
  auto starts = [&](const char* magic, size_t len) { return n >= len && std::memcmp(h, magic, len) == 0; };
  return starts("PK\3\4", 4) || starts("PK\5\6", 4) || starts("7z\xBC\xAF\x27\x1C", 6) ||
         starts("\x1F\x8B", 2) || starts("BZh", 3) || starts("\xFD" "7zXZ\0", 6) ||
         starts("\x28\xB5\x2F\xFD", 4) || (n >= 262 && std::memcmp(h + 257, "ustar", 5) == 0);
}

#ifndef SETLOAD_WEB
read_result read_archive_file(const std::string& path, uint64_t* budget, std::vector<item>* out,
                              std::string* error) {
  reader_ptr a = new_reader();
  if (archive_read_open_filename(a.get(), path.c_str(), 1 << 16) != ARCHIVE_OK) {
    const char* text = archive_error_string(a.get());
    *error = path + ": " + (text ? text : "cannot be read");
    return READ_FAILED;
  }
  return read_members(a.get(), path, budget, out, error);
}

// libarchive reads from the caller's bytes without copying them, so `data` must stay unchanged
// until this returns. `where` names the archive in messages, since a nested one has no path of its
// own.
read_result read_archive_memory(const std::vector<uint8_t>& data, const std::string& where, uint64_t* budget,
                                std::vector<item>* out, std::string* error) {
  reader_ptr a = new_reader();
  if (archive_read_open_memory(a.get(), data.data(), data.size()) != ARCHIVE_OK) {
    const char* text = archive_error_string(a.get());
    *error = where + ": " + (text ? text : "cannot be read");
    return READ_FAILED;
  }
  return read_members(a.get(), where, budget, out, error);
}

#else
// The members of an archive in memory, as the page's 7-Zip lists and unpacks
// them, with the checks libarchive's reading makes above: names, links and
// sizes are checked on the listing, before anything is unpacked.
read_result read_archive_memory(const std::vector<uint8_t>& data, const std::string& where, uint64_t* budget,
                                std::vector<item>* out, std::string* error) {
  std::vector<archive_member> members;
  std::string why;
  // Closes the page's archive on every way out, a failed listing included, because the object
  // exists before the listing is asked for.
  struct closer {
    ~closer() { archive_web_close(); }
  } close_at_end;
  if (!archive_web_list(data, &members, &why)) {
    *error = where + ": " + why;
    return READ_FAILED;
  }
  // The total is only compared with the budget here; nothing is taken off it until the members are
  // unpacked below. names[i] belongs to members[i], and the index i is also what
  // archive_web_member is asked with.
  uint64_t total = 0;
  std::vector<std::string> names(members.size());
  for (size_t i = 0; i < members.size(); ++i) {
    const archive_member& m = members[i];
    std::string shown = where + ": member \"" + printable(m.name.c_str()) + "\" ";
    if (!clean_name(m.name.c_str(), &names[i], &why)) {
      *error = shown + why + "; the set is not read";
      return READ_FAILED;
    }
    if (m.link) {
      *error = shown + "is a link; a disk set holds no links";
      return READ_FAILED;
    }
    if (!m.dir && m.size > SET_MEMBER_MAX) {
      *error = shown + "is larger than " + mebibytes(SET_MEMBER_MAX) + ": not a disk of a set";
      return READ_FAILED;
    }
    total += m.size;
    if (total > *budget) {
      *error = where + ": the set unpacks to more than " + mebibytes(SET_TOTAL_MAX) + "; it is not read";
      return READ_FAILED;
    }
  }
  if (!archive_web_extract(&why)) {
    *error = where + ": " + why;
    return READ_FAILED;
  }
  for (size_t i = 0; i < members.size(); ++i) {
    // The name came to nothing, as "./" does: there is no file or folder to keep.
    if (names[i].empty()) continue;
    item it;
    it.path = names[i];
    it.dir = members[i].dir;
    // A folder may fail to give data without harm; for a file it means that the member is damaged.
    if (!archive_web_member(i, &it.data, &it.mtime) && !it.dir) {
      *error = where + ": member \"" + printable(members[i].name.c_str()) + "\" cannot be read: damaged";
      return READ_FAILED;
    }
    // The listing's sizes are the archive's word; the unpacked ones count.
    if (it.data.size() > SET_MEMBER_MAX) {
      *error = where + ": member \"" + printable(members[i].name.c_str()) + "\" unpacks to more than " +
               mebibytes(SET_MEMBER_MAX) + ": not a disk of a set";
      return READ_FAILED;
    }
    if (it.data.size() > *budget) {
      *error = where + ": the set unpacks to more than " + mebibytes(SET_TOTAL_MAX) + "; it is not read";
      return READ_FAILED;
    }
    *budget -= it.data.size();
    out->push_back(std::move(it));
  }
  return READ_OK;
}

// Reads the whole packed file into memory and hands it on. The packed bytes are not charged to the
// budget; only what they unpack to is.
read_result read_archive_file(const std::string& path, uint64_t* budget, std::vector<item>* out,
                              std::string* error) {
  std::vector<uint8_t> data;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = path + ": " + std::strerror(errno);
    return READ_FAILED;
  }
  uint8_t buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok) {
    *error = path + ": cannot be read";
    return READ_FAILED;
  }
  return read_archive_memory(data, path, budget, out, error);
}
#endif

std::string first_part(const std::string& path) { return path.substr(0, path.find('/')); }

bool is_disk_id(const std::string& name) { return lower(name) == "disk.id"; }

// A disk folder from the items under `prefix` (ending in '/', or "" for
// all): a read-only volume in memory. Names DOS cannot show are left out,
// as on a host folder.
set_disk folder_disk(const std::string& source, std::vector<item>* items, const std::string& prefix) {
  std::vector<mem_volume_file> files;
  for (item& it : *items) {
    // Leaves out items outside the prefix and the folder's own entry. As the prefix ends in '/',
    // "DISK1/" takes "DISK1/A.TXT" but neither "DISK10/A.TXT" nor the entry "DISK1".
    if (it.path.compare(0, prefix.size(), prefix) != 0 || it.path.size() == prefix.size()) continue;
    std::string rest = it.path.substr(prefix.size());
    std::string dos_path;
    bool ok = true;
    size_t start = 0;
    while (ok && start <= rest.size()) {
      size_t end = rest.find('/', start);
      if (end == std::string::npos) end = rest.size();
      std::string part = dos_name_of_host(rest.substr(start, end - start));
      // One component without a DOS name drops the whole item, so a folder that cannot be shown
      // takes everything below it along. With prefix "DISK1/", the item "DISK1/SUB/A.TXT" becomes
      // "SUB\A.TXT".
      ok = !part.empty();
      dos_path += (dos_path.empty() ? "" : "\\") + part;
      start = end + 1;
    }
    if (!ok) continue;
    mem_volume_file f;
    f.path = dos_path;
    dos_time_from_host(it.mtime, &f.st.date, &f.st.time);
    f.st.attr = it.dir ? DOS_A_DIR : DOS_A_ARCH;
    // The data is moved out, not copied: after this the items under the prefix still have their
    // paths but no content. Callers must not build two disks from the same items.
    f.data = std::move(it.data);
    files.push_back(std::move(f));
  }
  set_disk d;
  d.source = source;
  d.folder = true;
  d.vol = volume_mem_open(std::move(files));
  return d;
}

// The disks among the members of an archive. `nested` allows the archives
// among them to be read (one level).
bool disks_from_items(const std::string& where, std::vector<item> items, bool nested, uint64_t* budget,
                      disk_set* set, std::string* error) {
  // __MACOSX/ holds resource forks of the files beside it.
  items.erase(std::remove_if(items.begin(), items.end(),
                             [](const item& it) { return first_part(it.path) == "__MACOSX"; }),
              items.end());
  // One folder around everything is the set's own folder.
  std::string prefix;
  // Each round goes one folder deeper while all items share a single top folder and no file lies
  // beside it. "SET/DISK1/A" and "SET/DISK2/B" give the prefix "SET/", then stop at two different
  // tops. The erase at the end keeps every path longer than the prefix, which makes the substr
  // calls here and below valid. It ends because an empty list counts as not having one folder.
  for (;;) {
    std::string top;
    bool one = !items.empty(), id_here = false;
    for (const item& it : items) {
      std::string rest = it.path.substr(prefix.size());
      std::string part = first_part(rest);
      bool is_file_here = part == rest && !it.dir;
      if (is_file_here) one = false;
      if (is_file_here && is_disk_id(part)) id_here = true;
      if (top.empty()) top = part;
      if (part != top) one = false;
    }
    if (id_here || !one) break;
    prefix += top + "/";
    // The folder's own entry goes; everything else is inside it.
    items.erase(std::remove_if(items.begin(), items.end(),
                               [&](const item& it) { return it.path.size() < prefix.size(); }),
                items.end());
  }
  // A DISK.ID directly under the prefix makes everything there one disk. Images and archives
  // beside it are then plain files of that disk and are not opened.
  for (const item& it : items)
    if (!it.dir && is_disk_id(it.path.substr(prefix.size()))) {
      set->disks.push_back(folder_disk(where, &items, prefix));
      return true;
    }
  // Each folder a disk, each image a disk.
  std::map<std::string, bool> folders;
  // An archive need not hold an entry for each folder, so a folder is also inferred from the files
  // inside it. The map names each folder once, however many items it has.
  for (const item& it : items) {
    std::string rest = it.path.substr(prefix.size());
    if (rest.find('/') != std::string::npos || it.dir) folders[first_part(rest)] = true;
  }
  // Each folder takes the data of its own items only. The loop after this one touches just the
  // files at the top level, whose data is still in place.
  for (const auto& [name, unused] : folders)
    set->disks.push_back(folder_disk(where + ": " + name + "/", &items, prefix + name + "/"));
  for (item& it : items) {
    std::string rest = it.path.substr(prefix.size());
    if (it.dir || rest.find('/') != std::string::npos) continue;
    std::string source = where + ": " + rest;
    // Asked before the image test, so an archive that happens to have a floppy's size is still
    // unpacked.
    if (is_archive_name(rest)) {
      if (!nested) {
        set->notes.push_back(source + ": an archive inside an archive inside the set is not read");
        continue;
      }
      std::vector<item> inner;
      // The inner members are charged to the same budget as the archive that holds them: an inner
      // archive of 10 MiB that unpacks to 30 MiB uses up 40 MiB.
      if (read_archive_memory(it.data, source, budget, &inner, error) != READ_OK) return false;
      // The swap with an empty vector gives the packed bytes back at once; clear() would keep the
      // memory while the inner disks are built.
      std::vector<uint8_t>().swap(it.data);
      // Passing false for `nested` is what ends the recursion after one level; a deeper archive
      // only leaves a note.
      if (!disks_from_items(source, std::move(inner), false, budget, set, error)) return false;
      continue;
    }
    if (!is_image_name(rest, it.data.size())) {
      set->notes.push_back(source + ": not a disk image (passed over)");
      continue;
    }
    set->disks.push_back(image_disk_in_memory(source, std::move(it.data)));
  }
  return true;
}

// ---- host folders ----------------------------------------------------------------------------

bool has_disk_id(const std::string& dir) {
  // A folder that cannot be opened counts as one without DISK.ID; disks_from_folder then reports
  // the error when it lists the names. The comparison ignores case, as host names may be in lower
  // case.
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* e = readdir(d))
    if (is_disk_id(e->d_name)) found = true;
  closedir(d);
  return found;
}

bool image_file_disk(const std::string& path, disk_set* set, std::string* error) {
  set_disk d;
  d.source = path;
  d.image_file = path;
  d.vol = volume_fat_open(path, true, error, &d.problem);
  // Without a volume the whole set fails with *error. With one, the disk joins the set and carries
  // d.problem along.
  if (!d.vol) return false;
  set->disks.push_back(std::move(d));
  return true;
}

bool disks_from_folder(const std::string& dir, uint64_t* budget, disk_set* set, std::string* error) {
  // A DISK.ID makes the folder itself the one disk, and nothing in it is looked at as an image or
  // an archive. Without it, each entry is judged on its own.
  if (has_disk_id(dir)) {
    set_disk d;
    d.source = dir;
    d.folder = true;
    d.vol = volume_host_open(dir, true, error);
    if (!d.vol) return false;
    set->disks.push_back(std::move(d));
    return true;
  }
  std::vector<std::string> names;
  if (!host_dir_names(dir, &names)) {
    *error = dir + ": " + std::strerror(errno);
    return false;
  }
  for (const std::string& name : names) {
    std::string path = dir + (dir.empty() || dir.back() == '/' ? "" : "/") + name;
    struct stat st;
    // stat follows symbolic links, so a link counts as what it points to. An entry that cannot be
    // examined, such as a dangling link, is left out without a note.
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      set_disk disk;
      disk.source = path;
      disk.folder = true;
      disk.vol = volume_host_open(path, true, error);
      if (!disk.vol) return false;
      set->disks.push_back(std::move(disk));
    } else if (!S_ISREG(st.st_mode)) {
      set->notes.push_back(path + ": not a file or a folder (passed over)");
    } else if (is_archive_name(name)) {
      std::vector<item> items;
      // `nested` is false because the folder is already the set: an archive in it is the one level
      // allowed, and archives inside that are only noted. One unreadable archive fails the whole
      // set.
      if (read_archive_file(path, budget, &items, error) != READ_OK) return false;
      if (!disks_from_items(path, std::move(items), false, budget, set, error)) return false;
    } else if (is_image_name(name, static_cast<uint64_t>(st.st_size))) {
      if (!image_file_disk(path, set, error)) return false;
    } else {
      set->notes.push_back(path + ": not a disk image (passed over)");
    }
  }
  return true;
}

// ---- order ------------------------------------------------------------------------------------

bool set_order(const set_disk& a, const set_disk& b) {
  // Disks with a script come first, then those with a DISK.ID, in the order of their labels, then
  // the rest by source. The source also settles equal labels. Equal disks give false both ways, as
  // the sort requires.
  if (a.has_script != b.has_script) return a.has_script;
  if (a.has_id != b.has_id) return a.has_id;
  if (a.has_id) {
    int c = disk_label_compare(a.label, b.label);
    if (c) return c < 0;
  }
  return disk_label_compare(a.source, b.source) < 0;
}

}  // namespace

int disk_label_compare(const std::string& a, const std::string& b) {
  // Compares text without regard to case and runs of digits by value, so "Disk 2" comes before
  // "Disk 10". Only the sign of the result means anything, and 0 does not mean equal strings:
  // "Disk 01" and "disk 1" give 0.
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[j]);
    if (std::isdigit(x) && std::isdigit(y)) {
      size_t i2 = i, j2 = j;
      while (i2 < a.size() && a[i2] == '0') ++i2;
      while (j2 < b.size() && b[j2] == '0') ++j2;
      size_t ie = i2, je = j2;
      while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
      while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
      // With leading zeros skipped, the longer run is the larger number: "2" against "10" is one
      // digit against two. Equal lengths compare digit by digit. Nothing is converted to an
      // integer, so a run of any length cannot overflow.
      if (ie - i2 != je - j2) return ie - i2 < je - j2 ? -1 : 1;
      int c = a.compare(i2, ie - i2, b, j2, je - j2);
      if (c) return c;
      i = ie;
      j = je;
      continue;
    }
    int cx = std::tolower(x), cy = std::tolower(y);
    if (cx != cy) return cx < cy ? -1 : 1;
    ++i;
    ++j;
  }
  // One string ran out first: the shorter sorts before the longer, "Disk" before "Disk 1".
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

bool disk_id_of_volume(volume* vol, std::string* product, std::string* version, std::string* label) {
  std::unique_ptr<vol_file> f;
  // On false the three outputs are left as they were; on true all three are set, with "" for a
  // line the file does not have.
  if (!vol || vol->open("DISK.ID", DOS_O_READ, &f) != 0) return false;
  std::string text;
  char buf[512];
  uint32_t got = 0;
  while (text.size() < 4096 && f->read(buf, sizeof buf, &got) == 0 && got > 0) text.append(buf, got);
  f->close();
  // Ctrl-Z ends a DOS text file, so what follows it is dropped. Without one, find gives npos and
  // the whole text stays.
  text = text.substr(0, text.find('\x1A'));
  std::string* lines[3] = {product, version, label};
  size_t start = 0;
  for (std::string* line : lines) {
    line->clear();
    // After a last line without a newline, start is one past the size, and the lines still wanted
    // stay empty. "PROD\r\n1.0" gives "PROD", "1.0" and "".
    if (start > text.size()) continue;
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    for (size_t i = start; i < end; ++i)
      if (text[i] != '\r') line->push_back(text[i]);
    // On a line of blanks only, find_last_not_of gives npos, and adding 1 wraps to 0, so the whole
    // line is erased.
    line->erase(line->find_last_not_of(" \t\v\f") + 1);
    start = end + 1;
  }
  return true;
}

bool disk_set_open(const std::string& path, disk_set* out, std::string* error) {
  *out = disk_set{};
  out->path = path;
  // One budget for everything unpacked during this call, handed down by pointer through folders,
  // archives and nested archives. Host folders and image files opened in place are not charged to
  // it.
  uint64_t budget = SET_TOTAL_MAX;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    if (!disks_from_folder(path, &budget, out, error)) return false;
  } else if (S_ISREG(st.st_mode)) {
    std::vector<item> items;
    // An archive is known by its name or, failing that, by its first bytes, so one with an odd
    // name is still read. Any other regular file is tried as an image whatever it is called,
    // unlike the files inside a folder, which need an image's name or size.
    if (is_archive_name(path) || looks_like_archive(path)) {
      if (read_archive_file(path, &budget, &items, error) != READ_OK) return false;
      if (!disks_from_items(path, std::move(items), true, &budget, out, error)) return false;
    } else if (!image_file_disk(path, out, error)) {
      return false;
    }
  } else {
    *error = path + ": not a folder, an archive or an image";
    return false;
  }
  if (out->disks.empty()) {
    *error = path + ": holds no disk (no disk folder and no disk image)";
    return false;
  }
  // Must run before the sort, because set_order compares the fields filled in here. A folder named
  // SETLOAD.DAT does not count as a script.
  for (set_disk& d : out->disks) {
    d.has_id = disk_id_of_volume(d.vol.get(), &d.product, &d.version, &d.label);
    vol_stat s;
    d.has_script = d.vol->stat("SETLOAD.DAT", &s) == 0 && !(s.attr & DOS_A_DIR);
  }
  std::stable_sort(out->disks.begin(), out->disks.end(), set_order);
  return true;
}

bool disk_set_path_is_set(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return true;
  // A quick guess that opens no disk: any folder gives true, even an empty one, so disk_set_open
  // can still fail afterwards. It can also succeed on an image whose name and size are not
  // recognised here.
  return S_ISREG(st.st_mode) && (is_archive_name(path) || looks_like_archive(path) ||
                                 is_image_name(path, static_cast<uint64_t>(st.st_size)));
}

std::string disk_set_duplicate(const disk_set& set) {
  for (size_t i = 0; i < set.disks.size(); ++i)
    for (size_t k = i + 1; k < set.disks.size(); ++k) {
      const set_disk& a = set.disks[i];
      const set_disk& b = set.disks[k];
      // Labels must match exactly here, unlike in the sort order: "Disk 1" and "Disk 01" sort as
      // equal but are no duplicates. Disks without a DISK.ID are never reported. The first pair
      // found ends the search.
      if (a.has_id && b.has_id && a.label == b.label)
        return set.path + ": two disks carry the label \"" + a.label + "\": " + a.source + " and " + b.source;
    }
  return "";
}
