// The terminal backend on ncursesw. ncurses knows each terminal's sequences
// from terminfo, decodes its keys and keeps a copy of the screen so that only
// changed cells are sent; this file maps between it and the PC: code page
// 437 glyphs as Unicode, the 16 PC colours as colour pairs, the BIOS cursor,
// and terminal keys as BIOS key codes.
#include "host/terminal.h"

#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <utility>

#include "host/keyscript.h"
#include "host/terminal_layout.h"
#include "host/terminal_media.h"
#include "platform/answers.h"
#include "platform/console.h"
#include "platform/runtime.h"

#if __has_include(<ncursesw/curses.h>)
#include <ncursesw/curses.h>
#include <ncursesw/term.h>
#else
#include <curses.h>
#include <term.h>
#endif

namespace {

constexpr int PC_ROWS = 25;
constexpr int PC_COLS = 80;
constexpr int MIN_ROWS = 24;  // one row fewer: the screen then scrolls (choose_top)
constexpr int ESC_DELAY_MS = 25;   // ncurses: wait for the rest of a sequence
constexpr int ALT_DELAY_MS = 30;   // a key right after a lone Esc makes Alt+key
constexpr int POLL_SLICE_MS = 100;
constexpr uint16_t BREAK_MARK = 0xFFFF;
constexpr int OWN_KEY_CODES = 0x2000;  // codes we give to sequences terminfo lacks

using clock_type = std::chrono::steady_clock;

struct term_state {
  SCREEN* screen = nullptr;
  bool active = false;
  bool colour16 = false;
  bool colour8 = false;
  bool too_small = false;
  int shown_rows = PC_ROWS;   // PC rows the terminal shows (24 or 25)
  int top = 0;                // the first PC row shown
  bool media_pressed = false; // F12 or Shift+F12 since the last key: the hint row says what it did
  std::string drawn_hint;     // the hint row over the bottom row, "" for none
  std::deque<std::pair<int, uint16_t>> held;  // events read while too small (kind, key)
  bool drawn_valid = false;
  bool drawn_mono = false;
  uint16_t drawn[PC_ROWS][PC_COLS] = {};
  int cursor_visibility = -1;
  clock_type::time_point last_draw{};
  std::map<int, uint16_t> extra_keys;  // ncurses codes of Ctrl+arrow and the like
  media_keys media;                    // F12 / Shift+F12 floppy changes
  std::string drawn_status;            // the status line below the PC rows
  struct termios saved_tio {};
  bool have_tio = false;
  struct sigaction old_actions[NSIG] = {};
};

term_state ts;

// What the signal handler needs, in plain storage.
volatile sig_atomic_t emergency_armed = 0;
char restore_seq[256];
size_t restore_len = 0;

// Signals that end the process at once (a crash, or a quit asking for a
// core): the terminal is put back from the handler. The signals that ask
// the run to end (SIGINT, SIGTERM, SIGHUP) belong to the host's stop
// handler, which ends the run in order.
const int fatal_signals[] = {SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

extern "C" void on_fatal_signal(int sig) {
  terminal_emergency_restore();
  signal(sig, SIG_DFL);
  raise(sig);
}

void at_process_exit() {
  if (ts.active) endwin();
  emergency_armed = 0;
}

void use_utf8_ctype() {
  const char* got = std::setlocale(LC_CTYPE, "");
  if (!got || std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

bool valid_cap(const char* s) { return s && s != reinterpret_cast<const char*>(-1); }

// The sequences that put the terminal back, without terminfo padding marks.
void build_restore_seq() {
  std::string seq;
  for (const char* cap : {"sgr0", "cnorm", "rmkx", "rmcup"}) {
    const char* s = tigetstr(const_cast<char*>(cap));
    if (!valid_cap(s)) continue;
    for (const char* p = s; *p; ++p) {
      if (p[0] == '$' && p[1] == '<') {
        const char* end = std::strchr(p, '>');
        if (end) {
          p = end;
          continue;
        }
      }
      seq.push_back(*p);
    }
  }
  restore_len = std::min(seq.size(), sizeof restore_seq);
  std::memcpy(restore_seq, seq.data(), restore_len);
}

// Sequences that common terminals send but some terminfo entries lack (the
// cursor keys outside keypad-transmit mode, older function-key forms).
struct seq_key {
  const char* seq;
  int code;
};
const seq_key fallback_keys[] = {
    {"\033[A", KEY_UP},      {"\033[B", KEY_DOWN},    {"\033[C", KEY_RIGHT},   {"\033[D", KEY_LEFT},
    {"\033OA", KEY_UP},      {"\033OB", KEY_DOWN},    {"\033OC", KEY_RIGHT},   {"\033OD", KEY_LEFT},
    {"\033[H", KEY_HOME},    {"\033[F", KEY_END},     {"\033OH", KEY_HOME},    {"\033OF", KEY_END},
    {"\033[1~", KEY_HOME},   {"\033[4~", KEY_END},    {"\033[7~", KEY_HOME},   {"\033[8~", KEY_END},
    {"\033[2~", KEY_IC},     {"\033[3~", KEY_DC},     {"\033[5~", KEY_PPAGE},  {"\033[6~", KEY_NPAGE},
    {"\033OP", KEY_F(1)},    {"\033OQ", KEY_F(2)},    {"\033OR", KEY_F(3)},    {"\033OS", KEY_F(4)},
    {"\033[11~", KEY_F(1)},  {"\033[12~", KEY_F(2)},  {"\033[13~", KEY_F(3)},  {"\033[14~", KEY_F(4)},
    {"\033[15~", KEY_F(5)},  {"\033[17~", KEY_F(6)},  {"\033[18~", KEY_F(7)},  {"\033[19~", KEY_F(8)},
    {"\033[20~", KEY_F(9)},  {"\033[21~", KEY_F(10)}, {"\033[[A", KEY_F(1)},   {"\033[[B", KEY_F(2)},
    {"\033[[C", KEY_F(3)},   {"\033[[D", KEY_F(4)},   {"\033[[E", KEY_F(5)},
    {"\033[23~", KEY_F(11)}, {"\033[24~", KEY_F(12)},
};

// Keys ncurses has no fixed code for: terminfo's extended names first, then
// the xterm and rxvt forms. Shift+F12 goes by its sequences alone, as the
// terminfo number of a shifted function key differs between families.
struct ctrl_key {
  const char* cap;
  const char* seq1;
  const char* seq2;
  uint16_t pc;
};
const ctrl_key ctrl_keys[] = {
    {"kLFT5", "\033[1;5D", "\033Od", PCK_CTRL_LEFT},
    {"kRIT5", "\033[1;5C", "\033Oc", PCK_CTRL_RIGHT},
    {"kHOM5", "\033[1;5H", "\033[7^", PCK_CTRL_HOME},
    {"kEND5", "\033[1;5F", "\033[8^", PCK_CTRL_END},
    {nullptr, "\033[24;2~", "\033[24$", MEDIA_KEY_NEXT_DRIVE},
};

void setup_keys() {
  keypad(stdscr, TRUE);
  meta(stdscr, TRUE);
  set_escdelay(ESC_DELAY_MS);
  for (const seq_key& k : fallback_keys)
    if (key_defined(k.seq) == 0) define_key(k.seq, k.code);
  ts.extra_keys.clear();
  int next_code = OWN_KEY_CODES;
  for (const ctrl_key& k : ctrl_keys) {
    const char* from_terminfo = k.cap ? tigetstr(const_cast<char*>(k.cap)) : nullptr;
    for (const char* seq : {valid_cap(from_terminfo) ? from_terminfo : nullptr, k.seq1, k.seq2}) {
      if (!seq) continue;
      int code = key_defined(seq);
      if (code == 0 && define_key(seq, next_code) == OK) code = next_code++;
      if (code > 0) ts.extra_keys[code] = k.pc;
    }
  }
}

uint16_t curses_key(int code) {
  if (code >= KEY_F(1) && code <= KEY_F(10)) return static_cast<uint16_t>(PCK_F1 + (code - KEY_F(1)) * 0x100);
  switch (code) {
    case KEY_UP:
    case KEY_SR:
      return PCK_UP;
    case KEY_DOWN:
    case KEY_SF:
      return PCK_DOWN;
    case KEY_LEFT:
    case KEY_SLEFT:
      return PCK_LEFT;
    case KEY_RIGHT:
    case KEY_SRIGHT:
      return PCK_RIGHT;
    case KEY_HOME:
    case KEY_FIND:
    case KEY_A1:
      return PCK_HOME;
    case KEY_END:
    case KEY_SELECT:
    case KEY_C1:
      return PCK_END;
    case KEY_PPAGE:
    case KEY_A3:
      return PCK_PGUP;
    case KEY_NPAGE:
    case KEY_C3:
      return PCK_PGDN;
    case KEY_IC:
      return PCK_INS;
    case KEY_DC:
      return PCK_DEL;
    case KEY_BACKSPACE:
      return PCK_BS;
    case KEY_ENTER:
      return PCK_ENTER;
    case KEY_BTAB:
      return PCK_SHIFT_TAB;
    case KEY_F(11):
      return 0x8500;
    case KEY_F(12):
      return 0x8600;
    default:
      break;
  }
  auto it = ts.extra_keys.find(code);
  return it == ts.extra_keys.end() ? 0 : it->second;
}

void note_size() {
  ts.too_small = LINES < MIN_ROWS || COLS < PC_COLS;
  ts.shown_rows = LINES < PC_ROWS ? LINES : PC_ROWS;
  ts.drawn_valid = false;
  clearok(curscr, TRUE);
}

enum event_kind { EV_NONE, EV_KEY, EV_BREAK, EV_OTHER };

// Reads one input event within timeout_ms (-1: no limit).
event_kind read_event(int timeout_ms, uint16_t* key) {
  wtimeout(stdscr, timeout_ms);
  wint_t wc = 0;
  int r = wget_wch(stdscr, &wc);
  if (r == ERR) return EV_NONE;
  if (r == KEY_CODE_YES) {
    if (wc == KEY_RESIZE) {
      note_size();
      return EV_OTHER;
    }
    *key = curses_key(static_cast<int>(wc));
    return *key ? EV_KEY : EV_OTHER;
  }
  if (wc == 27) {
    // A lone Esc, or Esc then a letter: the terminal's Alt+letter.
    wtimeout(stdscr, ALT_DELAY_MS);
    wint_t next = 0;
    int r2 = wget_wch(stdscr, &next);
    if (r2 == OK && next < 0x80 && pc_alt_letter(static_cast<char>(next))) {
      *key = pc_alt_letter(static_cast<char>(next));
      return EV_KEY;
    }
    if (r2 == OK)
      unget_wch(static_cast<wchar_t>(next));
    else if (r2 == KEY_CODE_YES)
      ungetch(static_cast<int>(next));
    *key = PCK_ESC;
    return EV_KEY;
  }
  if (wc == 3) return EV_BREAK;
  if (wc == 0) {
    *key = 0x0300;  // Ctrl+@
    return EV_KEY;
  }
  if (wc == 127) {
    *key = PCK_BS;
    return EV_KEY;
  }
  if (wc < 0x80) {
    *key = pc_key_for_char(static_cast<uint8_t>(wc));
    return EV_KEY;
  }
  uint8_t ch = 0;
  if (unicode_to_cp437(static_cast<uint32_t>(wc), &ch)) {
    *key = ch;
    return EV_KEY;
  }
  return EV_OTHER;
}

void put_cell(int row, int col, uint16_t cell, bool mono) {
  uint8_t ch = static_cast<uint8_t>(cell);
  uint8_t attr = static_cast<uint8_t>(cell >> 8);
  wchar_t text[2] = {static_cast<wchar_t>(cp437_to_unicode(ch)), 0};
  attr_t a = A_NORMAL;
  short pair = 0;
  int fg = attr & 0x0F, bg = attr >> 4;
  if (mono) {
    // Monochrome attributes: black on black is invisible, 70h reverse,
    // foreground 1 underlined, bit 3 bright.
    if ((fg & 7) == 0 && (bg & 7) == 0)
      text[0] = L' ';
    else if ((bg & 7) == 7 && (fg & 7) == 0)
      a |= A_REVERSE;
    else if ((fg & 7) == 1)
      a |= A_UNDERLINE;
    if (fg & 8) a |= A_BOLD;
    if (ts.colour16) pair = 1 + 7;
    else if (ts.colour8) pair = 1 + 7;
  } else if (ts.colour16) {
    pair = static_cast<short>(1 + bg * 16 + fg);
  } else if (ts.colour8) {
    pair = static_cast<short>(1 + (bg & 7) * 8 + (fg & 7));
    if (fg & 8) a |= A_BOLD;
  } else {
    if ((bg & 7) > (fg & 7)) a |= A_REVERSE;
    if (fg & 8) a |= A_BOLD;
  }
  cchar_t cc;
  setcchar(&cc, text, a, pair, nullptr);
  mvadd_wch(row, col, &cc);
}

// UTF-8 text cut to `width` characters (every character we show takes
// one column), so that a line never wraps onto the next.
std::string fit_columns(const std::string& text, int width) {
  int seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen++ == width) return text.substr(0, i);
  }
  return text;
}

// The media status line, on the first terminal row below the PC screen
// when there is one.
void draw_status(bool all) {
  if (LINES <= PC_ROWS) return;
  std::string status = media_status(ts.media);
  if (!all && status == ts.drawn_status) return;
  attrset(A_NORMAL);
  move(PC_ROWS, 0);
  clrtoeol();
  std::string shown = fit_columns(status, COLS);
  if (!shown.empty()) mvaddstr(PC_ROWS, 0, shown.c_str());
  ts.drawn_status = status;
}

// True while the installer waits for a disk in a floppy drive.
bool disk_requested() {
  const char* name = answer_waiting_name();
  return name && std::strncmp(name, "DISK ", 5) == 0;
}

// Without a row below the PC screen, the media status is shown over the
// bottom row while a disk is requested and after F12 or Shift+F12, until
// the next key: "" when it is not shown now.
std::string hint_text() {
  if (LINES > PC_ROWS || !(ts.media_pressed || disk_requested())) return "";
  return media_status(ts.media);
}

// A row holding one character all along (blank, or the line of a frame)
// beside its two edge cells.
bool plain_row(int row) {
  uint8_t first = static_cast<uint8_t>(console_cell(row, 1));
  for (int c = 2; c < PC_COLS - 1; ++c)
    if (static_cast<uint8_t>(console_cell(row, c)) != first) return false;
  return true;
}

// The first PC row shown (terminal_layout.h).
int choose_top(int cursor_row, bool cursor_shown) {
  if (ts.shown_rows >= PC_ROWS) return 0;
  return layout_top_row(ts.shown_rows, cursor_shown, cursor_row, plain_row(0), plain_row(PC_ROWS - 1));
}

// Sets the terminal cursor: 0 hidden, 1 normal, 2 block. The block cursor
// (cvvis) of several terminfo entries (screen, tmux) only changes the shape
// and leaves a hidden cursor hidden, so a cursor is first made visible in
// the normal form; a terminal without a block form keeps that one.
void show_cursor(int visibility) {
  if (visibility == 0) {
    curs_set(0);
    return;
  }
  curs_set(1);
  if (visibility == 2) curs_set(2);
}

void init_colours() {
  ts.colour16 = ts.colour8 = false;
  if (!has_colors() || start_color() != OK) return;
  // PC colour order (blue before red) to the terminal's ANSI order.
  static const short ansi[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
  if (COLORS >= 16 && COLOR_PAIRS >= 257) {
    ts.colour16 = true;
    for (int bg = 0; bg < 16; ++bg)
      for (int fg = 0; fg < 16; ++fg)
        init_pair(static_cast<short>(1 + bg * 16 + fg), static_cast<short>(ansi[fg & 7] + (fg & 8)),
                  static_cast<short>(ansi[bg & 7] + (bg & 8)));
  } else if (COLORS >= 8 && COLOR_PAIRS >= 65) {
    ts.colour8 = true;
    for (int bg = 0; bg < 8; ++bg)
      for (int fg = 0; fg < 8; ++fg)
        init_pair(static_cast<short>(1 + bg * 8 + fg), ansi[fg], ansi[bg]);
  }
}

void install_signal_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_fatal_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : fatal_signals) sigaction(sig, &sa, &ts.old_actions[sig]);
}

void remove_signal_handlers() {
  for (int sig : fatal_signals) sigaction(sig, &ts.old_actions[sig], nullptr);
}

}  // namespace

