// Path and wildcard helpers shared by the installation engine and the verbs.
#include "engine/paths.h"

#include <cstring>
#include <string>

#include "engine/files.h"
#include "platform/dos.h"
#include "support/chars.h"
#include "support/errors.h"
#include "support/memory.h"
#include "support/run_state.h"
#include "ui/message.h"
#include "ui/screen.h"

namespace {

// Allocated by the first trim_dir call and reused by later ones, so a caller must use or copy its
// result before the next call overwrites it.
char* trim_buffer = nullptr;    // 255 bytes, "trim_dir"

bool is_sep(char c) { return c == '\\' || c == '/'; }

void slashes_to_backslashes(char* s) {
  for (; *s; ++s)
    if (*s == '/') *s = '\\';
}

// Length of the directory part of a path: through its last separator, or
// through its drive colon when it has none.
size_t dir_part_length(const char* path) {
  // "C:\A\B.TXT" gives 5, the length of "C:\A\"; "C:B.TXT" has no separator and gives 2; "B.TXT"
  // gives 0. wildcard_search and expand_wild use the result to part the directory from the name.
  size_t n = 0;
  for (size_t i = 0; path[i]; ++i)
    if (is_sep(path[i])) n = i + 1;
  if (n == 0 && path[0] && path[1] == ':') n = 2;
  return n;
}

// dst must already be terminated, as its length is where the text goes on. Text that does not fit
// is cut without notice.
void append_limited(char* dst, size_t size, const char* text) {
  size_t len = strlen(dst);
  while (*text && len + 1 < size) dst[len++] = *text++;
  dst[len] = 0;
}

// Current directory of drive (0 = A) as "X:\DIR", read by selecting the drive.
bool current_dir_of(int drive, char* out, size_t size) {
  uint8_t previous = dos_get_drive();
  dos_set_drive(static_cast<uint8_t>(drive));
  // Selecting a drive reports no failure here, so the drive is read back: when it is not the one
  // asked for, the drive cannot be used.
  bool ok = dos_get_drive() == drive;
  char cwd[256] = "";
  if (ok) ok = dos_getcwd(0, cwd) == DOS_OK;
  // The previous drive is selected again before the failure test, so both ways out leave the
  // current drive as it was.
  dos_set_drive(previous);
  if (!ok) return false;
  char buf[260];
  buf[0] = static_cast<char>('A' + drive);
  buf[1] = ':';
  buf[2] = '\\';
  buf[3] = 0;
  // dos_getcwd fills in the directory without drive and leading backslash, so it goes behind the
  // "X:\" built above. In a root directory nothing is added.
  append_limited(buf, sizeof buf, cwd);
  copy_limited(out, buf, size);
  return true;
}

// Removes the last directory of an absolute base ending in a backslash, but
// never climbs above its root ("X:\").
void drop_last_dir(char* base) {
  size_t len = strlen(base);
  // The root is the first three characters of "X:\DIR\", or the lone backslash of a base without a
  // drive.
  size_t root = (len >= 3 && base[1] == ':') ? 3 : 1;
  if (len <= root) return;
  // For "C:\A\B\" the scan starts at index 6, stops at 5 just behind the backslash before B, and
  // the cut leaves "C:\A\". The final backslash stays, so the call can be repeated for each "..".
  size_t i = len - 1;  // the final backslash
  while (i > root && base[i - 1] != '\\') --i;
  if (i < root) i = root;
  base[i] = 0;
}

}  // namespace

