// setload-lib layout: a product folder laid out on distribution disks of a
// given size. Every file gets a DOS member name (dos_names.h); the files are
// packed, smallest first, into one library per disk, each
// filled to what the disk holds (files take whole clusters, and the root
// folder holds a limited number of entries), a compressed member that does
// not fit continuing as the first record of the next disk's library. Disk 1
// also holds the loose files the author asks for, the script and room for
// the installer program. The script's @DefineDisk blocks are generated,
// either into the author's script between two marker lines or into a
// complete starting script. The disks are built in a folder of their own
// and take their place only when all are whole; then the script is checked
// against them as the check command does.
#include "layout.h"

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
#include <map>
#include <set>

#include "check.h"
#include "dos_names.h"
#include "pack.h"
#include "platform/dos.h"
#include "tool_errors.h"

// Turns a product folder into a plan and the plan into disk folders. plan_files names and sorts
// the files; then cmd_layout repeats lay_out and the script until the room guessed for the script
// on disk 1 holds the real one. After that write_disks adds the remaining files in a work folder,
// install_disks swaps the disks in by renames, and print_summary and check_disks follow. The plan
// is the shared state: lay_out refills its libs, lib_disk and disks on a new pass, and later steps
// count disks from zero, with the library of disk d at libs[d - lib_disk].
const char* const LAYOUT_HELP =
    "usage: setload-lib layout [OPTIONS] --name NAME --version VERSION FOLDER OUTDIR\n"
    "Lays the product in FOLDER (every file below it, at any depth, but the\n"
    "dot-files such as .git, each of which it names as left out) out on\n"
    "distribution disks OUTDIR/disk1, OUTDIR/disk2 ...: each with its DISK.ID\n"
    "and a library filled to the disk's size (a compressed member that does\n"
    "not fit continues as the first record of the next disk's library), and\n"
    "disk 1 with the loose files, SETLOAD.DAT and room for the installer\n"
    "program. Every file gets a DOS 8.3 member name; a file whose folder or\n"
    "name is not a DOS one gets an @Out that puts it back in its folder under\n"
    "its DOS name (the renamed files are listed). The same input gives the\n"
    "same bytes. Then the disks are checked as 'setload-lib check' does.\n"
    "\n"
    "  --name NAME      the product's name (@NAME, line 1 of DISK.ID)\n"
    "  --version TEXT   the product's version (@VERSION, line 2 of DISK.ID)\n"
    "  --disk SIZE      360K, 720K, 1.2M or 1.44M (the default), or a number\n"
    "                   of bytes (optionally with K) the files of a disk may take\n"
    "  --loose PATH     ship this file of FOLDER (a path below it) as a loose\n"
    "                   file on disk 1; repeatable\n"
    "  --script FILE    the author's script: the lines between\n"
    "                     // setload-lib: disks begin\n"
    "                     // setload-lib: disks end\n"
    "                   are replaced by the disk blocks; without --script a\n"
    "                   complete starting script is written\n"
    "  --library NAME   base name of the libraries (default: from --name);\n"
    "                   disk 1 holds NAME.RED, disk 2 NAME2.RED ...\n"
    "  --label TEXT     disk labels TEXT1, TEXT2 ... (default: 'NAME Disk ')\n"
    "  --subdir DIR     installation directory of a starting script (default \\LIBRARY)\n"
    "  --reserve BYTES  room kept on disk 1 for the installer program\n"
    "                   (default 65536)\n"
    "  --follow-links   ship what a symbolic link to a file outside FOLDER leads\n"
    "                   to (without it such a link is refused; a link to a\n"
    "                   folder always is)\n"
    "  -s | -c          store every member | compress every member\n"
    "\n"
    "OUTDIR must lie outside FOLDER. A folder whose DOS directory, below the\n"
    "installation directory of the starting script (or at the root, with\n"
    "--script), is longer than the 63 characters after the drive's backslash\n"
    "that DOS can change into is refused: the install would fail there.\n"
    "\n"
    "Exit status 0 when the disks were written and the check found nothing,\n"
    "1 when something failed or the check found a fault, 2 for bad usage.\n";