void terminal_emergency_restore() {
  if (!emergency_armed) return;
  emergency_armed = 0;
  ssize_t ignored = ::write(1, restore_seq, restore_len);
  (void)ignored;
  if (ts.have_tio) tcsetattr(0, TCSANOW, &ts.saved_tio);
}

bool terminal_start(std::string* error) {
  if (ts.active) return true;
  if (!isatty(0) || !isatty(1)) {
    *error = "standard input and output must be a terminal (give --headless to run without one)";
    return false;
  }
  use_utf8_ctype();
  ts.have_tio = tcgetattr(0, &ts.saved_tio) == 0;
  ts.screen = newterm(nullptr, stdout, stdin);
  if (!ts.screen) {
    const char* term = std::getenv("TERM");
    *error = std::string("cannot use the terminal (TERM=") + (term ? term : "") + ")";
    return false;
  }
  set_term(ts.screen);
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  leaveok(stdscr, FALSE);
  init_colours();
  setup_keys();
  build_restore_seq();
  ts.cursor_visibility = -1;
  ts.media = media_keys{};
  ts.media_pressed = false;
  ts.drawn_hint.clear();
  ts.top = 0;
  ts.active = true;
  emergency_armed = 1;
  install_signal_handlers();
  static bool exit_hook = false;
  if (!exit_hook) std::atexit(at_process_exit);
  exit_hook = true;
  note_size();
  terminal_draw(true);
  return true;
}

