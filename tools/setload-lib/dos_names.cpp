// DOS names for a product's host files.
#include "dos_names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>

#include "tool_errors.h"

namespace {

// The c test matters because strchr also matches the string's terminating zero, so a NUL byte
// would otherwise pass. Lower-case letters fail, so callers upper-case the name first.
bool dos_char(unsigned char c) {
  return std::isupper(c) || std::isdigit(c) || (c && std::strchr("!#$%&'()-@^_`{}~", c));
}

// Compares the base name alone, so CON.TXT is refused just as CON is. The stem must already be
// upper case.
bool device_name(const std::string& stem) {
  static const char* const devices[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1",  "COM2",
                                        "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
  for (const char* d : devices)
    if (stem == d) return true;
  return false;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The characters of s a DOS name can hold; blanks (and dots, with drop_dots)
// dropped, others replaced by '_'.
std::string cleaned(const std::string& s, bool drop_dots) {
  std::string out;
  for (char ch : upper(s)) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == ' ' || (drop_dots && c == '.')) continue;
    out += dos_char(c) ? ch : '_';
  }
  return out;
}

}  // namespace

// Splits at the first dot, so a second dot lands in ext and fails dos_char: A.B.C yields "". A
// leading dot (empty stem) and a trailing dot (empty ext) are refused too.
std::string dos_name_of(const std::string& name) {
  std::string up = upper(name);
  size_t dot = up.find('.');
  std::string stem = up.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : up.substr(dot + 1);
  if (stem.empty() || stem.size() > 8 || ext.size() > 3) return "";
  if (dot != std::string::npos && ext.empty()) return "";
  for (char c : stem + ext)
    if (!dos_char(static_cast<unsigned char>(c))) return "";
  if (device_name(stem)) return "";
  return up;
}

// Keeps a valid, free name; otherwise numbers the cleaned stem from ~1, even if the unnumbered
// form is free: page.html becomes PAGE~1.HTM. The caller must add the result to taken itself.
std::string dos_short_name(const std::string& name, const std::set<std::string>& taken) {
  std::string whole = dos_name_of(name);
  if (!whole.empty() && !taken.count(whole)) return whole;
  size_t dot = name.find_last_of('.');
  if (dot == 0) dot = std::string::npos;  // ".profile" has no extension
  std::string stem = cleaned(name.substr(0, dot), true);
  std::string ext = dot == std::string::npos ? "" : cleaned(name.substr(dot + 1), true).substr(0, 3);
  // A base name of blanks alone cleans to nothing; the underscore gives the number something to
  // follow, so " .txt" becomes _~1.TXT.
  if (stem.empty()) stem.push_back('_');
  // Built piecewise: GCC 12 misreads literal + string here (-Wrestrict).
  std::string tail;
  if (!ext.empty()) tail.append(".").append(ext);
  for (unsigned n = 1;; ++n) {
    std::string suffix = std::to_string(n);
    // The stem gives up room for '~' and the digits within 8 characters: MYLONGFILE gives
    // MYLONG~1, then MYLON~10 from the tenth try.
    std::string candidate = stem.substr(0, 7 - std::min<size_t>(suffix.size(), 6));
    candidate.append("~").append(suffix).append(tail);
    if (!taken.count(candidate)) return candidate;
  }
}

bool link_allowed(const std::string& root_real, const std::string& path, bool follow_links, std::string* error) {
  // lstat looks at the link itself, whereas the stat below follows it and so fails on a link whose
  // target is gone.
  struct stat lst {};
  if (::lstat(path.c_str(), &lst) != 0) {
    *error = io_error(io_op::open, path, errno);
    return false;
  }
  if (!S_ISLNK(lst.st_mode)) return true;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    *error = io_error(io_op::open, path, errno);
    return false;
  }
  // Refused before follow_links is looked at. As walk descends only into entries accepted here, it
  // can't be led round a cycle of folder links.
  if (S_ISDIR(st.st_mode)) {
    *error = path + ": a symbolic link to a folder; copy the folder in instead";
    return false;
  }
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) {
    *error = io_error(io_op::open, path, errno);
    return false;
  }
  // realpath allocated the buffer, so it is copied and freed before either return.
  std::string target = real;
  std::free(real);
  if (follow_links || path_within(target, root_real)) return true;
  *error = path + ": a symbolic link to " + target + ", outside the folder; copy the file in, or give " +
           "--follow-links to ship what it leads to";
  return false;
}

