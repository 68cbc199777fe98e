// Checked file operations with Retry or Abort, and directory creation.
#include "engine/files.h"

#include <cstring>

#include "engine/drives.h"
#include "engine/install.h"
#include "engine/paths.h"
#include "platform/dos.h"
#include "support/errors.h"
#include "support/memory.h"
#include "support/run_state.h"
#include "ui/message.h"
#include "ui/screen.h"

namespace {

constexpr int MAX_HANDLES = 256;
// Stays below 65536 because one DOS read or write takes a 16-bit count; longer transfers are split
// by s_read and write_all.
constexpr uint32_t DOS_CHUNK = 0xFFF0;

// Handles opened in text mode.
bool text_mode[MAX_HANDLES];

char* mkpath_buffer = nullptr;  // 200 bytes, "mkpath"

bool is_text(int handle) { return handle >= 0 && handle < MAX_HANDLES && text_mode[handle]; }

// Writes the DOS problem text of the last critical error, if any.
void show_problem(int window) {
  uint16_t advice = 0;
  const char* text = dosprob(&advice);
  if (text) wputs(window, "%s", text);
}

// Accepts letters of either case and numbers from 1, so 3 and 'c' both give 'C'. Everything else,
// 0 included, means the current drive.
char drive_letter_of(int drive) {
  if (drive >= 'A' && drive <= 'Z') return static_cast<char>(drive);
  if (drive >= 'a' && drive <= 'z') return static_cast<char>(drive - 'a' + 'A');
  if (drive >= 1 && drive <= 26) return static_cast<char>('A' + drive - 1);
  return static_cast<char>('A' + dos_get_drive());
}

// One raw write of up to DOS_CHUNK bytes; the count written.
uint16_t raw_write(int handle, const uint8_t* p, uint16_t n) {
  uint16_t written = 0;
  // A failed write counts as zero bytes, which write_all handles like any other short write.
  if (dos_write(static_cast<uint16_t>(handle), p, n, &written) != DOS_OK) written = 0;
  return written;
}

// Writes every byte of p, asking Retry or Abort after a short write.
void write_all(char letter, const uint8_t* p, uint32_t length, int handle) {
  while (length > 0) {
    uint16_t n = static_cast<uint16_t>(length < DOS_CHUNK ? length : DOS_CHUNK);
    uint16_t w = raw_write(handle, p, n);
    // Advances by what was really written, so a retry resumes at the first missing byte. Without
    // errors, 100000 bytes go out as 65520 and then 34480.
    p += w;
    length -= w;
    if (w == n) continue;
    uint32_t free_bytes = drive_free(letter);
    show_problem(error_win);
    wputs(error_win, "Unable to write file");
    // A drive too full for the remaining bytes ends the run without a retry. A drive that could
    // not be measured reports the largest value and so reaches the retry question instead.
    if (free_bytes < length) {
      wputs(error_win, "Drive %c: only has %lu bytes free, and this", letter,
            static_cast<unsigned long>(free_bytes));
      wputs(error_win, "installation program must write %u bytes to continue.",
            static_cast<unsigned>(length));
      wait_for_esc(error_win);
      execution_terminated();
    }
    retry_or_abort(error_win);
  }
}

}  // namespace

int open_flags(const char* path, uint16_t flags, uint16_t perm) {
  uint8_t access = static_cast<uint8_t>(flags & OPEN_ACCESS);
  uint16_t h = 0;
  uint16_t rc;
  uint8_t attr = 0;
  bool exists = dos_get_attr(path, &attr) == DOS_OK && !(attr & DOS_A_DIR);
  if (flags & OPEN_CREATE) {
    if (exists && (flags & OPEN_EXCL)) return -1;
    // Creating also serves to empty an existing file; one that exists is opened with its contents
    // kept when OPEN_TRUNC is absent.
    if (!exists || (flags & OPEN_TRUNC)) {
      // Only a nonzero perm without PERM_WRITE makes the new file read-only.
      uint8_t new_attr = (perm & PERM_WRITE) || perm == 0 ? 0 : DOS_A_RDONLY;
      rc = (flags & OPEN_STAGED) ? dos_create_staged(path, new_attr, &h) : dos_create(path, new_attr, &h);
    } else {
      rc = dos_open(path, access, &h);
    }
  } else {
    rc = dos_open(path, access, &h);
  }
  if (rc != DOS_OK) return -1;
  if (flags & OPEN_APPEND) {
    uint32_t pos = 0;
    dos_seek(h, 0, DOS_SEEK_END, &pos);
  }
  // Set on every open, also to false, because DOS reuses handle numbers and read_disk_id closes
  // its handle without clearing the flag.
  if (h < MAX_HANDLES) text_mode[h] = (flags & OPEN_TEXT) != 0;
  return h;
}

int s_open(const char* path, uint16_t flags, uint16_t perm) {
  for (;;) {
    int h = open_flags(path, flags, perm);
    if (h >= 0) return h;
    show_problem(retry_win);
    wputs(retry_win, "Unable to open file: %s", path);
    retry_or_abort(retry_win);
  }
}

void commit_output(const char* path, const char* backup) {
  while (dos_commit(path, backup) != DOS_OK) {
    show_problem(retry_win);
    wputs(retry_win, "Unable to close file: %s", path);
    retry_or_abort(retry_win);
  }
}

