// Machine profile: defaults, the `key = value` parser and the current profile.
#include "platform/profile.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Turns profile text into a machine_profile and holds the one in force. profile_load reads a whole
// file and hands it to profile_parse, which cuts it into lines and passes each key and value to
// apply; after the last line it brings the CMOS bytes in step with the memory sizes. Parsing
// writes only to the caller's struct, so a parsed profile takes effect once it goes through
// profile_install. The variables here are the state behind profile_install, machine and
// profile_serial, and they are used without a lock.
machine_profile current_profile;
bool current_ready = false;
unsigned current_serial = 0;

// Narrows a half-open range from both ends, so a blank string ends with b == e and gives "". The
// casts matter because std::isspace is undefined for negative char values.
std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Unsigned number: decimal, 0x hex or hex with a trailing h; with `sizes`,
// a K or M suffix multiplies by 1024 or 1048576.
bool parse_number(const std::string& text, uint64_t max, bool sizes, uint64_t* out) {
  std::string t = lower(trim(text));
  uint64_t scale = 1;
  // The size suffix comes off before the base is decided, so both can be combined: "0x10k" becomes
  // 16 * 1024 = 16384.
  if (sizes && !t.empty() && (t.back() == 'k' || t.back() == 'm')) {
    scale = t.back() == 'k' ? 1024 : 1048576;
    t.pop_back();
  }
  int base = 10;
  // A bare "0x" is too short for this test and then fails as decimal at the 'x'. The two hex
  // notations exclude each other: in "0x10h" the 'h' is left among the digits and is refused.
  if (t.size() > 2 && t[0] == '0' && t[1] == 'x') {
    t = t.substr(2);
    base = 16;
  } else if (t.size() > 1 && t.back() == 'h') {
    t.pop_back();
    base = 16;
  }
  // Catches empty input and a lone suffix such as "k".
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
    // Checking after each digit keeps v near max, so a long digit string cannot wrap the 64-bit
    // value. The callers' largest max is 0xFFFFFFFF, which also leaves room for the multiplication
    // by scale below.
    if (v > max) return false;
  }
  // The limit applies to the scaled value: with max 0xFFFFFFFF, 4095M passes and 4096M, exactly
  // 2^32, is refused. *out is written only on success.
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

// Accepts "c", "C" or "C:", each giving 3; anything longer, such as a path, fails and leaves *out
// alone.
bool parse_letter(const std::string& text, uint8_t* out /*1 = A*/) {
  std::string t = trim(text);
  if (t.size() == 2 && t[1] == ':') t.pop_back();
  if (t.size() != 1 || !std::isalpha(static_cast<unsigned char>(t[0]))) return false;
  *out = static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(t[0])) - 'A' + 1);
  return true;
}

// Stores the size low byte first in both CMOS copies: 3072 is 0x0C00, so 17h and 30h get 0x00
// while 18h and 31h get 0x0C.
void set_cmos_extended(machine_profile* p) {
  uint16_t kb = p->extended_kb;
  p->cmos[0x17] = p->cmos[0x30] = static_cast<uint8_t>(kb & 0xFF);
  p->cmos[0x18] = p->cmos[0x31] = static_cast<uint8_t>(kb >> 8);
}

void set_cmos_base(machine_profile* p) {
  p->cmos[0x15] = static_cast<uint8_t>(p->conventional_kb & 0xFF);
  p->cmos[0x16] = static_cast<uint8_t>(p->conventional_kb >> 8);
}

