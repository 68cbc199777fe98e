// Machine profile: defaults, the `key = value` parser and the current profile.
#include "platform/profile.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Turns profile text into a machine_profile and holds the one the machine runs with. profile_parse
// splits lines into key and value and hands each pair to apply, which looks in PROFILE_KEYS first,
// where a row names the field to fill or a parser to call, and then tries the numbered families.
// The key parsers return a complaint, empty for success; profile_parse puts the line number before
// it and profile_load the path. Parsed values reach machine() only once profile_install has copied
// them into the current profile.
machine_profile current_profile;
// False until a profile is installed or machine() has filled in the defaults.
bool current_ready = false;
// Counts installs, so that data built from a profile, such as the memory image in machine.cpp, can
// be recognised as stale.
unsigned current_serial = 0;

// Works inward from both ends, so text of blanks alone gives "". A carriage return counts as a
// blank, which lets files with CR LF line ends parse.
std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string lower(std::string s) {
  // The cast matters: tolower is undefined for a negative char, which bytes from 80h up can be.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Unsigned number: decimal, 0x hex or hex with a trailing h; with `sizes`,
// a K or M suffix multiplies by 1024 or 1048576.
bool parse_number(const std::string& text, uint64_t max, bool sizes, uint64_t* out) {
  std::string t = lower(trim(text));
  uint64_t scale = 1;
  // The suffix comes off before the base is chosen, so "0x10K" is 16 * 1024 = 16384. It must touch
  // the digits: "16 K" leaves a blank that the digit loop refuses.
  if (sizes && !t.empty() && (t.back() == 'k' || t.back() == 'm')) {
    scale = t.back() == 'k' ? 1024 : 1048576;
    t.pop_back();
  }
  int base = 10;
  // A digit must follow the prefix: a bare "0x" stays decimal and fails at the 'x'.
  if (t.size() > 2 && t[0] == '0' && t[1] == 'x') {
    t = t.substr(2);
    base = 16;
  } else if (t.size() > 1 && t.back() == 'h') {
    t.pop_back();
    base = 16;
  }
  if (t.empty()) return false;
  uint64_t v = 0;
  for (char c : t) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else
      return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    // Checked after each digit, so a long run of digits is refused before v can wrap round to a
    // small value.
    if (v > max) return false;
  }
  // Checked again with the scale: "4096M" passes the digit loop, but comes to 4294967296, one more
  // than a 32-bit maximum allows. The result is stored only after this, so a refused number leaves
  // *out alone.
  if (v * scale > max) return false;
  *out = v * scale;
  return true;
}

bool parse_bool(const std::string& text, bool* out) {
  std::string t = lower(trim(text));
  if (t == "yes" || t == "true" || t == "on" || t == "1") {
    *out = true;
    return true;
  }
  if (t == "no" || t == "false" || t == "off" || t == "0") {
    *out = false;
    return true;
  }
  return false;
}

// Takes "c", "C" or "C:" and gives 3 for each of them.
bool parse_letter(const std::string& text, uint8_t* out /*1 = A*/) {
  std::string t = trim(text);
  if (t.size() == 2 && t[1] == ':') t.pop_back();
  if (t.size() != 1 || !std::isalpha(static_cast<unsigned char>(t[0]))) return false;
  *out = static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(t[0])) - 'A' + 1);
  return true;
}

// Stores the size low byte first in both CMOS copies, 17h/18h and 30h/31h: 384 KB is 0180h, so 80h
// goes to 17h and 30h, 01h to 18h and 31h.
void set_cmos_extended(machine_profile* p) {
  uint16_t kb = p->extended_kb;
  p->cmos[0x17] = p->cmos[0x30] = static_cast<uint8_t>(kb & 0xFF);
  p->cmos[0x18] = p->cmos[0x31] = static_cast<uint8_t>(kb >> 8);
}

// The same byte order for conventional memory: 640 KB is 0280h, so 15h gets 80h and 16h gets 02h.
void set_cmos_base(machine_profile* p) {
  p->cmos[0x15] = static_cast<uint8_t>(p->conventional_kb & 0xFF);
  p->cmos[0x16] = static_cast<uint8_t>(p->conventional_kb >> 8);
}

// How a profile key takes its value: a number into a field of one of three
// widths (min to max, sizes: with a K or M suffix), yes/no into a flag, a
// drive letter, or a parser of its own.
struct profile_key;
using key_parser = std::string (*)(machine_profile* p, const profile_key& k, const std::string& value);