namespace {

// fill_script compares whole lines with these texts after trimming blanks, and starting_script
// writes them, so that a generated script can be given back with --script.
const char* const MARK_BEGIN = "// setload-lib: disks begin";
const char* const MARK_END = "// setload-lib: disks end";

// Ends the process with status 2, so parse_args can use it in the middle of an expression and go
// on as if the value were good.
[[noreturn]] void usage(const std::string& text) {
  tool_error(text);
  std::fputs(LAYOUT_HELP, stderr);
  std::exit(2);
}

// What a disk holds for its files: bytes in clusters, and root entries.
struct geometry {
  uint64_t bytes;
  uint32_t cluster;
  uint32_t root_entries;
};

// A number of bytes, optionally with K (x1024).
bool parse_bytes(const std::string& text, uint64_t* out) {
  // The first character must be a digit, because strtoull itself would accept leading blanks and a
  // sign.
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  // The limit is tested before the multiplication, so that K cannot overflow, and again at the end
  // for the product: "64K" gives 65536, while "4000000K" passes here and is refused there.
  if (errno || v > 0x7FFFFFFFull) return false;
  if (*end == 'K' || *end == 'k') {
    v *= 1024;
    ++end;
  }
  *out = v;
  return !*end && v <= 0x7FFFFFFFull;
}

// Takes a standard size by name or a number of bytes. The names are tried first, because "360K"
// would also read as 368640 bytes, more than the 362496 that a 360K disk has for files.
bool parse_size(const std::string& text, geometry* g) {
  struct named {
    const char* name;
    geometry g;
  };
  // The data area of each standard diskette: its sectors less the boot
  // sector, the two FATs and the root folder.
  const named formats[] = {{"360K", {362496, 1024, 112}},
                           {"720K", {730112, 1024, 112}},
                           {"1.2M", {1213952, 512, 224}},
                           {"1.44M", {1457664, 512, 224}}};
  std::string up = text;
  for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const named& n : formats)
    if (up == n.name) {
      *g = n.g;
      return true;
    }
  uint64_t v = 0;
  // A free size is rounded down to whole clusters of 512 bytes: 5000 gives 9 * 512 = 4608. The
  // lower limit of 4096 is applied before the rounding and is itself a multiple of 512.
  if (!parse_bytes(up, &v) || v < 4096) return false;
  *g = {v / 512 * 512, 512, 224};
  return true;
}

// The number of clusters, not of bytes, rounded up: 1025 bytes in clusters of 1024 take 2, and an
// empty file takes 0.
uint64_t clusters(uint64_t bytes, uint32_t cluster) { return (bytes + cluster - 1) / cluster; }

// Quoted-string text: backslashes and quotes escaped, '@' doubled.
std::string quoted_text(const std::string& s) {
  // For example, A"B@C\D becomes A\"B@@C\\D. The input is raw text; passing text that is already
  // escaped would escape it twice.
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '@') out += '@';
    out += c;
  }
  return out;
}

// A file name or output path in a script: '@' doubled.
std::string path_text(const std::string& s) {
  // Backslashes stay as they are here, unlike in quoted_text, so this is for names written outside
  // quotes.
  std::string out;
  for (char c : s) {
    if (c == '@') out += '@';
    out += c;
  }
  return out;
}

// ---- host files -------------------------------------------------------------------

bool read_file(const std::string& path, std::string* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    tool_error(io_error(io_op::open, path, errno));
    return false;
  }
  out->clear();
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  bool ok = !std::ferror(f);
  // errno is kept before fclose can change it.
  int err = errno;
  std::fclose(f);
  if (!ok) tool_error(io_error(io_op::read, path, err));
  return ok;
}

// Creates or overwrites the file and gives it the date `mtime`. It reports its own errors and may
// leave a partial file behind; write_disks calls it only inside the work folder, which is removed
// on failure.
bool write_file(const std::string& path, const std::string& data, int64_t mtime) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    tool_error(io_error(io_op::create, path, errno));
    return false;
  }
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno, so it is reported as a full disk; without this case the
    // loop could run forever.
    if (n <= 0) {
      tool_error(io_error(io_op::write, path, n < 0 ? errno : ENOSPC));
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts as well.
  if (::close(fd) != 0) {
    tool_error(io_error(io_op::write, path, errno));
    return false;
  }
  // Access and modification time are both set, in whole seconds. The result is not looked at: a
  // file whose date cannot be set still counts as written.
  struct timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  return true;
}