// One `key = value` line. Returns "" or the complaint (without the line).
std::string apply(machine_profile* p, const std::string& key_in, const std::string& value,
                  bool* cmos_ext_given, bool* cmos_base_given) {
  // Keys are case-insensitive. The drive branch below relies on the lower case when it subtracts
  // 'a' to get an index.
  const std::string key = lower(key_in);
  uint64_t n = 0;
  // Leaves its result in n, which the branches may read only after it has returned true.
  auto num = [&](uint64_t max, bool sizes = false) { return parse_number(value, max, sizes, &n); };
  auto bad = [&](const char* what) { return "bad value \"" + trim(value) + "\" for " + key + " (" + what + ")"; };

  if (key == "dos_version") {
    std::string v = trim(value);
    size_t dot = v.find('.');
    uint64_t major = 0, minor = 0;
    // Both parts are read as whole numbers, not as a decimal fraction: "6.22" gives 6 and 22,
    // while "6.2" gives minor 2, not 20.
    if (dot == std::string::npos || !parse_number(v.substr(0, dot), 99, false, &major) ||
        !parse_number(v.substr(dot + 1), 99, false, &minor) || major < 2)
      return bad("MAJOR.MINOR, for example 6.22");
    p->dos_major = static_cast<uint8_t>(major);
    p->dos_minor = static_cast<uint8_t>(minor);
  } else if (key == "boot_drive") {
    if (!parse_letter(value, &p->boot_drive)) return bad("a drive letter");
  } else if (key == "lastdrive") {
    if (!parse_letter(value, &p->lastdrive)) return bad("a drive letter");
  } else if (key == "psp_segment" || key == "top_of_memory" || key == "env_segment") {
    if (!num(0xFFFF)) return bad("a segment, 0 to 0xFFFF");
    uint16_t v = static_cast<uint16_t>(n);
    (key == "psp_segment" ? p->psp_segment : key == "top_of_memory" ? p->top_of_memory : p->env_segment) = v;
  } else if (key == "resident") {
    std::string v = trim(value);
    // Splits at the first colon, so the text may contain further colons. The offset follows the
    // usual number forms: "100h:ABC" puts ABC at offset 256.
    size_t colon = v.find(':');
    uint64_t off = 0;
    if (colon == std::string::npos || !parse_number(v.substr(0, colon), 0xFFFF, false, &off) ||
        colon + 1 >= v.size())
      return bad("OFFSET:TEXT");
    // Repeating this key adds another program instead of replacing the earlier one, and the list
    // keeps the order of the lines.
    p->resident.push_back({static_cast<uint16_t>(off), v.substr(colon + 1)});
  } else if (key == "conventional_kb") {
    if (!num(640) || n < 64) return bad("64 to 640");
    p->conventional_kb = static_cast<uint16_t>(n);
  } else if (key == "extended_kb") {
    if (!num(0xFFFF)) return bad("0 to 65535");
    p->extended_kb = static_cast<uint16_t>(n);
  } else if (key == "far_heap_limit") {
    if (!num(0xFFFFFFFFu, true)) return bad("bytes, with an optional K or M");
    p->far_heap_limit = static_cast<uint32_t>(n);
  } else if (key == "ems") {
    if (!parse_bool(value, &p->ems_present)) return bad("yes or no");
  } else if (key == "ems_version") {
    std::string v = trim(value);
    size_t dot = v.find('.');
    uint64_t major = 0, minor = 0;
    if (dot == std::string::npos || !parse_number(v.substr(0, dot), 9, false, &major) ||
        !parse_number(v.substr(dot + 1), 9, false, &minor))
      return bad("MAJOR.MINOR, for example 4.0");
    // One digit per nibble, which is why both parts are limited to 9: "4.0" becomes 0x40.
    p->ems_version = static_cast<uint8_t>(major << 4 | minor);
  } else if (key == "ems_total_pages" || key == "ems_free_pages") {
    if (!num(0xFFFF)) return bad("0 to 65535");
    (key == "ems_total_pages" ? p->ems_total_pages : p->ems_free_pages) = static_cast<uint16_t>(n);
  } else if (key == "video_adapter") {
    std::string v = lower(trim(value));
    if (v == "mda") p->adapter = VIDEO_MDA;
    else if (v == "cga") p->adapter = VIDEO_CGA;
    else if (v == "ega") p->adapter = VIDEO_EGA;
    else if (v == "vga") p->adapter = VIDEO_VGA;
    else return bad("mda, cga, ega or vga");
  } else if (key == "monitor") {
    std::string v = lower(trim(value));
    if (v == "colour" || v == "color") p->mono_monitor = false;
    else if (v == "mono") p->mono_monitor = true;
    else return bad("colour or mono");
  } else if (key == "video_mode") {
    if (!num(0x13)) return bad("a BIOS video mode, 0 to 0x13");
    p->start_video_mode = static_cast<uint8_t>(n);
  } else if (key == "ega_switches") {
    if (!num(15)) return bad("0 to 15");
    p->ega_switches = static_cast<uint8_t>(n);
  } else if (key == "video_kb") {
    if (!num(0xFFFF)) return bad("0 to 65535");
    p->video_kb = static_cast<uint16_t>(n);
  } else if (key == "enhanced_keyboard") {
    if (!parse_bool(value, &p->enhanced_keyboard)) return bad("yes or no");
  } else if (key == "ansi_driver") {
    if (!parse_bool(value, &p->ansi_driver)) return bad("yes or no");
  } else if (key.size() == 4 && (key.compare(0, 3, "com") == 0 || key.compare(0, 3, "lpt") == 0) &&
             key[3] >= '1' && key[3] <= '4') {
    // The condition above admits only the digits 1 to 4, so the index stays within 0 to 3: com2
    // sets com_ports[1].
    if (!num(0xFFFF)) return bad("a port address, 0 for none");
    (key[0] == 'c' ? p->com_ports : p->lpt_ports)[key[3] - '1'] = static_cast<uint16_t>(n);
  } else if (key == "coprocessor") {
    if (!parse_bool(value, &p->coprocessor)) return bad("yes or no");
  } else if (key == "cpu") {
    if (!num(486) || (n != 86 && n != 286 && n != 386 && n != 486)) return bad("86, 286, 386 or 486");
    p->cpu = static_cast<uint16_t>(n);
  } else if (key == "model_byte") {
    if (!num(0xFF)) return bad("0 to 0xFF");
    p->model_byte = static_cast<uint8_t>(n);
  } else if (key.compare(0, 5, "cmos_") == 0) {
    uint64_t index = 0;
    // The key's tail is always hex, without a prefix: cmos_17 is index 0x17. The 0x7F limit keeps
    // the index inside the 128-byte array.
    if (!parse_number("0x" + key.substr(5), 0x7F, false, &index)) return "unknown key " + key;
    if (!num(0xFF)) return bad("0 to 0xFF");
    p->cmos[index] = static_cast<uint8_t>(n);
    // Tells profile_parse that the text set these bytes itself. One byte of a group is enough to
    // stop the whole group from being rewritten from the memory size.
    if (index == 0x17 || index == 0x18 || index == 0x30 || index == 0x31) *cmos_ext_given = true;
    if (index == 0x15 || index == 0x16) *cmos_base_given = true;
  } else if (key.size() > 8 && key.compare(0, 6, "drive_") == 0 && std::isalpha(static_cast<unsigned char>(key[6])) &&
             key[7] == '_') {
    // The letter gives the index, so drive_c_total works on space[2].
    drive_space_override& o = p->space[key[6] - 'a'];
    std::string what = key.substr(8);
    if (what == "total" || what == "free") {
      if (!num(0xFFFFFFFFu, true)) return bad("bytes, with an optional K or M");
      (what == "total" ? o.total_bytes : o.free_bytes) = static_cast<uint32_t>(n);
      if (!o.set) {
        o.set = true;
        // the figure not given yet: a full disk of the given size, or a
        // disk of the free size
        if (what == "total") o.free_bytes = 0;
        else o.total_bytes = static_cast<uint32_t>(n);
      }
      // Byte counts and raw figures replace each other as the mode in use: the later line decides.
      o.raw = false;
      // A free figure above the total raises the total: total 1M followed by free 2M ends as 2M of
      // each.
      if (o.free_bytes > o.total_bytes && what == "free") o.total_bytes = o.free_bytes;
    } else if (what == "raw") {
      std::stringstream ss(value);
      std::string part;
      uint64_t f[4];
      int count = 0;
      while (std::getline(ss, part, ',')) {
        // The count test must come first, since it stops a fifth part from being written past f.
        // The override is changed only after all four numbers have parsed.
        if (count == 4 || !parse_number(part, 0xFFFF, false, &f[count])) return bad("SPC,FREE,BPS,TOTAL");
        ++count;
      }
      if (count != 4) return bad("SPC,FREE,BPS,TOTAL");
      o.set = o.raw = true;
      o.sectors_per_cluster = static_cast<uint16_t>(f[0]);
      o.free_clusters = static_cast<uint16_t>(f[1]);
      o.bytes_per_sector = static_cast<uint16_t>(f[2]);
      o.total_clusters = static_cast<uint16_t>(f[3]);
    } else {
      return "unknown key " + key;
    }
  } else if (key == "stacker") {
    if (!num(0xFF)) return bad("a version byte, 0 for none");
    p->stacker_version = static_cast<uint8_t>(n);
  } else if (key == "stacker_drives") {
    // Starts from an empty mask, so a repeated line replaces the earlier set. "CD" sets bits 2 and
    // 3, giving 0x0C.
    p->stacker_drives = 0;
    for (char c : trim(value)) {
      if (c == ' ' || c == ',' || c == ':') continue;
      if (!std::isalpha(static_cast<unsigned char>(c))) return bad("drive letters, for example CD");
      p->stacker_drives |= 1u << (std::toupper(static_cast<unsigned char>(c)) - 'A');
    }
  } else {
    return "unknown key " + key;
  }
  return "";
}

}  // namespace

