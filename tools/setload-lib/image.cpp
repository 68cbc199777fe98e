// setload-lib image: each distribution disk folder becomes a floppy image
// formatted as DOS formats it, its DISK.ID label as the volume label, every
// file and folder copied with its date through the installer's own FAT
// volume. All images are made in memory first; none is written unless every
// disk fits, and each is written under a temporary name and renamed.
#include "image.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>

#include "dos_names.h"
#include "platform/dos.h"
#include "platform/drives.h"
#include "platform/volume_fat.h"
#include "platform/volume_host.h"
#include "tool_errors.h"

// Checks the set of disk folders for clashes, builds a FAT image in memory for each folder, and at
// last writes the images out. For a folder, cmd_image takes label and date from DISK.ID, lets scan
// gather host_entry records, sizes them with needs against the freshly formatted volume and copies
// them with write_entries. The records must list a folder before its contents, since needs and
// write_entries depend on that order. A disk that fails sets a status and the loop goes on, so one
// run reports the trouble of several disks; write_image is reached only while that status is zero.
const char* const IMAGE_HELP =
    "usage: setload-lib image --size SIZE [-o DIR] [--follow-links] DISK...\n"
    "Writes each distribution disk folder DISK as the floppy image DIR/NAME.img\n"
    "(NAME: the folder's name; DIR: the current directory by default), a\n"
    "formatted FAT12 disk of SIZE: 360K, 720K, 1.2M or 1.44M (also 160K, 180K,\n"
    "320K and 2.88M). Every file and folder below DISK goes onto the image\n"
    "with its modification time (names starting with '.' are left out); each\n"
    "name must be a DOS 8.3 name. The volume label is the disk's label, the\n"
    "third line of its DISK.ID, in the form DOS gives labels: upper case, at\n"
    "most 11 characters; a longer label keeps its last word (\"Starfield\n"
    "Viewer Disk 1\" gives \"STARFIELD 1\").\n"
    "\n"
    "A symbolic link to a file inside DISK is the file; one to a file outside\n"
    "it is refused unless --follow-links is given, and one to a folder always\n"
    "is. Two DISK folders of the same name (a/disk1 b/disk1) would make one\n"
    "image, and DIR inside a DISK would put the images onto the next image of\n"
    "that disk: both are refused.\n"
    "\n"
    "A disk whose files do not fit is reported with the bytes they need and\n"
    "the bytes the disk holds; then no image is written.\n";