// Removes a folder with its contents and reports nothing. A path that does not exist is fine,
// which cmd_layout relies on when it clears the work folder before the first use.
void remove_tree(const std::string& path) {
  if (DIR* d = ::opendir(path.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string sub = path + "/" + name;
      struct stat st {};
      // lstat does not follow links, so a link to a folder is unlinked itself and the contents of
      // its target stay.
      if (::lstat(sub.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        remove_tree(sub);
      else
        ::unlink(sub.c_str());
    }
    ::closedir(d);
  }
  ::rmdir(path.c_str());
}

// A name that already exists counts as success, since lay_out and write_disks both ask for the
// same disk folders.
bool make_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return true;
  tool_error(io_error(io_op::create, path, errno));
  return false;
}

// The disk folders a former layout left in dir: disk1, disk2 ... holding a
// DISK.ID. False when a folder of such a name holds none (it is not ours).
bool old_disks(const std::string& dir, std::vector<std::string>* found) {
  DIR* d = ::opendir(dir.c_str());
  // A folder that cannot be opened counts as having no old disks.
  if (!d) return true;
  bool ok = true;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // The name must be "disk" and at least one digit, nothing else: "disk" and "disk1.bak" are
    // passed over, and so is the work folder with its leading dot.
    if (name.size() <= 4 || name.compare(0, 4, "disk") != 0 ||
        name.find_first_not_of("0123456789", 4) != std::string::npos)
      continue;
    struct stat st {};
    std::string path = dir + "/" + name;
    if (::stat((path + "/DISK.ID").c_str(), &st) == 0) {
      found->push_back(path);
    } else {
      tool_error(path + " is in the way: it holds no DISK.ID, so it is not a disk to replace");
      // The loop goes on after a foreign folder, so that the others are named in the same run.
      ok = false;
    }
  }
  ::closedir(d);
  // The order is that of text, with disk10 before disk2. install_disks uses the position only to
  // number the folders it moves aside.
  std::sort(found->begin(), found->end());
  return ok;
}

// ---- the layout ---------------------------------------------------------------------

struct options {
  // The parsed command line. The default disk is the 1.44M entry of parse_size's table; an empty
  // script, library, label or subdir means that the option was not given and a default is derived
  // where it is used.
  std::string folder, out, name, version, script, library, label, subdir;
  std::vector<std::string> loose;
  geometry disk{1457664, 512, 224};
  uint64_t reserve = 65536;
  pack_mode mode = pack_mode::automatic;
  bool follow_links = false;
};

// The result of planning, shared by the steps after it. `loose` and `by_member` point into
// `files`, so `files` must not grow, be reordered or be copied away once plan_files has filled
// them.
struct plan {
  std::vector<product_file> files;
  std::vector<const product_file*> loose;    // on disk 1, in the order given
  std::vector<pack_source> members;          // in the libraries, in order
  std::map<std::string, const product_file*> by_member;
  std::vector<pack_library> libs;            // as written, one per disk from lib_disk
  size_t lib_disk = 0;                       // disk index (0 = disk 1) of the first library
  size_t disks = 1;
  uint64_t total_bytes = 0;                  // of all files, for @Requires
  int64_t newest = 0;                        // newest modification time of the files
};

// `disk` counts from zero: index 0 of a product "Viewer" gives "Viewer Disk 1". With --label the
// number follows the text directly, so a blank between them has to be part of the label.
std::string disk_label(const options& o, size_t disk) {
  return (o.label.empty() ? o.name + " Disk " : o.label) + std::to_string(disk + 1);
}

// Without --library, the first 8 letters and digits of the name are taken in upper case:
// "Starfield Viewer" gives "STARFIEL". A name with no letter or digit gives "PRODUCT", so the
// result is not empty.
std::string library_base(const options& o) {
  if (!o.library.empty()) return o.library;
  std::string base;
  for (char c : o.name) {
    unsigned char u = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c)));
    if (std::isalnum(u) && base.size() < 8) base += static_cast<char>(u);
  }
  return base.empty() ? "PRODUCT" : base;
}

// A file whose DOS path equals its member name needs no @Out. One with the path DOCS\READ.ME and
// the member name READ.ME gives " @Out DOCS\READ.ME".
std::string out_clause(const product_file& f) {
  return f.dos == f.member ? "" : " @Out " + path_text(f.dos);
}

// Writes one @DefineDisk block per disk, with the loose files on the first. The member lines
// follow the records in the packed libraries, not the plan's member list, so this can run only
// after lay_out; a record name missing from by_member would throw.
std::string disk_blocks(const options& o, const plan& p, const std::string& eol) {
  std::string text;
  for (size_t d = 0; d < p.disks; ++d) {
    if (d) text += eol;
    text += "@DefineDisk" + eol;
    text += "  @Label = \"" + quoted_text(disk_label(o, d)) + "\"" + eol;
    if (d == 0)
      for (const product_file* f : p.loose) text += "  @File " + path_text(f->member) + out_clause(*f) + eol;
    // The first test keeps the unsigned subtraction from wrapping. With lib_disk 1, disk index 0
    // has no library and index 1 takes libs[0].
    if (d >= p.lib_disk && d - p.lib_disk < p.libs.size()) {
      const pack_library& lib = p.libs[d - p.lib_disk];
      std::string name = lib.path.substr(lib.path.find_last_of('/') + 1);
      text += "  @BeginLib " + path_text(name) + eol;
      for (const pack_record& r : lib.records)
        text += "    @File " + path_text(r.name) + out_clause(*p.by_member.at(r.name)) + eol;
      text += "  @EndLib" + eol;
    }
    text += "@EndDisk" + eol;
  }
  return text;
}

