// Reading and writing answer files.
#include "host/answer_file.h"

#include <cctype>
#include <cstdint>

#include "platform/console.h"

namespace {

std::string upper(std::string s) {
  // The cast matters for code page 437 characters above 0x7F, which may be negative as char and
  // are not valid arguments for toupper.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  // Stripping the carriage return lets files with DOS line ends parse like others.
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r") + 1 - a);
}

// UTF-8 to code page 437; false at a byte sequence or character it cannot
// take.
bool to_cp437(const std::string& text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte tells how many continuation bytes follow; -1 marks a byte that cannot start a
    // character.
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    // For a sequence of several bytes this refuses one cut off by the end of the text; a single
    // byte always passes.
    if (extra < 0 || i + static_cast<size_t>(extra) >= text.size() + (extra == 0 ? 1 : 0)) return false;
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
    // followers. C3 A9 gives 3, then 3 * 64 + 0x29 = 233, which is U+00E9.
    uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    i += static_cast<size_t>(extra) + 1;
    uint8_t ch = 0;
    // Control characters are refused too, so a tab inside a name or value is an error.
    if (cp < 0x20 || !unicode_to_cp437(cp, &ch)) return false;
    out->push_back(static_cast<char>(ch));
  }
  return true;
}

std::string to_utf8(const std::string& text) {
  std::string out;
  for (char c : text) append_utf8(&out, cp437_to_unicode(static_cast<uint8_t>(c)));
  return out;
}

bool yes_no_value(const std::string& v, std::string* out) {
  std::string u = upper(v);
  if (u != "Y" && u != "YES" && u != "N" && u != "NO") return false;
  // YES and NO shrink to their first letter, so the stored answer is just Y or N.
  out->assign(1, u[0]);
  return true;
}

bool drive_value(const std::string& v, std::string* out) {
  std::string u = upper(v);
  // "c:" and "c" both become "C".
  if (u.size() == 2 && u[1] == ':') u.pop_back();
  if (u.size() != 1 || u[0] < 'A' || u[0] > 'Z') return false;
  *out = u;
  return true;
}

// Letters, blanks and commas between them allowed: "AC", "A, C".
bool groups_value(const std::string& v, std::string* out) {
  out->clear();
  for (char c : upper(v)) {
    if (c == ' ' || c == ',') continue;
    if (c < 'A' || c > 'Z') return false;
    // A repeated letter is kept once, at its first place: "c, a, c" gives "CA". An empty value is
    // accepted and means no groups.
    if (out->find(c) == std::string::npos) out->push_back(c);
  }
  return true;
}

// Numbers 0-65535 separated by commas (and blanks): "1,3".
bool options_value(const std::string& v, std::string* out) {
  out->clear();
  size_t i = 0;
  while (i < v.size()) {
    if (v[i] == ' ' || v[i] == ',') {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) ++i;
    // The limit of five digits comes before the conversion, so stol cannot overflow.
    if (i == start || i - start > 5 || std::stol(v.substr(start, i - start)) > 65535) return false;
    // A number must end at a separator or at the end of the value, so "1x" is refused.
    if (i < v.size() && v[i] != ' ' && v[i] != ',') return false;
    // Numbers are written out anew with single commas: "007, 3" becomes "7,3". Repeated numbers
    // stay.
    if (!out->empty()) out->push_back(',');
    *out += std::to_string(std::stol(v.substr(start, i - start)));
  }
  return true;
}

bool word_value(const std::string& v, const char* a, const char* b, std::string* out) {
  // Only v is brought to upper case, so a and b must be given in capitals.
  std::string u = upper(v);
  if (u != a && u != b) return false;
  *out = u;
  return true;
}

// A variable's name: '@' and letters, digits or underscores.
bool variable_name(const std::string& name) {
  if (name.size() < 2 || name[0] != '@') return false;
  for (size_t i = 1; i < name.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i])) && name[i] != '_') return false;
  return true;
}

// Checks the name and brings name and value to their one form. Returns ""
// or what is wrong.
std::string check_answer(std::string* name, const std::string& value, std::string* out) {
  // name ends up in one spelling, which lets answer_file_parse find duplicates by plain
  // comparison. value and out must be different strings, since some of the helpers clear out
  // before they read the value.
  std::string n = upper(*name);
  // "OVERWRITE  c:/a/b" -> "OVERWRITE C:\A\B"; "DISKTYPE d" -> "DISKTYPE D:"
  size_t blank = n.find_first_of(" \t");
  std::string word = n.substr(0, blank);
  std::string rest = blank == std::string::npos ? "" : trim(n.substr(blank));
  if (word == "OVERWRITE") {
    if (rest.empty()) return "OVERWRITE needs the path of the file or *, as in OVERWRITE C:\\GAME\\SAVE.DAT";
    for (char& c : rest)
      if (c == '/') c = '\\';
    *name = "OVERWRITE " + rest;
    return yes_no_value(value, out) ? "" : "the answer must be Y or N";
  }
  if (word == "DISKTYPE") {
    std::string letter;
    if (!drive_value(rest, &letter)) return "DISKTYPE needs a drive, as in DISKTYPE D:";
    *name = "DISKTYPE " + letter + ":";
    return word_value(value, "HARD", "FLOPPY", out) ? "" : "the answer must be HARD or FLOPPY";
  }
  // The names below stand alone, so further words after one of them make it unknown.
  if (!rest.empty()) return "unknown name " + n;
  *name = n;
  if (n == "OUTDRIVE" || n == "INDRIVE") return drive_value(value, out) ? "" : "the answer must be a drive letter";
  // The directory is stored as typed, without change of case.
  if (n == "SUBDIR") {
    *out = value;
    return value.empty() ? "the answer must be a directory, as in \\GAMES" : "";
  }
  if (n == "GROUPS") return groups_value(value, out) ? "" : "the answer must be group letters, as in AC";
  if (n == "OPTIONS") return options_value(value, out) ? "" : "the answer must be option numbers, as in 1,3";
  if (n == "AUTOEXEC" || n == "CONFIG" || n == "BOOTDISK" || n == "DAMAGED" || n == "USEDISK" ||
      n == "ASSUMESPACE")
    return yes_no_value(value, out) ? "" : "the answer must be Y or N";
  if (n == "PAUSE") return word_value(value, "CONTINUE", "QUIT", out) ? "" : "the answer must be CONTINUE or QUIT";
  // A variable's value is taken unchanged and may be empty.
  if (variable_name(n)) {
    *out = value;
    return "";
  }
  return "unknown name " + n + " (see docs/answers.md for the names)";
}

