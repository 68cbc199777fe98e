// The PC console: text-mode video memory at B800h and B000h, INT 10h video
// and INT 16h keyboard services, the video status and graphics-controller
// ports, and the BIOS data area. The BIOS keeps its video state (mode,
// cursor, cursor shape) in the data area, as a real BIOS does, so reads of
// 40:49h, 40:50h or 40:60h see what the services set.
#include "platform/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "platform/machine_events.h"
#include "platform/profile.h"
#include "platform/runtime.h"

namespace {

constexpr int ROWS = 25;
constexpr int COLS = 80;
constexpr int PAGE_BYTES = ROWS * COLS * 2;
constexpr size_t KEY_QUEUE_MAX = 15;

// BIOS data area offsets.
enum : uint16_t {
  BDA_COM = 0x00,
  BDA_LPT = 0x08,
  BDA_MEMORY_KB = 0x13,
  BDA_KB_FLAGS = 0x17,
  BDA_KB_FLAGS2 = 0x18,
  BDA_VIDEO_MODE = 0x49,
  BDA_COLUMNS = 0x4A,
  BDA_PAGE_SIZE = 0x4C,
  BDA_PAGE_START = 0x4E,
  BDA_CURSOR_POS = 0x50,  // page 0: column, then row
  BDA_CURSOR_END = 0x60,
  BDA_CURSOR_START = 0x61,
  BDA_ACTIVE_PAGE = 0x62,
  BDA_CRTC_PORT = 0x63,
  BDA_WARM_BOOT = 0x72,
  BDA_ROWS_MINUS_1 = 0x84,
  BDA_CHAR_HEIGHT = 0x85,
  BDA_EGA_INFO = 0x87,
  BDA_EGA_SWITCHES = 0x88,
  BDA_KB_STATUS = 0x96,
};

struct console_state {
  bool ready = false;
  uint8_t colour[PAGE_BYTES];
  uint8_t mono[PAGE_BYTES];
  uint8_t bda[256];
  uint8_t gc_index = 0;
  uint8_t gc_regs[16] = {};
  unsigned status_reads = 0;
  std::deque<uint16_t> keys;
  unsigned bells = 0;
  const console_backend* backend = nullptr;
};

console_state state;

// An ANSI console driver (when the profile has one) takes ESC [ sequences
// out of the console text and moves the cursor as they say.
struct ansi_state {
  enum { TEXT, ESC, CSI } phase = TEXT;
  std::string params;
  uint8_t saved_row = 0, saved_col = 0;
};
ansi_state ansi;

void reset_state();

console_state& st() {
  if (!state.ready) reset_state();
  return state;
}

bool is_ega_class() { return machine().adapter == VIDEO_EGA || machine().adapter == VIDEO_VGA; }

uint8_t* page_for(uint16_t segment) {
  if (segment == 0xB800) return state.colour;
  if (segment == 0xB000) return state.mono;
  return nullptr;
}

uint8_t* visible_page() { return st().bda[BDA_VIDEO_MODE] == 7 ? state.mono : state.colour; }

void notify_changed() {
  if (state.backend && state.backend->changed) state.backend->changed();
}

void put16(uint16_t offset, uint16_t value) {
  state.bda[offset] = static_cast<uint8_t>(value);
  state.bda[offset + 1] = static_cast<uint8_t>(value >> 8);
}

int cursor_row() { return st().bda[BDA_CURSOR_POS + 1]; }
int cursor_col() { return st().bda[BDA_CURSOR_POS]; }

void fill_page(uint8_t* page, uint8_t ch, uint8_t attr) {
  for (int i = 0; i < PAGE_BYTES; i += 2) {
    page[i] = ch;
    page[i + 1] = attr;
  }
}

// Sets the mode's data-area fields and cursor; clears the page unless asked not to.
void apply_mode(uint8_t mode, bool clear) {
  state.bda[BDA_VIDEO_MODE] = mode;
  put16(BDA_COLUMNS, mode <= 1 ? 40 : 80);
  put16(BDA_PAGE_SIZE, mode <= 1 ? 0x0800 : 0x1000);
  put16(BDA_PAGE_START, 0);
  state.bda[BDA_ACTIVE_PAGE] = 0;
  put16(BDA_CRTC_PORT, mode == 7 ? 0x3B4 : 0x3D4);
  put16(BDA_CURSOR_POS, 0);
  uint16_t shape = mode == 7 ? 0x0B0C : 0x0607;
  state.bda[BDA_CURSOR_START] = static_cast<uint8_t>(shape >> 8);
  state.bda[BDA_CURSOR_END] = static_cast<uint8_t>(shape);
  if (clear) fill_page(mode == 7 ? state.mono : state.colour, ' ', 0x07);
}

uint8_t ega_info_byte() {
  const machine_profile& p = machine();
  if (p.adapter != VIDEO_EGA && p.adapter != VIDEO_VGA) return 0;
  unsigned code = p.video_kb >= 64 ? p.video_kb / 64 - 1 : 0;
  if (code > 3) code = 3;
  return static_cast<uint8_t>((code << 5) | (p.mono_monitor ? 0x02 : 0x00));
}

void reset_state() {
  const machine_profile& p = machine();
  state.ready = true;
  std::memset(state.bda, 0, sizeof state.bda);
  for (int i = 0; i < 4; ++i) {
    put16(static_cast<uint16_t>(BDA_COM + 2 * i), p.com_ports[i]);
    put16(static_cast<uint16_t>(BDA_LPT + 2 * i), p.lpt_ports[i]);
  }
  put16(BDA_MEMORY_KB, p.conventional_kb);
  state.bda[BDA_KB_STATUS] = p.enhanced_keyboard ? 0x10 : 0x00;
  state.bda[BDA_EGA_INFO] = ega_info_byte();
  if (is_ega_class()) {
    state.bda[BDA_EGA_SWITCHES] = static_cast<uint8_t>(p.ega_switches & 0x0F);
    state.bda[BDA_ROWS_MINUS_1] = ROWS - 1;
    put16(BDA_CHAR_HEIGHT, p.adapter == VIDEO_VGA ? 16 : 14);
  }
  fill_page(state.colour, ' ', 0x07);
  fill_page(state.mono, ' ', 0x07);
  apply_mode(p.start_video_mode & 0x7F, true);
  state.gc_index = 0;
  std::memset(state.gc_regs, 0, sizeof state.gc_regs);
  state.status_reads = 0;
  state.keys.clear();
  state.bells = 0;
  ansi = ansi_state{};
}

void write_host(int fd, const char* text, size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, text, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += n;
    length -= static_cast<size_t>(n);
  }
}

