// DOS names for a product's host files: the 8.3 member names they get in
// the libraries and the DOS paths they get below the installation directory.
//
// A name that is already a DOS 8.3 name (in any case) is kept, upper case.
// Any other name is made into one: letters upper case, blanks and dots
// inside the base name dropped, every other character a DOS name cannot
// hold replaced by '_', the base name cut to 8 and the extension (after the
// last dot) to 3 characters; such a name, or a name already taken, then
// ends in ~1, ~2 ... (README~1.TXT). Device names (CON, PRN, AUX, NUL,
// COM1-COM4, LPT1-LPT3, CLOCK$) are treated as taken. Folder and file names
// are unique within their folder; member names are unique in the product.
#pragma once

#include <set>
#include <string>
#include <vector>

// The upper-case form of name when it is a valid DOS 8.3 name, else "".
std::string dos_name_of(const std::string& name);

// A DOS 8.3 name for name that is not in taken (upper-case names).
std::string dos_short_name(const std::string& name, const std::set<std::string>& taken);

struct product_file {
  std::string host;    // host path
  std::string rel;     // path below the folder, '/'-separated
  std::string dos;     // DOS path below the installation directory, '\'-separated
  std::string member;  // member name, unique in the product
  bool renamed;        // some part of rel was changed to make the DOS path
};

// Whether the entry `path` below a folder whose real path is `root_real`
// may be taken (a host folder given as a product or a disk): a symbolic link
// to a folder never (its files are copied in instead); a link to a file when
// its target lies inside the folder, or anywhere with `follow_links` (the
// --follow-links of layout and image). False with a message naming the link
// and where it leads.
bool link_allowed(const std::string& root_real, const std::string& path, bool follow_links, std::string* error);

// The real path of `path` (which need not exist yet: the part that exists
// is resolved, the rest appended), for telling whether one folder lies
// inside another.
std::string resolved_path(const std::string& path);
// True when `inner` is `outer` or lies below it (both resolved_path forms).
bool path_within(const std::string& inner, const std::string& outer);

// Appends every regular file below folder (any depth; in each folder its
// files and then its folders, each in byte order of the names; names
// starting with '.' are left out) with its DOS path and a member
// name not yet in members (which receives it). Symbolic links are taken as
// link_allowed says. False with a message naming the path and the cause.
bool scan_product(const std::string& folder, std::vector<product_file>* files,
                  std::set<std::string>* members, bool follow_links, std::string* error);
