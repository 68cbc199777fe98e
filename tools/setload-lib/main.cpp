// setload-lib: builds distribution libraries and looks inside them without
// running an installation. Looking inside runs the installer's own header
// reader, record walk, decoder and CRC on host files, through a host I/O
// table installed in the codec.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "check.h"
#include "codec/codec_io.h"
#include "codec/crc.h"
#include "codec/press.h"
#include "engine/library.h"
#include "hdimage.h"
#include "image.h"
#include "layout.h"
#include "main/seams.h"
#include "pack_command.h"
#include "platform/disk_set.h"
#include "platform/dos.h"
#include "platform/volume_fat.h"
#include "tool_errors.h"

namespace {

// ---- host I/O for the codec ----------------------------------------------------

uint16_t host_read(int handle, void* buf, uint16_t count, uint16_t* got) {
  *got = 0;
  // A single read may give fewer bytes than asked, so the loop goes on until count is reached or
  // the file ends. A return of 0 with *got below count therefore means end of file.
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::read(handle, static_cast<char*>(buf) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    // *got is still 0 here even when earlier passes read some bytes, and errno still holds the
    // cause, which host_read_checked puts into its message.
    if (n < 0) return DOS_E_ACCESS_DENIED;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  *got = static_cast<uint16_t>(done);
  return 0;
}

// A failed write is not shown by the return value, which is 0 in any case: the caller has to
// compare *written with count. This is how DOS reports a full disk, and sink and the copy loops
// below depend on it.
uint16_t host_write(int handle, const void* buf, uint16_t count, uint16_t* written) {
  *written = 0;
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::write(handle, static_cast<const char*>(buf) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    // errno stays as the failing write left it, for the message of the caller.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  *written = static_cast<uint16_t>(done);
  return 0;
}

// Only a seek from the start reads offset as unsigned: 0x80000000 then means position 2147483648,
// not a negative one. From the current position or the end the sign is kept, so that steps back
// work.
uint16_t host_seek(int handle, int32_t offset, uint8_t origin, uint32_t* new_pos) {
  // An origin that is neither the start nor the current position is taken as the end of the file.
  int whence = origin == DOS_SEEK_SET ? SEEK_SET : origin == DOS_SEEK_CUR ? SEEK_CUR : SEEK_END;
  // Offsets are unsigned 32-bit positions from the start.
  off_t off = origin == DOS_SEEK_SET ? static_cast<off_t>(static_cast<uint32_t>(offset)) : offset;
  off_t pos = ::lseek(handle, off, whence);
  // *new_pos is left untouched on failure. On success a position above 4 GB is given as
  // 0xFFFFFFFF, the largest value the 32-bit result can hold.
  if (pos < 0) return DOS_E_FUNCTION;
  *new_pos = pos > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(pos);
  return 0;
}

// The host path of each open library, for messages.
std::map<int, std::string> open_paths;

// Does not return on a read error: it prints the message and ends the program with status 1. A
// count below the one asked for still comes back normally and means the file ended.
int host_read_checked(int handle, void* buf, uint16_t count) {
  uint16_t got = 0;
  if (host_read(handle, buf, count, &got) != 0) {
    // The codec knows files by handle alone, so the path comes from open_paths; a descriptor that
    // was not entered there is called "a library".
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

// The entries are matched by position, so their order must follow the fields of codec_io_ops. main
// installs the table before any command runs.
const codec_io_ops host_ops = {host_read, host_write, host_seek, host_read_checked, host_print,
                               no_abort};

// ---- reports ----------------------------------------------------------------------

std::string decoder_report;  // the first report of the current press() call

// Later reports of the same call are dropped, so the message shown is the one nearest to the
// cause. decoder_report must be cleared before a call to press(), or an old report would hide the
// new one. Text beyond 511 characters is cut.
void collect_report(const char* format, ...) {
  if (!decoder_report.empty()) return;
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  decoder_report = text;
}

// Counts failures over the whole run and is not reset between libraries or members. The commands
// go on after a failure and turn a count above 0 into exit status 1 at the end.
int failures = 0;

// Declared apart from its definition because GCC does not take the attribute on a definition in
// this place. With it the compiler checks the arguments against the format.
void member_error(const char* member, const char* format, ...) __attribute__((format(printf, 2, 3)));
void member_error(const char* member, const char* format, ...) {
  char text[600];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // stdout is buffered and stderr is not. Without the flush the message could appear before
  // listing lines that were printed earlier.
  fflush(stdout);
  fprintf(stderr, "setload-lib: %s: %s\n", member, text);
  ++failures;
}

// ---- libraries ----------------------------------------------------------------------

struct record {
  // An index and not a pointer, since the library list may still grow and move while records are
  // being added.
  size_t lib;  // index into the library list
  member_header header;
  uint32_t data_offset;
};

// A plain value that is copied freely and does not close its descriptor; whoever holds the list
// does that. An fd of -1 marks a library that could not be opened, which keeps its place in the
// list all the same.
struct library {
  std::string path;
  int fd = -1;
  uint32_t length = 0;
  // Below length when the walk ended early, which walk_one reports as damage.
  uint32_t stop = 0;  // where the walk stopped
};

// Travels through the void pointer of walk_library to add_record, and tells it where to put the
// records and which library index to give them.
struct walk_context {
  std::vector<record>* records;
  size_t lib;
};

bool add_record(const member_header* h, uint32_t data_offset, void* context) {
  auto* w = static_cast<walk_context*>(context);
  // The header is copied into the record, so the list does not depend on how long the walk keeps
  // the header it passed.
  w->records->push_back(record{w->lib, *h, data_offset});
  return true;
}

// Walks the open library `lib` into the lists; reports damage and where the
// walk stopped.
bool walk_one(library lib, std::vector<library>* libs, std::vector<record>* records) {
  bool ok = true;
  // The library is appended after the walk, so the present size of the list is the index it will
  // get: with two libraries loaded, its records carry 2. This holds because the function appends
  // exactly one entry on every path.
  walk_context w{records, libs->size()};
  lib.length = walk_library(lib.fd, lib.path.c_str(), add_record, &w, &lib.stop);
  if (lib.length == 0) {
    fflush(stdout);
    fprintf(stderr, "Library file has a length of 0\nLibrary name: %s\n", lib.path.c_str());
    ++failures;
    ok = false;
  } else if (lib.stop < lib.length) {
    member_error(lib.path.c_str(), "scan stopped at offset %lu of %lu",
                 static_cast<unsigned long>(lib.stop), static_cast<unsigned long>(lib.length));
    ok = false;
  }
  // A damaged library is kept too: the records found before the damage can still be listed or
  // restored, and their indices need this entry.
  libs->push_back(lib);
  return ok;
}

// Opens and walks every library; reports damage and where the walk stopped.
bool load_libraries(const std::vector<std::string>& paths, std::vector<library>* libs,
                    std::vector<record>* records) {
  bool ok = true;
  for (const std::string& path : paths) {
    library lib;
    lib.path = path;
    lib.fd = ::open(path.c_str(), O_RDONLY);
    // Entered before the walk, so that a read error during it can name the file.
    if (lib.fd >= 0) open_paths[lib.fd] = path;
    if (lib.fd < 0) {
      tool_error(io_error(io_op::open, path, errno));
      ++failures;
      ok = false;
      // The entry without a descriptor keeps one library in the list per path given.
      libs->push_back(lib);
      continue;
    }
    // walk_one stands on the left so that it runs even when an earlier library has failed; with ok
    // first, the && would skip the walk.
    ok = walk_one(lib, libs, records) && ok;
  }
  return ok;
}

// The date is in the high word and the time in the low word, with seconds counted in twos.
// 0x1C5A63C5 splits into 0x1C5A (year 14, month 2, day 26) and 0x63C5 (12 h, 30 min, 5 pairs) and
// gives 1994-02-26 12:30:10. Fields are printed unchecked, so 0 shows as 1980-00-00 00:00:00.
void dos_date_text(uint32_t date_time, char* out, size_t size) {
  unsigned date = date_time >> 16, time = date_time & 0xFFFF;
  snprintf(out, size, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (date >> 9), (date >> 5) & 15,
           date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2);
}

// Unpacks the same fields as dos_date_text, but tm counts years from 1900 and months from 0, hence
// 80 and the -1. mktime carries fields that are out of range: a date of 0 (month 0, day 0) becomes
// 30 November 1979 and is not an error.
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
    // As a signed char a byte of 80h or more would be negative, fall below 0x20 and be refused as
    // a control character.
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

// ---- decoding ----------------------------------------------------------------------

// The member being joined: the records of its fragments after the first.
std::vector<const record*> chain;
// The entry of chain that next_fragment hands out next; resolve_chain sets it back to 0 for each
// member.
size_t chain_next;
// Must be set before press() decodes a split member, since next_fragment finds the descriptors
// through it. It points at the caller's list and does not own it.
const std::vector<library>* chain_libs;

// Input callback of the decoder: the next fragment, as the installer joins
// the pieces of a member split over disks.
int next_fragment(int* handle, uint32_t* stored, uint32_t* orig, int* last) {
  // A result other than 0 tells the decoder that there is no further piece to read. For a member
  // in one piece the chain is empty, so a request for more data ends here.
  if (chain_next >= chain.size()) return 1;
  const record* r = chain[chain_next++];
  int fd = (*chain_libs)[r->lib].fd;
  // The descriptor may stand anywhere: several fragments can lie in the same library, and the walk
  // has moved it too.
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
// Lets restore_member tell a failed write from damaged input, as both end the decoding or copying
// early.
bool sink_failed;
// Runs over the whole member, across its fragments; restore_member starts it at CRC_INIT.
uint16_t sink_crc;

// Takes the restored bytes from both the decoder and copy_stored. With no output file it only
// updates the CRC, which is all that a test needs. A result below count signals a failed write.
uint16_t sink(const uint8_t* data, uint16_t count) {
  sink_crc = updcrc(sink_crc, data, count);
  if (sink_fd >= 0) {
    uint16_t written = 0;
    host_write(sink_fd, data, count, &written);
    // The return value of host_write is no help here, since it is 0 even when the disk is full;
    // the count has to be compared.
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
    // The sizes are compared before the cast to 16 bits. Cast first, 70000 would turn into 4464. A
    // fragment of 20000 bytes goes through in pieces of 8192, 8192 and 3616.
    uint16_t want = size < sizeof buf ? static_cast<uint16_t>(size) : sizeof buf;
    uint16_t got = 0;
    // A short read means that the library ends before the fragment does, so it counts as failure
    // although host_read gave 0.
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
  // The chain is shared state and holds one member at a time, so it has to be resolved anew before
  // each member is restored.
  chain.clear();
  chain_next = 0;
  const record& r = records[first];
  // Fragment 0 marks a member in one piece, and a first fragment may also be the last. Both leave
  // the chain empty, which is success.
  if (r.header.fragment == 0 || (r.header.fragment_flags & MEMBER_LAST_FRAGMENT)) return true;
  uint16_t want = static_cast<uint16_t>(r.header.fragment + 1);
  size_t from = first + 1;
  for (;;) {
    const record* found = nullptr;
    // The search goes on behind the last piece found and does not turn back, so pieces must come
    // in rising order. With records A1, B0, A2, A3 (last) it starts at index 1 for piece 2, finds
    // it at 2, then looks for piece 3 from index 3. Libraries given out of disk order make a piece
    // count as missing.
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
    // These are pointers into records, so that list must not be changed while the chain is in use.
    chain.push_back(found);
    if (found->header.fragment_flags & MEMBER_LAST_FRAGMENT) return true;
    // One more step would wrap want to 0, the number of members in one piece, and the search would
    // then join an unrelated whole member of the same name.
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
  // Done before any data is moved, so a member with a missing piece is reported before a byte of
  // it is written.
  if (!resolve_chain(records, index, &missing)) {
    member_error(name, "%s", missing.c_str());
    return false;
  }
  // The sink keeps its state in globals, so the CRC and the failure mark of the previous member
  // must be cleared here.
  sink_crc = CRC_INIT;
  sink_failed = false;
  // The low byte alone selects the method, as cmd_list also shows it.
  uint8_t technique = static_cast<uint8_t>(r.header.technique);
  int fd = libs[r.lib].fd;
  if (technique == TECH_LH5) {
    // press() gets just the descriptor and the sizes, so the file has to stand at the data of the
    // first fragment beforehand.
    if (::lseek(fd, r.data_offset, SEEK_SET) < 0) {
      member_error(name, "cannot seek in %s", libs[r.lib].path.c_str());
      return false;
    }
    chain_libs = &libs;
    decoder_report.clear();
    // A member in one piece counts as its own last fragment, whether or not its header carries the
    // flag.
    int last = (r.header.fragment_flags & MEMBER_LAST_FRAGMENT) || r.header.fragment == 0;
    // The output handle is -1 because the decoded data goes to sink. Later pieces are fetched
    // through next_fragment, and both kinds of report are gathered by collect_report.
    int rc = press(PRESS_DECODE, 0, fd, -1, next_fragment, sink, collect_report, collect_report,
                   r.header.stored_size, r.header.orig_size, nullptr, nullptr, last);
    // Tested before rc, so that a failed write is reported as such and not as a decoding failure.
    if (sink_failed) {
      member_error(name, "cannot write output: %s", io_error(io_op::write, sink_path, errno).c_str());
      return false;
    }
    if (rc != 0) {
      member_error(name, "%s", decoder_report.empty() ? "decoding failed" : decoder_report.c_str());
      return false;
    }
    // The CRC in the header of the first fragment is compared with that of the joined data, so a
    // split member is checked once, after its last piece.
    if (sink_crc != r.header.crc_orig) {
      member_error(name, "CRC mismatch: data has %04X, header says %04X", sink_crc,
                   r.header.crc_orig);
      return false;
    }
    return true;
  }
  // Stored techniques: the bytes as they are, fragment after fragment.
  std::vector<const record*> parts{&r};
  // The first record and then the chain, which resolve_chain filled in fragment order; the output
  // is simply these pieces one after another.
  parts.insert(parts.end(), chain.begin(), chain.end());
  for (const record* p : parts) {
    if (!copy_stored(libs[p->lib].fd, p->data_offset, p->header.stored_size)) {
      // copy_stored gives false for a short read and for a failed write alike, and sink_failed
      // tells the two apart.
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
  // Thirteen bytes hold an 8.3 name, 8 + 1 + 3 characters, and its terminating zero.
  char plain[13];
  // Patterns are compared with the plain form of the name, the same form restore_records uses for
  // the output file.
  member_plain_name(name, plain);
  for (const std::string& p : patterns)
    if (member_name_matches(p.c_str(), plain)) return true;
  return false;
}

// Members to restore: whole members and first fragments; a later fragment
// met without its first is reported.
bool is_start(const record& r) { return r.header.fragment <= 1; }

// ---- disk sets ----------------------------------------------------------------------

int restore_records(std::vector<library>& libs, const std::vector<record>& records,
                    const std::vector<std::string>& patterns, const char* out_dir);

// A file of a disk of a set that is not a library.
struct set_file {
  // Counted from 0; reports and the DISKn folders show it plus 1.
  size_t disk;
  std::string path;  // volume path
  vol_stat st;
};

// libs and lib_disk run in parallel, and the lib of a record indexes both. The volumes inside set
// must live as long as loose is used, since loose files are read from them at extraction and their
// contents are not kept here.
struct loaded_set {
  disk_set set;
  std::vector<set_file> loose;
  std::vector<size_t> lib_disk;  // per library: its disk
  std::vector<library> libs;     // on anonymous memory files, in disk order
  std::vector<record> records;
};

bool read_volume_file(volume* v, const std::string& path, std::vector<uint8_t>* out) {
  std::unique_ptr<vol_file> f;
  if (v->open(path, DOS_O_READ, &f) != 0) return false;
  out->clear();
  uint8_t buf[1 << 15];
  uint32_t got = 0;
  bool ok = true;
  // The loop ends on an error or on a read of 0 bytes, and ok tells which of the two it was. When
  // the result is false, out may hold the part read so far.
  while ((ok = f->read(buf, sizeof buf, &got) == 0) && got > 0) {
    // Checked before the bytes are added, so out does not grow beyond SET_MEMBER_MAX whatever size
    // the volume claims for the file.
    if (out->size() + got > SET_MEMBER_MAX) return false;
    out->insert(out->end(), buf, buf + got);
  }
  f->close();
  return ok;
}

// A library starts with the header of its first record.
bool looks_like_library(const std::vector<uint8_t>& data) {
  // The size is tested first because the fourth byte is read. The third byte takes no part in the
  // decision.
  return data.size() >= 4 && data[0] == 'R' && data[1] == 'R' && data[3] == MEMBER_HEADER_SIZE;
}

std::string disk_name(const loaded_set& ls, size_t k) {
  return "disk " + std::to_string(k + 1) + " (" + ls.set.disks[k].source + ")";
}

// Sorts the files below dir into loose files and libraries, going into folders as it meets them.
// The order of the calls becomes the order of the records, which resolve_chain needs to join
// members across disks.
void walk_set_disk(loaded_set* ls, size_t k, const std::string& dir, int depth) {
  volume* v = ls->set.disks[k].vol.get();
  std::vector<vol_entry> entries;
  // The depth limit ends the descent in a damaged image whose folders lead back to themselves.
  if (depth > 32 || v->list(dir, &entries) != 0) return;
  for (const vol_entry& e : entries) {
    // The root is the empty string, so paths have no leading backslash: "A.TXT", then "SUB\A.TXT".
    std::string path = dir.empty() ? e.name : dir + "\\" + e.name;
    if (e.st.attr & DOS_A_VOLUME) continue;
    if (e.st.attr & DOS_A_DIR) {
      walk_set_disk(ls, k, path, depth + 1);
      continue;
    }
    std::vector<uint8_t> data;
    // The whole file is read at once, because its first bytes decide what it is and a library is
    // then copied from the same buffer.
    if (!read_volume_file(v, path, &data)) {
      tool_error(disk_name(*ls, k) + ": " + path + " cannot be read");
      ++failures;
      continue;
    }
    if (!looks_like_library(data)) {
      ls->loose.push_back({k, path, e.st});
      continue;
    }
    library lib;
    lib.path = disk_name(*ls, k) + ": " + path;
    // The walk and the decoder work on host descriptors, and a file inside an image has none. An
    // anonymous memory file supplies one without touching the disk.
    lib.fd = memfd_create("setload-lib", MFD_CLOEXEC);
    uint16_t written = 0;
    bool ok = lib.fd >= 0;
    for (size_t at = 0; ok && at < data.size(); at += written) {
      // host_write takes a 16-bit count, so the data goes in pieces of at most 32768 bytes: 100000
      // bytes make three of them and one of 1696.
      uint16_t n = static_cast<uint16_t>(std::min<size_t>(data.size() - at, 0x8000));
      ok = host_write(lib.fd, data.data() + at, n, &written) == 0 && written == n;
    }
    // Writing left the position at the end; the library is set back to its start before the walk.
    if (!ok || ::lseek(lib.fd, 0, SEEK_SET) != 0) {
      tool_error(lib.path + ": " + strerror(errno));
      if (lib.fd >= 0) ::close(lib.fd);
      ++failures;
      continue;
    }
    open_paths[lib.fd] = lib.path;
    // Added together with the entry that walk_one appends to libs. The failure path above leaves
    // before both, so the two lists stay in step.
    ls->lib_disk.push_back(k);
    walk_one(lib, &ls->libs, &ls->records);
  }
}

// False means that the set itself could not be opened. Trouble with single files only raises
// failures, and loading goes on with the rest.
bool load_set(const std::string& path, loaded_set* ls) {
  std::string error;
  if (!disk_set_open(path, &ls->set, &error)) {
    tool_error(error);
    return false;
  }
  // Disks are walked in set order, so the pieces of a split member end up in the record list in
  // the order of their disks.
  for (size_t k = 0; k < ls->set.disks.size(); ++k) walk_set_disk(ls, k, "", 0);
  return true;
}

void close_set(loaded_set* ls) {
  for (library& l : ls->libs)
    if (l.fd >= 0) ::close(l.fd), l.fd = -1;
}

std::string hex_serial(uint32_t s) {
  char text[16];
  // The high half comes first, so 0x1A2B3C4D gives 1A2B-3C4D.
  snprintf(text, sizeof text, "%04X-%04X", s >> 16, s & 0xFFFF);
  return text;
}

// The image's file system looked into; false for a disk folder.
bool inspect_image(const set_disk& d, fat_inspection* fi) {
  std::vector<uint8_t> bytes;
  // An image already in memory is used where it is. Otherwise the pointer is later set to bytes,
  // which is declared outside the branch so that it lives until the inspection is done.
  const std::vector<uint8_t>* image = d.image.get();
  if (!image) {
    // With neither image data nor an image file the disk is a folder, and *fi is left as it was.
    if (d.image_file.empty()) return false;
    int fd = ::open(d.image_file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) > SET_TOTAL_MAX) {
      if (fd >= 0) ::close(fd);
      *fi = fat_inspection{};
      // The result is still true, since the disk is an image; inspect_set turns the problem text
      // into a finding.
      fi->problem = "the image cannot be read or is too large to look into";
      return true;
    }
    bytes.resize(static_cast<size_t>(st.st_size));
    ssize_t got = ::pread(fd, bytes.data(), bytes.size(), 0);
    ::close(fd);
    // After a short read the rest of the buffer would be zeros and could pass for real sectors, so
    // an empty image is inspected instead.
    if (got != st.st_size) bytes.clear();
    image = &bytes;
  }
  fat_image_inspect(*image, fi);
  return true;
}

std::string format_text(const fat_inspection& fi) {
  if (!fi.readable) return "image of " + std::to_string(fi.image_bytes) + " bytes, no readable file system: " + fi.problem;
  std::string t = "FAT" + std::to_string(fi.fat_bits) + " image of " + std::to_string(fi.image_bytes) + " bytes";
  if (fi.partitioned) t += " (in a partition)";
  uint64_t kb = fi.fs_bytes / 1024;
  t += ", " + std::to_string(kb) + "K file system";
  // Both numbers are divisors below, so a parameter block that gives 0 for either prints no
  // geometry.
  if (fi.has_bpb && fi.sectors_per_track && fi.heads) {
    // For a 1474560-byte file system with 18 sectors and 2 heads this is 2880 / 36 = 80 cylinders.
    // An incomplete last cylinder is dropped by the division.
    uint64_t cylinders = fi.fs_bytes / 512 / (fi.sectors_per_track * fi.heads);
    t += ", " + std::to_string(cylinders) + " cylinders, " + std::to_string(fi.heads) + " heads, " +
         std::to_string(fi.sectors_per_track) + " sectors a track";
  } else if (!fi.has_bpb) {
    t += ", no parameter block (a DOS 1.x disk, known by its size)";
  }
  char media[8];
  snprintf(media, sizeof media, "%02Xh", fi.media);
  t += ", " + std::to_string(fi.cluster_bytes) + "-byte clusters, media byte " + media;
  return t;
}

// The lines that describe disk k; fills *fi for an image.
void describe_disk(loaded_set& ls, size_t k, fat_inspection* fi, bool* is_image) {
  // Shared by list_set and inspect_set. For a folder *is_image becomes false and the label and
  // serial are not printed, so callers must look at *is_image before they use *fi.
  set_disk& d = ls.set.disks[k];
  printf("disk %zu of %zu: %s\n", k + 1, ls.set.disks.size(), d.source.c_str());
  if (d.has_id)
    printf("  DISK.ID: label \"%s\", product \"%s\", version \"%s\"\n", d.label.c_str(), d.product.c_str(),
           d.version.c_str());
  else
    printf("  DISK.ID: none\n");
  *is_image = inspect_image(d, fi);
  std::string label;
  bool has_label = d.vol->label(&label);
  if (*is_image) {
    printf("  format: %s\n", format_text(*fi).c_str());
    printf("  volume label: %s", has_label ? label.c_str() : "none");
    if (fi->has_serial) printf(", serial %s", hex_serial(fi->serial).c_str());
    printf("\n");
  } else {
    printf("  format: a disk folder\n");
  }
  if (d.has_script) printf("  holds the script SETLOAD.DAT\n");
}

int list_set(const std::string& path) {
  loaded_set ls;
  if (!load_set(path, &ls)) return 1;
  printf("%s\n", path.c_str());
  for (const std::string& note : ls.set.notes) printf("note: %s\n", note.c_str());
  for (size_t k = 0; k < ls.set.disks.size(); ++k) {
    fat_inspection fi;
    bool is_image = false;
    describe_disk(ls, k, &fi, &is_image);
    printf("  files:\n");
    for (const set_file& f : ls.loose) {
      if (f.disk != k) continue;
      char when[32];
      // Packs date and time as a record header has them, date in the high word. The cast comes
      // before the shift because a 16-bit date would be promoted to int, where a high year would
      // reach the sign bit.
      dos_date_text(static_cast<uint32_t>(f.st.date) << 16 | f.st.time, when, sizeof when);
      printf("    %-24s %10lu %s\n", f.path.c_str(), static_cast<unsigned long>(f.st.size), when);
    }
    for (size_t l = 0; l < ls.libs.size(); ++l) {
      if (ls.lib_disk[l] != k) continue;
      // The path was built as disk name, ": " and volume path, so what follows "): " is the path
      // alone: "disk 2 (a.img): SUB\X.LIB" gives SUB\X.LIB.
      printf("  library %s:\n", ls.libs[l].path.substr(ls.libs[l].path.find("): ") + 3).c_str());
      for (const record& r : ls.records) {
        if (r.lib != l) continue;
        char when[32];
        dos_date_text(r.header.date_time, when, sizeof when);
        printf("    %-12s %10lu %10lu %s  fragment %u%s\n", r.header.name,
               static_cast<unsigned long>(r.header.stored_size), static_cast<unsigned long>(r.header.orig_size),
               when, r.header.fragment, (r.header.fragment_flags & MEMBER_LAST_FRAGMENT) ? " (last)" : "");
      }
    }
  }
  // Every member once, its pieces joined: original size and the disks it is on.
  printf("members:\n");
  for (size_t i = 0; i < ls.records.size(); ++i) {
    const record& r = ls.records[i];
    // Later fragments are passed over here, as they are covered by the entry of their first one.
    if (!is_start(r)) continue;
    std::string missing;
    size_t last_disk = ls.lib_disk[r.lib];
    uint64_t size = r.header.orig_size;
    bool whole = resolve_chain(ls.records, i, &missing);
    // Each fragment's header gives the whole member's original size.
    if (whole)
      for (const record* p : chain) last_disk = ls.lib_disk[p->lib];
    std::string disks = std::to_string(ls.lib_disk[r.lib] + 1);
    // The last piece in the chain sets last_disk, so a member that runs from disk 1 to disk 3
    // shows "1-3", and one that stays on a disk shows a single number.
    if (last_disk != ls.lib_disk[r.lib]) disks += "-" + std::to_string(last_disk + 1);
    printf("  %-12s %10llu  disk %s%s\n", r.header.name, static_cast<unsigned long long>(size), disks.c_str(),
           whole ? "" : ("  (" + missing + ")").c_str());
    // A member with a missing piece is still listed, with the reason, but makes the exit status 1.
    if (!whole) ++failures;
  }
  close_set(&ls);
  return failures ? 1 : 0;
}

// Writes the loose file into out_dir/DISKn/PATH under a temporary name first.
bool extract_loose(loaded_set& ls, const set_file& f, const std::string& out_dir) {
  std::string dir = out_dir + "/DISK" + std::to_string(f.disk + 1);
  std::string rel = f.path;
  std::replace(rel.begin(), rel.end(), '\\', '/');
  std::string target = dir + "/" + rel;
  // Makes the folders one level at a time. With out_dir "out" and target "out/DISK1/SUB/A.TXT" the
  // search starts behind the first slash and creates out/DISK1, then out/DISK1/SUB. out_dir itself
  // must exist already, and a folder that is there already is no error.
  for (size_t at = out_dir.size(); (at = target.find('/', at + 1)) != std::string::npos;)
    if (::mkdir(target.substr(0, at).c_str(), 0755) != 0 && errno != EEXIST) {
      tool_error(io_error(io_op::create, target.substr(0, at), errno));
      return false;
    }
  std::vector<uint8_t> data;
  // Read before the output is created, so that an unreadable file leaves nothing behind.
  if (!read_volume_file(ls.set.disks[f.disk].vol.get(), f.path, &data)) {
    tool_error(disk_name(ls, f.disk) + ": " + f.path + " cannot be read");
    return false;
  }
  std::string temp = target + ".part" + std::to_string(getpid());
  // O_EXCL makes the open fail when the temporary name is already taken, so an existing file is
  // not overwritten.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_EXCL, 0644);
  if (fd < 0) {
    tool_error(io_error(io_op::create, target, errno));
    return false;
  }
  bool ok = true;
  uint16_t written = 0;
  for (size_t at = 0; ok && at < data.size(); at += written) {
    uint16_t n = static_cast<uint16_t>(std::min<size_t>(data.size() - at, 0x8000));
    ok = host_write(fd, data.data() + at, n, &written) == 0 && written == n;
  }
  time_t when = dos_to_host_time(static_cast<uint32_t>(f.st.date) << 16 | f.st.time);
  struct timespec times[2] = {{when, 0}, {when, 0}};
  // Set after the last write, because writing changes the modification time.
  futimens(fd, times);
  // close stands first so that it runs after a failed write too. It can itself report a write
  // error that was delayed.
  ok = ::close(fd) == 0 && ok;
  // The final name appears only now, with the complete data. Both names are in the same folder, so
  // the rename does not cross file systems.
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    tool_error(io_error(io_op::write, target, errno));
    ::unlink(temp.c_str());
    return false;
  }
  printf("%s\n", target.c_str());
  return true;
}

int extract_set(const std::string& path, const std::vector<std::string>& patterns, const std::string& dir) {
  loaded_set ls;
  if (!load_set(path, &ls)) return 1;
  for (const set_file& f : ls.loose) {
    // Patterns are matched against the last part of the path, so *.TXT also finds SUB\A.TXT.
    std::string name = f.path.substr(f.path.rfind('\\') == std::string::npos ? 0 : f.path.rfind('\\') + 1);
    bool wanted = patterns.empty();
    for (const std::string& p : patterns) wanted |= member_name_matches(p.c_str(), name.c_str());
    if (wanted && !extract_loose(ls, f, dir)) ++failures;
  }
  // Library members go straight into dir, while the loose files above went into its DISKn folders.
  int status = restore_records(ls.libs, ls.records, patterns, dir.c_str());
  close_set(&ls);
  return failures || status ? 1 : 0;
}

// "Disk 3" of a label: the text before its last number and the number.
bool numbered(const std::string& label, std::string* stem, unsigned long* number) {
  // Works back from the last digit, so a version number earlier in the label does no harm: "App
  // 2.0 Disk 3" gives the stem "App 2.0 Disk #" and the number 3.
  size_t end = label.find_last_of("0123456789");
  if (end == std::string::npos) return false;
  size_t start = end;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(label[start - 1]))) --start;
  // Lets through at most seven digits, which std::stoul can convert without overflow.
  if (end - start > 6) return false;
  *stem = label.substr(0, start) + "#" + label.substr(end + 1);
  *number = std::stoul(label.substr(start, end - start + 1));
  return true;
}

int inspect_set(const std::string& path) {
  loaded_set ls;
  if (!load_set(path, &ls)) return 1;
  int findings = 0;
  // Prints a finding and counts it, and the count decides the exit status. Lines that begin with
  // "note:" are printed directly and do not count.
  auto find = [&](const std::string& who, const std::string& text) {
    printf("%s: %s\n", who.c_str(), text.c_str());
    ++findings;
  };
  printf("%s: %zu disk%s\n", path.c_str(), ls.set.disks.size(), ls.set.disks.size() == 1 ? "" : "s");
  for (const std::string& note : ls.set.notes) printf("note: %s\n", note.c_str());
  const std::vector<set_disk>& disks = ls.set.disks;
  for (size_t k = 0; k < disks.size(); ++k) {
    fat_inspection fi;
    bool is_image = false;
    describe_disk(ls, k, &fi, &is_image);
    std::string who = disk_name(ls, k);
    if (!disks[k].has_id) find(who, "has no DISK.ID");
    if (is_image) {
      if (!fi.readable) find(who, "no readable file system: " + fi.problem);
      for (const std::string& f : fi.findings) find(who, f);
    }
    // Compared with the disks before it, so a pair is reported once, at the later disk. Three
    // disks with the same label give three findings.
    for (size_t j = 0; j < k; ++j)
      if (disks[j].has_id && disks[k].has_id && disks[j].label == disks[k].label)
        find(who, "carries the label \"" + disks[k].label + "\" as " + disk_name(ls, j) + " does");
    // Disk 1 is the reference for product and version; disks without a DISK.ID on either side are
    // left out, as they have nothing to compare.
    if (k > 0 && disks[k].has_id && disks[0].has_id &&
        (disks[k].product != disks[0].product || disks[k].version != disks[0].version))
      find(who, "is for \"" + disks[k].product + "\" " + disks[k].version + ", disk 1 for \"" + disks[0].product +
                    "\" " + disks[0].version);
  }
  // Gaps in numbered labels.
  std::map<std::string, std::map<unsigned long, size_t>> numbers;
  for (size_t k = 0; k < disks.size(); ++k) {
    std::string stem;
    unsigned long n = 0;
    // Labels are grouped by stem, and the inner map sorts them by number, which the gap search
    // needs. When two disks have the same number the later one stays; the shared label was
    // reported above.
    if (disks[k].has_id && numbered(disks[k].label, &stem, &n)) numbers[stem][n] = k;
  }
  for (const auto& [stem, seen] : numbers) {
    // Numbering is expected to start at 1. With "Disk 1" and "Disk 3", expect is 2 when 3 comes
    // up, so "Disk 2" is reported and expect moves to 4. A disk missing after the highest number
    // cannot be noticed here.
    unsigned long expect = 1;
    for (const auto& [n, k] : seen) {
      for (; expect < n; ++expect) {
        std::string want = stem;
        want.replace(want.find('#'), 1, std::to_string(expect));
        find(disk_name(ls, k), "is \"" + disks[k].label + "\", but the set holds no \"" + want + "\" before it");
      }
      expect = n + 1;
    }
  }
  // The script's disks against the set's.
  if (disks.empty() || !disks[0].has_script) {
    find("the set", "no disk holds the script SETLOAD.DAT");
  } else {
    // script_disk_labels takes the volume away from its set, so the set is opened a second time
    // and the volumes in ls stay complete.
    disk_set again;
    std::string error;
    std::vector<std::string> labels;
    if (!disk_set_open(path, &again, &error) || !script_disk_labels(std::move(again.disks[0].vol), &labels, &error)) {
      find(disk_name(ls, 0), "the script's disks cannot be read: " + error);
    } else {
      printf("the script's disks:");
      for (const std::string& l : labels) printf(" \"%s\"", l.c_str());
      printf("\n");
      for (const std::string& l : labels) {
        bool held = false;
        for (const set_disk& d : disks) held |= d.has_id && d.label == l;
        if (!held) find(disk_name(ls, 0), "its script asks for a disk labelled \"" + l + "\", which the set lacks");
      }
      // The reverse case, a disk the script does not name, is printed as a note and does not
      // affect the exit status.
      for (size_t k = 0; k < disks.size(); ++k)
        if (disks[k].has_id && std::find(labels.begin(), labels.end(), disks[k].label) == labels.end())
          printf("note: %s: the script names no disk \"%s\"\n", disk_name(ls, k).c_str(), disks[k].label.c_str());
    }
  }
  close_set(&ls);
  printf("%d finding%s\n", findings, findings == 1 ? "" : "s");
  // failures is included because files that could not be read while loading were reported there
  // and not as findings.
  return findings || failures ? 1 : 0;
}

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
    "  list LIB...|SET...             one line per record; a disk set's disks,\n"
    "                                 files and library members\n"
    "  extract [-d DIR] LIB... [PATTERN...]\n"
    "  extract [-d DIR] SET [PATTERN...]\n"
    "                                 restore members (and a set's files) into DIR\n"
    "  inspect SET                    check a disk set before installing from it\n"
    "  test LIB...                    decode and check every member\n"
    "  crc FILE...                    CRC-16 of files, as @CRCFILE gives it\n"
    "  --version                      the project's version\n"
    "\n"
    "'setload-lib COMMAND --help' describes a command; docs/authoring.md and\n"
    "setload-lib(1) show the way from a product folder to tested disks.\n";

const char* const LIST_HELP =
    "usage: setload-lib list LIB...|SET...\n"
    "Prints one line per record of each library: name, technique, stored and\n"
    "original size, DOS date and time, stored and original CRC, fragment number\n"
    "and whether the record ends its member. A damaged header is reported and\n"
    "the offset where the scan stopped is given; the exit status is then 1.\n"
    "\n"
    "A SET is a disk folder, a disk image, a folder of disk folders and images,\n"
    "or an archive of them (ZIP, 7z, tar; .imz members read too), as setload\n"
    "--set takes it. For a set, each disk in set order: its DISK.ID, format\n"
    "and geometry, volume label and serial, its loose files and the records of\n"
    "its libraries; then every member once, split members joined across disks,\n"
    "with the disks it is on.\n";

const char* const EXTRACT_HELP =
    "usage: setload-lib extract [-d DIR] LIB... [PATTERN...]\n"
    "Writes each member (or each member matching a PATTERN such as *.TXT or\n"
    "READ?E.*) into DIR (default: the current directory) with its DOS date and\n"
    "time. Stored members (techniques 1 and 9) are copied, compressed ones\n"
    "(technique 11) decoded and checked against their CRC. A member split over\n"
    "several libraries is joined when the libraries are given in disk order.\n"
    "The leading arguments that name existing files are the libraries; the\n"
    "rest are patterns. A damaged member leaves no output file behind; the exit\n"
    "status is then 1.\n"
    "\n"
    "With a SET (see 'setload-lib list --help') instead of libraries, the\n"
    "members of the set's libraries (split members joined across its disks)\n"
    "go into DIR and its loose files into DIR/DISKn/ (n: the disk's place in\n"
    "the set), each matching a PATTERN when patterns are given.\n";

const char* const INSPECT_HELP =
    "usage: setload-lib inspect SET\n"
    "Looks at a disk set (see 'setload-lib list --help') before anyone installs\n"
    "from it: for each disk its DISK.ID, its format and geometry, and for an\n"
    "image the sanity of its parameter block and its FAT (chains that leave\n"
    "the disk, loop, run into free clusters or do not fit their file; chains\n"
    "that cross; lost clusters); then labels two disks share, numbered labels\n"
    "the set skips (\"Disk 1\", \"Disk 3\"), and the disks the script's\n"
    "@DefineDisk blocks name that the set lacks. Each finding is one line\n"
    "'disk N (WHERE): text'; exit status 1 when there is one, else 0.\n";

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

// The option is found at any place among the arguments, so the help is shown even when the others
// are wrong or incomplete.
bool wants_help(int argc, char** argv) {
  for (int i = 0; i < argc; ++i)
    if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) return true;
  return false;
}

// Does not return, so callers go on without a check of their own. Status 2 marks wrong usage,
// where 1 marks a failure in the data or files.
void usage_error(const char* help, const char* text) {
  fprintf(stderr, "setload-lib: %s\n%s", text, help);
  exit(2);
}

// Has to succeed before restore_member calls press() to decode. No data moves in this call, hence
// the -1 handles and null callbacks; PRESS_RELEASE at the end of restore_records is its
// counterpart.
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
    if (disk_set_path_is_set(path)) {
      list_set(path);
      continue;
    }
    std::vector<library> one;
    std::vector<record> recs;
    printf("%s\n", path.c_str());
    printf("  %-12s %4s %10s %10s %-19s %-6s %-6s %4s %s\n", "Name", "Tech", "Stored",
           "Original", "Date and time", "CRC-st", "CRC-or", "Frag", "Last");
    // Puts the heading out before load_libraries writes any damage report to stderr.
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
  // The result is not needed: damage has been reported and counted, and the records found in spite
  // of it are still restored.
  load_libraries(lib_paths, &libs, &records);
  return restore_records(libs, records, patterns, out_dir);
}

int restore_records(std::vector<library>& libs, const std::vector<record>& records,
                    const std::vector<std::string>& patterns, const char* out_dir) {
  if (!init_decoder()) return 1;
  for (size_t i = 0; i < records.size(); ++i) {
    const record& r = records[i];
    if (!matches_any(patterns, r.header.name)) continue;
    if (!is_start(r)) {
      // Fragments 2, 3 ... belong to a member that starts earlier.
      bool has_start = false;
      // Looks back for a first fragment of the same name. If there is one, this piece was handled
      // or reported along with it; if not, nothing else would mention the piece, so it is reported
      // here.
      for (size_t k = 0; k < i; ++k)
        if (records[k].header.fragment == 1 && !strcmp(records[k].header.name, r.header.name))
          has_start = true;
      if (!has_start) member_error(r.header.name, "fragment 1 is missing");
      continue;
    }
    // Test mode: with sink_fd at -1 the data runs through the decoder and the CRC and is then
    // dropped.
    if (!out_dir) {
      sink_fd = -1;
      if (restore_member(libs, records, i)) printf("%-12s OK\n", r.header.name);
      continue;
    }
    char plain[13];
    // The plain form becomes the file name and is checked before a path is built from it; messages
    // keep the name as the header has it.
    member_plain_name(r.header.name, plain);
    if (!safe_member_name(plain)) {
      member_error(r.header.name, "not a plain file name; not extracted");
      continue;
    }
    std::string target = std::string(out_dir) + "/" + plain;
    // In the same folder as the target, so that the rename below stays within one file system. The
    // process id keeps two runs into the same folder apart.
    std::string temp = std::string(out_dir) + "/." + plain + ".part" + std::to_string(getpid());
    // Messages name the final file and not the temporary one.
    sink_path = target;
    sink_fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_EXCL, 0644);
    if (sink_fd < 0) {
      member_error(r.header.name, "%s", io_error(io_op::create, target, errno).c_str());
      continue;
    }
    bool ok = restore_member(libs, records, i);
    if (ok) {
      // The date comes from the first fragment and is set while the file is still open, after its
      // last write.
      time_t when = dos_to_host_time(r.header.date_time);
      struct timespec times[2] = {{when, 0}, {when, 0}};
      futimens(sink_fd, times);
    }
    // close is called first, so the descriptor is released after a failed restore too; its own
    // error counts only if nothing was reported before.
    if (::close(sink_fd) != 0 && ok) {
      member_error(r.header.name, "%s", io_error(io_op::write, target, errno).c_str());
      ok = false;
    }
    // Keeps the sink from writing to a descriptor that is closed by now.
    sink_fd = -1;
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
      member_error(r.header.name, "%s", io_error(io_op::rename, target, errno).c_str());
      ok = false;
    }
    // Covers each failure after the file was created, so a damaged member leaves neither the
    // target nor the temporary file.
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
  // Recognized as the first argument only; later on, "-d" would be taken as a library or a
  // pattern.
  if (i < args.size() && args[i] == "-d") {
    if (i + 1 >= args.size()) usage_error(EXTRACT_HELP, "-d needs a directory");
    dir = args[i + 1];
    i += 2;
  }
  std::vector<std::string> libs, patterns;
  // When the first argument is a set, all the arguments after it are patterns, even those that
  // name existing files.
  if (i < args.size() && disk_set_path_is_set(args[i])) {
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
      tool_error(io_error(io_op::create, dir, errno));
      return 1;
    }
    return extract_set(args[i], std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end()),
                       dir);
  }
  for (; i < args.size(); ++i) {
    struct stat st {};
    // The first argument that is not a regular file ends the list of libraries. In "A.LIB B.LIB
    // *.TXT C.LIB" the last one is a pattern, because patterns is no longer empty.
    if (patterns.empty() && ::stat(args[i].c_str(), &st) == 0 && S_ISREG(st.st_mode))
      libs.push_back(args[i]);
    else
      patterns.push_back(args[i]);
  }
  if (libs.empty()) usage_error(EXTRACT_HELP, "no library given");
  // Comes after the argument checks, so wrong usage creates no folder. One level is made; the
  // parent folder has to exist.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    tool_error(io_error(io_op::create, dir, errno));
    return 1;
  }
  return restore_all(libs, patterns, dir.c_str());
}