// One row of the key table. Exactly one of the member pointers and parse is set, and apply_key
// goes by which one it is; min, max and sizes count only for the three number widths.
struct profile_key {
  const char* name;
  const char* what;  // the complaint's description of a good value
  uint64_t min, max;
  bool sizes;
  uint8_t machine_profile::*u8;
  uint16_t machine_profile::*u16;
  uint32_t machine_profile::*u32;
  bool machine_profile::*flag;
  uint8_t machine_profile::*letter;
  key_parser parse;
};

std::string bad_value(const profile_key& k, const std::string& value) {
  return "bad value \"" + trim(value) + "\" for " + k.name + " (" + k.what + ")";
}

// These builders fill profile_key by position, so a field added to or moved in the struct must be
// matched in each of them. They are constexpr so that the whole table can be a constant.
constexpr profile_key number8(const char* name, const char* what, uint64_t max, uint8_t machine_profile::*field) {
  return {name, what, 0, max, false, field, nullptr, nullptr, nullptr, nullptr, nullptr};
}
constexpr profile_key number16(const char* name, const char* what, uint64_t min, uint64_t max,
                               uint16_t machine_profile::*field) {
  return {name, what, min, max, false, nullptr, field, nullptr, nullptr, nullptr, nullptr};
}
constexpr profile_key size32(const char* name, const char* what, uint32_t machine_profile::*field) {
  return {name, what, 0, 0xFFFFFFFFu, true, nullptr, nullptr, field, nullptr, nullptr, nullptr};
}
constexpr profile_key yes_no(const char* name, bool machine_profile::*field) {
  return {name, "yes or no", 0, 0, false, nullptr, nullptr, nullptr, field, nullptr, nullptr};
}
constexpr profile_key drive_letter(const char* name, uint8_t machine_profile::*field) {
  return {name, "a drive letter", 0, 0, false, nullptr, nullptr, nullptr, nullptr, field, nullptr};
}
constexpr profile_key parsed(const char* name, const char* what, key_parser parse) {
  return {name, what, 0, 0, false, nullptr, nullptr, nullptr, nullptr, nullptr, parse};
}

// The two sides of the dot are separate whole numbers, not a decimal fraction: "6.22" gives 6 and
// 22, and "6.2" gives minor 2, not 20. Both are checked before either is stored.
std::string parse_dos_version(machine_profile* p, const profile_key& k, const std::string& value) {
  std::string v = trim(value);
  size_t dot = v.find('.');
  uint64_t major = 0, minor = 0;
  if (dot == std::string::npos || !parse_number(v.substr(0, dot), 99, false, &major) ||
      !parse_number(v.substr(dot + 1), 99, false, &minor) || major < 2)
    return bad_value(k, value);
  p->dos_major = static_cast<uint8_t>(major);
  p->dos_minor = static_cast<uint8_t>(minor);
  return "";
}

// Appends, so each resident line adds one more program, in file order. The split is at the first
// colon: further colons and blanks right after it belong to the text, which must not be empty.
std::string parse_resident(machine_profile* p, const profile_key& k, const std::string& value) {
  std::string v = trim(value);
  size_t colon = v.find(':');
  uint64_t off = 0;
  if (colon == std::string::npos || !parse_number(v.substr(0, colon), 0xFFFF, false, &off) ||
      colon + 1 >= v.size())
    return bad_value(k, value);
  p->resident.push_back({static_cast<uint16_t>(off), v.substr(colon + 1)});
  return "";
}

// Packs the version as BCD, one digit to a nibble: "4.0" becomes 40h and "3.2" becomes 32h. The
// limit of 9 on both parts keeps the minor digit out of the major's nibble.
std::string parse_ems_version(machine_profile* p, const profile_key& k, const std::string& value) {
  std::string v = trim(value);
  size_t dot = v.find('.');
  uint64_t major = 0, minor = 0;
  if (dot == std::string::npos || !parse_number(v.substr(0, dot), 9, false, &major) ||
      !parse_number(v.substr(dot + 1), 9, false, &minor))
    return bad_value(k, value);
  p->ems_version = static_cast<uint8_t>(major << 4 | minor);
  return "";
}

std::string parse_adapter(machine_profile* p, const profile_key& k, const std::string& value) {
  std::string v = lower(trim(value));
  if (v == "mda") p->adapter = VIDEO_MDA;
  else if (v == "cga") p->adapter = VIDEO_CGA;
  else if (v == "ega") p->adapter = VIDEO_EGA;
  else if (v == "vga") p->adapter = VIDEO_VGA;
  else return bad_value(k, value);
  return "";
}