void split_path(const char* path, char* drive, char* dir, char* name, char* ext) {
  const char* p = path;
  char d[SPLIT_DRIVE_SIZE] = "";
  if (p[0] && p[1] == ':') {
    d[0] = p[0];
    d[1] = 0;
    p += 2;
  }
  size_t dlen = 0;
  // Both separators count, and the last one ends the directory part. "C:GAME\READ.ME" splits into
  // C, \GAME\, READ and ME.
  for (size_t i = 0; p[i]; ++i)
    if (is_sep(p[i])) dlen = i + 1;
  const char* file = p + dlen;
  // The extension starts at the last dot of the file part ("." and ".." are
  // names without an extension).
  const char* dot = nullptr;
  if (strcmp(file, ".") != 0 && strcmp(file, "..") != 0) dot = strrchr(file, '.');
  size_t nlen = dot ? static_cast<size_t>(dot - file) : strlen(file);

  if (drive) copy_limited(drive, d, SPLIT_DRIVE_SIZE);
  if (dir) {
    dir[0] = 0;
    if (dlen > 0) {
      // The two extra bytes hold the closing backslash and the terminator when the loop below
      // stops at its limit.
      char buf[SPLIT_DIR_SIZE + 2];
      size_t o = 0;
      // A relative directory gets a leading backslash too, so the output does not tell "GAME\"
      // from "\GAME\".
      if (!is_sep(p[0])) buf[o++] = '\\';
      for (size_t i = 0; i < dlen && o < SPLIT_DIR_SIZE - 1; ++i) buf[o++] = p[i];
      if (!is_sep(buf[o - 1])) buf[o++] = '\\';
      buf[o] = 0;
      copy_limited(dir, buf, SPLIT_DIR_SIZE);
    }
  }
  if (name) {
    size_t n = nlen < SPLIT_NAME_SIZE - 1 ? nlen : SPLIT_NAME_SIZE - 1;
    memcpy(name, file, n);
    name[n] = 0;
    if (n >= 2 && name[n - 1] == '.') name[n - 1] = 0;
  }
  if (ext) copy_limited(ext, dot ? dot + 1 : "", SPLIT_EXT_SIZE);
}

bool file_exists(const char* path) {
  // 0x37 takes in read-only, hidden, system, directory and archive entries, so a directory counts
  // as existing as well, and a wildcard counts when anything matches it.
  dos_find f{};
  return dos_find_first(path, 0x37, &f) == DOS_OK;
}

int is_directory(const char* path) {
  dos_find f{};
  // 0x33 leaves out the system bit, so a directory marked as system is not found and gives 0.
  if (dos_find_first(path, 0x33, &f) != DOS_OK) return 0;
  return f.attr & DOS_A_DIR;
}

int32_t file_size(const char* path) {
  dos_find f{};
  // Without the directory bit (0x10) in the search a directory is not found, so it gives -1 like a
  // missing file.
  if (dos_find_first(path, 0x07, &f) != DOS_OK) return -1;
  return static_cast<int32_t>(f.size);
}

uint32_t get_file_time(int handle) {
  uint16_t date = 0, time = 0;
  if (handle < 0 || dos_get_ftime(static_cast<uint16_t>(handle), &date, &time) != DOS_OK) return 0;
  // set_file_time takes the same packing apart again. As 0 also stands for failure, s_copy treats
  // it as no date at all.
  return (static_cast<uint32_t>(date) << 16) | time;
}

int set_file_time(int handle, uint32_t date_time) {
  if (handle < 0) return -1;
  uint16_t rc = dos_set_ftime(static_cast<uint16_t>(handle), static_cast<uint16_t>(date_time >> 16),
                              static_cast<uint16_t>(date_time & 0xFFFF));
  return rc == DOS_OK ? 0 : -1;
}

size_t copy_limited(char* target, const char* source, size_t size) {
  // With size 0 there is no room even for the terminator, so target is left untouched.
  if (size == 0) return 0;
  size_t n = 0;
  while (source[n] && n + 1 < size) {
    target[n] = source[n];
    ++n;
  }
  target[n] = 0;
  return n;
}

void path_too_long(const char* path) {
  // The whole path, in pieces that fit the lines of the window (the fatal
  // message's own buffer would cut it).
  enum { PIECE = 70 };
  // A path of 150 characters is shown as lines of 70, 70 and 10.
  wclear(error_win);
  wputs(error_win, "Path too long");
  for (size_t at = 0, n = strlen(path); at < n; at += PIECE) wputs(error_win, "%.*s", PIECE, path + at);
  wait_for_esc(error_win);
  terminate_run();
}

void put_path(char* out, size_t size, const char* path) {
  // The length is tested before anything is copied; a path of exactly size characters is refused
  // too, since the terminator needs a byte.
  if (strlen(path) >= size) path_too_long(path);
  copy_limited(out, path, size);
}

void join_path(char* out, size_t size, char drive, const char* dir, const char* name) {
  // The root backslash is there from the start and each part loses its leading separators, so C
  // with "\GAME\" and "SAVE/A.DAT" gives "C:\GAME\SAVE\A.DAT". A null or empty part adds nothing.
  std::string path{drive, ':', '\\'};
  for (const char* part : {dir, name}) {
    if (!part) continue;
    while (is_sep(*part)) ++part;
    if (!*part) continue;
    if (!is_sep(path.back())) path += '\\';
    path += part;
  }
  for (char& c : path)
    if (c == '/') c = '\\';
  put_path(out, size, path.c_str());
}