int32_t s_read(int handle, void* buf, uint32_t length, bool retry) {
  uint8_t* out = static_cast<uint8_t*>(buf);
  uint32_t total = 0;
  while (total < length) {
    uint32_t want = length - total;
    uint16_t n = static_cast<uint16_t>(want < DOS_CHUNK ? want : DOS_CHUNK);
    uint16_t got = 0;
    if (handle < 0 || dos_read(static_cast<uint16_t>(handle), out + total, n, &got) != DOS_OK) {
      // Gives up the whole read, including bytes already placed in buf. With retry on, total is
      // unchanged and the same piece is requested again.
      if (!retry) return -1;
      show_problem(retry_win);
      wputs(retry_win, "Unable to read file");
      retry_or_abort(retry_win);
      continue;
    }
    if (got == 0) break;
    if (is_text(handle)) {
      // Carriage returns are dropped; Ctrl-Z ends the text and stays unread.
      uint8_t* p = out + total;
      uint16_t kept = 0;
      for (uint16_t i = 0; i < got; ++i) {
        if (p[i] == 26) {
          uint32_t pos = 0;
          // Moves back to the Ctrl-Z itself: with 10 bytes read and the mark at index 4, the
          // offset is -6. The next read then meets it first and returns 0.
          dos_seek(static_cast<uint16_t>(handle), static_cast<int32_t>(i) - got, DOS_SEEK_CUR, &pos);
          total += kept;
          return static_cast<int32_t>(total);
        }
        if (p[i] != '\r') p[kept++] = p[i];
      }
      total += kept;
      // Tests the raw count, since dropped carriage returns would make kept look like a short read
      // at the end of the file. After a full piece the loop goes on to fill the gap they left.
      if (got < n) break;
    } else {
      total += got;
      if (got < n) break;
    }
  }
  return static_cast<int32_t>(total);
}

void s_write(int drive, const void* buf, uint32_t length, int handle) {
  char letter = drive_letter_of(drive);
  const uint8_t* p = static_cast<const uint8_t*>(buf);
  if (!is_text(handle)) {
    write_all(letter, p, length, handle);
    return;
  }
  // Text mode: every line feed is written as CR LF.
  uint8_t piece[1024];
  uint32_t used = 0;
  for (uint32_t i = 0; i < length; ++i) {
    if (p[i] == '\n') piece[used++] = '\r';
    piece[used++] = p[i];
    // Flushes from 1023 bytes on, so at least two are free before each character, enough for a CR
    // LF pair.
    if (used >= sizeof piece - 1) {
      write_all(letter, piece, used, handle);
      used = 0;
    }
  }
  if (used) write_all(letter, piece, used, handle);
}

uint32_t s_seek(int handle, int32_t offset, int origin, const char* name) {
  for (;;) {
    uint32_t pos = 0;
    if (handle >= 0 &&
        dos_seek(static_cast<uint16_t>(handle), offset, static_cast<uint8_t>(origin), &pos) == DOS_OK)
      return pos;
    show_problem(retry_win);
    wputs(retry_win, "Unable to seek to proper file position: s_seek");
    wputs(retry_win, "%s", name ? name : "");
    retry_or_abort(retry_win);
  }
}

int s_close(int handle, const char* name) {
  for (;;) {
    uint16_t rc = handle < 0 ? static_cast<uint16_t>(DOS_E_INVALID_HANDLE)
                             : dos_close(static_cast<uint16_t>(handle));
    if (rc == DOS_OK) {
      if (handle < MAX_HANDLES) text_mode[handle] = false;
      return 0;
    }
    show_problem(retry_win);
    wputs(retry_win, "%s", rc == DOS_E_INVALID_HANDLE ? "Bad file number" : "Invalid access code");
    wputs(retry_win, "Unable to close file: %s", name ? name : "");
    retry_or_abort(retry_win);
  }
}

// Goes down the path one directory at a time and leaves the drive and the last directory current
// on return, so a caller that needs its old place must save it.
void mkpath(run_state* rs, int drive, const char* path) {
  char letter = drive_letter_of(drive);
  uint8_t number = static_cast<uint8_t>(letter - 'A');
  if (dos_get_drive() != number) {
    dos_set_drive(number);
    if (dos_get_drive() != number) {
      show_problem(error_win);
      wputs(error_win, "Unable to change to drive: %c:", letter);
      wait_for_esc(error_win);
      terminate_run();
    }
  }
  enum { SIZE = 200 };
  if (!mkpath_buffer) s_calloc(&mkpath_buffer, SIZE, 1, "mkpath");
  put_path(mkpath_buffer, SIZE, path);
  size_t n = strlen(mkpath_buffer);
  for (size_t i = 0; i < n; ++i)
    if (mkpath_buffer[i] == '/') mkpath_buffer[i] = '\\';
  // A buffer holding a single backslash becomes empty here, so the loop makes nothing and the root
  // stays current.
  if (n > 0 && mkpath_buffer[n - 1] == '\\') mkpath_buffer[--n] = 0;

  dos_chdir("\\");
  char* p = mkpath_buffer;
  while (*p) {
    while (*p == '\\') ++p;
    if (!*p) break;
    char* end = strchr(p, '\\');
    if (end) *end = 0;
    // Changing into the part doubles as the test for its existence, and only when that fails is it
    // made. For "A\B" with A present, B alone is created. Each part is relative to the one entered
    // before it.
    if (dos_chdir(p) != DOS_OK) {
      display_copy_progress(rs, "Making: %s", p);
      if (dos_mkdir(p) != DOS_OK) fatal_error("Unable to make new directory\nDirectory: %s", p);
      if (dos_chdir(p) != DOS_OK) fatal_error("Unable to change to new directory\nDirectory: %s", p);
    }
    if (!end) break;
    *end = '\\';
    p = end + 1;
  }
}