bool terminal_active() { return ts.active; }

void terminal_draw(bool immediate) {
  if (!ts.active) return;
  clock_type::time_point now = clock_type::now();
  if (!immediate && now - ts.last_draw < std::chrono::milliseconds(33)) return;
  ts.last_draw = now;
  if (ts.too_small) {
    erase();
    char msg[200];
    std::snprintf(msg, sizeof msg,
                  "SETLOAD needs a terminal of at least %dx%d; this one is %dx%d. Make it larger to go "
                  "on, or press Ctrl-C to end the run.",
                  PC_COLS, MIN_ROWS, COLS, LINES);
    std::vector<std::string> text = layout_wrap(msg, COLS > 0 ? COLS : 1);
    for (int r = 0; r < LINES && r < static_cast<int>(text.size()); ++r) mvaddstr(r, 0, text[r].c_str());
    if (ts.cursor_visibility != 0) curs_set(0);
    ts.cursor_visibility = 0;
    refresh();
    return;
  }
  int row = 0, col = 0;
  uint16_t shape = 0;
  console_cursor(&row, &col, &shape);
  bool cursor_on = !console_cursor_hidden(shape) && row < PC_ROWS && col < PC_COLS;
  bool mono = bios_get_mode(nullptr, nullptr) == 7;
  int top = choose_top(row, cursor_on);
  bool all = !ts.drawn_valid || mono != ts.drawn_mono || top != ts.top;
  ts.top = top;
  std::string hint = hint_text();
  int last = ts.shown_rows - 1;  // the terminal row the hint covers
  bool hint_changed = hint != ts.drawn_hint;
  for (int r = 0; r < ts.shown_rows; ++r) {
    if (r == last && !hint.empty()) continue;
    bool row_all = all || (r == last && hint_changed);
    for (int c = 0; c < PC_COLS; ++c) {
      uint16_t cell = console_cell(top + r, c);
      if (!row_all && ts.drawn[top + r][c] == cell) continue;
      put_cell(r, c, cell, mono);
      ts.drawn[top + r][c] = cell;
    }
  }
  if (!hint.empty() && (all || hint_changed)) {
    std::string line = fit_columns(hint, PC_COLS);
    attrset(A_REVERSE);
    mvaddstr(last, 0, line.c_str());
    int y = 0, x = 0;
    getyx(stdscr, y, x);
    for (; y == last && x < PC_COLS; ++x) addch(' ');
    attrset(A_NORMAL);
  }
  ts.drawn_hint = hint;
  draw_status(all);
  ts.drawn_valid = true;
  ts.drawn_mono = mono;
  int visibility = 0;
  if (cursor_on && row >= top && row - top < ts.shown_rows)
    visibility = ((shape >> 8) & 0x1F) <= 2 ? 2 : 1;  // block or underline
  if (visibility != ts.cursor_visibility) show_cursor(visibility);
  ts.cursor_visibility = visibility;
  if (visibility) move(row - top, col);
  refresh();
}

