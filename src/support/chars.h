// ASCII case of the installer's names: DOS compares file names, labels and
// keywords in upper case, and leaves bytes other than a-z as they are.
#pragma once

// A character or key code in upper case; every other value unchanged.
constexpr int upper_code(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

// upper_code as a character (a byte above 127 comes back as the same char).
constexpr char upper(int c) { return static_cast<char>(upper_code(c)); }

// upper over a whole string, in place.
inline void to_upper(char* s) {
  for (; *s; ++s) *s = upper(*s);
}