// Scrolls rows top..bottom of the visible page up by one, blanking the last in attr.
void scroll_screen_one(uint8_t attr) {
  uint8_t* page = visible_page();
  std::memmove(page, page + COLS * 2, (ROWS - 1) * COLS * 2);
  for (int c = 0; c < COLS; ++c) {
    page[((ROWS - 1) * COLS + c) * 2] = ' ';
    page[((ROWS - 1) * COLS + c) * 2 + 1] = attr;
  }
}

}  // namespace

// ---- video memory ----------------------------------------------------------

void vmem_write(uint16_t segment, uint16_t offset, const void* src, uint16_t bytes) {
  st();
  uint8_t* page = page_for(segment);
  if (!page || offset >= PAGE_BYTES) return;
  size_t n = bytes;
  if (offset + n > PAGE_BYTES) n = PAGE_BYTES - offset;
  std::memcpy(page + offset, src, n);
  if (page == visible_page()) notify_changed();
}

void vmem_read(uint16_t segment, uint16_t offset, void* dst, uint16_t bytes) {
  st();
  std::memset(dst, 0, bytes);
  uint8_t* page = page_for(segment);
  if (!page || offset >= PAGE_BYTES) return;
  size_t n = bytes;
  if (offset + n > PAGE_BYTES) n = PAGE_BYTES - offset;
  std::memcpy(dst, page + offset, n);
}