int cmd_inspect(const std::vector<std::string>& args) {
  if (args.size() != 1) usage_error(INSPECT_HELP, args.empty() ? "no set given" : "one set at a time");
  return inspect_set(args[0]);
}

int cmd_test(const std::vector<std::string>& args) {
  if (args.empty()) usage_error(TEST_HELP, "no library given");
  // No patterns selects all members, and the null folder selects the test mode of restore_records.
  return restore_all(args, {}, nullptr);
}

int cmd_crc(const std::vector<std::string>& args) {
  if (args.empty()) usage_error(CRC_HELP, "no file given");
  int status = 0;
  for (const std::string& path : args) {
    int fd = ::open(path.c_str(), O_RDONLY);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      // Saved at once, because the printf that follows may change errno before the message is
      // built.
      int err = errno;
      // The -1 stands in the CRC column, so the output keeps one line for such a file too.
      printf("%5d          %s\n", -1, path.c_str());
      tool_error(fd < 0 ? io_error(io_op::open, path, err) : path + ": not a regular file");
      if (fd >= 0) ::close(fd);
      status = 1;
      continue;
    }
    // The length is passed on as 32 bits: 4294967295 bytes still fit, while one more would be cut
    // to 0.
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
  // These three calls come before the dispatch because the commands rely on them: decoder and CRC
  // do their file access through host_ops.
  install_seams();  // the installer's own interfaces, for check's script reader
  codec_set_io(&host_ops);
  crc_buffer_init();  // the installer's shared CRC read buffer
  if (argc >= 2 && !strcmp(argv[1], "--version")) {
    fputs("setload-lib " SETLOAD_VERSION "\n", stdout);
    return 0;
  }
  // Help that was asked for goes to stdout with status 0. A call without arguments gets the same
  // text on stderr with status 2.
  if (argc < 2 || !strcmp(argv[1], "--help") || !strcmp(argv[1], "-h")) {
    fputs(MAIN_HELP, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  // One row per command: name, help text and function. A new command needs just a row here and its
  // line in MAIN_HELP.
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
                            {"inspect", INSPECT_HELP, cmd_inspect},
                            {"crc", CRC_HELP, cmd_crc},
                            {"image", IMAGE_HELP, cmd_image},
                            {"hdimage", HDIMAGE_HELP, cmd_hdimage}};
  for (const entry& e : commands) {
    if (command != e.name) continue;
    // Checked before the command runs, so asking for help does no work and touches no files.
    if (wants_help(argc - 2, argv + 2)) {
      fputs(e.help, stdout);
      return 0;
    }
    return e.run(args);
  }
  fprintf(stderr, "setload-lib: unknown command '%s'\n%s", command.c_str(), MAIN_HELP);
  return 2;
}
