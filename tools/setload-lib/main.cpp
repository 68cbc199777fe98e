// setload-lib: builds distribution libraries and looks inside them without
// running an installation. Looking inside runs the installer's own header
// reader, record walk, decoder and CRC on host files, through a host I/O
// table installed in the codec.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "codec/codec_io.h"
#include "codec/crc.h"
#include "codec/press.h"
#include "engine/library.h"
#include "check.h"
#include "hdimage.h"
#include "image.h"
#include "layout.h"
#include "pack_command.h"
#include "platform/dos.h"
#include "tool_errors.h"

namespace {

// ---- host I/O for the codec ----------------------------------------------------

uint16_t host_read(int handle, void* buf, uint16_t count, uint16_t* got) {
  *got = 0;
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::read(handle, static_cast<char*>(buf) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return DOS_E_ACCESS_DENIED;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  *got = static_cast<uint16_t>(done);
  return 0;
}

uint16_t host_write(int handle, const void* buf, uint16_t count, uint16_t* written) {
  *written = 0;
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::write(handle, static_cast<const char*>(buf) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  *written = static_cast<uint16_t>(done);
  return 0;
}

uint16_t host_seek(int handle, int32_t offset, uint8_t origin, uint32_t* new_pos) {
  int whence = origin == DOS_SEEK_SET ? SEEK_SET : origin == DOS_SEEK_CUR ? SEEK_CUR : SEEK_END;
  // Offsets are unsigned 32-bit positions from the start.
  off_t off = origin == DOS_SEEK_SET ? static_cast<off_t>(static_cast<uint32_t>(offset)) : offset;
  off_t pos = ::lseek(handle, off, whence);
  if (pos < 0) return DOS_E_FUNCTION;
  *new_pos = pos > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(pos);
  return 0;
}

// The host path of each open library, for messages.
std::map<int, std::string> open_paths;

int host_read_checked(int handle, void* buf, uint16_t count) {
  uint16_t got = 0;
  if (host_read(handle, buf, count, &got) != 0) {
    auto it = open_paths.find(handle);
    tool_error(io_error(io_op::read, it == open_paths.end() ? "a library" : it->second, errno));
    exit(1);
  }
  return got;
}

void host_print(int stream, const char* text, size_t length) {
  if (stream == 1) fwrite(text, 1, length, stdout);
  // The decoder's spinner (standard error) is left out.
}

void no_abort() {}

const codec_io_ops host_ops = {host_read, host_write, host_seek, host_read_checked, host_print,
                               no_abort};

// ---- reports ----------------------------------------------------------------------

std::string decoder_report;  // the first report of the current press() call

void collect_report(const char* format, ...) {
  if (!decoder_report.empty()) return;
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  decoder_report = text;
}

int failures = 0;

void member_error(const char* member, const char* format, ...) __attribute__((format(printf, 2, 3)));
void member_error(const char* member, const char* format, ...) {
  char text[600];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  fflush(stdout);
  fprintf(stderr, "setload-lib: %s: %s\n", member, text);
  ++failures;
}

// ---- libraries ----------------------------------------------------------------------

struct record {
  size_t lib;  // index into the library list
  member_header header;
  uint32_t data_offset;
};

struct library {
  std::string path;
  int fd = -1;
  uint32_t length = 0;
  uint32_t stop = 0;  // where the walk stopped
};

struct walk_context {
  std::vector<record>* records;
  size_t lib;
};

bool add_record(const member_header* h, uint32_t data_offset, void* context) {
  auto* w = static_cast<walk_context*>(context);
  w->records->push_back(record{w->lib, *h, data_offset});
  return true;
}

// Opens and walks every library; reports damage and where the walk stopped.
bool load_libraries(const std::vector<std::string>& paths, std::vector<library>* libs,
                    std::vector<record>* records) {
  bool ok = true;
  for (const std::string& path : paths) {
    library lib;
    lib.path = path;
    lib.fd = ::open(path.c_str(), O_RDONLY);
    if (lib.fd >= 0) open_paths[lib.fd] = path;
    if (lib.fd < 0) {
      tool_error(io_error(io_op::open, path, errno));
      ++failures;
      ok = false;
      libs->push_back(lib);
      continue;
    }
    walk_context w{records, libs->size()};
    lib.length = walk_library(lib.fd, path.c_str(), add_record, &w, &lib.stop);
    if (lib.length == 0) {
      fflush(stdout);
      fprintf(stderr, "Library file has a length of 0\nLibrary name: %s\n", path.c_str());
      ++failures;
      ok = false;
    } else if (lib.stop < lib.length) {
      member_error(path.c_str(), "scan stopped at offset %lu of %lu",
                   static_cast<unsigned long>(lib.stop), static_cast<unsigned long>(lib.length));
      ok = false;
    }
    libs->push_back(lib);
  }
  return ok;
}

void dos_date_text(uint32_t date_time, char* out, size_t size) {
  unsigned date = date_time >> 16, time = date_time & 0xFFFF;
  snprintf(out, size, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (date >> 9), (date >> 5) & 15,
           date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2);
}

time_t dos_to_host_time(uint32_t date_time) {
  unsigned date = date_time >> 16, time = date_time & 0xFFFF;
  struct tm t {};
  t.tm_year = 80 + static_cast<int>(date >> 9);
  t.tm_mon = static_cast<int>((date >> 5) & 15) - 1;
  t.tm_mday = static_cast<int>(date & 31);
  t.tm_hour = static_cast<int>(time >> 11);
  t.tm_min = static_cast<int>((time >> 5) & 63);
  t.tm_sec = static_cast<int>((time & 31) * 2);
  t.tm_isdst = -1;  // DOS keeps local time
  return mktime(&t);
}

// A header name is used as an output file name only when it is a plain name:
// no directory parts, no control characters, not "." or "..".
bool safe_member_name(const char* name) {
  if (!*name || !strcmp(name, ".") || !strcmp(name, "..")) return false;
  for (const char* p = name; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

// ---- decoding ----------------------------------------------------------------------

// The member being joined: the records of its fragments after the first.
std::vector<const record*> chain;
size_t chain_next;
const std::vector<library>* chain_libs;

// Input callback of the decoder: the next fragment, as the installer joins
// the pieces of a member split over disks.
int next_fragment(int* handle, uint32_t* stored, uint32_t* orig, int* last) {
  if (chain_next >= chain.size()) return 1;
  const record* r = chain[chain_next++];
  int fd = (*chain_libs)[r->lib].fd;
  if (::lseek(fd, r->data_offset, SEEK_SET) < 0) return 1;
  *handle = fd;
  *stored = r->header.stored_size;
  if (orig) *orig = r->header.orig_size;
  *last = (r->header.fragment_flags & MEMBER_LAST_FRAGMENT) != 0;
  if (*last) set_stream_limit(*stored);
  return 0;
}

int sink_fd = -1;       // -1: test only
std::string sink_path;  // the file being extracted, for messages
bool sink_failed;
uint16_t sink_crc;

uint16_t sink(const uint8_t* data, uint16_t count) {
  sink_crc = updcrc(sink_crc, data, count);
  if (sink_fd >= 0) {
    uint16_t written = 0;
    host_write(sink_fd, data, count, &written);
    if (written != count) {
      sink_failed = true;
      return written;
    }
  }
  return count;
}

// Copies stored bytes of one fragment through the sink.
bool copy_stored(int fd, uint32_t offset, uint32_t size) {
  if (::lseek(fd, offset, SEEK_SET) < 0) return false;
  uint8_t buf[8192];
  while (size > 0) {
    uint16_t want = size < sizeof buf ? static_cast<uint16_t>(size) : sizeof buf;
    uint16_t got = 0;
    if (host_read(fd, buf, want, &got) != 0 || got != want) return false;
    if (sink(buf, got) != got) return false;
    size -= got;
  }
  return true;
}

// Finds the later fragments of a member that starts with fragment 1: in the
// records after it (libraries in disk order). Returns false when one is
// missing, naming it.
bool resolve_chain(const std::vector<record>& records, size_t first, std::string* missing) {
  chain.clear();
  chain_next = 0;
  const record& r = records[first];
  if (r.header.fragment == 0 || (r.header.fragment_flags & MEMBER_LAST_FRAGMENT)) return true;
  uint16_t want = static_cast<uint16_t>(r.header.fragment + 1);
  size_t from = first + 1;
  for (;;) {
    const record* found = nullptr;
    for (size_t i = from; i < records.size(); ++i) {
      if (records[i].header.fragment == want && !strcmp(records[i].header.name, r.header.name)) {
        found = &records[i];
        from = i + 1;
        break;
      }
    }
    if (!found) {
      *missing = "fragment " + std::to_string(want) + " is missing";
      return false;
    }
    chain.push_back(found);
    if (found->header.fragment_flags & MEMBER_LAST_FRAGMENT) return true;
    if (want == 0xFFFF) {
      *missing = "fragment list does not end";
      return false;
    }
    ++want;
  }
}

// Decodes or copies one member into sink_fd (or only checks it). Returns
// false after reporting the failure.
bool restore_member(const std::vector<library>& libs, const std::vector<record>& records,
                    size_t index) {
  const record& r = records[index];
  const char* name = r.header.name;
  std::string missing;
  if (!resolve_chain(records, index, &missing)) {
    member_error(name, "%s", missing.c_str());
    return false;
  }
  sink_crc = CRC_INIT;
  sink_failed = false;
  uint8_t technique = static_cast<uint8_t>(r.header.technique);
  int fd = libs[r.lib].fd;
  if (technique == TECH_LH5) {
    if (::lseek(fd, r.data_offset, SEEK_SET) < 0) {
      member_error(name, "cannot seek in %s", libs[r.lib].path.c_str());
      return false;
    }
    chain_libs = &libs;
    decoder_report.clear();
    int last = (r.header.fragment_flags & MEMBER_LAST_FRAGMENT) || r.header.fragment == 0;
    int rc = press(PRESS_DECODE, 0, fd, -1, next_fragment, sink, collect_report, collect_report,
                   r.header.stored_size, r.header.orig_size, nullptr, nullptr, last);
    if (sink_failed) {
      member_error(name, "cannot write output: %s", io_error(io_op::write, sink_path, errno).c_str());
      return false;
    }
    if (rc != 0) {
      member_error(name, "%s", decoder_report.empty() ? "decoding failed" : decoder_report.c_str());
      return false;
    }
    if (sink_crc != r.header.crc_orig) {
      member_error(name, "CRC mismatch: data has %04X, header says %04X", sink_crc,
                   r.header.crc_orig);
      return false;
    }
    return true;
  }
  // Stored techniques: the bytes as they are, fragment after fragment.
  std::vector<const record*> parts{&r};
  parts.insert(parts.end(), chain.begin(), chain.end());
  for (const record* p : parts) {
    if (!copy_stored(libs[p->lib].fd, p->data_offset, p->header.stored_size)) {
      if (sink_failed)
        member_error(name, "%s", io_error(io_op::write, sink_path, errno).c_str());
      else
        member_error(name, "stored data is cut short in %s", libs[p->lib].path.c_str());
      return false;
    }
  }
  return true;
}

bool matches_any(const std::vector<std::string>& patterns, const char* name) {
  if (patterns.empty()) return true;
  char plain[13];
  member_plain_name(name, plain);
  for (const std::string& p : patterns)
    if (member_name_matches(p.c_str(), plain)) return true;
  return false;
}

// Members to restore: whole members and first fragments; a later fragment
// met without its first is reported.
bool is_start(const record& r) { return r.header.fragment <= 1; }

// ---- commands ----------------------------------------------------------------------

const char* const MAIN_HELP =
    "usage: setload-lib COMMAND [ARGS]\n"
    "The publisher's tool: distribution disks from a product folder, their\n"
    "script checked, and libraries built and looked into.\n"
    "\n"
    "commands:\n"
    "  layout --name N --version V FOLDER OUTDIR\n"
    "                                 distribution disks from a product folder\n"
    "  check DISK1 [DISK2 ...]        check a distribution's script against its disks\n"
    "  image --size SIZE [-o DIR] DISK...\n"
    "                                 floppy disk images of distribution disks\n"
    "  hdimage --size SIZE [--fat 16|32] OUT\n"
    "                                 a new partitioned hard disk image (raw or .vhd)\n"
    "  pack [-s|-c] [--split N] LIB FILE|FOLDER...\n"
    "                                 build a library (or one per disk)\n"
    "  list LIB...                    one line per record\n"
    "  extract [-d DIR] LIB... [PATTERN...]\n"
    "                                 restore members into DIR\n"
    "  test LIB...                    decode and check every member\n"
    "  crc FILE...                    CRC-16 of files, as @CRCFILE gives it\n"
    "\n"
    "'setload-lib COMMAND --help' describes a command; docs/authoring.md and\n"
    "setload-lib(1) show the way from a product folder to tested disks.\n";

const char* const LIST_HELP =
    "usage: setload-lib list LIB...\n"
    "Prints one line per record of each library: name, technique, stored and\n"
    "original size, DOS date and time, stored and original CRC, fragment number\n"
    "and whether the record ends its member. A damaged header is reported and\n"
    "the offset where the scan stopped is given; the exit status is then 1.\n";

const char* const EXTRACT_HELP =
    "usage: setload-lib extract [-d DIR] LIB... [PATTERN...]\n"
    "Writes each member (or each member matching a PATTERN such as *.TXT or\n"
    "READ?E.*) into DIR (default: the current directory) with its DOS date and\n"
    "time. Stored members (techniques 1 and 9) are copied, compressed ones\n"
    "(technique 11) decoded and checked against their CRC. A member split over\n"
    "several libraries is joined when the libraries are given in disk order.\n"
    "The leading arguments that name existing files are the libraries; the\n"
    "rest are patterns. A damaged member leaves no output file behind; the exit\n"
    "status is then 1.\n";

const char* const TEST_HELP =
    "usage: setload-lib test LIB...\n"
    "Decodes every member of the libraries (joining split members) and checks\n"
    "the CRC of decoded data without writing anything. Exit status 1 when any\n"
    "member fails.\n";

const char* const CRC_HELP =
    "usage: setload-lib crc FILE...\n"
    "Prints the CRC-16 of each file (polynomial 1021h, initial FFFFh) in\n"
    "decimal and hex, the value a script's @CRCFILE gives. A missing file\n"
    "gives -1 and exit status 1.\n";

bool wants_help(int argc, char** argv) {
  for (int i = 0; i < argc; ++i)
    if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) return true;
  return false;
}

void usage_error(const char* help, const char* text) {
  fprintf(stderr, "setload-lib: %s\n%s", text, help);
  exit(2);
}

bool init_decoder() {
  decoder_report.clear();
  if (press(PRESS_INIT | PRESS_DECODE, 0, -1, -1, nullptr, nullptr, collect_report, collect_report,
            0, 0, nullptr, nullptr, 0) != 0) {
    fprintf(stderr, "setload-lib: %s\n", decoder_report.c_str());
    return false;
  }
  return true;
}

int cmd_list(const std::vector<std::string>& args) {
  if (args.empty()) usage_error(LIST_HELP, "no library given");
  // Walk one library at a time so that each listing comes before its damage.
  for (const std::string& path : args) {
    std::vector<library> one;
    std::vector<record> recs;
    printf("%s\n", path.c_str());
    printf("  %-12s %4s %10s %10s %-19s %-6s %-6s %4s %s\n", "Name", "Tech", "Stored",
           "Original", "Date and time", "CRC-st", "CRC-or", "Frag", "Last");
    fflush(stdout);
    load_libraries({path}, &one, &recs);
    for (const record& r : recs) {
      char when[32];
      dos_date_text(r.header.date_time, when, sizeof when);
      printf("  %-12s %4u %10lu %10lu %-19s %04X   %04X   %4u %s\n", r.header.name,
             static_cast<unsigned>(r.header.technique & 0xFF),
             static_cast<unsigned long>(r.header.stored_size),
             static_cast<unsigned long>(r.header.orig_size), when, r.header.crc_stored,
             r.header.crc_orig, r.header.fragment,
             (r.header.fragment_flags & MEMBER_LAST_FRAGMENT) ? "yes" : "no");
    }
    fflush(stdout);
    for (library& l : one)
      if (l.fd >= 0) ::close(l.fd);
  }
  return failures ? 1 : 0;
}

// Restores or checks the members; out_dir null for test.
int restore_all(const std::vector<std::string>& lib_paths,
                const std::vector<std::string>& patterns, const char* out_dir) {
  std::vector<library> libs;
  std::vector<record> records;
  load_libraries(lib_paths, &libs, &records);
  if (!init_decoder()) return 1;
  for (size_t i = 0; i < records.size(); ++i) {
    const record& r = records[i];
    if (!matches_any(patterns, r.header.name)) continue;
    if (!is_start(r)) {
      // Fragments 2, 3 ... belong to a member that starts earlier.
      bool has_start = false;
      for (size_t k = 0; k < i; ++k)
        if (records[k].header.fragment == 1 && !strcmp(records[k].header.name, r.header.name))
          has_start = true;
      if (!has_start) member_error(r.header.name, "fragment 1 is missing");
      continue;
    }
    if (!out_dir) {
      sink_fd = -1;
      if (restore_member(libs, records, i)) printf("%-12s OK\n", r.header.name);
      continue;
    }
    char plain[13];
    member_plain_name(r.header.name, plain);
    if (!safe_member_name(plain)) {
      member_error(r.header.name, "not a plain file name; not extracted");
      continue;
    }
    std::string target = std::string(out_dir) + "/" + plain;
    std::string temp = std::string(out_dir) + "/." + plain + ".part" + std::to_string(getpid());
    sink_path = target;
    sink_fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_EXCL, 0644);
    if (sink_fd < 0) {
      member_error(r.header.name, "%s", io_error(io_op::create, target, errno).c_str());
      continue;
    }
    bool ok = restore_member(libs, records, i);
    if (ok) {
      time_t when = dos_to_host_time(r.header.date_time);
      struct timespec times[2] = {{when, 0}, {when, 0}};
      futimens(sink_fd, times);
    }
    if (::close(sink_fd) != 0 && ok) {
      member_error(r.header.name, "%s", io_error(io_op::write, target, errno).c_str());
      ok = false;
    }
    sink_fd = -1;
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
      member_error(r.header.name, "%s", io_error(io_op::rename, target, errno).c_str());
      ok = false;
    }
    if (!ok) {
      ::unlink(temp.c_str());
      continue;
    }
    printf("%s\n", target.c_str());
  }
  for (library& l : libs)
    if (l.fd >= 0) ::close(l.fd);
  press(PRESS_RELEASE, 0, -1, -1, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, 0);
  return failures ? 1 : 0;
}

int cmd_extract(const std::vector<std::string>& args) {
  std::string dir = ".";
  size_t i = 0;
  if (i < args.size() && args[i] == "-d") {
    if (i + 1 >= args.size()) usage_error(EXTRACT_HELP, "-d needs a directory");
    dir = args[i + 1];
    i += 2;
  }
  std::vector<std::string> libs, patterns;
  for (; i < args.size(); ++i) {
    struct stat st {};
    if (patterns.empty() && ::stat(args[i].c_str(), &st) == 0 && S_ISREG(st.st_mode))
      libs.push_back(args[i]);
    else
      patterns.push_back(args[i]);
  }
  if (libs.empty()) usage_error(EXTRACT_HELP, "no library given");
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    tool_error(io_error(io_op::create, dir, errno));
    return 1;
  }
  return restore_all(libs, patterns, dir.c_str());
}

int cmd_test(const std::vector<std::string>& args) {
  if (args.empty()) usage_error(TEST_HELP, "no library given");
  return restore_all(args, {}, nullptr);
}

int cmd_crc(const std::vector<std::string>& args) {
  if (args.empty()) usage_error(CRC_HELP, "no file given");
  int status = 0;
  for (const std::string& path : args) {
    int fd = ::open(path.c_str(), O_RDONLY);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      int err = errno;
      printf("%5d          %s\n", -1, path.c_str());
      tool_error(fd < 0 ? io_error(io_op::open, path, err) : path + ": not a regular file");
      if (fd >= 0) ::close(fd);
      status = 1;
      continue;
    }
    if (st.st_size > 0xFFFFFFFFLL) {
      member_error(path.c_str(), "larger than 4 GB");
      ::close(fd);
      status = 1;
      continue;
    }
    uint16_t crc = crc_of_file_part(fd, static_cast<uint32_t>(st.st_size));
    ::close(fd);
    printf("%5u  0x%04X  %s\n", crc, crc, path.c_str());
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  codec_set_io(&host_ops);
  crc_buffer_init();  // the installer's shared CRC read buffer
  if (argc < 2 || !strcmp(argv[1], "--help") || !strcmp(argv[1], "-h")) {
    fputs(MAIN_HELP, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  struct entry {
    const char* name;
    const char* help;
    int (*run)(const std::vector<std::string>&);
  };
  const entry commands[] = {{"pack", PACK_HELP, cmd_pack},
                            {"layout", LAYOUT_HELP, cmd_layout},
                            {"check", CHECK_HELP, cmd_check},
                            {"list", LIST_HELP, cmd_list},
                            {"extract", EXTRACT_HELP, cmd_extract},
                            {"test", TEST_HELP, cmd_test},
                            {"crc", CRC_HELP, cmd_crc},
                            {"image", IMAGE_HELP, cmd_image},
                            {"hdimage", HDIMAGE_HELP, cmd_hdimage}};
  for (const entry& e : commands) {
    if (command != e.name) continue;
    if (wants_help(argc - 2, argv + 2)) {
      fputs(e.help, stdout);
      return 0;
    }
    return e.run(args);
  }
  fprintf(stderr, "setload-lib: unknown command '%s'\n%s", command.c_str(), MAIN_HELP);
  return 2;
}