namespace {

// Prints the message and the whole help to stderr and ends the process, so callers need no path
// for a return.
[[noreturn]] void usage(const char* text) {
  fprintf(stderr, "setload-lib: %s\n%s", text, IMAGE_HELP);
  exit(2);
}

// "720K", "720", "1.44M", "1440K" and the like, in kilobytes; 0 when it is
// not a standard floppy size.
const fat_floppy* format_of(const std::string& text, const std::vector<fat_floppy>& formats) {
  // A closing B is dropped and a K or M becomes the scale; what is left must be a number to its
  // last character. "1.44mb" becomes 1.44 with scale 1000 and rounds to 1440, and "720" without a
  // unit counts as kilobytes. The result points into `formats`, which must outlive it.
  std::string t = text;
  for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (!t.empty() && t.back() == 'B') t.pop_back();
  double scale = 1;
  if (!t.empty() && (t.back() == 'K' || t.back() == 'M')) {
    scale = t.back() == 'M' ? 1000 : 1;
    t.pop_back();
  }
  char* end = nullptr;
  double value = std::strtod(t.c_str(), &end);
  // An empty text needs its own test: strtod stops at its end at once, so *end would be zero as
  // after a good number.
  if (t.empty() || *end) return nullptr;
  for (const fat_floppy& f : formats) {
    // 1.2M and 1.44M are 1200K and 1440K; 2.88M is 2880K.
    if (static_cast<long>(value * scale + 0.5) == static_cast<long>(f.kilobytes)) return &f;
  }
  return nullptr;
}

// Joins thousands and remainder with a point and strips the closing zeros: 1440 gives "1.440" and
// then "1.44M", 1200 gives "1.2M", and 720 stays "720K".
std::string size_text(unsigned kb) {
  if (kb < 1000) return std::to_string(kb) + "K";
  std::string m = std::to_string(kb / 1000) + "." + std::to_string(kb % 1000);
  while (m.back() == '0') m.pop_back();
  return m + "M";
}

// The DOS volume label made of a DISK.ID label.
std::string volume_label_of(const std::string& text) {
  // A character DOS does not take is dropped, not replaced: "Disk #1, new" becomes "DISK #1 NEW".
  std::string words;
  for (char c : text) {
    auto u = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c)));
    // The test for zero guards strchr, which would otherwise match the terminator of the list.
    if (std::isupper(u) || std::isdigit(u) || (u && std::strchr("!#$%&'()-@^_`{}~", u)))
      words += static_cast<char>(u);
    else if (u == ' ' || u == '\t')
      words += ' ';
  }
  std::string label;  // blanks collapsed and trimmed
  for (char c : words)
    if (c != ' ' || (!label.empty() && label.back() != ' ')) label += c;
  while (!label.empty() && label.back() == ' ') label.pop_back();
  if (label.size() <= 11) return label;
  size_t last = label.rfind(' ');
  std::string tail = last == std::string::npos ? "" : label.substr(last + 1);
  // A last word of up to 9 characters leaves room for a blank and at least one character before it
  // (1 + 1 + 9 = 11). With a longer one, or with a single long word, the label is cut at 11
  // characters.
  if (tail.empty() || tail.size() > 9) return label.substr(0, 11);
  // For "STARFIELD VIEWER DISK 1" the tail is "1", so the head is the first 11 - 1 - 1 = 9
  // characters, "STARFIELD".
  std::string head = label.substr(0, 11 - tail.size() - 1);
  while (!head.empty() && head.back() == ' ') head.pop_back();
  return head + " " + tail;
}

// The host path of a disk folder's DISK.ID, found in any case as DOS finds
// it (disk.id, Disk.Id); "" when it has none.
std::string disk_id_path(const std::string& folder) {
  DIR* d = opendir(folder.c_str());
  if (!d) return "";
  std::string found;
  // The loop runs to the end of the folder, so of several spellings the last one read wins. The
  // path keeps the host's spelling, because the host may tell upper and lower case apart.
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name == "DISK.ID") found = folder + "/" + e->d_name;
  }
  closedir(d);
  return found;
}

// The third line of DISK.ID, "" when the disk has none.
std::string disk_label(const std::string& folder) {
  std::string path = disk_id_path(folder);
  FILE* f = path.empty() ? nullptr : fopen(path.c_str(), "rb");
  if (!f) return "";
  char buf[512];
  // A short read is no error here: the label is looked for in whatever came, at most 511 bytes.
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  std::string text(buf, n), line;
  int lines = 0;
  for (char c : text) {
    if (c == '\n') {
      // Breaking at the third line feed leaves the third line in `line`. When the text ends
      // without that line feed, the two before it are enough for the rest to count as the third
      // line.
      if (++lines == 3) break;
      line.clear();
    } else if (c != '\r') {
      line += c;
    }
  }
  return lines >= 2 ? line : "";
}

// One file or folder to go onto an image. `st` comes from stat, so for a symbolic link it holds
// the size, date and mode of the target, which needs and write_entries use.
struct host_entry {
  std::string host;  // host path
  std::string dos;   // DOS path on the disk
  bool dir;
  struct stat st;
};