namespace {

// A key for the host (F12, Shift+F12) is acted on and goes no further; any
// other takes the hint row of the media away.
bool host_key(uint16_t key) {
  bool media = media_key(&ts.media, key);
  ts.media_pressed = media;
  return media;
}

// The next input event for the installer. While the terminal is too small
// to show the screen, keys are held back, not lost, so that nothing happens
// that nobody can see; once it is large enough again the whole screen is
// drawn and the held keys come first. Ctrl-C then ends the run in order, as
// the signal does: the installer's own question could not be seen.
event_kind next_event(int timeout_ms, uint16_t* key) {
  if (!ts.too_small && !ts.held.empty()) {
    auto [kind, held_key] = ts.held.front();
    ts.held.pop_front();
    *key = held_key;
    if (kind == EV_KEY && host_key(held_key)) return EV_OTHER;
    return static_cast<event_kind>(kind);
  }
  event_kind ev = read_event(timeout_ms, key);
  if (ev == EV_BREAK && ts.too_small) {
    rt_request_stop(SIGINT);
    return EV_OTHER;
  }
  if (ev == EV_KEY) {
    if (ts.too_small) {
      ts.held.emplace_back(ev, *key);
      return EV_OTHER;
    }
    if (host_key(*key)) return EV_OTHER;
  }
  return ev;
}

// Hands an event to the machine; false when there was none to hand on.
bool deliver(event_kind ev, uint16_t key) {
  if (ev == EV_KEY) console_queue_key(key);
  if (ev == EV_BREAK) rt_raise_break();
  return ev == EV_KEY || ev == EV_BREAK;
}

}  // namespace