// ---- BIOS video ------------------------------------------------------------------

void bios_set_mode(uint8_t mode) {
  st();
  // Bit 7 asks an EGA or VGA BIOS to keep video memory; older BIOSes ignore it.
  bool keep = (mode & 0x80) && is_ega_class();
  apply_mode(mode & 0x7F, !keep);
  if (is_ega_class())
    state.bda[BDA_EGA_INFO] =
        static_cast<uint8_t>((state.bda[BDA_EGA_INFO] & 0x7F) | (keep ? 0x80 : 0x00));
  notify_changed();
}

void bios_set_cursor_shape(uint16_t shape) {
  st();
  state.bda[BDA_CURSOR_START] = static_cast<uint8_t>(shape >> 8);
  state.bda[BDA_CURSOR_END] = static_cast<uint8_t>(shape);
  notify_changed();
}

void bios_set_cursor(uint8_t row, uint8_t col) {
  st();
  state.bda[BDA_CURSOR_POS] = col;
  state.bda[BDA_CURSOR_POS + 1] = row;
  notify_changed();
}

void bios_get_cursor(uint8_t* row, uint8_t* col, uint16_t* shape) {
  st();
  if (row) *row = static_cast<uint8_t>(cursor_row());
  if (col) *col = static_cast<uint8_t>(cursor_col());
  if (shape)
    *shape = static_cast<uint16_t>((state.bda[BDA_CURSOR_START] << 8) | state.bda[BDA_CURSOR_END]);
}

void bios_scroll_up(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom,
                    uint8_t right) {
  st();
  if (bottom >= ROWS) bottom = ROWS - 1;
  if (right >= COLS) right = COLS - 1;
  if (top > bottom || left > right) return;
  int height = bottom - top + 1;
  if (lines == 0 || lines >= height) lines = static_cast<uint8_t>(height);
  uint8_t* page = visible_page();
  size_t width_bytes = static_cast<size_t>(right - left + 1) * 2;
  for (int r = top; r <= bottom; ++r) {
    uint8_t* dst = page + (r * COLS + left) * 2;
    if (r + lines <= bottom) {
      std::memcpy(dst, page + ((r + lines) * COLS + left) * 2, width_bytes);
    } else {
      for (size_t i = 0; i < width_bytes; i += 2) {
        dst[i] = ' ';
        dst[i + 1] = attr;
      }
    }
  }
  notify_changed();
}

uint16_t bios_read_char_attr() {
  st();
  int row = cursor_row(), col = cursor_col();
  if (row >= ROWS || col >= COLS) return 0;
  const uint8_t* cell = visible_page() + (row * COLS + col) * 2;
  return static_cast<uint16_t>((cell[1] << 8) | cell[0]);
}

void bios_write_char_attr(uint8_t ch, uint8_t attr, uint16_t count) {
  st();
  int row = cursor_row(), col = cursor_col();
  if (row >= ROWS || col >= COLS) return;
  uint8_t* page = visible_page();
  // The cells follow one another in memory, so a long count runs on into the
  // next rows; the cursor does not move.
  for (int pos = row * COLS + col; count > 0 && pos < ROWS * COLS; ++pos, --count) {
    page[pos * 2] = ch;
    page[pos * 2 + 1] = attr;
  }
  notify_changed();
}

uint8_t bios_get_mode(uint8_t* columns, uint8_t* page) {
  st();
  if (columns) *columns = state.bda[BDA_COLUMNS];
  if (page) *page = state.bda[BDA_ACTIVE_PAGE];
  return state.bda[BDA_VIDEO_MODE];
}