// Every file and folder below `folder` in DOS path order, parents first;
// symbolic links as link_allowed takes them (`root_real`: the disk's real path).
bool scan(const std::string& folder, const std::string& dos_dir, const std::string& root_real, bool follow_links,
          std::vector<host_entry>* out, std::string* error) {
  std::vector<std::string> names;
  if (!host_dir_names(folder, &names)) {
    *error = io_error(io_op::list, folder, errno);
    return false;
  }
  for (const std::string& name : names) {
    host_entry e;
    e.host = folder + "/" + name;
    // stat follows links, so a link that leads nowhere ends the scan with an error here.
    if (::stat(e.host.c_str(), &e.st) != 0) {
      *error = io_error(io_op::open, e.host, errno);
      return false;
    }
    // Devices, sockets and pipes are passed over without a message, before their names are judged.
    if (!S_ISDIR(e.st.st_mode) && !S_ISREG(e.st.st_mode)) continue;
    if (!link_allowed(root_real, e.host, follow_links, error)) return false;
    std::string dos = dos_name_of(name);
    if (dos.empty()) {
      *error = e.host + ": not a DOS 8.3 name";
      return false;
    }
    e.dos = dos_dir.empty() ? dos : dos_dir + "\\" + dos;
    e.dir = S_ISDIR(e.st.st_mode);
    // The folder is added before the recursion adds its contents: needs looks parents up among
    // earlier entries, and write_entries must make a folder before the files in it.
    out->push_back(e);
    if (e.dir && !scan(e.host, e.dos, root_real, follow_links, out, error)) return false;
  }
  return true;
}

// The bytes the entries need on a disk with clusters of `cluster` bytes
// (files and subdirectories, "." and ".." included), and the root entries.
void needs(const std::vector<host_entry>& entries, unsigned cluster, uint64_t* bytes, unsigned* root) {
  // Rounds up to whole clusters, counted in bytes: with clusters of 1024 bytes, 1 gives 1024, 1025
  // gives 2048 and 0 gives 0.
  auto clusters = [&](uint64_t n) { return (n + cluster - 1) / cluster * cluster; };
  *bytes = 0;
  *root = 0;
  std::vector<std::pair<std::string, unsigned>> dirs;  // subdirectory, entries in it
  for (const host_entry& e : entries) {
    size_t slash = e.dos.rfind('\\');
    std::string parent = slash == std::string::npos ? "" : e.dos.substr(0, slash);
    if (parent.empty()) {
      // Entries of the root folder are counted but add no bytes, as a FAT12 root has a fixed area
      // outside the clusters.
      ++*root;
    } else {
      for (auto& d : dirs)
        if (d.first == parent) ++d.second;
    }
    // A subdirectory starts at 2 entries for "." and ".."; its contents, which come later in the
    // list, add to that.
    if (e.dir)
      dirs.emplace_back(e.dos, 2);
    else
      *bytes += clusters(static_cast<uint64_t>(e.st.st_size));
  }
  // A directory entry takes 32 bytes: a subdirectory with 20 files has 22 entries, 704 bytes, and
  // so needs two clusters of 512.
  for (const auto& d : dirs) *bytes += clusters(d.second * 32ull);
}

// Copies the entries in list order and stops at the first failure. A refusal by the volume is
// reported as not fitting, with the DOS path; a host error names the host path.
bool write_entries(volume& v, const std::vector<host_entry>& entries, std::string* error) {
  std::vector<char> buf(1 << 16);
  for (const host_entry& e : entries) {
    uint16_t date, time;
    dos_time_from_host(e.st.st_mtime, &date, &time);
    if (e.dir) {
      if (v.mkdir(e.dos) != DOS_OK) {
        *error = e.dos + " does not fit";
        return false;
      }
      continue;
    }
    int fd = ::open(e.host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      *error = io_error(io_op::open, e.host, errno);
      return false;
    }
    std::unique_ptr<vol_file> f;
    bool ok = v.create(e.dos, 0, 0, &f) == DOS_OK;
    // A read of 0 bytes is the end of the file, so an empty file is created without a write. A
    // failed create or a short write clears `ok` and ends the loop before another read.
    for (ssize_t n; ok && (n = ::read(fd, buf.data(), buf.size())) != 0;) {
      if (n < 0) {
        *error = io_error(io_op::read, e.host, errno);
        ::close(fd);
        return false;
      }
      uint32_t written = 0;
      ok = f->write(buf.data(), static_cast<uint32_t>(n), &written) == DOS_OK && written == n;
    }
    ::close(fd);
    // The chain stops at the first step that fails, so a file whose close fails counts as not
    // written.
    ok = ok && f->set_time(date, time) == DOS_OK && f->close() == DOS_OK;
    // A host file its owner may not write becomes read-only on the disk. The attribute comes after
    // the close, when the contents are complete.
    if (ok && !(e.st.st_mode & S_IWUSR)) ok = v.set_attr(e.dos, DOS_A_RDONLY | DOS_A_ARCH) == DOS_OK;
    if (!ok) {
      *error = e.dos + " does not fit";
      return false;
    }
  }
  return true;
}