// Strips trailing components until realpath succeeds, gathering them in rest. With only /a/b
// existing, /a/b/new/x moves x, then new, into rest and gives /a/b/new/x with /a/b resolved.
std::string resolved_path(const std::string& path) {
  std::string p = path.empty() ? "." : path;
  std::string rest;
  for (;;) {
    if (char* real = ::realpath(p.c_str(), nullptr)) {
      std::string out = real;
      std::free(real);
      // A resolved "/" is dropped before joining, so the result starts with one slash, not two.
      return rest.empty() ? out : (out == "/" ? "" : out) + "/" + rest;
    }
    if (p == "." || p == "/") return path;  // cannot say; taken as it is
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t slash = p.rfind('/');
    std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
    if (last != ".") rest = rest.empty() ? last : last + "/" + rest;
    // Cut in place (GCC 12 misreads an assignment of a literal here: -Wrestrict).
    if (slash == std::string::npos) p.replace(0, std::string::npos, 1, '.');
    else p.resize(slash == 0 ? 1 : slash);
    // A ".." after a part that doesn't resolve can't be applied by editing text, so the path is
    // returned unchanged.
    if (last.empty() || last == "..") return path;  // cannot say; taken as it is
  }
}

bool path_within(const std::string& inner, const std::string& outer) {
  if (outer == "/") return true;
  // The character after the prefix must be a slash, or /a/bc would count as lying inside /a/b. The
  // root is handled above because it already ends in that slash.
  return inner == outer || (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
                            inner[outer.size()] == '/');
}

namespace {

// State shared by the whole recursion; the pointers belong to scan_product's caller. members spans
// all folders, while the set of sibling names is made afresh in each one.
struct walker {
  std::vector<product_file>* files;
  std::set<std::string>* members;
  std::string root_real;
  bool follow_links;
  std::string* error;

  // One folder: its entries in byte order, folders recursed into.
  bool walk(const std::string& host, const std::string& rel, const std::string& dos) {
    DIR* d = ::opendir(host.c_str());
    if (!d) {
      *error = io_error(io_op::list, host, errno);
      return false;
    }
    std::vector<std::string> names;
    errno = 0;
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      // Dot-files (.git, .DS_Store, an editor's backup) are the host's, not
      // the product's: each is left out by name, never in silence.
      if (name[0] == '.')
        std::fprintf(stderr, "setload-lib: left out %s/%s: a dot-file, not part of the product\n", host.c_str(),
                     name.c_str());
      else
        names.push_back(name);
    }
    // Kept before closedir, which may change errno. The folder is closed before any recursion, so
    // nesting doesn't pile up open handles.
    int read_errno = errno;
    ::closedir(d);
    if (read_errno) {
      *error = io_error(io_op::list, host, read_errno);
      return false;
    }
    // readdir promises no order; sorting makes the ~1, ~2 numbers come out the same for the same
    // names.
    std::sort(names.begin(), names.end());
    // Files first, then folders: the files nearer the top keep their names
    // when a member name is wanted twice.
    struct entry {
      std::string name, path;
      bool folder;
    };
    std::vector<entry> entries;
    for (const std::string& name : names) {
      std::string path = host + "/" + name;
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0) {
        *error = io_error(io_op::open, path, errno);
        return false;
      }
      if (!link_allowed(root_real, path, follow_links, error)) return false;
      // stat followed any link, so this judges the target: devices, pipes and sockets stop the
      // scan with an error.
      if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
        *error = path + ": not a regular file";
        return false;
      }
      entries.push_back({name, path, S_ISDIR(st.st_mode)});
    }
    // The stable form keeps the byte order within files and within folders.
    std::stable_partition(entries.begin(), entries.end(), [](const entry& e) { return !e.folder; });
    std::set<std::string> siblings;  // DOS names used in this folder
    for (const entry& e : entries) {
      // Files and folders draw on one set: AB.TXT sorts first and keeps its name, then "a b.txt"
      // becomes AB~1.TXT.
      std::string dos_name = dos_short_name(e.name, siblings);
      siblings.insert(dos_name);
      std::string sub_rel = rel.empty() ? e.name : rel + "/" + e.name;
      std::string sub_dos = dos.empty() ? dos_name : dos + "\\" + dos_name;
      if (e.folder) {
        if (!walk(e.path, sub_rel, sub_dos)) return false;
        continue;
      }
      product_file f;
      f.host = e.path;
      f.rel = sub_rel;
      f.dos = sub_dos;
      // Numbered apart from the DOS path: README.TXT in two folders keeps that name in both paths,
      // but the second member is README~1.TXT.
      f.member = dos_short_name(e.name, *members);
      members->insert(f.member);
      std::string as_rel = sub_dos;
      std::replace(as_rel.begin(), as_rel.end(), '\\', '/');
      // Both sides are upper case, so a change of case alone doesn't count. The whole path is
      // compared, so a renamed parent folder marks every file below it.
      f.renamed = upper(sub_rel) != as_rel;
      files->push_back(f);
    }
    return true;
  }
};

}  // namespace

bool scan_product(const std::string& folder, std::vector<product_file>* files,
                  std::set<std::string>* members, bool follow_links, std::string* error) {
  std::string root = folder;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // The root is resolved because link_allowed compares it with real link targets. The initializers
  // follow the field order of walker.
  walker w{files, members, resolved_path(root), follow_links, error};
  // Entries found before a failure stay in files and members, so a caller that gets false holds a
  // partial list.
  return w.walk(root, "", "");
}
