// setload-lib pack: the command line of the library builder. Files are
// packed under their own names, which must be DOS 8.3 names; the files of a
// folder, at any depth, get the DOS names layout gives them.
#include "pack_command.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "dos_names.h"
#include "engine/library.h"
#include "pack.h"
#include "tool_errors.h"

// Parses the pack command line, turns its file and folder arguments into one flat list of sources
// with unique member names, hands that list to pack_libraries and prints what was written.
// Problems with the arguments are gathered first, and any of them ends the command before packing
// starts. Usage errors exit with 2, other failures return 1. The unique names matter again in the
// report, which finds the fragments of a member by name alone.
const char* const PACK_HELP =
    "usage: setload-lib pack [-s | -c] [--split N] LIB FILE|FOLDER...\n"
    "Writes the library LIB with one member per FILE, named by the file's\n"
    "name in upper case (it must be a DOS 8.3 name) and dated with the file's\n"
    "modification time. A FOLDER adds every file below it, at any depth, in\n"
    "the order of their names; each gets a DOS 8.3 member name as 'layout'\n"
    "gives it (README.TXT stays README.TXT, 'Read me first.txt' becomes\n"
    "README~1.TXT), and the names are listed (a symbolic link to a folder, or\n"
    "to a file outside the FOLDER, is refused: name such a file as a FILE).\n"
    "Members are compressed (technique 11) unless that does not make them\n"
    "smaller; then they are stored (technique 1).\n"
    "\n"
    "  -s          store every member\n"
    "  -c          compress every member, even when that makes it larger\n"
    "  --split N   write libraries of at most N bytes each, one per disk:\n"
    "              LIB, then LIB's name with 2, 3 ... at the end of its base\n"
    "              name. A compressed member that does not fit continues in\n"
    "              the next library as its first record; a stored member is\n"
    "              never split and starts a new library instead (so without\n"
    "              -s a member too large for any library is compressed).\n"
    "\n"
    "Nothing is replaced unless every library was written whole.\n";

namespace {

// Must not return: the option parser relies on it, for example before it reads the argument after
// --split.
[[noreturn]] void usage(const std::string& text) {
  tool_error(text);
  std::fputs(PACK_HELP, stderr);
  std::exit(2);
}

// The members of the arguments: files by their own names, folders by the
// names layout gives. False after reporting each problem.
bool collect_sources(const std::vector<std::string>& args, size_t from,
                     std::vector<pack_source>* sources, std::vector<product_file>* renamed) {
  // Cleared by any problem while the loop carries on, so one run reports every bad argument.
  bool ok = true;
  std::set<std::string> names;
  // A duplicate is still pushed, which does no harm because ok is then false and the caller drops
  // the list.
  auto add = [&](const std::string& path, const std::string& name) {
    if (!names.insert(name).second) {
      tool_error(path + ": a second member named " + name);
      ok = false;
    }
    sources->push_back({path, name});
  };
  for (size_t i = from; i < args.size(); ++i) {
    const std::string& path = args[i];
    struct stat st {};
    // A path that stat cannot read falls through to the file branch, where only its name is
    // checked.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      std::vector<product_file> files;
      std::string error;
      // Names from the files given directly stay theirs: a folder's files
      // take the next free ones.
      std::set<std::string> taken = names;
      if (!scan_product(path, &files, &taken, false, &error)) {
        tool_error(error);
        ok = false;
        continue;
      }
      if (files.empty()) {
        tool_error(path + ": the folder holds no files");
        ok = false;
      }
      for (const product_file& f : files) {
        add(f.host, f.member);
        size_t cut = f.rel.find_last_of('/');
        // The DOS name of the last path component is empty when it is not an 8.3 name, so such
        // files are listed as renamed along with those whose name was already taken.
        if (f.member != dos_name_of(cut == std::string::npos ? f.rel : f.rel.substr(cut + 1)))
          renamed->push_back(f);
      }
      continue;
    }
    size_t slash = path.find_last_of('/');
    std::string name = dos_name_of(slash == std::string::npos ? path : path.substr(slash + 1));
    if (name.empty()) {
      tool_error(path + ": not a DOS 8.3 file name");
      ok = false;
      continue;
    }
    add(path, name);
  }
  return ok;
}

}  // namespace