// Builds a complete script with CR LF line ends. `blocks` is inserted as it is, so the caller must
// have built it with the same line ends.
std::string starting_script(const options& o, const plan& p, const std::string& blocks) {
  const std::string eol = "\r\n";
  std::string subdir = o.subdir.empty() ? "\\" + library_base(o) : o.subdir;
  std::string bytes = std::to_string(p.total_bytes);
  std::string s;
  auto line = [&](const std::string& text) { s += text + eol; };
  line("// " + o.name + " " + o.version + ": the installation script, written by setload-lib layout.");
  line("// Edit it as you like: laying the disks out again with");
  line("// \"setload-lib layout --script SETLOAD.DAT ...\" replaces only the lines");
  line("// between the two marker lines below. docs/script.md describes the language.");
  line("");
  line("@DefineProject");
  line("  @NAME = \"" + quoted_text(o.name) + "\"");
  line("  @VERSION = \"" + quoted_text(o.version) + "\"");
  line("  @OUTDRIVE = C");
  line("  @SUBDIR = \"" + subdir + "\"");
  line("  @Requires " + bytes);
  line("@EndProject");
  line("");
  line("@Display");
  line("");
  line("    Welcome to the installation of @NAME @VERSION.");
  line("");
  line("    You will be asked for the drive and the directory to install it in;");
  line("    it needs " + bytes + " bytes on that drive.");
  line("");
  line("@Pause");
  line("@EndDisplay");
  line("");
  line("@GetOutDrive");
  line("");
  line("    Please select the drive to install @NAME on.");
  line("@Suppress A");
  line("@Suppress B");
  line("@EndOutDrive");
  line("");
  line("@GetSubdir");
  line("");
  line("    @NAME will be installed in this directory; edit it if you want");
  line("    another one and press Enter.");
  line("@Prompt = \" Install @NAME in: \"");
  line("@EndSubdir");
  line("");
  line(MARK_BEGIN);
  s += blocks;
  line(MARK_END);
  line("");
  line("@Finish");
  line("");
  line("    @NAME is installed in @OUTDRIVE:@SUBDIR");
  line("");
  line("@Pause");
  line("@EndFinish");
  return s;
}

// The author's script with the part between the markers replaced.
bool fill_script(const std::string& path, const std::string& text, const std::string& blocks_lf,
                 std::string* out) {
  std::vector<std::string> lines;
  size_t start = 0;
  // One CR LF anywhere in the script decides the line ends of the inserted blocks.
  bool crlf = text.find("\r\n") != std::string::npos;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // Lines are split at the line feed alone, so a carriage return stays at the end of its line
    // and comes back out unchanged.
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  auto trimmed = [](std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
    size_t lead = s.find_first_not_of(" \t");
    return lead == std::string::npos ? std::string() : s.substr(lead);
  };
  size_t begin = lines.size(), finish = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string t = trimmed(lines[i]);
    // The first begin marker counts, and then the first end marker after it; an end marker before
    // the begin marker is ignored.
    if (t == MARK_BEGIN && begin == lines.size()) begin = i;
    if (t == MARK_END && begin != lines.size() && i > begin) {
      finish = i;
      break;
    }
  }
  if (begin == lines.size()) {
    tool_error(path + ": no line \"" + MARK_BEGIN + "\" to put the disk blocks after");
    return false;
  }
  if (finish == lines.size()) {
    tool_error(path + ": no line \"" + MARK_END + "\" after \"" + MARK_BEGIN + "\"");
    return false;
  }
  std::string eol = crlf ? "\r\n" : "\n";
  std::string blocks;
  // blocks_lf must have bare line feeds: text that already held CR LF would come out with a second
  // carriage return.
  for (char c : blocks_lf) blocks += c == '\n' ? eol : std::string(1, c);
  out->clear();
  // The marker line itself is copied, and so is the end marker below, so the result can be filled
  // again.
  for (size_t i = 0; i <= begin; ++i) *out += lines[i] + "\n";
  *out += blocks;
  // A line feed follows the last line only when the author's text ended with one.
  for (size_t i = finish; i < lines.size(); ++i)
    *out += lines[i] + (i + 1 < lines.size() || text.back() == '\n' ? "\n" : "");
  return true;
}

