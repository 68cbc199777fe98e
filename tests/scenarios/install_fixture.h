// Distribution media for whole-installation scenario tests: sample data,
// library records (stored, compressed, split), DISK.ID text, and a run of the
// real binary with floppy drive A: (two media) and fixed drive C:.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "codec/crc.h"
#include "codec/lh5_writer.h"
#include "engine/library.h"
#include "support/files.h"
#include "support/run_setload.h"

namespace install_fixture {

namespace fs = std::filesystem;


using bytes = std::vector<uint8_t>;

// The bytes pass through a std::string built from the whole range, so zero bytes inside library
// data keep their place and the file has exactly data.size() bytes.
inline void write_bytes(const fs::path& path, const bytes& data) {
  write_file(path, std::string(data.begin(), data.end()));
}

inline bytes text_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

// Text that compresses, of the given length.
inline bytes sample(size_t length, unsigned seed) {
  // The same length and seed give the same bytes, so a test can compare the installed file with
  // this vector. A length of 0 skips the loop and gives an empty result.
  bytes out;
  std::string words[] = {"disk ", "member ", "library ", "fragment ", "install ", "\r\n"};
  unsigned x = seed;
  while (out.size() < length) {
    // The step wraps in unsigned arithmetic, and the word is picked from the bits above the low
    // 16. Seed 1 gives x = 1103527590, x >> 16 = 16838 and 16838 % 6 = 2, so that sample begins
    // with "library ".
    x = x * 1103515245u + 12345u;
    const std::string& w = words[(x >> 16) % 6];
    out.insert(out.end(), w.begin(), w.end());
  }
  // The last word may overshoot the length, so it is cut here; a sample can end in the middle of a
  // word.
  out.resize(length);
  return out;
}

// Packs the MS-DOS date into the high 16 bits and the time into the low 16. 1994-05-17 10:20:30
// gives 14 << 9 | 5 << 5 | 17 = 0x1CB1 and 10 << 11 | 20 << 5 | 15 = 0x528F, so 0x1CB1528F.
// Seconds are halved and an odd second is lost, so expected times need even seconds. Years count
// from 1980 and must not be earlier.
inline uint32_t dos_stamp(int year, int month, int day, int hour, int minute, int second) {
  uint32_t date = static_cast<uint32_t>(((year - 1980) << 9) | (month << 5) | day);
  uint32_t time = static_cast<uint32_t>((hour << 11) | (minute << 5) | (second / 2));
  return (date << 16) | time;
}

// One library record: header and stored bytes.
struct record {
  // The member builders below fill the first five fields by position, so their order here matters.
  // The fields from fragment on keep their defaults unless a test or split_member changes them.
  std::string name;
  bytes stored;
  // Size and CRC describe the whole member before compression, even in a record that carries just
  // one piece of it.
  uint32_t orig_size;
  uint16_t crc_orig;
  uint16_t technique;
  // 0 marks a member that is not split; the pieces of a split one count from 1.
  uint16_t fragment = 0;
  bool last = true;
  uint32_t stamp = dos_stamp(1994, 5, 17, 10, 20, 30);
};

// The stored bytes are the data itself, so the CRC taken here equals the one library() computes
// over the stored bytes.
inline record stored_member(const std::string& name, const bytes& data) {
  return {name, data, static_cast<uint32_t>(data.size()), updcrc(CRC_INIT, data.data(), data.size()),
          TECH_STORED};
}

// The CRC and original size come from the data before compression, so they check what the decoder
// produces, not what lies in the library.
inline record packed_member(const std::string& name, const bytes& data) {
  return {name, lh5::compress(data), static_cast<uint32_t>(data.size()),
          updcrc(CRC_INIT, data.data(), data.size()), TECH_LH5};
}

// The two pieces of a compressed member split after `first` stored bytes.
inline std::pair<record, record> split_member(const std::string& name, const bytes& data, size_t first) {
  // `first` counts compressed bytes, not bytes of data, and must not exceed the compressed length.
  // Both copies keep the whole member's orig_size and crc_orig; the size and CRC of each piece's
  // stored bytes are worked out later by library().
  record whole = packed_member(name, data);
  record a = whole, b = whole;
  a.stored.assign(whole.stored.begin(), whole.stored.begin() + static_cast<long>(first));
  b.stored.assign(whole.stored.begin() + static_cast<long>(first), whole.stored.end());
  a.fragment = 1;
  a.last = false;
  b.fragment = 2;
  b.last = true;
  return {a, b};
}

// Lays the records end to end, a packed header followed by its stored bytes, with nothing before,
// between or after them. The order given is the order in the file, which matters for a split
// member: its first piece should end one library and its second begin the next.
inline bytes library(const std::vector<record>& records) {
  bytes out;
  for (const record& r : records) {
    member_header h{};
    h.date_time = r.stamp;
    h.stored_size = static_cast<uint32_t>(r.stored.size());
    h.orig_size = r.orig_size;
    // Computed from the bytes really written, so a test that alters crc_orig still gets a header
    // whose stored CRC matches.
    h.crc_stored = updcrc(CRC_INIT, r.stored.data(), r.stored.size());
    h.crc_orig = r.crc_orig;
    h.fragment = r.fragment;
    h.fragment_flags = r.last ? MEMBER_LAST_FRAGMENT : 0;
    h.technique = r.technique;
    // snprintf cuts a name that does not fit the field and always ends it with a zero byte.
    snprintf(h.name, sizeof h.name, "%s", r.name.c_str());
    uint8_t raw[MEMBER_HEADER_SIZE];
    // The header goes through the codec's own packing into a raw buffer, so the in-memory layout
    // and padding of the struct never reach the file.
    pack_member_header(&h, raw);
    out.insert(out.end(), raw, raw + MEMBER_HEADER_SIZE);
    out.insert(out.end(), r.stored.begin(), r.stored.end());
  }
  return out;
}

// The three lines are product, version and label. The first two repeat @NAME and @VERSION in
// `project` below, so a change to one needs the same change in the other.
inline std::string disk_id(const std::string& label) { return "Demo\r\n1.0\r\n" + label + "\r\n"; }

// A: a floppy drive with two media (the distribution disks), C: a fixed disk.
struct install_run {
  fs::path root, a1, a2, c;
  std::string screens;
  run_result result;

