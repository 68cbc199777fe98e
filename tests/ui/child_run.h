// Runs a piece of installer code in a forked child on a fresh headless
// machine: keys come from a list, every key wait records the screen (text
// and attributes), and the child reports its exit status, a copy of what it
// wrote to its standard streams (which the console shows), what the test
// reported with child_printf, and the bells rung.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/profile.h"
#include "platform/runtime.h"

// BIOS key codes (scan code high, character low).
enum : uint16_t {
  K_ENTER = 0x1C0D,
  K_ESC = 0x011B,
  K_F1 = 0x3B00,
  K_ALT_I = 0x1700,
  K_Y = 0x1559,
  K_y = 0x1579,
  K_n = 0x316E,
  K_r = 0x1372,
  K_a = 0x1E61,
  K_x = 0x2D78,
};

struct screen_shot {
  std::string text;                // 25 lines, trailing blanks removed
  std::vector<std::string> lines;  // the same, one entry per row
  uint8_t attr[25][80];
  uint8_t ch[25][80];
};

struct child_result {
  int status = -1;  // exit status; -2 when the key list ran out; 128+n for a signal
  std::string out, err;  // err without the probe's " \b"
  unsigned bells = 0;
  std::vector<screen_shot> screens;  // one per key wait, and the last screen
};

namespace child_detail {

inline std::vector<uint16_t>* keys;
inline size_t next_key;
inline std::string* out;
inline std::string* err;
inline std::vector<screen_shot>* screens;
struct keys_exhausted {};

inline screen_shot take_shot() {
  screen_shot s;
  s.text = console_snapshot_text();
  size_t start = 0;
  for (size_t i = 0; i < s.text.size(); ++i)
    if (s.text[i] == '\n') {
      s.lines.push_back(s.text.substr(start, i - start));
      start = i + 1;
    }
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c) {
      uint16_t cell = console_cell(r, c);
      s.ch[r][c] = cell & 0xFF;
      s.attr[r][c] = cell >> 8;
    }
  return s;
}

inline void on_key_wait() { screens->push_back(take_shot()); }
inline void on_fetch(bool wait) {
  // Keys of the list count as typed already, so a peek sees the next one.
  if (next_key < keys->size()) {
    console_queue_key((*keys)[next_key++]);
  } else if (wait) {
    throw keys_exhausted{};
  }
}
inline bool keys_left() { return next_key < keys->size(); }
// Bells are counted by the console; the captured text leaves them out.
inline void on_stream(int stream, const char* text, size_t length) {
  std::string& to = stream == 2 ? *err : *out;
  for (size_t i = 0; i < length; ++i)
    if (text[i] != '\a') to += text[i];
}

}  // namespace child_detail

// The test's own report from inside the child (not the program's output,
// which goes to the console): appended to child_result::out.
inline void child_vprintf(const char* format, va_list args) {
  char buf[2048];
  std::vsnprintf(buf, sizeof buf, format, args);
  *child_detail::out += buf;
}
inline void child_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void child_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  child_vprintf(format, args);
  va_end(args);
}

namespace child_detail {

inline void put_blob(FILE* f, const std::string& s) {
  uint64_t n = s.size();
  fwrite(&n, sizeof n, 1, f);
  fwrite(s.data(), 1, s.size(), f);
}
inline bool get_blob(FILE* f, std::string* s) {
  uint64_t n = 0;
  if (fread(&n, sizeof n, 1, f) != 1) return false;
  s->resize(n);
  return n == 0 || fread(s->data(), 1, n, f) == n;
}

}  // namespace child_detail