std::string parse_monitor(machine_profile* p, const profile_key& k, const std::string& value) {
  std::string v = lower(trim(value));
  if (v == "colour" || v == "color") p->mono_monitor = false;
  else if (v == "mono") p->mono_monitor = true;
  else return bad_value(k, value);
  return "";
}

std::string parse_cpu(machine_profile* p, const profile_key& k, const std::string& value) {
  uint64_t n = 0;
  if (!parse_number(value, 486, false, &n) || (n != 86 && n != 286 && n != 386 && n != 486))
    return bad_value(k, value);
  p->cpu = static_cast<uint16_t>(n);
  return "";
}

// Builds a mask with bit 0 for A, the form stacker_drive tests: "CD" or "C:, D:" sets bits 2 and
// 3, giving 0Ch. A later line replaces the set, and an empty value clears it.
std::string parse_stacker_drives(machine_profile* p, const profile_key& k, const std::string& value) {
  p->stacker_drives = 0;
  for (char c : trim(value)) {
    if (c == ' ' || c == ',' || c == ':') continue;
    if (!std::isalpha(static_cast<unsigned char>(c))) return bad_value(k, value);
    p->stacker_drives |= 1u << (std::toupper(static_cast<unsigned char>(c)) - 'A');
  }
  return "";
}

// Every key of a profile but the numbered families (com1-4, lpt1-4,
// cmos_NN, drive_X_total, drive_X_free, drive_X_raw).
constexpr profile_key PROFILE_KEYS[] = {
    parsed("dos_version", "MAJOR.MINOR, for example 6.22", parse_dos_version),
    drive_letter("boot_drive", &machine_profile::boot_drive),
    drive_letter("lastdrive", &machine_profile::lastdrive),
    number16("psp_segment", "a segment, 0 to 0xFFFF", 0, 0xFFFF, &machine_profile::psp_segment),
    number16("top_of_memory", "a segment, 0 to 0xFFFF", 0, 0xFFFF, &machine_profile::top_of_memory),
    number16("env_segment", "a segment, 0 to 0xFFFF", 0, 0xFFFF, &machine_profile::env_segment),
    parsed("resident", "OFFSET:TEXT", parse_resident),
    number16("conventional_kb", "64 to 640", 64, 640, &machine_profile::conventional_kb),
    number16("extended_kb", "0 to 65535", 0, 0xFFFF, &machine_profile::extended_kb),
    size32("far_heap_limit", "bytes, with an optional K or M", &machine_profile::far_heap_limit),
    yes_no("ems", &machine_profile::ems_present),
    parsed("ems_version", "MAJOR.MINOR, for example 4.0", parse_ems_version),
    number16("ems_total_pages", "0 to 65535", 0, 0xFFFF, &machine_profile::ems_total_pages),
    number16("ems_free_pages", "0 to 65535", 0, 0xFFFF, &machine_profile::ems_free_pages),
    parsed("video_adapter", "mda, cga, ega or vga", parse_adapter),
    parsed("monitor", "colour or mono", parse_monitor),
    number8("video_mode", "a BIOS video mode, 0 to 0x13", 0x13, &machine_profile::start_video_mode),
    number8("ega_switches", "0 to 15", 15, &machine_profile::ega_switches),
    number16("video_kb", "0 to 65535", 0, 0xFFFF, &machine_profile::video_kb),
    yes_no("enhanced_keyboard", &machine_profile::enhanced_keyboard),
    yes_no("ansi_driver", &machine_profile::ansi_driver),
    yes_no("coprocessor", &machine_profile::coprocessor),
    parsed("cpu", "86, 286, 386 or 486", parse_cpu),
    number8("model_byte", "0 to 0xFF", 0xFF, &machine_profile::model_byte),
    number8("stacker", "a version byte, 0 for none", 0xFF, &machine_profile::stacker_version),
    parsed("stacker_drives", "drive letters, for example CD", parse_stacker_drives),
};

