// The web backend: the terminal's part in the web build. The page
// (web/setload.js) draws the 80x25 cells on a canvas and queues the keys a
// person types, with their scan codes; a blocking key read waits for them
// by yielding to the browser (Asyncify), so the page stays live.
#include <emscripten.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/terminal.h"
#include "host/terminal_media.h"
#include "platform/console.h"
#include "platform/runtime.h"

namespace {

bool active = false;
media_keys media;
double last_draw = 0;

constexpr int BREAK_KEY = 0xFFFF;  // what the page queues for Ctrl-Break

}  // namespace

EM_JS(void, js_screen_draw, (const uint32_t* cells, int row, int col, int hidden), {
  Module.setloadScreen.draw(HEAPU32.subarray(cells >> 2, (cells >> 2) + 4000), row, col, hidden);
});
EM_JS(int, js_screen_take_key, (), { return Module.setloadScreen.takeKey(); });
EM_JS(void, js_screen_waiting, (int waiting), { Module.setloadScreen.waiting(waiting); });
EM_JS(void, js_screen_bell, (), { Module.setloadScreen.bell(); });
EM_JS(void, js_screen_media, (const char* text), { Module.setloadScreen.media(UTF8ToString(text)); });

// The code page 437 character of a key the page got as a character (0 when
// there is none), for keys beyond ASCII.
extern "C" EMSCRIPTEN_KEEPALIVE int setload_cp437_of(uint32_t code_point) {
  uint8_t ch = 0;
  return unicode_to_cp437(code_point, &ch) ? ch : 0;
}

bool terminal_start(std::string*) {
  active = true;
  media = media_keys{};
  js_screen_media(media_status(media).c_str());
  terminal_draw(true);
  return true;
}

bool terminal_active() { return active; }

void terminal_draw(bool immediate) {
  double now = emscripten_get_now();
  if (!immediate && now - last_draw < 33) return;
  last_draw = now;
  static uint32_t cells[4000];
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c) {
      uint16_t cell = console_cell(r, c);
      cells[(r * 80 + c) * 2] = cp437_to_unicode(static_cast<uint8_t>(cell & 0xFF));
      cells[(r * 80 + c) * 2 + 1] = cell >> 8;
    }
  int row = 0, col = 0;
  uint16_t shape = 0;
  console_cursor(&row, &col, &shape);
  js_screen_draw(cells, row, col, console_cursor_hidden(shape) ? 1 : 0);
  // Long work between key reads (copying, decoding) still shows: the
  // browser gets to paint at each timed draw.
  if (!immediate) emscripten_sleep(0);
}

void terminal_fetch_keys(bool wait) {
  terminal_draw(true);
  bool waited = false;
  for (;;) {
    bool got = false;
    for (int key; (key = js_screen_take_key()) >= 0;) {
      if (key == BREAK_KEY) {
        rt_raise_break();
        got = true;
      } else if (media_key(&media, static_cast<uint16_t>(key))) {
        js_screen_media(media_status(media).c_str());
      } else {
        got = console_queue_key(static_cast<uint16_t>(key)) || got;
      }
    }
    if (got || !wait) break;
    if (!waited) js_screen_waiting(1);
    waited = true;
    emscripten_sleep(20);
  }
  if (waited) js_screen_waiting(0);
}

void terminal_bell() { js_screen_bell(); }

// The last screen stays on the page, headless runs included.
void terminal_finish() {
  terminal_draw(true);
  active = false;
}

void terminal_emergency_restore() {}