// Runs body in a child with the given keys and (optionally) a profile.
inline child_result run_child(const std::vector<uint16_t>& keys, const std::function<void()>& body,
                              const std::function<void(machine_profile*)>& adjust = nullptr) {
  char path[] = "/tmp/setload_child_XXXXXX";
  int fd = mkstemp(path);
  child_result r;
  if (fd < 0) return r;
  close(fd);
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<uint16_t> key_copy = keys;
    std::string out, err;
    std::vector<screen_shot> screens;
    child_detail::keys = &key_copy;
    child_detail::next_key = 0;
    child_detail::out = &out;
    child_detail::err = &err;
    child_detail::screens = &screens;
    machine_profile p;
    profile_default(&p);
    if (adjust) adjust(&p);
    profile_install(p);
    rt_reset();
    console_reset();
    console_backend backend{};
    backend.key_wait = child_detail::on_key_wait;
    backend.fetch_keys = child_detail::on_fetch;
    backend.stream_copy = child_detail::on_stream;
    backend.keys_left = child_detail::keys_left;
    console_set_backend(&backend);
    int status = 0;
    try {
      body();
    } catch (const rt_exit_request& e) {
      status = e.status;
    } catch (const child_detail::keys_exhausted&) {
      status = -2;
    }
    screens.push_back(child_detail::take_shot());
    // The video probe writes a blank and a backspace to standard error.
    if (err.rfind(" \b", 0) == 0) err.erase(0, 2);
    FILE* f = fopen(path, "wb");
    if (!f) _exit(120);
    fwrite(&status, sizeof status, 1, f);
    unsigned bells = console_bell_count();
    fwrite(&bells, sizeof bells, 1, f);
    child_detail::put_blob(f, out);
    child_detail::put_blob(f, err);
    uint64_t n = screens.size();
    fwrite(&n, sizeof n, 1, f);
    for (const screen_shot& s : screens) {
      child_detail::put_blob(f, s.text);
      fwrite(s.attr, sizeof s.attr, 1, f);
      fwrite(s.ch, sizeof s.ch, 1, f);
    }
    fclose(f);
    _exit(0);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0) {
    r.status = WIFSIGNALED(wstatus) ? 128 + WTERMSIG(wstatus) : 1000 + WEXITSTATUS(wstatus);
    unlink(path);
    return r;
  }
  FILE* f = fopen(path, "rb");
  if (f) {
    uint64_t n = 0;
    if (fread(&r.status, sizeof r.status, 1, f) == 1 && fread(&r.bells, sizeof r.bells, 1, f) == 1 &&
        child_detail::get_blob(f, &r.out) && child_detail::get_blob(f, &r.err) &&
        fread(&n, sizeof n, 1, f) == 1) {
      for (uint64_t i = 0; i < n; ++i) {
        screen_shot s;
        if (!child_detail::get_blob(f, &s.text) || fread(s.attr, sizeof s.attr, 1, f) != 1 ||
            fread(s.ch, sizeof s.ch, 1, f) != 1)
          break;
        size_t start = 0;
        for (size_t k = 0; k < s.text.size(); ++k)
          if (s.text[k] == '\n') {
            s.lines.push_back(s.text.substr(start, k - start));
            start = k + 1;
          }
        r.screens.push_back(s);
      }
    }
    fclose(f);
  }
  unlink(path);
  return r;
}

// An expected screen: characters (code page 437) and attributes.
struct screen_grid {
  uint8_t ch[25][80];
  uint8_t attr[25][80];
  screen_grid(uint8_t fill_ch = ' ', uint8_t fill_attr = 0x07) {
    for (int r = 0; r < 25; ++r)
      for (int c = 0; c < 80; ++c) ch[r][c] = fill_ch, attr[r][c] = fill_attr;
  }
  void put(int row, int col, const std::string& text, int a = -1) {
    for (size_t i = 0; i < text.size() && col + static_cast<int>(i) < 80; ++i) {
      ch[row][col + i] = static_cast<uint8_t>(text[i]);
      if (a >= 0) attr[row][col + i] = static_cast<uint8_t>(a);
    }
  }
  void fill(int r1, int c1, int r2, int c2, uint8_t c, int a) {
    for (int r = r1; r <= r2; ++r)
      for (int k = c1; k <= c2; ++k) {
        ch[r][k] = c;
        if (a >= 0) attr[r][k] = static_cast<uint8_t>(a);
      }
  }
  void shade(int r1, int c1, int r2, int c2, uint8_t a) {
    for (int r = r1; r <= r2; ++r)
      for (int k = c1; k <= c2; ++k) attr[r][k] = a;
  }
  // The double-line frame of the standard windows.
  void double_frame(int r1, int c1, int r2, int c2, uint8_t a) {
    fill(r1, c1, r1, c2, 0xCD, a);
    fill(r2, c1, r2, c2, 0xCD, a);
    for (int r = r1 + 1; r < r2; ++r) {
      ch[r][c1] = ch[r][c2] = 0xBA;
      attr[r][c1] = attr[r][c2] = a;
    }
    ch[r1][c1] = 0xC9, ch[r1][c2] = 0xBB, ch[r2][c1] = 0xC8, ch[r2][c2] = 0xBC;
  }
  std::string text() const {
    std::string out;
    for (int r = 0; r < 25; ++r) {
      int end = 80;
      while (end > 0 && (ch[r][end - 1] == ' ' || ch[r][end - 1] == 0)) --end;
      for (int c = 0; c < end; ++c) append_utf8(&out, cp437_to_unicode(ch[r][c]));
      out += '\n';
    }
    return out;
  }
};