void parse_args(const std::vector<std::string>& args, options* o) {
  std::vector<std::string> positional;
  bool store = false, compress = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument and moves `i` past it, so it must be called once per option.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) usage(a + " needs a value");
      return args[++i];
    };
    if (a == "--name") o->name = value();
    else if (a == "--version") o->version = value();
    else if (a == "--disk") {
      if (!parse_size(value(), &o->disk))
        usage("--disk takes 360K, 720K, 1.2M, 1.44M or a number of bytes from 4096 on");
    } else if (a == "--loose") o->loose.push_back(value());
    else if (a == "--script") o->script = value();
    else if (a == "--library") {
      o->library = value();
      // Upper-cased before the checks, because the name goes straight into the library file names.
      // The 8 characters are the base part of a DOS name; the extension is added later.
      for (char& c : o->library) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (dos_name_of(o->library).empty() || o->library.find('.') != std::string::npos ||
          o->library.size() > 8)
        usage("--library takes a DOS name of at most 8 characters without extension");
    } else if (a == "--label") o->label = value();
    else if (a == "--subdir") {
      o->subdir = value();
      for (char& c : o->subdir) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (o->subdir.find_first_of("\" ;") != std::string::npos) usage("--subdir takes a DOS path");
      // A path without a leading backslash gets one: "app" becomes "\APP".
      if (o->subdir.empty() || o->subdir[0] != '\\') o->subdir = "\\" + o->subdir;
    } else if (a == "--reserve") {
      if (!parse_bytes(value(), &o->reserve)) usage("--reserve takes a number of bytes, optionally with K");
    } else if (a == "--follow-links") o->follow_links = true;
    else if (a == "-s") store = true;
    else if (a == "-c") compress = true;
    else if (a.size() > 1 && a[0] == '-') usage("unknown option " + a);
    else positional.push_back(a);
  }
  // With neither option the mode stays automatic.
  if (store && compress) usage("-s and -c exclude each other");
  if (store) o->mode = pack_mode::store;
  if (compress) o->mode = pack_mode::compress;
  if (positional.size() != 2) usage(positional.size() < 2 ? "FOLDER and OUTDIR are needed" : "too many arguments");
  if (o->name.empty() || o->version.empty()) usage("--name and --version are needed");
  // A line break in one of these would shift the lines of DISK.ID, where name, version and label
  // are told apart by line number.
  for (const std::string& t : {o->name, o->version, o->label})
    if (t.find_first_of("\r\n") != std::string::npos) usage("names and labels are one line each");
  o->folder = positional[0];
  o->out = positional[1];
  while (o->out.size() > 1 && o->out.back() == '/') o->out.pop_back();
}

// Every folder of the product can be changed into where the install makes
// it: below the starting script's installation directory (with --script
// the script's own directory is the check's to judge, so below the root).
// Each folder that first makes a path too long is named once.
bool paths_fit(const options& o, const plan& p) {
  std::string subdir;
  // With --script the prefix stays empty and only the product's own folders are measured.
  if (o.script.empty()) subdir = o.subdir.empty() ? "\\" + library_base(o) : o.subdir;
  while (!subdir.empty() && subdir[0] == '\\') subdir.erase(0, 1);
  while (!subdir.empty() && subdir.back() == '\\') subdir.pop_back();
  std::set<std::string> named;
  bool ok = true;
  auto too_long = [&](const std::string& dos_dir, const std::string& host) {
    // Joins the two parts without a stray backslash when either is empty. A subdir of 60
    // characters and the folder DOCS give 60 + 1 + 4 = 65, over the limit of 63.
    std::string dir = subdir.empty() ? dos_dir : dos_dir.empty() ? subdir : subdir + "\\" + dos_dir;
    if (dir.size() <= DOS_DIR_MAX) return false;
    // Many files can share a folder, and the set keeps its message to one. The result turns false
    // even when the message is left out.
    if (named.insert(dir).second) {
      tool_error(host + ": installed as \\" + dir + ", a directory of " + std::to_string(dir.size()) +
                 " characters after the drive's backslash, more than the " + std::to_string(DOS_DIR_MAX) +
                 " DOS can change into; give " + (o.script.empty() ? "a shorter --subdir or " : "") +
                 "fewer folder levels");
    }
    ok = false;
    return true;
  };
  // When the installation directory alone is too long, every folder below it would be too, so the
  // check ends with this one message.
  if (too_long("", "--subdir " + o.subdir)) return false;
  for (const product_file& f : p.files) {
    // The folder levels of the file, shortest first: the first too long is named.
    std::string host = o.folder;
    while (host.size() > 1 && host.back() == '/') host.pop_back();
    // The DOS path and the host path are walked side by side, level by level, so that the message
    // can name the host folder behind a DOS directory. For docs/en/a.txt the levels are "DOCS" and
    // then "DOCS\EN"; the file name itself is not measured.
    size_t dos_at = 0, rel_at = 0;
    for (;;) {
      size_t dos_end = f.dos.find('\\', dos_at), rel_end = f.rel.find('/', rel_at);
      if (dos_end == std::string::npos || rel_end == std::string::npos) break;
      host.append("/").append(f.rel, rel_at, rel_end - rel_at);
      if (too_long(f.dos.substr(0, dos_end), host)) break;
      dos_at = dos_end + 1;
      rel_at = rel_end + 1;
    }
  }
  return ok;
}