// The value after "=": quoted ("" inside is one quote) or bare up to a
// comment. Returns "" or what is wrong.
std::string read_value(const std::string& text, std::string* value) {
  std::string t = trim(text);
  value->clear();
  if (t.empty() || t[0] != '"') {
    // In a bare value the first # starts a comment, so a value that contains one has to be quoted.
    size_t hash = t.find('#');
    *value = trim(t.substr(0, hash));
    return "";
  }
  size_t i = 1;
  for (;; ++i) {
    if (i >= t.size()) return "the quoted value has no closing quote";
    if (t[i] != '"') {
      value->push_back(t[i]);
      continue;
    }
    // Two quotes in a row stand for one and the text goes on; a single one closes it. "A""B" gives
    // A"B.
    if (i + 1 < t.size() && t[i + 1] == '"') {
      value->push_back('"');
      ++i;
      continue;
    }
    break;
  }
  // i stands on the closing quote here; only blanks or a comment may follow it.
  std::string after = trim(t.substr(i + 1));
  if (!after.empty() && after[0] != '#') return "text after the quoted value";
  return "";
}

// These are the values read_value would not return whole when bare: it trims blanks at the ends
// and cuts at #. Variables and empty values are quoted as well.
bool needs_quotes(const answer_entry& e) {
  const std::string& v = e.value;
  return e.name[0] == '@' || v.empty() || v.front() == ' ' || v.back() == ' ' ||
         v.find_first_of("#\"") != std::string::npos;
}

}  // namespace

bool answer_file_parse(const std::string& text, const std::string& file, std::vector<answer_entry>* out,
                       std::string* error) {
  std::vector<answer_entry> answers;
  // Runs parallel to answers: lines[i] is the line on which answers[i] was given, for the
  // duplicate message.
  std::vector<int> lines;
  size_t start = 0;
  // The test includes text.size() so that a last line without a line end is read. After a final
  // line end this gives one more, empty line, which is skipped.
  for (int line_no = 1; start <= text.size(); ++line_no) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = trim(text.substr(start, end - start));
    start = end + 1;
    std::string where = file + ":" + std::to_string(line_no);
    if (line.empty() || line[0] == '#') continue;
    // The first = divides the line, so a value may contain more of them.
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      *error = where + ": expected NAME = VALUE";
      return false;
    }
    // why stays empty as long as all is well; the first step that fails fills it and the later
    // ones are skipped, so the message names the earliest fault.
    std::string name, raw, value, why;
    if (!to_cp437(trim(line.substr(0, eq)), &name)) why = "a character the PC cannot show";
    if (why.empty() && name.empty()) why = "no name before =";
    if (why.empty()) why = read_value(line.substr(eq + 1), &value);
    // Conversion comes after the quotes and comment are removed, so a comment may hold characters
    // outside code page 437.
    if (why.empty() && !to_cp437(value, &raw)) why = "a character the PC cannot show";
    if (why.empty()) why = check_answer(&name, raw, &value);
    if (!why.empty()) {
      *error = where + ": " + why;
      return false;
    }
    for (size_t i = 0; i < answers.size(); ++i)
      if (answers[i].name == name) {
        *error = where + ": " + name + " is answered on line " + std::to_string(lines[i]) + " already";
        return false;
      }
    // Answers are gathered in a local list and handed over after the last line, so an error leaves
    // *out as it was.
    answers.push_back({name, value, where});
    lines.push_back(line_no);
  }
  *out = std::move(answers);
  return true;
}

std::string answer_file_line(const answer_entry& e) {
  std::string value = to_utf8(e.value);
  // The quoting mirrors read_value: the value A"B of @NAME is written as @NAME = "A""B" and reads
  // back the same.
  if (needs_quotes(e)) {
    std::string quoted = "\"";
    for (char c : value) {
      if (c == '"') quoted += '"';
      quoted += c;
    }
    value = quoted + "\"";
  }
  return to_utf8(e.name) + " = " + value;
}

std::string answer_file_text(const std::vector<answer_entry>& answers) {
  // The heading starts with #, so answer_file_parse skips it when the text is read back.
  std::string text = "# Answers recorded by setload; --answers FILE replays them.\n";
  for (const answer_entry& e : answers) text += answer_file_line(e) + "\n";
  return text;
}