const char* trim_dir(const char* dir) {
  if (!dir) return nullptr;
  if (!trim_buffer) s_calloc(&trim_buffer, 255, 1, "trim_dir");
  // A directory of more than 254 characters is cut here rather than ending the run as put_path
  // does.
  size_t n = copy_limited(trim_buffer, dir, 255);
  if (n > 1 && trim_buffer[n - 1] == '\\') trim_buffer[n - 1] = 0;
  return trim_buffer;
}

bool has_wildcard(const char* text) { return strchr(text, '*') || strchr(text, '?'); }

void make_rel_abs(char* path, size_t size, const char* base) {
  slashes_to_backslashes(path);
  // A colon after the second character means a longer prefix than a drive letter; such a path is
  // left as it is. The two tests in front keep path + 2 inside the string.
  if (path[0] && path[1] && strchr(path + 2, ':')) return;
  // Already absolute, so it is done; dot parts inside such a path are not resolved.
  if (path[0] && path[1] == ':' && path[2] == '\\') return;

  char buf[256];
  const char* rest = path;
  // "D:FOO" is relative to the current directory of drive D, so base plays no part.
  if (path[0] && path[1] == ':') {
    int drive = upper(path[0]) - 'A';
    if (drive < 0 || drive > 25 || !current_dir_of(drive, buf, sizeof buf)) {
      // No current directory to resolve against: take the drive's root.
      buf[0] = upper(path[0]);
      buf[1] = ':';
      buf[2] = 0;
    }
    rest = path + 2;
  } else {
    copy_limited(buf, base ? base : "", sizeof buf);
  }
  slashes_to_backslashes(buf);
  size_t blen = strlen(buf);
  // drop_last_dir and the joining at the end both rely on buf ending in a backslash.
  if (blen == 0 || buf[blen - 1] != '\\') append_limited(buf, sizeof buf, "\\");

  // Only dot parts at the front are resolved. With base "C:\GAME\BIN", "..\B.DAT" drops BIN from
  // "C:\GAME\BIN\" and gives "C:\GAME\B.DAT".
  for (;;) {
    if (rest[0] != '.') break;
    if (rest[1] == '\\') {
      rest += 2;
    } else if (rest[1] == '.' && rest[2] == '\\') {
      drop_last_dir(buf);
      rest += 3;
    } else if (rest[1] == 0) {
      rest += 1;
    } else if (rest[1] == '.' && rest[2] == 0) {
      drop_last_dir(buf);
      rest += 2;
    } else {
      // Reached by any other start with a dot, so a name such as ".CFG" ends the run as well as
      // "...".
      fatal_error("make_rel_abs: Illegal path specified (> 2 periods!)\nFilename: %s", path);
    }
  }
  if (rest[0] == '\\') {
    // Rooted: keep only the drive of the base.
    if (buf[0] && buf[1] == ':')
      buf[2] = 0;
    else
      buf[0] = 0;
  }
  // rest may still point into path, so the result is put together in a string of its own before
  // path is overwritten.
  std::string full = std::string(buf) + rest;
  put_path(path, size, full.c_str());
}

int wildcard_search(char* path, dos_find* search) {
  // An empty found name marks the first call, which is why search must start zeroed. Later calls
  // go on from search alone, so path may hold the previous match by then.
  uint16_t rc = search->name[0] == 0 ? dos_find_first(path, 0x27, search) : dos_find_next(search);
  // path is not changed when the search fails.
  if (rc != DOS_OK) return rc;
  size_t keep = dir_part_length(path);
  char buf[256];
  size_t n = keep < sizeof buf - 1 ? keep : sizeof buf - 1;
  memcpy(buf, path, n);
  buf[n] = 0;
  append_limited(buf, sizeof buf, search->name);
  copy_limited(path, buf, 255);
  return 0;
}