// Finds the row's destination by testing which pointer is set. The narrowing casts lose nothing as
// long as the row's max fits its field, since parse_number has already refused anything larger.
std::string apply_key(machine_profile* p, const profile_key& k, const std::string& value) {
  if (k.parse) return k.parse(p, k, value);
  if (k.flag) return parse_bool(value, &(p->*k.flag)) ? "" : bad_value(k, value);
  if (k.letter) return parse_letter(value, &(p->*k.letter)) ? "" : bad_value(k, value);
  uint64_t n = 0;
  // parse_number knows only an upper limit, so the lower one is checked here: conventional_kb = 32
  // parses, but is below 64 and refused.
  if (!parse_number(value, k.max, k.sizes, &n) || n < k.min) return bad_value(k, value);
  if (k.u8) p->*k.u8 = static_cast<uint8_t>(n);
  if (k.u16) p->*k.u16 = static_cast<uint16_t>(n);
  if (k.u32) p->*k.u32 = static_cast<uint32_t>(n);
  return "";
}

// One `key = value` line. Returns "" or the complaint (without the line).
std::string apply(machine_profile* p, const std::string& key_in, const std::string& value,
                  bool* cmos_ext_given, bool* cmos_base_given) {
  // Table names are compared exactly and must therefore be lower case; the families below also
  // rely on this, as in key[6] - 'a'.
  const std::string key = lower(key_in);
  uint64_t n = 0;
  auto num = [&](uint64_t max, bool sizes = false) { return parse_number(value, max, sizes, &n); };
  auto bad = [&](const char* what) { return "bad value \"" + trim(value) + "\" for " + key + " (" + what + ")"; };

  for (const profile_key& k : PROFILE_KEYS)
    if (key == k.name) return apply_key(p, k, value);
  // The digit is 1-based and the arrays 0-based: lpt2 fills lpt_ports[1].
  if (key.size() == 4 && (key.compare(0, 3, "com") == 0 || key.compare(0, 3, "lpt") == 0) &&
      key[3] >= '1' && key[3] <= '4') {
    if (!num(0xFFFF)) return bad("a port address, 0 for none");
    (key[0] == 'c' ? p->com_ports : p->lpt_ports)[key[3] - '1'] = static_cast<uint16_t>(n);
  } else if (key.compare(0, 5, "cmos_") == 0) {
    uint64_t index = 0;
    // The index is always hex, so cmos_17 means 17h. The prefix is added here, which makes a bare
    // "cmos_" or "cmos_17h" an unknown key rather than a bad value.
    if (!parse_number("0x" + key.substr(5), 0x7F, false, &index)) return "unknown key " + key;
    if (!num(0xFF)) return bad("0 to 0xFF");
    p->cmos[index] = static_cast<uint8_t>(n);
    // One explicit byte of a size is enough to stop profile_parse from deriving any byte of that
    // size at the end.
    if (index == 0x17 || index == 0x18 || index == 0x30 || index == 0x31) *cmos_ext_given = true;
    if (index == 0x15 || index == 0x16) *cmos_base_given = true;
  } else if (key.size() > 8 && key.compare(0, 6, "drive_") == 0 && std::isalpha(static_cast<unsigned char>(key[6])) &&
             key[7] == '_') {
    drive_space_override& o = p->space[key[6] - 'a'];
    std::string what = key.substr(8);
    if (what == "total" || what == "free") {
      if (!num(0xFFFFFFFFu, true)) return bad("bytes, with an optional K or M");
      (what == "total" ? o.total_bytes : o.free_bytes) = static_cast<uint32_t>(n);
      // Only the first figure fills in its partner. With total = 20M and then free = 5M, the
      // second line must leave the 20M alone.
      if (!o.set) {
        o.set = true;
        // the figure not given yet: a full disk of the given size, or a
        // disk of the free size
        if (what == "total") o.free_bytes = 0;
        else o.total_bytes = static_cast<uint32_t>(n);
      }
      // The form given last wins: a byte figure switches an earlier raw set off, and a raw line
      // switches it on again.
      o.raw = false;
      // A free figure above the total raises the total: total = 20M and then free = 30M ends with
      // 30M for both.
      if (o.free_bytes > o.total_bytes && what == "free") o.total_bytes = o.free_bytes;
    } else if (what == "raw") {
      std::stringstream ss(value);
      std::string part;
      uint64_t f[4];
      int count = 0;
      while (std::getline(ss, part, ',')) {
        // The count is tested first, so a fifth figure is refused before it could be written past
        // the end of f.
        if (count == 4 || !parse_number(part, 0xFFFF, false, &f[count])) return bad("SPC,FREE,BPS,TOTAL");
        ++count;
      }
      if (count != 4) return bad("SPC,FREE,BPS,TOTAL");
      // Nothing is stored until all four figures have parsed, so a bad raw line leaves the drive
      // as it was.
      o.set = o.raw = true;
      o.sectors_per_cluster = static_cast<uint16_t>(f[0]);
      o.free_clusters = static_cast<uint16_t>(f[1]);
      o.bytes_per_sector = static_cast<uint16_t>(f[2]);
      o.total_clusters = static_cast<uint16_t>(f[3]);
    } else {
      return "unknown key " + key;
    }
  } else {
    return "unknown key " + key;
  }
  return "";
}

}  // namespace