  explicit install_run(const std::string& name) {
    root = fs::path(testing::TempDir()) / ("install_" + name);
    // Clears what an earlier run under this name left behind, so old installed files cannot
    // satisfy a check. Two tests must not share a name, since they would share the directory.
    remove_tree(root);
    a1 = root / "a1";
    a2 = root / "a2";
    c = root / "c";
    for (const fs::path& p : {a1, a2, c}) fs::create_directories(p);
    write_file(a1 / "DISK.ID", disk_id("Disk 1"));
    write_file(a2 / "DISK.ID", disk_id("Disk 2"));
  }

  // Runs the binary once and keeps its exit data in `result` and its screen log in `screens`.
  // Files on the disks must be in place before the call. `extra` goes after the standard arguments
  // and can add drives or a profile.
  void run(const std::string& script, const std::string& keys, std::vector<std::string> extra = {}) {
    // The script goes on the first disk alone, which is why the closing block needs that disk back
    // after a change of media.
    write_file(a1 / "SETLOAD.DAT", script);
    fs::path log = root / "screen.log";
    // Without this, a run that wrote no log would be judged by the screens of the run before it.
    fs::remove(log);
    std::vector<std::string> args = {"--headless", "--screen-log", log.string(), "--keys", keys,
                                     "--drive", "A:=" + a1.string() + ",floppy",
                                     "--media", "A:=" + a2.string(),
                                     "--drive", "C:=" + c.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    result = run_setload(args, 60);
    screens = read_file(log);
  }

  // The snapshot that holds text (empty when none does).
  std::string screen_with(const std::string& text) const {
    // Takes the first occurrence, then widens it to the marker before it and the marker after it,
    // or to the end of the log for the last snapshot. A marker must come before the text: without
    // one, rfind gives npos and substr throws.
    size_t at = screens.find(text);
    if (at == std::string::npos) return "";
    size_t begin = screens.rfind("=== screen", at);
    size_t end = screens.find("=== screen", at);
    return screens.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  }
  std::string last_screen() const { return screens.substr(screens.rfind("=== screen")); }
};

// The removable drive test swaps the text "@OUTDRIVE = C" in a copy of this, so that line's
// spelling and spacing matter.
inline const std::string project =
    "@DefineProject\n"
    "  @NAME = \"Demo\"\n"
    "  @VERSION = \"1.0\"\n"
    "  @OUTDRIVE = C\n"
    "  @SUBDIR = \"\\DEMO\"\n"
    "@EndProject\n";

inline const std::string finish = "@Finish\n@EndFinish\n";
// Closing keys: the finish block asks for the script's disk back.
inline const std::string back = "{MEDIA A:1}{ENTER}";

// DOS stamps carry no time zone, so the time is read back as local time and compared field by
// field with the numbers given to dos_stamp. The result of stat is not checked, so the path must
// exist.
inline struct tm local_mtime(const fs::path& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  struct tm tm {};
  localtime_r(&st.st_mtime, &tm);
  return tm;
}

}  // namespace install_fixture