void terminal_fetch_keys(bool wait) {
  if (!ts.active) return;
  terminal_draw(wait);
  uint16_t key = 0;
  if (!wait) {
    // One event at most, so typed-ahead keys stay in the terminal's buffer
    // rather than overflow the BIOS queue.
    for (;;) {
      event_kind ev = next_event(0, &key);
      if (ev != EV_OTHER) {
        deliver(ev, key);
        return;
      }
      terminal_draw(true);
    }
  }
  int quick_errors = 0;
  for (;;) {
    clock_type::time_point started = clock_type::now();
    event_kind ev = next_event(POLL_SLICE_MS, &key);
    if (deliver(ev, key)) return;
    // A stop request ends the wait; the key wait then ends the run.
    if (rt_stop_signal()) return;
    if (ev == EV_OTHER) {
      terminal_draw(true);
      continue;
    }
    // A read that fails at once, again and again, means the input is gone.
    if (clock_type::now() - started < std::chrono::milliseconds(POLL_SLICE_MS / 2)) {
      if (++quick_errors >= 20) {
        console_host_message("the terminal's input has ended");
        rt_end_run(RT_END_NO_KEYS);
      }
    } else {
      quick_errors = 0;
    }
    terminal_draw(false);
  }
}

void terminal_bell() {
  if (ts.active) beep();
}