// Names every file and sorts them into loose files and members.
bool plan_files(const options& o, plan* p) {
  // The set handed to scan_product starts with the names that disk 1 needs for its own files.
  std::set<std::string> members = {"DISK.ID", "SETLOAD.DAT", "SETLOAD.EXE"};
  std::string error;
  if (!scan_product(o.folder, &p->files, &members, o.follow_links, &error)) {
    tool_error(error);
    return false;
  }
  if (p->files.empty()) {
    tool_error(o.folder + ": the folder holds no files");
    return false;
  }
  if (!paths_fit(o, *p)) return false;
  std::set<std::string> loose;
  // `rel` is a copy, since leading "./" parts are removed before it is compared with the paths in
  // the plan.
  for (std::string rel : o.loose) {
    while (rel.compare(0, 2, "./") == 0) rel.erase(0, 2);
    const product_file* found = nullptr;
    for (const product_file& f : p->files)
      if (f.rel == rel) found = &f;
    if (!found) {
      tool_error("--loose " + rel + ": no such file in " + o.folder);
      return false;
    }
    // A file given twice with --loose is taken once, at its first place.
    if (loose.insert(rel).second) p->loose.push_back(found);
  }
  // Members go in order of size, the smallest first (then by name): the
  // small files come together on the first disks and only large ones are
  // split.
  std::vector<std::pair<uint64_t, const product_file*>> sized;
  for (const product_file& f : p->files) {
    struct stat st {};
    if (::stat(f.host.c_str(), &st) != 0) {
      tool_error(io_error(io_op::open, f.host, errno));
      return false;
    }
    // Loose files count in the total as well, because they too need room on the target drive.
    p->total_bytes += static_cast<uint64_t>(st.st_size);
    // The newest date is put on the files that layout generates, so the time of the run does not
    // enter the disks.
    p->newest = std::max<int64_t>(p->newest, st.st_mtime);
    p->by_member[f.member] = &f;
    if (!loose.count(f.rel)) sized.emplace_back(static_cast<uint64_t>(st.st_size), &f);
  }
  // The sort is stable, so files of equal size keep their order from p->files and the same input
  // gives the same libraries.
  std::stable_sort(sized.begin(), sized.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [size, f] : sized) p->members.push_back({f->host, f->member});
  return true;
}

// Lays the members out with script_room bytes kept for the script on disk 1.
bool lay_out(const options& o, const std::string& work, uint64_t script_room, plan* p) {
  const geometry& g = o.disk;
  // DISK.ID is counted as 64 bytes, which is one cluster with the 512 and 1024 byte clusters used
  // here.
  uint64_t small = clusters(64, g.cluster);  // DISK.ID
  // Counted in clusters, since every file is rounded up on its own. With 512-byte clusters, 65536
  // bytes for the program and 2000 for the script give 1 + 128 + 4 = 133.
  uint64_t used1 = small + clusters(o.reserve, g.cluster) + clusters(script_room, g.cluster);
  for (const product_file* f : p->loose) {
    struct stat st {};
    ::stat(f->host.c_str(), &st);
    used1 += clusters(static_cast<uint64_t>(st.st_size), g.cluster);
  }
  uint64_t total = g.bytes / g.cluster;
  // Tested before the subtraction below, which is unsigned and would wrap.
  if (used1 > total) {
    tool_error("disk 1 cannot hold the loose files, the script and the program's " +
               std::to_string(o.reserve) + " bytes: a disk of " + std::to_string(g.bytes) +
               " bytes is too small");
    return false;
  }
  // On a 1.44M disk of 2847 clusters with 133 used, this leaves 2714 * 512 = 1389568 bytes.
  uint64_t room1 = (total - used1) * g.cluster;
  // A disk 1 too full for a useful piece of a library holds none.
  p->lib_disk = room1 < 2 * g.cluster + 41 ? 1 : 0;
  std::string base = library_base(o) + ".RED";
  // `k` counts libraries, not disks. The reduced room applies only when the first library really
  // lies on disk 1; another disk loses just the cluster of its DISK.ID, which leaves 2846 * 512 =
  // 1457152 bytes on a 1.44M disk.
  auto limit_of = [&](size_t k) {
    return k + p->lib_disk == 0 ? room1 : (total - small) * g.cluster;
  };
  // Makes the disk folder at the moment the packer asks for the path, because the number of disks
  // is not known before packing ends.
  auto path_of = [&](size_t k) {
    std::string dir = work + "/disk" + std::to_string(k + p->lib_disk + 1);
    make_dir(dir);
    return dir + "/" + pack_library_name(base, k + p->lib_disk);
  };
  // An earlier pass may have left its libraries in the plan.
  p->libs.clear();
  // When every file is loose there is nothing to pack, and the product is disk 1 alone.
  if (p->members.empty()) {
    p->disks = 1;
    return true;
  }
  if (!pack_libraries(p->members, o.mode, limit_of, path_of, &p->libs)) return false;
  p->disks = p->lib_disk + p->libs.size();
  return true;
}