int cmd_pack(const std::vector<std::string>& args) {
  pack_mode mode = pack_mode::automatic;
  bool store = false, compress_all = false;
  uint64_t split = 0;
  size_t i = 0;
  // A lone "-" is too short to be an option and ends the loop as an operand.
  for (; i < args.size() && args[i].size() > 1 && args[i][0] == '-'; ++i) {
    if (args[i] == "-s") {
      store = true;
    } else if (args[i] == "-c") {
      compress_all = true;
    } else if (args[i] == "--split") {
      if (i + 1 >= args.size()) usage("--split needs a size");
      const std::string& n = args[++i];
      char* end = nullptr;
      errno = 0;
      unsigned long long v = std::strtoull(n.c_str(), &end, 10);
      // strtoull alone would skip leading blanks and accept a sign, turning "-5" into a huge
      // number, so the first character must be a digit. *end rejects trailing text such as "100k",
      // and errno catches overflow. The limit must exceed the member header, or a library could
      // hold no data.
      if (n.empty() || !std::isdigit(static_cast<unsigned char>(n[0])) || *end || errno ||
          v <= MEMBER_HEADER_SIZE || v > 0xFFFFFFFFull)
        usage("--split needs a size from 42 to 4294967295 bytes");
      split = v;
    } else if (args[i] == "--") {
      // The break skips the loop's own increment, so "--" is stepped over here.
      ++i;
      break;
    } else {
      usage("unknown option " + args[i]);
    }
  }
  if (store && compress_all) usage("-s and -c exclude each other");
  if (store) mode = pack_mode::store;
  if (compress_all) mode = pack_mode::compress;
  // i never passes args.size(), so the unsigned subtraction cannot wrap. One remaining argument is
  // the library without files, none means the library is missing too.
  if (args.size() - i < 2) usage(i < args.size() ? "no file given" : "no library given");
  std::string lib = args[i++];

  std::vector<pack_source> sources;
  std::vector<product_file> renamed;
  if (!collect_sources(args, i, &sources, &renamed)) return 1;

  std::vector<pack_library> written;
  // Every library gets the same limit; without --split it is 0, which means no limit.
  if (!pack_libraries(sources, mode, [split](size_t) { return split; },
                      [&lib](size_t k) { return pack_library_name(lib, k); }, &written))
    return 1;

  for (const pack_library& l : written)
    for (const pack_record& r : l.records) {
      // Later fragments are skipped so that a split member gets one line, at its first record.
      if (r.fragment > 1) continue;
      uint64_t stored = 0;  // all fragments of the member
      for (const pack_library& m : written)
        for (const pack_record& s : m.records)
          if (s.name == r.name) stored += s.stored_size;
      // An empty member shows 100% instead of dividing by zero. A member of 2000 bytes stored as
      // fragments of 600 and 400 shows 50.0%.
      double ratio = r.orig_size ? 100.0 * static_cast<double>(stored) / r.orig_size : 100.0;
      std::printf("  %-12s %10lu -> %10llu  %5.1f%%  %s\n", r.name.c_str(),
                  static_cast<unsigned long>(r.orig_size), static_cast<unsigned long long>(stored),
                  ratio, r.technique == TECH_LH5 ? "compressed" : "stored");
    }
  for (const pack_library& l : written)
    std::printf("%s  %llu bytes\n", l.path.c_str(), static_cast<unsigned long long>(l.size));
  if (!renamed.empty()) {
    std::printf("members named other than their files:\n");
    for (const product_file& f : renamed)
      std::printf("  %-12s %s\n", f.member.c_str(), f.host.c_str());
  }
  return 0;
}