void bios_ega_info(uint8_t* bh, uint8_t* bl, uint8_t* ch, uint8_t* cl) {
  st();
  const machine_profile& p = machine();
  if (!is_ega_class()) {
    // No EGA BIOS: the registers come back as they were passed (BH FFh,
    // BL 10h); CH and CL are left untouched.
    *bh = 0xFF;
    *bl = 0x10;
    return;
  }
  *bh = p.mono_monitor ? 1 : 0;
  *bl = static_cast<uint8_t>((state.bda[BDA_EGA_INFO] >> 5) & 0x03);
  *ch = 0;
  *cl = static_cast<uint8_t>(p.ega_switches & 0x0F);
}

void bios_teletype(uint8_t ch) {
  st();
  int row = cursor_row(), col = cursor_col();
  if (row >= ROWS) row = ROWS - 1;
  if (col >= COLS) col = COLS - 1;
  uint8_t* page = visible_page();
  auto line_feed = [&] {
    if (row < ROWS - 1) {
      ++row;
    } else {
      // The new line takes the attribute of the cell under the cursor.
      scroll_screen_one(page[(row * COLS + col) * 2 + 1]);
    }
  };
  switch (ch) {
    case '\r':
      col = 0;
      break;
    case '\n':
      line_feed();
      break;
    case '\b':
      if (col > 0) --col;
      break;
    case 7:
      console_bell();
      return;
    default:
      page[(row * COLS + col) * 2] = ch;
      if (++col >= COLS) {
        col = 0;
        line_feed();
      }
      break;
  }
  bios_set_cursor(static_cast<uint8_t>(row), static_cast<uint8_t>(col));
}

// ---- I/O ports -------------------------------------------------------------------

uint8_t port_in(uint16_t port) {
  st();
  switch (port) {
    case 0x3DA:
    case 0x3BA:
      // Display enable and vertical retrace flip on every read, so that a
      // program polling for either sees it within two reads.
      return (++state.status_reads & 1) ? 0x09 : 0x00;
    case 0x3CE:
      return is_ega_class() ? state.gc_index : 0xFF;
    case 0x3CF:
      // An EGA's graphics controller is write-only; only a VGA reads back.
      if (machine().adapter != VIDEO_VGA) return 0xFF;
      return state.gc_regs[state.gc_index & 0x0F];
    default:
      return 0xFF;
  }
}

void port_out(uint16_t port, uint8_t value) {
  st();
  if (!is_ega_class()) return;
  if (port == 0x3CE) state.gc_index = value;
  if (port == 0x3CF) state.gc_regs[state.gc_index & 0x0F] = value;
}

// ---- BIOS data area ------------------------------------------------------------------

uint8_t bda_read8(uint16_t offset) { return offset < 256 ? st().bda[offset] : 0; }

uint16_t bda_read16(uint16_t offset) {
  return static_cast<uint16_t>(bda_read8(offset) | (bda_read8(static_cast<uint16_t>(offset + 1)) << 8));
}

void bda_write8(uint16_t offset, uint8_t value) {
  if (offset >= 256) return;
  st().bda[offset] = value;
  if (offset >= BDA_CURSOR_POS && offset <= BDA_CURSOR_START) notify_changed();
}

void bda_write16(uint16_t offset, uint16_t value) {
  bda_write8(offset, static_cast<uint8_t>(value));
  bda_write8(static_cast<uint16_t>(offset + 1), static_cast<uint8_t>(value >> 8));
}

// ---- keyboard ------------------------------------------------------------------------

uint16_t bios_key_wait() {
  console_state& s = st();
  if (s.backend && s.backend->key_wait) s.backend->key_wait();
  for (;;) {
    // A Ctrl-Break typed while waiting is handled here, as DOS checks for it
    // while it waits for console input; the handler may read keys itself.
    rt_check_break();
    if (!s.keys.empty()) {
      uint16_t key = s.keys.front();
      s.keys.pop_front();
      return key;
    }
    // A stop asked for while the run is already ending (its exit list
    // waiting for a key) ends it without waiting.
    if (rt_stop_signal()) rt_end_run(RT_END_SIGNAL);
    if (!s.backend || !s.backend->fetch_keys) console_keys_exhausted();
    s.backend->fetch_keys(true);
  }
}