char* expand_wild(const char* pattern, char* name, size_t name_size) {
  std::string out;
  auto put = [&](char c) { out += c; };
  size_t pdir = dir_part_length(pattern);
  // The directory comes from the pattern alone; that of name is dropped.
  for (size_t i = 0; i < pdir; ++i) put(pattern[i]);

  // src points into name, so the result is collected in out and name is rewritten only at the end.
  const char* src = name + dir_part_length(name);
  size_t slen = strlen(src);
  // The source is divided at its first dot, unlike in split_path, which takes the last.
  const char* sdot = strchr(src, '.');
  size_t base_end = sdot ? static_cast<size_t>(sdot - src) : slen;
  size_t field_end = base_end;
  size_t pos = 0;
  bool in_ext = false;

  for (const char* p = pattern + pdir; *p; ++p) {
    char c = *p;
    if (c == '*') {
      while (pos < field_end) put(src[pos++]);
      // A star in the extension takes all that is left, so whatever follows it in the pattern is
      // ignored.
      if (in_ext) break;
      // The rest of the base pattern is covered by the star.
      while (p[1] && p[1] != '.') ++p;
      continue;
    }
    if (c == '?') {
      // Past the end of the source field a question mark adds nothing.
      if (pos < field_end) put(src[pos]);
    } else {
      // A literal character also uses up one of the source: "X*.*" turns README.TXT into
      // XEADME.TXT.
      put(c);
      if (c == '.') {
        in_ext = true;
        field_end = slen;
        // The extension of the pattern pairs with the extension of the
        // source, however long the two bases are.
        pos = sdot ? base_end : slen;
      }
    }
    // After a dot in the pattern pos stands on the source's own dot, and this step moves it to the
    // first character of the extension.
    if (pos < field_end) ++pos;
  }
  // "NAME." and "NAME" are the same DOS name.
  size_t o = out.size();
  // "*.*" on a name without an extension leaves a dot at the end, which is removed; a result
  // ending in ".." keeps both.
  if (o > 0 && out[o - 1] == '.' && (o < 2 || out[o - 2] != '.')) out.pop_back();
  put_path(name, name_size, out.c_str());
  return name;
}

int32_t copy_handles(int in, int out, int32_t length, char drive) {
  uint8_t* buf = nullptr;
  uint16_t got = 0;
  // got receives the size of the buffer obtained, and no read below asks for more.
  s_calloc_shrink(&buf, 512, 30000, &got, "s_copy_handles_len");
  uint32_t start = s_seek(in, 0, DOS_SEEK_CUR, "s_copy");
  uint32_t remaining;
  if (length == -1) {
    uint32_t end = s_seek(in, 0, DOS_SEEK_END, "s_copy");
    // Measuring moved the position to the end, so it is put back before the copying starts.
    s_seek(in, static_cast<int32_t>(start), DOS_SEEK_SET, "s_copy");
    remaining = end > start ? end - start : 0;
  } else {
    remaining = static_cast<uint32_t>(length);
  }
  int32_t count = 0;
  while (remaining > 0) {
    uint32_t piece = remaining < got ? remaining : got;
    int32_t n = s_read(in, buf, piece, true);
    if (n <= 0) break;
    s_write(drive, buf, static_cast<uint32_t>(n), out);
    count += n;
    remaining -= static_cast<uint32_t>(n);
    // A short read means the input has ended; count then holds what was really copied, which can
    // be less than length.
    if (static_cast<uint32_t>(n) < piece) break;
  }
  s_free(&buf);
  return count;
}

int32_t s_copy(const char* source, const char* target) {
  // Tested before the target is opened, since opening truncates it: a missing source leaves an
  // existing target intact.
  if (!file_exists(source)) {
    wputs(console_win, "s_copy: input file \"%s\" does not exist\n", source);
    return -1;
  }
  int in = s_open(source, OPEN_READ | OPEN_BINARY, 0);
  while (*target == ' ' || *target == '\t') ++target;
  // Leading blanks are skipped first so that the drive letter can be found; without one the
  // current drive is taken.
  char target_drive = (target[0] && target[1] == ':') ? upper(target[0])
                                                     : static_cast<char>('A' + dos_get_drive());
  int out = s_open(target, OPEN_RDWR | OPEN_CREATE | OPEN_TRUNC | OPEN_BINARY,
                   PERM_READ | PERM_WRITE);
  uint32_t stamp = get_file_time(in);
  int32_t count = copy_handles(in, out, -1, target_drive);
  // The date is set after the last write, because writing gives the file a new one. A failure here
  // is only reported, and the copy still counts.
  if (stamp == 0)
    wputs(console_win, "s_copy: Unable to read file date/time information: %s\n", source);
  else if (set_file_time(out, stamp) != 0)
    wputs(console_win, "s_copy: Unable to change file date/time information: %s\n", target);
  if (count == -1)
    wputs(console_win, "s_copy: Could not copy file \"%s\" to file \"%s\"\n", source, target);
  s_close(in, "s_copy: Unable to close input file for copying");
  s_close(out, "s_copy: Unable to close output file for copying");
  return count;
}