// Adds to the work folder what lay_out did not write: DISK.ID files, script and loose files. The
// libraries must be there already, as they are only given their date here.
bool write_disks(const options& o, const std::string& work, const plan& p, const std::string& script) {
  std::string crlf = "\r\n";
  for (size_t d = 0; d < p.disks; ++d) {
    std::string dir = work + "/disk" + std::to_string(d + 1);
    if (!make_dir(dir)) return false;
    if (!write_file(dir + "/DISK.ID", o.name + crlf + o.version + crlf + disk_label(o, d) + crlf, p.newest))
      return false;
    // Disk 1 with 3 loose files counts 2 + 2 + 3 = 7 entries. SETLOAD.EXE is counted although
    // layout does not write it, as it will need an entry later.
    size_t entries = 2 + (d == 0 ? 2 + p.loose.size() : 0);  // DISK.ID, library; SETLOAD.DAT and .EXE
    if (entries > o.disk.root_entries) {
      tool_error("disk " + std::to_string(d + 1) + " would need " + std::to_string(entries) +
                 " entries in its root folder, which holds " + std::to_string(o.disk.root_entries));
      return false;
    }
  }
  for (const pack_library& l : p.libs) {
    struct timespec times[2] = {{static_cast<time_t>(p.newest), 0}, {static_cast<time_t>(p.newest), 0}};
    ::utimensat(AT_FDCWD, l.path.c_str(), times, 0);
  }
  std::string disk1 = work + "/disk1";
  if (!write_file(disk1 + "/SETLOAD.DAT", script, p.newest)) return false;
  for (const product_file* f : p.loose) {
    std::string data;
    struct stat st {};
    if (!read_file(f->host, &data) || ::stat(f->host.c_str(), &st) != 0) return false;
    // This clash can be seen only now: the library names depend on the number of disks, which was
    // unknown when plan_files chose the members.
    for (const pack_library& l : p.libs)
      if (l.path.substr(l.path.find_last_of('/') + 1) == f->member) {
        tool_error(f->host + ": its DOS name " + f->member + " is the name of a library; choose another --library");
        return false;
      }
    // A loose file keeps its own date, unlike the generated files.
    if (!write_file(disk1 + "/" + f->member, data, st.st_mtime)) return false;
  }
  return true;
}

// The new disks take the place of the old ones; on a failure the old ones
// are put back.
bool install_disks(const options& o, const std::string& work, const plan& p) {
  std::vector<std::string> old;
  // Called before the first rename, so a foreign folder in the way stops the command with nothing
  // moved.
  if (!old_disks(o.out, &old)) return false;
  std::vector<std::pair<std::string, std::string>> moved;  // (from, to), to undo
  // Only a rename that succeeded is recorded, so the undo below touches nothing else.
  auto move = [&](const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
      tool_error(io_error(io_op::rename, to, errno));
      return false;
    }
    moved.emplace_back(from, to);
    return true;
  };
  bool ok = true;
  // The old disks go into the work folder first, which frees their names. Since all of them go, an
  // old disk 5 does not remain beside a new set of three. The caller deletes them together with
  // the work folder.
  for (size_t i = 0; i < old.size() && ok; ++i) ok = move(old[i], work + "/old" + std::to_string(i));
  for (size_t d = 0; d < p.disks && ok; ++d)
    ok = move(work + "/disk" + std::to_string(d + 1), o.out + "/disk" + std::to_string(d + 1));
  // Undone in reverse order: a new disk1 has to leave its name before the old disk1 can return to
  // it.
  if (!ok)
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) ::rename(it->second.c_str(), it->first.c_str());
  return ok;
}