// The size bytes are derived last because they read conventional_kb and extended_kb, which the
// assignment has just set to their defaults.
void profile_default(machine_profile* out) {
  *out = machine_profile{};
  out->cmos[0x10] = 0x40;  // A: 1.44 MB
  out->cmos[0x12] = 0xF0;  // C: user type
  out->cmos[0x14] = 0x41;  // one diskette drive, VGA/EGA, coprocessor bit clear
  out->cmos[0x32] = 0x19;  // century (BCD)
  set_cmos_base(out);
  set_cmos_extended(out);
}

// Lays the text over what *out already holds, so keys not mentioned keep their values; the caller
// fills in the defaults first if it wants them. It stops at the first bad line, and lines before
// that one stay applied.
bool profile_parse(const std::string& text, machine_profile* out, std::string* error) {
  std::istringstream in(text);
  std::string line;
  unsigned number = 0;
  bool cmos_ext_given = false, cmos_base_given = false, ext_given = false, base_given = false;
  while (std::getline(in, line)) {
    ++number;
    size_t hash = line.find('#');
    // The cut comes before anything else, so a value, even a resident's text, cannot contain '#'.
    if (hash != std::string::npos) line.erase(hash);
    std::string t = trim(line);
    if (t.empty()) continue;
    // Only the first '=' separates, so a value may contain more of them.
    size_t eq = t.find('=');
    if (eq == std::string::npos) {
      *error = "line " + std::to_string(number) + ": expected key = value, got \"" + t + "\"";
      return false;
    }
    std::string key = trim(t.substr(0, eq));
    std::string value = trim(t.substr(eq + 1));
    if (key.empty()) {
      *error = "line " + std::to_string(number) + ": missing key before '='";
      return false;
    }
    std::string complaint = apply(out, key, value, &cmos_ext_given, &cmos_base_given);
    if (!complaint.empty()) {
      *error = "line " + std::to_string(number) + ": " + complaint;
      return false;
    }
    ext_given |= lower(key) == "extended_kb";
    base_given |= lower(key) == "conventional_kb";
  }
  // Done after the loop so that the order of lines doesn't matter: cmos_17 wins over extended_kb
  // whether it stands before or after it. Without an explicit byte, the CMOS follows the new size.
  if (ext_given && !cmos_ext_given) set_cmos_extended(out);
  if (base_given && !cmos_base_given) set_cmos_base(out);
  // ORed in to keep the other equipment bits, including those of a value given with cmos_14.
  if (out->coprocessor) out->cmos[0x14] |= 0x02;
  return true;
}

// Parses straight into *out, so after a failure it may hold part of the file; install it only when
// this returns true.
bool profile_load(const std::string& path, machine_profile* out, std::string* error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    *error = "cannot read profile " + path;
    return false;
  }
  std::stringstream ss;
  // An empty file sets the stream's fail bit here, but str() still gives "", which parses as a
  // profile without changes.
  ss << f.rdbuf();
  std::string inner;
  if (!profile_parse(ss.str(), out, &inner)) {
    *error = path + ": " + inner;
    return false;
  }
  return true;
}

// Copies the profile, so the caller's object may go away or change afterwards. The new serial
// makes mem_read rebuild its memory image on the next read.
void profile_install(const machine_profile& p) {
  current_profile = p;
  current_ready = true;
  ++current_serial;
}

unsigned profile_serial() { return current_serial; }

size_t profile_key_count() { return sizeof PROFILE_KEYS / sizeof PROFILE_KEYS[0]; }

// Gives null past the end, so a caller can also walk the names without the count. The numbered
// families are not in the table and so not listed.
const char* profile_key_name(size_t index) {
  return index < profile_key_count() ? PROFILE_KEYS[index].name : nullptr;
}

// Fills in the defaults on first use, so it works before any install; the serial stays 0 then. The
// reference stays valid across profile_install, which overwrites the same object, but its values
// change, and references to its resident entries may not survive.
const machine_profile& machine() {
  if (!current_ready) {
    profile_default(&current_profile);
    current_ready = true;
  }
  return current_profile;
}