// Writes data as `path` under a temporary name beside it, then renames it.
bool write_image(const std::string& path, const std::vector<uint8_t>& data, std::string* error) {
  // For "out/disk1.img" the template is "out/.disk1.img.tmp-XXXXXX". It lies in the target's
  // folder because rename cannot cross file systems, and mkstemp replaces the X characters in
  // `tmp`, which then holds the real name.
  size_t slash = path.rfind('/');
  size_t cut = slash == std::string::npos ? 0 : slash + 1;
  std::string tmp = path.substr(0, cut);
  tmp += '.';
  tmp += path.substr(cut);
  tmp += ".tmp-XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) {
    *error = io_error(io_op::create, path, errno);
    return false;
  }
  bool ok = true;
  for (size_t at = 0; ok && at < data.size();) {
    ssize_t n = ::write(fd, data.data() + at, data.size() - at);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) at += static_cast<size_t>(n);
  }
  // Saved before close and unlink can change errno.
  int err = errno;
  // mkstemp creates the file with mode 0600, so it is widened to 0644. fsync comes before the
  // rename, so that the final name does not stand for data still unwritten.
  ok = ok && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
  if (!ok) err = errno;
  ::close(fd);
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
    err = errno;
    ok = false;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    *error = io_error(io_op::write, path, err);
  }
  return ok;
}

}  // namespace