void terminal_finish() {
  if (!ts.active) return;
  endwin();
  delscreen(ts.screen);
  ts.screen = nullptr;
  ts.active = false;
  emergency_armed = 0;
  if (ts.have_tio) tcsetattr(0, TCSANOW, &ts.saved_tio);
  remove_signal_handlers();
  // Leave behind what a DOS machine would: the text on the screen at exit
  // (the banner, the closing block's output on the restored screen), up to
  // its last non-blank row.
  std::string screen = console_snapshot_text();
  size_t end = screen.find_last_not_of('\n');
  if (end != std::string::npos) {
    screen.resize(end + 1);
    screen.push_back('\n');
    ssize_t ignored = ::write(1, screen.data(), screen.size());
    (void)ignored;
  }
  ts.held.clear();
}

std::vector<uint16_t> terminal_decode_bytes(const std::string& bytes, const char* term) {
  std::vector<uint16_t> keys;
  if (ts.active) return keys;
  use_utf8_ctype();
  int fds[2];
  if (pipe(fds) != 0) return keys;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fds[1]);
  FILE* in = fdopen(fds[0], "r");
  FILE* out = std::fopen("/dev/null", "w");
  SCREEN* screen = (in && out) ? newterm(term, out, in) : nullptr;
  if (screen) {
    SCREEN* previous = set_term(screen);
    noecho();
    nonl();
    setup_keys();
    for (;;) {
      uint16_t key = 0;
      event_kind ev = read_event(POLL_SLICE_MS, &key);
      if (ev == EV_NONE) break;
      if (ev == EV_KEY) keys.push_back(key);
      if (ev == EV_BREAK) keys.push_back(BREAK_MARK);
    }
    endwin();
    set_term(previous);
    delscreen(screen);
  }
  if (in) std::fclose(in);
  else close(fds[0]);
  if (out) std::fclose(out);
  return keys;
}
