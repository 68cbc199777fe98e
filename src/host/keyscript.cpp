// Key-script notation (SendKeys style) and the US PC keyboard's key codes.
#include "host/keyscript.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "platform/console.h"

namespace {

// Scan codes of the printable ASCII characters 0x20-0x7E on a US keyboard
// (shifted characters share the scan code of their key).
const uint8_t ascii_scan[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,  //  !"#$%&'
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ()*+,-./
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 01234567
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 89:;<=>?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // @ABCDEFG
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // HIJKLMNO
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // PQRSTUVW
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // XYZ[\]^_
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // `abcdefg
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // hijklmno
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // pqrstuvw
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // xyz{|}~
};

// Ties the text between braces, in capitals, to the BIOS key code it stands for.
struct named_key {
  const char* name;
  uint16_t key;
};

// Names here must be in upper case, because brace_event compares them with the upper-cased text.
// Function keys and Alt+letter are worked out by rule there and need no entry.
const named_key key_names[] = {
    {"ENTER", PCK_ENTER},        {"ESC", PCK_ESC},
    {"TAB", PCK_TAB},            {"BS", PCK_BS},
    {"UP", PCK_UP},              {"DOWN", PCK_DOWN},
    {"LEFT", PCK_LEFT},          {"RIGHT", PCK_RIGHT},
    {"HOME", PCK_HOME},          {"END", PCK_END},
    {"PGUP", PCK_PGUP},          {"PGDN", PCK_PGDN},
    {"INS", PCK_INS},            {"DEL", PCK_DEL},
    {"CTRL+LEFT", PCK_CTRL_LEFT}, {"CTRL+RIGHT", PCK_CTRL_RIGHT},
    {"CTRL+HOME", PCK_CTRL_HOME}, {"CTRL+END", PCK_CTRL_END},
    {"SPACE", PCK_SPACE},
};

// The cast to unsigned char matters: toupper is undefined for a negative char, which a UTF-8 byte
// can be.
std::string upper(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

key_event make_key(uint16_t key) { return key_event{key_event::KEY, key, 0, 0}; }

// Resolves the text between braces. Returns false when it names nothing.
bool brace_event(const std::string& name, key_event* ev) {
  std::string n = upper(name);
  if (name == "{" || name == "}") {
    *ev = make_key(pc_key_for_char(static_cast<uint8_t>(name[0])));
    return true;
  }
  for (const named_key& k : key_names)
    if (n == k.name) {
      *ev = make_key(k.key);
      return true;
    }
  // Two digits at most, so stoi cannot overflow. F10 gives 0x3B00 + 9 * 0x100 = 0x4400; F0 and F11
  // match the pattern but fall through and are refused at the end.
  if (n.size() >= 2 && n[0] == 'F' && n.find_first_not_of("0123456789", 1) == std::string::npos &&
      n.size() <= 3) {
    int f = std::stoi(n.substr(1));
    if (f >= 1 && f <= 10) {
      *ev = make_key(static_cast<uint16_t>(PCK_F1 + (f - 1) * 0x100));
      return true;
    }
  }
  // pc_alt_letter returns 0 for anything but a letter, so it serves as the test as well as the
  // value: ALT+X gives 0x2D00, ALT+1 is refused.
  if (n.size() == 5 && n.compare(0, 4, "ALT+") == 0 && pc_alt_letter(n[4])) {
    *ev = make_key(pc_alt_letter(n[4]));
    return true;
  }
  if (n == "BREAK") {
    *ev = key_event{key_event::BREAK, 0, 0, 0};
    return true;
  }
  // MEDIA X:N, one or more blanks after the word.
  if (n.compare(0, 5, "MEDIA") == 0 && n.size() > 5 && n[5] == ' ') {
    size_t p = n.find_first_not_of(' ', 5);
    // At least three characters must follow the blanks: drive letter, colon and one digit. This
    // also keeps the reads at p and p + 1 within the string.
    if (p == std::string::npos || n.size() < p + 3) return false;
    char drive = n[p];
    if (drive < 'A' || drive > 'Z' || n[p + 1] != ':') return false;
    std::string digits = n.substr(p + 2);
    // Four digits at most keep stoi within range. A blank after the number is refused too, as it
    // is no digit.
    if (digits.empty() || digits.size() > 4 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    int medium = std::stoi(digits);
    if (medium < 1) return false;
    *ev = key_event{key_event::MEDIA, 0, drive, medium};
    return true;
  }
  return false;
}

// Decodes one UTF-8 sequence at text[*i]; returns the code point or -1.
long next_code_point(const std::string& text, size_t* i) {
  unsigned char c = static_cast<unsigned char>(text[*i]);
  // The high bits of the first byte tell how many bytes follow; a stray continuation byte
  // (10xxxxxx) gives -1.
  int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
  if (extra < 0) return -1;
  // The shift leaves the payload bits of the first byte: 0x1F, 0x0F or 0x07 for one, two or three
  // more bytes. C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
  long cp = extra == 0 ? c : c & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    // On failure *i stays where it was; it moves past the sequence only when the whole of it is
    // good.
    if (*i + k >= text.size()) return -1;
    unsigned char d = static_cast<unsigned char>(text[*i + k]);
    if ((d & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (d & 0x3F);
  }
  *i += static_cast<size_t>(extra) + 1;
  return cp;
}

}  // namespace

uint16_t pc_key_for_char(uint8_t ch) {
  // These cases come before the Ctrl+letter range because 8, 9, 10 and 13 also lie within 1-26.
  switch (ch) {
    case 8:
      return PCK_BS;
    case 9:
      return PCK_TAB;
    case 10:
      return 0x1C0A;  // Ctrl+Enter
    case 13:
      return PCK_ENTER;
    case 27:
      return PCK_ESC;
    default:
      break;
  }
  if (ch >= 1 && ch <= 26)
    return static_cast<uint16_t>((ascii_scan['a' - 0x20 + ch - 1] << 8) | ch);
  if (ch >= 0x20 && ch < 0x7F) return static_cast<uint16_t>((ascii_scan[ch - 0x20] << 8) | ch);
  return ch;
}

uint16_t pc_alt_letter(char letter) {
  unsigned char c = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(letter)));
  if (c < 'a' || c > 'z') return 0;
  return static_cast<uint16_t>(ascii_scan[c - 0x20] << 8);
}

namespace {

// A fault of a key script: what is wrong and the byte of the text where it is.
struct key_fault {
  std::string what;
  size_t at = 0;
};

// A key name as a message quotes it: in braces and quotes, cut after 40
// bytes (at a character's start) with the whole length given, so that a
// hostile script does not flood the terminal.
std::string quoted_name(const std::string& name) {
  const size_t MAX = 40;
  if (name.size() <= MAX) return "\"{" + name + "}\"";
  size_t cut = MAX;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return "\"{" + name.substr(0, cut) + "...\" (" + std::to_string(name.size()) + " bytes)";
}

// Parses one text into events; `ahead` carries an {AHEAD} from one text to
// the next. False with the fault.
bool parse_text(const std::string& text, std::vector<key_event>* events, bool* ahead, key_fault* fault) {
  auto add = [&](key_event ev) {
    ev.ahead = *ahead;
    *ahead = false;
    events->push_back(ev);
  };
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    size_t at = i;
    if (c == '{') {
      // "{}}" is the closing brace itself; otherwise the name runs to the next '}'.
      size_t close = text.compare(i, 3, "{}}") == 0 ? i + 2 : text.find('}', i + 1);
      if (close == std::string::npos) {
        *fault = {"unterminated \"{\" in key script", at};
        return false;
      }
      std::string name = text.substr(i + 1, close - i - 1);
      i = close + 1;
      if (upper(name) == "AHEAD") {
        if (*ahead) {
          *fault = {"{AHEAD}{AHEAD} in key script", at};
          return false;
        }
        *ahead = true;
        continue;
      }
      key_event ev{};
      if (!brace_event(name, &ev)) {
        *fault = {"unknown key name " + quoted_name(name), at};
        return false;
      }
      if (*ahead && ev.kind == key_event::MEDIA) {
        *fault = {"{AHEAD} before " + quoted_name(name) + ": only a key or {BREAK} can be typed ahead", at};
        return false;
      }
      add(ev);
      continue;
    }
    if (c == '}') {
      *fault = {"unmatched \"}\" in key script (write {}} for a brace)", at};
      return false;
    }
    long cp = next_code_point(text, &i);
    uint8_t ch = 0;
    if (cp < 0) {
      *fault = {"invalid UTF-8 in key script", at};
      return false;
    }
    if (cp < 0x20 || cp == 0x7F) {
      *fault = {"control character in key script (use a key name in braces)", at};
      return false;
    }
    if (!unicode_to_cp437(static_cast<uint32_t>(cp), &ch)) {
      char buf[24];
      std::snprintf(buf, sizeof buf, "U+%04lX", cp);
      *fault = {std::string("character ") + buf + " in key script has no code page 437 equivalent", at};
      return false;
    }
    add(make_key(pc_key_for_char(ch)));
  }
  return true;
}

const char* const AHEAD_AT_END = "{AHEAD} at the end of the key script: it must come before a key";

// Where byte `at` of a source is, as a message names it: "FILE:LINE" for a
// file, "--keys:COLUMN" (in characters, from 1) for the text of the option.
std::string where(const keyscript_source& source, size_t at) {
  const std::string& t = source.text;
  at = std::min(at, t.size());
  if (!source.file.empty()) {
    size_t line = 1;
    for (size_t k = 0; k < at; ++k) line += t[k] == '\n';
    return source.file + ":" + std::to_string(line);
  }
  size_t column = 1;
  for (size_t k = 0; k < at; ++k) column += (static_cast<unsigned char>(t[k]) & 0xC0) != 0x80;
  return "--keys:" + std::to_string(column);
}

}  // namespace