// Recomputes the use of a disk by the same rules as lay_out, but with the real size of the script
// instead of the room kept for it.
void print_summary(const options& o, const plan& p, size_t script_size) {
  for (size_t d = 0; d < p.disks; ++d) {
    uint64_t used = clusters(64, o.disk.cluster);
    std::string files = "DISK.ID";
    if (d == 0) {
      used += clusters(script_size, o.disk.cluster) + clusters(o.reserve, o.disk.cluster);
      files += ", SETLOAD.DAT";
      for (const product_file* f : p.loose) {
        struct stat st {};
        ::stat(f->host.c_str(), &st);
        used += clusters(static_cast<uint64_t>(st.st_size), o.disk.cluster);
        files += ", " + f->member;
      }
    }
    if (d >= p.lib_disk && d - p.lib_disk < p.libs.size()) {
      const pack_library& l = p.libs[d - p.lib_disk];
      used += clusters(l.size, o.disk.cluster);
      files += ", " + l.path.substr(l.path.find_last_of('/') + 1) + " (" + std::to_string(l.records.size()) +
               (l.records.size() == 1 ? " member)" : " members)");
    }
    // `used` is in clusters and becomes bytes here. On disk 1 it includes the room kept for the
    // program, so the figure is larger than the files in the folder.
    std::printf("%s/disk%zu: %s; %llu of %llu bytes used%s\n", o.out.c_str(), d + 1, files.c_str(),
                static_cast<unsigned long long>(used * o.disk.cluster),
                static_cast<unsigned long long>(o.disk.bytes),
                d == 0 ? (" (" + std::to_string(o.reserve) + " kept for SETLOAD.EXE)").c_str() : "");
  }
  bool header = false;
  for (const product_file& f : p.files) {
    if (!f.renamed) continue;
    if (!header) std::printf("files with DOS names of their own:\n");
    header = true;
    std::printf("  %-30s -> %s (member %s)\n", f.rel.c_str(), f.dos.c_str(), f.member.c_str());
  }
}

}  // namespace

int cmd_layout(const std::vector<std::string>& args) {
  options o;
  parse_args(args, &o);
  // Disks made inside the product would be packed into the next layout.
  std::string out_real = resolved_path(o.out), folder_real = resolved_path(o.folder);
  if (path_within(out_real, folder_real)) {
    tool_error("the output folder " + o.out + (out_real == folder_real ? " is" : " is inside") +
               " the product folder " + o.folder +
               ": its disks would become files of the product; give an output folder outside it");
    return 1;
  }
  plan p;
  if (!plan_files(o, &p)) return 1;
  std::string author_script, script;
  // The script is filled with empty blocks only to find missing markers before any disk work; the
  // loop below overwrites the result.
  if (!o.script.empty() &&
      (!read_file(o.script, &author_script) || !fill_script(o.script, author_script, "", &script)))
    return 1;

  struct stat st {};
  if (::stat(o.out.c_str(), &st) != 0 && !make_dir(o.out)) return 1;
  // The work folder lies inside the output folder so that install_disks can use rename, and the
  // process number keeps two runs apart.
  std::string work = o.out + "/.setload-layout." + std::to_string(::getpid());
  remove_tree(work);
  if (!make_dir(work)) return 1;

  // The script's size depends on the layout, and the room left on disk 1 on
  // the script: lay out again, with more room, until the script fits the
  // room it was given. A first guess: the script around the blocks, and a
  // line per file.
  uint64_t room = (o.script.empty() ? 1500 : author_script.size()) + 64 * p.files.size() + 256;
  bool ok = false, laid_out = false;
  for (int pass = 0; pass < 4 && !ok; ++pass) {
    // Removes the disks of the previous pass, which may have been more in number or held other
    // libraries.
    remove_tree(work);
    laid_out = make_dir(work) && lay_out(o, work, room, &p);
    if (!laid_out) break;
    // fill_script turns line feeds into the author's line ends itself, while starting_script wants
    // them final.
    std::string blocks = disk_blocks(o, p, o.script.empty() ? "\r\n" : "\n");
    if (o.script.empty())
      script = starting_script(o, p, blocks);
    else
      fill_script(o.script, author_script, blocks, &script);
    // Compared in clusters, because that is how lay_out kept the room: a script of 2500 bytes fits
    // a room of 2396 with clusters of 512, as both take 5.
    ok = clusters(script.size(), o.disk.cluster) <= clusters(room, o.disk.cluster);
    // The room only grows, so two passes cannot swing between a larger and a smaller layout.
    room = std::max<uint64_t>(room, script.size());
  }
  // When lay_out failed it has already reported why, so this message is only for passes that ran
  // out.
  if (laid_out && !ok) tool_error("the script grows with every layout; the disks cannot be laid out");
  ok = ok && write_disks(o, work, p, script) && install_disks(o, work, p);
  // Runs on success and on failure, and must come after install_disks has finished: until then the
  // work folder may hold the only copy of the old disks.
  remove_tree(work);
  if (!ok) return 1;
  print_summary(o, p, script.size());

  std::vector<std::string> disks;
  for (size_t d = 0; d < p.disks; ++d) disks.push_back(o.out + "/disk" + std::to_string(d + 1));
  // The check reads the disks at their final place. Whatever it finds, they stay there and the old
  // ones are gone; a negative result means that the check itself could not be made.
  int found = check_disks(disks);
  if (found != 0) {
    tool_error(found < 0 ? "the disks could not be checked"
                         : "the disks are written, but the check found the faults above");
    return 1;
  }
  return 0;
}