void profile_default(machine_profile* out) {
  *out = machine_profile{};
  out->cmos[0x10] = 0x40;  // A: 1.44 MB
  out->cmos[0x12] = 0xF0;  // C: user type
  out->cmos[0x14] = 0x41;  // one diskette drive, VGA/EGA, coprocessor bit clear
  out->cmos[0x32] = 0x19;  // century (BCD)
  // The memory sizes must already hold their defaults here, because both helpers derive the CMOS
  // bytes from them.
  set_cmos_base(out);
  set_cmos_extended(out);
}

// Lines are applied to *out as they are read, so after a failure it holds the settings of the
// lines before the bad one. *error is written only on failure.
bool profile_parse(const std::string& text, machine_profile* out, std::string* error) {
  std::istringstream in(text);
  std::string line;
  unsigned number = 0;
  bool cmos_ext_given = false, cmos_base_given = false, ext_given = false, base_given = false;
  while (std::getline(in, line)) {
    // Blank and comment lines count too, so the number in a message matches the text.
    ++number;
    // The comment is cut before the split, so a value cannot contain '#'.
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::string t = trim(line);
    if (t.empty()) continue;
    // Only the first '=' separates; later ones belong to the value.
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
  // Done after the loop so that the order of extended_kb and cmos_ lines makes no difference:
  // explicit bytes win either way.
  if (ext_given && !cmos_ext_given) set_cmos_extended(out);
  if (base_given && !cmos_base_given) set_cmos_base(out);
  // Only ever sets the bit: the default 0x41 becomes 0x43. Without a coprocessor, a cmos_14 value
  // stays as given.
  if (out->coprocessor) out->cmos[0x14] |= 0x02;
  return true;
}

bool profile_load(const std::string& path, machine_profile* out, std::string* error) {
  // Binary mode may leave a CR at the end of each line, which trim removes as white space.
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    *error = "cannot read profile " + path;
    return false;
  }
  std::stringstream ss;
  ss << f.rdbuf();
  std::string inner;
  if (!profile_parse(ss.str(), out, &inner)) {
    *error = path + ": " + inner;
    return false;
  }
  return true;
}

// Copies into the one shared object, so references obtained earlier from machine() see the new
// values. The serial changes even if the profile is the same.
void profile_install(const machine_profile& p) {
  current_profile = p;
  current_ready = true;
  ++current_serial;
}

unsigned profile_serial() { return current_serial; }

const machine_profile& machine() {
  // The first use without an install fills in the defaults. This does not raise the serial, so it
  // stays 0 until profile_install runs.
  if (!current_ready) {
    profile_default(&current_profile);
    current_ready = true;
  }
  return current_profile;
}