bool bios_key_peek(uint16_t* key) {
  console_state& s = st();
  if (s.keys.empty() && s.backend && s.backend->fetch_keys) s.backend->fetch_keys(false);
  rt_check_break();
  if (s.keys.empty()) return false;
  if (key) *key = s.keys.front();
  return true;
}

uint16_t bios_shift_flags_ext() {
  st();
  // Without an enhanced-keyboard BIOS function 12h does not exist and AX
  // comes back unchanged (AH 12h, AL 0).
  if (!machine().enhanced_keyboard) return 0x1200;
  uint8_t f1 = state.bda[BDA_KB_FLAGS];
  uint8_t f2 = state.bda[BDA_KB_FLAGS2];
  uint8_t f3 = state.bda[BDA_KB_STATUS];
  uint8_t high = static_cast<uint8_t>((f2 & 0x73) | (f3 & 0x0C) | ((f2 & 0x04) ? 0x80 : 0x00));
  return static_cast<uint16_t>((high << 8) | f1);
}

bool console_queue_key(uint16_t key) {
  console_state& s = st();
  if (s.keys.size() >= KEY_QUEUE_MAX) {
    console_bell();
    return false;
  }
  s.keys.push_back(key);
  return true;
}

// ---- bell and streams ---------------------------------------------------------------

void console_bell() {
  ++st().bells;
  if (state.backend && state.backend->bell) state.backend->bell();
}

namespace {

// Console output as DOS's CON device gives it: the BIOS teletype, with a
// line feed preceded by a carriage return (text-mode streams) and tabs
// expanded to the next multiple of 8.
void pass_stream_text(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    uint8_t ch = static_cast<uint8_t>(text[i]);
    if (ch == '\n') {
      bios_teletype('\r');
    } else if (ch == '\t') {
      do bios_teletype(' ');
      while (cursor_col() % 8 != 0);
      continue;
    }
    bios_teletype(ch);
  }
}

int ansi_param(const std::string& params, size_t index, int fallback) {
  size_t start = 0;
  for (size_t i = 0; i < index; ++i) {
    start = params.find(';', start);
    if (start == std::string::npos) return fallback;
    ++start;
  }
  size_t end = params.find(';', start);
  std::string field = params.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (field.empty() || field.find_first_not_of("0123456789") != std::string::npos ||
      field.size() > 3)
    return fallback;
  return std::stoi(field);
}

void ansi_apply(char final, const std::string& params) {
  int row = cursor_row(), col = cursor_col();
  auto clampi = [](int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; };
  switch (final) {
    case 'H':
    case 'f':
      row = ansi_param(params, 0, 1) - 1;
      col = ansi_param(params, 1, 1) - 1;
      break;
    case 'A':
      row -= ansi_param(params, 0, 1);
      break;
    case 'B':
      row += ansi_param(params, 0, 1);
      break;
    case 'C':
      col += ansi_param(params, 0, 1);
      break;
    case 'D':
      col -= ansi_param(params, 0, 1);
      break;
    case 's':
      ansi.saved_row = static_cast<uint8_t>(row);
      ansi.saved_col = static_cast<uint8_t>(col);
      return;
    case 'u':
      row = ansi.saved_row;
      col = ansi.saved_col;
      break;
    case 'J':
      if (ansi_param(params, 0, 0) != 2) return;
      bios_scroll_up(0, 0x07, 0, 0, ROWS - 1, COLS - 1);
      row = col = 0;
      break;
    case 'K':
      bios_scroll_up(0, 0x07, static_cast<uint8_t>(row), static_cast<uint8_t>(col),
                     static_cast<uint8_t>(row), COLS - 1);
      return;
    default:
      return;  // attributes, modes: consumed without effect here
  }
  bios_set_cursor(static_cast<uint8_t>(clampi(row, 0, ROWS - 1)),
                  static_cast<uint8_t>(clampi(col, 0, COLS - 1)));
}

}  // namespace