bool keyscript_parse(const std::string& text, std::vector<key_event>* out, std::string* error) {
  std::vector<key_event> events;
  bool ahead = false;
  key_fault fault;
  if (!parse_text(text, &events, &ahead, &fault)) {
    *error = fault.what;
    return false;
  }
  if (ahead) {
    *error = AHEAD_AT_END;
    return false;
  }
  *out = std::move(events);
  return true;
}

bool keyscript_parse(const std::vector<keyscript_source>& sources, std::vector<key_event>* out, std::string* error) {
  std::vector<key_event> events;
  bool ahead = false;
  std::string ahead_where;  // of the {AHEAD} waiting for its key
  for (const keyscript_source& source : sources) {
    size_t before = events.size();
    key_fault fault;
    if (!parse_text(source.text, &events, &ahead, &fault)) {
      *error = where(source, fault.at) + ": " + fault.what;
      return false;
    }
    if (events.size() != before) ahead_where.clear();
    if (ahead && ahead_where.empty()) {
      size_t at = upper(source.text).rfind("{AHEAD}");
      ahead_where = where(source, at == std::string::npos ? 0 : at);
    }
  }
  if (ahead) {
    *error = ahead_where + ": " + AHEAD_AT_END;
    return false;
  }
  *out = std::move(events);
  return true;
}