int cmd_image(const std::vector<std::string>& args) {
  const std::vector<fat_floppy> formats = fat_floppy_formats();
  const fat_floppy* format = nullptr;
  std::string out_dir = ".";
  std::vector<std::string> disks;
  bool follow_links = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--follow-links") {
      follow_links = true;
    } else if (a == "--size" || a == "-o") {
      if (i + 1 >= args.size()) usage((a + " needs a value").c_str());
      const std::string& value = args[++i];
      if (a == "-o") {
        out_dir = value;
      } else if (!(format = format_of(value, formats))) {
        usage(("not a floppy size: " + value).c_str());
      }
    } else if (a.size() > 1 && a[0] == '-') {
      usage(("unknown option " + a).c_str());
    } else {
      disks.push_back(a);
    }
  }
  if (!format) usage("no --size given");
  if (disks.empty()) usage("no disk folder given");
  // The output folder is made when the images are written, as layout makes
  // its own; its parent must exist.
  struct stat out_st {};
  bool out_exists = ::stat(out_dir.c_str(), &out_st) == 0;
  if (out_exists && !S_ISDIR(out_st.st_mode)) {
    tool_error("-o " + out_dir + ": not a folder");
    return 1;
  }

  // Each disk makes its own image, and none is made inside a disk.
  std::map<std::string, std::string> image_of;  // image name -> the disk folder that makes it
  std::string out_real = resolved_path(out_dir);
  int status = 0;
  for (std::string& disk : disks) {
    while (disk.size() > 1 && disk.back() == '/') disk.pop_back();
    // With the closing slashes gone, the text after the last slash is the folder's name:
    // "a/disk1/" gives "disk1". They are removed in `disks` itself, so the second loop gets the
    // same name.
    size_t slash = disk.rfind('/');
    std::string name = slash == std::string::npos ? disk : disk.substr(slash + 1);
    auto [it, fresh] = image_of.emplace(name, disk);
    if (!fresh) {
      tool_error(it->second + " and " + disk + " would both be written as " + out_dir + "/" + name +
                 ".img; give folders of different names");
      status = 1;
    }
    if (path_within(out_real, resolved_path(disk))) {
      tool_error("-o " + out_dir + " is inside the disk folder " + disk +
                 ": its image would go onto the next image of that disk; give a folder outside it");
      status = 1;
    }
  }
  // Both kinds of clash are looked for in the whole list before the command gives up.
  if (status != 0) {
    tool_error("no image written");
    return status;
  }

  struct image {
    std::string path;
    std::vector<uint8_t> bytes;
  };
  std::vector<image> images;
  for (const std::string& disk : disks) {
    size_t slash = disk.rfind('/');
    std::string name = slash == std::string::npos ? disk : disk.substr(slash + 1);
    std::string label = volume_label_of(disk_label(disk));
    // `id` starts zeroed: without a DISK.ID the stat fails, st_mtime stays 0 and the current time
    // is used for the image.
    struct stat id {};
    ::stat(disk_id_path(disk).c_str(), &id);
    uint16_t date, time;
    dos_time_from_host(id.st_mtime ? id.st_mtime : std::time(nullptr), &date, &time);

    std::vector<host_entry> entries;
    std::string error;
    if (!scan(disk, "", resolved_path(disk), follow_links, &entries, &error)) {
      tool_error(error);
      status = 1;
      continue;
    }
    image img{out_dir + "/" + name + ".img", {}};
    if (!fat_format_floppy(format->kilobytes, label, date, time, &img.bytes)) {
      tool_error(disk + ": cannot format a " + size_text(format->kilobytes) + " disk");
      status = 1;
      continue;
    }
    // The volume works directly on img.bytes, so it must be released before img is moved into
    // `images`.
    auto v = volume_fat_open_memory(&img.bytes, false);
    uint64_t total = 0, free_bytes = 0, need = 0;
    unsigned root = 0;
    v->space(&total, &free_bytes);
    needs(entries, format->cluster_bytes, &need, &root);
    // The volume label takes a root entry: a root folder of 112 entries leaves 111 for files and
    // folders when there is a label.
    unsigned root_room = format->root_entries - (label.empty() ? 0 : 1);
    if (root > root_room) {
      tool_error(disk + ": " + std::to_string(root) + " files and folders in the top folder, more than the " +
                 std::to_string(root_room) + " a " + size_text(format->kilobytes) + " disk holds");
      status = 1;
      continue;
    }
    // Comparing totals before the copy lets the message give the full need instead of the first
    // file that finds no room.
    if (need > free_bytes) {
      tool_error(disk + ": the files need " + std::to_string(need) + " bytes, more than the " +
                 std::to_string(free_bytes) + " bytes a " + size_text(format->kilobytes) + " disk holds");
      status = 1;
      continue;
    }
    if (!write_entries(*v, entries, &error)) {
      tool_error(disk + ": " + error);
      status = 1;
      continue;
    }
    v->end_run(true);
    v.reset();
    images.push_back(std::move(img));
  }
  if (status != 0) {
    tool_error("no image written");
    return status;
  }
  // The folder is made only once the images are complete. EEXIST is accepted in case it has
  // appeared since the first look.
  if (!out_exists && ::mkdir(out_dir.c_str(), 0777) != 0 && errno != EEXIST) {
    tool_error(io_error(io_op::create, out_dir, errno));
    return 1;
  }
  // The first failure ends the command; images already renamed into place stay, and their paths
  // have been printed.
  for (const image& img : images) {
    std::string error;
    if (!write_image(img.path, img.bytes, &error)) {
      tool_error(error);
      return 1;
    }
    printf("%s\n", img.path.c_str());
  }
  return 0;
}