void console_stream_write(int stream, const char* text, size_t length) {
  st();
  if (state.backend && state.backend->stream_copy) state.backend->stream_copy(stream, text, length);
  if (!machine().ansi_driver) {
    pass_stream_text(text, length);
    return;
  }
  size_t run = 0;  // start of the plain text not yet passed on
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    switch (ansi.phase) {
      case ansi_state::TEXT:
        if (c == 27) {
          pass_stream_text(text + run, i - run);
          ansi.phase = ansi_state::ESC;
        }
        continue;
      case ansi_state::ESC:
        if (c == '[') {
          ansi.phase = ansi_state::CSI;
          ansi.params.clear();
        } else {
          ansi.phase = ansi_state::TEXT;
          pass_stream_text("\033", 1);
          run = i;
          --i;  // the character after a lone Esc is text again
        }
        continue;
      case ansi_state::CSI:
        if ((c >= '0' && c <= '9') || c == ';' || c == '=' || c == '?') {
          if (ansi.params.size() < 32) ansi.params.push_back(c);
          continue;
        }
        ansi_apply(c, ansi.params);
        ansi.phase = ansi_state::TEXT;
        run = i + 1;
        continue;
    }
  }
  if (ansi.phase == ansi_state::TEXT) pass_stream_text(text + run, length - run);
}

// ---- backend and inspection ------------------------------------------------------

void console_set_backend(const console_backend* backend) { st().backend = backend; }

void console_host_message(const char* text) {
  machine_event_raise({MEV_MESSAGE, "", text, "", 0, 0});
  if (state.backend && state.backend->message) {
    state.backend->message(text);
    return;
  }
  std::string line = std::string("setload: ") + text + "\n";
  write_host(2, line.data(), line.size());
}

void console_report(const char* text) {
  machine_event_raise({MEV_REPORT, "", text, "", 0, 0});
  if (state.backend && state.backend->report) state.backend->report(text);
}

bool console_keys_left() {
  console_state& s = st();
  if (!s.keys.empty()) return true;
  if (!s.backend || !s.backend->fetch_keys) return false;
  return !s.backend->keys_left || s.backend->keys_left();
}

void console_keys_exhausted() {
  console_host_message("key script exhausted");
  rt_end_run(RT_END_NO_KEYS);
}

void console_reset() { reset_state(); }

uint16_t console_visible_segment() { return st().bda[BDA_VIDEO_MODE] == 7 ? 0xB000 : 0xB800; }

uint16_t console_cell(int row, int col) {
  if (row < 0 || row >= ROWS || col < 0 || col >= COLS) return 0;
  const uint8_t* cell = visible_page() + (row * COLS + col) * 2;
  return static_cast<uint16_t>((cell[1] << 8) | cell[0]);
}

std::string console_snapshot_text() {
  std::string out;
  const uint8_t* page = visible_page();
  for (int r = 0; r < ROWS; ++r) {
    std::string line;
    size_t keep = 0;
    for (int c = 0; c < COLS; ++c) {
      uint32_t cp = cp437_to_unicode(page[(r * COLS + c) * 2]);
      append_utf8(&line, cp);
      if (cp != ' ') keep = line.size();
    }
    line.resize(keep);
    out += line;
    out += '\n';
  }
  return out;
}

void console_cursor(int* row, int* col, uint16_t* shape) {
  uint8_t r, c;
  bios_get_cursor(&r, &c, shape);
  if (row) *row = r;
  if (col) *col = c;
}

bool console_cursor_hidden(uint16_t shape) {
  uint8_t start = static_cast<uint8_t>(shape >> 8), end = static_cast<uint8_t>(shape);
  return (start & 0x20) || (start & 0x1F) > (end & 0x1F);
}

unsigned console_bell_count() { return st().bells; }
