// File built-ins: @FILESIZE, @EXISTS, @DIREXISTS and @WRITE.
#include <cstring>
#include <string>

#include "engine/files.h"
#include "engine/paths.h"
#include "platform/dos.h"
#include "script/functions.h"
#include "script/literal.h"
#include "script/vars.h"
#include "support/errors.h"
#include "support/memory.h"

// Answers questions about files and directories and writes text to files for the script. The query
// handlers treat a missing name like a missing file and put -1 or 0 in var. f_write remembers its
// file name between calls, cuts the file at an old Ctrl-Z where the mode asks for it, then opens,
// writes and closes it each time, so no handle stays open between calls.
void f_filesize(run_state* rs, int handle, var_rec* var) {
  char* name = nullptr;
  call_args(rs, handle, {{ARG_STRING, &name}});
  // The preset -1 stays as the result when the name is absent, the file does not exist or it
  // cannot be opened.
  var->value = -1;
  if (name && file_exists(name)) {
    int h = open_flags(name, OPEN_READ | OPEN_BINARY, 0);
    if (h >= 0) {
      // Seeking to the end yields the size as the new position.
      var->value = static_cast<int32_t>(s_seek(h, 0, DOS_SEEK_END, name));
      s_close(h, "f_getsize");
    }
  }
  release_text(&name);
}

void f_exists(run_state* rs, int handle, var_rec* var) {
  char* name = paren_or_quoted_string(rs, handle);
  var->value = name && file_exists(name) ? 1 : 0;
  release_text(&name);
}

void f_direxists(run_state* rs, int handle, var_rec* var) {
  char* name = paren_or_quoted_string(rs, handle);
  var->value = name && is_directory(name) ? 1 : 0;
  release_text(&name);
}

// ---- @WRITE ------------------------------------------------------------------------

namespace {

// The file of the last @WRITE that named one.
char* write_file = nullptr;

constexpr char CTRL_Z = 26;

// An fopen-style mode: r, w or a, then any of '+', 't' and 'b'.
struct open_mode {
  bool valid;
  char kind;  // 'r', 'w', 'a'
  bool update;
  bool binary;
};

// valid stays false until the whole string has been checked, so an early return rejects the mode:
// "rw" fails at its second character, while "r+t" passes with update set and binary clear.
open_mode parse_mode(const std::string& mode) {
  open_mode m{false, 0, false, false};
  if (mode.empty() || std::strchr("rwa", mode[0]) == nullptr) return m;
  m.kind = mode[0];
  for (size_t i = 1; i < mode.size(); ++i) {
    if (mode[i] == '+')
      m.update = true;
    else if (mode[i] == 'b')
      m.binary = true;
    else if (mode[i] != 't')
      return m;
  }
  m.valid = true;
  return m;
}

// Cuts an existing text file at its first Ctrl-Z so that appended text does
// not end up behind the end-of-file mark.
void cut_at_ctrl_z(const char* name) {
  uint16_t h;
  if (dos_open(name, DOS_O_RDWR, &h) != DOS_OK) fatal_error("@Write: Could not open \"%s\"", name);
  uint32_t pos = 0;
  if (dos_seek(h, 0, DOS_SEEK_SET, &pos) != DOS_OK) fatal_error("@Write: Could not seek \"%s\"", name);
  char buf[512];
  for (;;) {
    uint16_t got = 0;
    if (dos_read(h, buf, sizeof buf, &got) != DOS_OK || got == 0) break;
    const void* mark = std::memchr(buf, CTRL_Z, got);
    if (mark) {
      // pos is the file offset of the current block. A mark at index 100 of the second block gives
      // 512 + 100 = 612, which becomes the new length.
      pos += static_cast<uint32_t>(static_cast<const char*>(mark) - buf);
      if (pos > 0) {
        // A write of no bytes sets the file's length to the position.
        uint32_t at;
        uint16_t written;
        // The read has already moved the file position past the mark, so it must be set back
        // before the empty write.
        if (dos_seek(h, static_cast<int32_t>(pos), DOS_SEEK_SET, &at) != DOS_OK ||
            dos_write(h, buf, 0, &written) != DOS_OK)
          fatal_error("@Write(): Could not resize file \"%s\"", name);
      }
      break;
    }
    pos += got;
  }
  if (dos_close(h) != DOS_OK) fatal_error("@Write(): Could not close file \"%s\"", name);
}

// Opens the file as the mode says; false when it cannot be opened.
bool open_for_write(const char* name, const open_mode& m, uint16_t* h) {
  if (!m.valid) return false;
  uint32_t pos;
  switch (m.kind) {
    case 'r':
      return dos_open(name, m.update ? DOS_O_RDWR : DOS_O_READ, h) == DOS_OK;
    case 'w':
      return dos_create(name, 0, h) == DOS_OK;
    default:
      if (file_exists(name)) {
        if (dos_open(name, m.update ? DOS_O_RDWR : DOS_O_WRITE, h) != DOS_OK) return false;
        // A newly opened DOS file is positioned at its start, so appending needs this seek. If it
        // fails, the handle is closed here because the caller gets only false and would not close
        // it.
        if (dos_seek(*h, 0, DOS_SEEK_END, &pos) != DOS_OK) {
          dos_close(*h);
          return false;
        }
        return true;
      }
      return dos_create(name, 0, h) == DOS_OK;
  }
}

bool write_all(uint16_t h, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    size_t chunk = data.size() - done;
    // A DOS write takes a 16-bit count, so long data goes out in pieces: 70000 bytes become 32768,
    // 32768 and 4464.
    if (chunk > 0x8000) chunk = 0x8000;
    uint16_t written = 0;
    // DOS reports a full disk as success with a short count, so the count is compared as well.
    if (dos_write(h, data.data() + done, static_cast<uint16_t>(chunk), &written) != DOS_OK ||
        written != chunk)
      return false;
    done += chunk;
  }
  return true;
}

}  // namespace

void f_write(run_state* rs, int handle, var_rec*) {
  char* file = nullptr;
  char* mode_arg = nullptr;
  char* text = nullptr;
  call_args(rs, handle, {{ARG_OPTIONAL, nullptr},
                         {ARG_STRING, &file},
                         {ARG_STRING, &mode_arg},
                         {ARG_STRING, &text}});
  if (!text) fatal_error("Did not specifiy third parameter to @Write()");
  if (file) {
    // Ownership of the name moves from file to write_file, and the former name is released first.
    // Later calls without a name go on using it.
    release_text(&write_file);
    write_file = file;
    file = nullptr;
  }
  if (!write_file) fatal_error("No filename specified for @Write() command");

  // An omitted mode appends as text. A given one is limited to nine characters and lowered, so
  // that the comparisons below and parse_mode see one spelling.
  std::string mode = mode_arg ? std::string(mode_arg).substr(0, 9) : std::string("at");
  for (char& c : mode)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  release_text(&mode_arg);

  const char* name = write_file;
  // The cut comes before the file is opened for writing, so the append seek finds the shortened
  // end. Only these two exact spellings trigger it.
  if ((mode == "at" || mode == "r+t") && file_exists(name)) cut_at_ctrl_z(name);

  open_mode m = parse_mode(mode);
  uint16_t h;
  if (!open_for_write(name, m, &h)) fatal_error("@Write: Could not open \"%s\"", name);
  if (*text) {
    std::string data;
    for (const char* p = text; *p; ++p) {
      // In text mode each newline gets a carriage return before it: "a\nb" is written as four
      // bytes. A mode with b writes the text unchanged.
      if (*p == '\n' && !m.binary) data += '\r';
      data += *p;
    }
    if (!write_all(h, data)) syntax_unexpected("f_write: Could not write to \"%s\"", name);
  }
  if (dos_close(h) != DOS_OK) syntax_unexpected("f_write: Could not close file \"%s\"", name);
  release_text(&text);
}
