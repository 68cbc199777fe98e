// The installer's entry and run sequence, its exit path, the Ctrl-Break and
// critical-error handlers, and the copy buffers.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "codec/crc.h"
#include "codec/press.h"
#include "engine/install.h"
#include "main/entry.h"
#include "main/open_data.h"
#include "main/run_state.h"
#include "platform/dos.h"
#include "platform/runtime.h"
#include "script/builtins.h"
#include "script/compile.h"
#include "script/vars.h"
#include "support/errors.h"
#include "support/memory.h"
#include "sysfiles/autoexec.h"
#include "sysfiles/config.h"
#include "ui/message.h"
#include "ui/screen.h"

uint16_t exit_code;
char* startup_path;
staging_rec staging_buffer;

namespace {

constexpr const char* SCRIPT_NAME_PATTERN = "X:\\SETLOAD.DAT";
constexpr uint32_t STAGING_MAX = 5120;

uint8_t box_attr = 0x1F;      // the "please wait" box
uint8_t default_attr = 0x1F;  // the main screen's background
bool buffers_released;

uint32_t saved_break_vector;  // interrupt 23h before install_handlers
uint32_t saved_crit_vector;   // interrupt 24h before install_handlers
uint32_t saved_divide_vector;  // interrupt 0, saved by restore_handlers

void print_banner() {
  rt_printf("SETLOAD  Ver %s\n", SETLOAD_VERSION);
  rt_printf("Script-driven software installer for PC-compatible machines.\n");
  rt_printf("Copyright (c) the SETLOAD project team.\n");
  rt_printf("Version Created:   %s  %s\n", __DATE__, __TIME__);
  rt_printf("       Switches:\n");
#ifdef FLASHING
  rt_printf("                   FLASHING\n");
#endif
#ifdef FREE
  rt_printf("                   FREE\n");
#endif
#ifdef MIN_MEMORY
  rt_printf("                   MIN_MEMORY\n");
#endif
#ifdef MAX_OPTIONS
  rt_printf("                   MAX_OPTIONS\n");
#endif
#ifdef NDEBUG
  rt_printf("                   NDEBUG\n");
#endif
#ifdef NO_BANNER
  rt_printf("                   NO_BANNER\n");
#endif
#ifdef VTQ_STRICT
  rt_printf("               VTQ_STRICT\n");
#endif
#if defined(__clang__)
  rt_printf("Built with clang %d.%d.%d (0x%02X%02X)\n", __clang_major__, __clang_minor__,
            __clang_patchlevel__, __clang_major__, __clang_minor__);
#elif defined(__GNUC__)
  rt_printf("Built with GNU C++ %d.%d.%d (0x%02X%02X)\n", __GNUC__, __GNUC_MINOR__,
            __GNUC_PATCHLEVEL__, __GNUC__, __GNUC_MINOR__);
#else
  rt_printf("Built with a C++20 compiler (0x%lX)\n", static_cast<unsigned long>(__cplusplus));
#endif
  rt_printf("Work file:   src/main/main.cpp\n");
  rt_printf("Log file:    the project's git history\n");
  rt_printf("Revision:    %s\n", SETLOAD_VERSION);
  rt_printf("Date:        %s\n", __DATE__);
  rt_printf("Modified:    %s\n", __TIMESTAMP__);
  rt_printf("Written by the SETLOAD project team.\n");
}

bool equals_ignoring_case(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b)))
      return false;
  return *a == *b;
}

// SETLOAD.DAT in the directory of the program: drive letter and directory of
// argument 0 (the current drive when it names none), without the final
// backslash, so the root gives "X:\SETLOAD.DAT".
void build_startup_path(const char* program) {
  char drive[2] = {static_cast<char>('A' + dos_get_drive()), '\0'};
  const char* rest = program ? program : "";
  if (rest[0] && rest[1] == ':') {
    drive[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
    rest += 2;
  }
  size_t dir_len = 0;
  for (size_t i = 0; rest[i]; ++i)
    if (rest[i] == '\\' || rest[i] == '/') dir_len = i + 1;
  if (dir_len > 0) --dir_len;  // drop the final backslash
  size_t bytes = dir_len + std::strlen(SCRIPT_NAME_PATTERN) + 1;
  startup_path = static_cast<char*>(rt_farcalloc(1, static_cast<uint32_t>(bytes)));
  if (!startup_path) {
    rt_eprintf("\n\nFATAL ERROR:");
    rt_eprintf("Insufficient Memory To Execute Installation Process");
    rt_eprintf("\n\n");
    rt_exit(1);
  }
  std::snprintf(startup_path, bytes, "%s:%.*s\\SETLOAD.DAT", drive, static_cast<int>(dir_len), rest);
  for (char* p = startup_path; *p; ++p)
    if (*p == '/') *p = '\\';
}

void break_handler() {
  rt_set_break_handler(break_handler);
  wputs(verify_win, "Do you wish to terminate installation (Y/N)?");
  if (yes_no(verify_win)) {
    rt_set_end_cause(RT_END_USER);
    terminate_run();
  }
}

// Records the failure and lets the DOS call fail; the caller asks the user.
void critical_error_handler(uint16_t error_code, uint16_t ax, void*) {
  last_failure.device_word = ax;
  last_failure.code = 83;
  last_failure.kind = 1;
  last_failure.crit_code = static_cast<uint8_t>(error_code & 0xFF);
}

}  // namespace

void terminate_run() {
  screen_restore();
  release_buffers();
  rt_exit(exit_code);
}

void install_handlers() {
  saved_break_vector = dos_get_vector(0x23);
  saved_crit_vector = dos_get_vector(0x24);
  rt_harderr(critical_error_handler);
  rt_set_break_handler(break_handler);
  if (saved_divide_vector) dos_set_vector(0, saved_divide_vector);
}

void restore_handlers() {
  dos_set_vector(0x24, saved_crit_vector);
  dos_set_vector(0x23, saved_break_vector);
  saved_divide_vector = dos_get_vector(0);
  rt_harderr(nullptr);
  rt_set_break_handler(nullptr);
}

void init() {
  uint32_t free = rt_farcoreleft();
  uint32_t tenth = free / 10;
  free -= tenth > 5000 ? 5000 : tenth;
  if (free > 64000) free = 64000;
  if (free > STAGING_MAX) free = STAGING_MAX;
  uint8_t* start = nullptr;
  s_calloc(&start, 1, static_cast<uint16_t>(free), "init");
  crc_buffer_init();
  press(PRESS_INIT | PRESS_DECODE, 0, -1, -1, nullptr, nullptr, fatal_error, fatal_error, 0, 0, nullptr, nullptr, 0);
  staging_buffer.start = start;
  staging_buffer.fill_ptr = start;
  staging_buffer.end = start + free;
}

void release_buffers() {
  if (buffers_released || !staging_buffer.start) return;
  press(PRESS_RELEASE, 0, -1, -1, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, 0);
  s_free(&staging_buffer.start);
  staging_buffer.fill_ptr = nullptr;
  staging_buffer.end = nullptr;
  crc_buffer_release();
  buffers_released = true;
}

void draw_main_screen() {
  set_viewport(0, 0, 24, 79);
  if (mono_flag()) default_attr = 0x0F;
  clear_viewport();
  set_cur_attr(default_attr);
  clear_viewport();
  draw_box(0, 0, 24, 79, 4, 0x0F);
  set_cursor(1, 1);
  set_viewport(1, 1, 23, 78);
}

void show_install_banner(run_state* rs) {
  if (rs->flags & RS_TERSE) {
    set_viewport(1, 1, 23, 78);
    clear_viewport();
    vputs_at(10, 17, "Installing Files - ", box_attr);
    vputs_at(10, 36, "Please Wait ...", box_attr);
    set_cursor(2, 1);
    cursor_hide();
  } else {
    const char* name = rs->name_var && rs->name_var->text_value ? rs->name_var->text_value : "";
    wputs(console_win, "\nInstalling %s data files. . .\n", name);
  }
}

int setload_main(int argc, char** argv) {
  box_attr = 0x1F;
  if (argc > 1 && equals_ignoring_case(argv[1], "-v")) {
    print_banner();
    rt_exit(0);
  }
  build_startup_path(argc > 0 ? argv[0] : nullptr);
  rt_atexit(release_all);
  run_state rs{};
  screen_init(argc == 2 ? argv[1] : nullptr);
  rt_atexit(screen_restore);
  if (mono_flag()) box_attr = 0x0F;
  install_handlers();
  setup_builtins(&rs);
  draw_main_screen();
  bool has_own_path = (dos_version() & 0xFF) >= 3;
  int script = open_data(&rs, has_own_path ? startup_path : nullptr);
  init();
  rs.flags |= RS_VERIFY;
  compile(script, &rs);
  if (need_var(&rs, "@IMMEDIATE")->value == 0) show_install_banner(&rs);
  if (rs.disks) install(&rs);
  if (rs.autoexec_list) edit_autoexec(&rs);
  if (rs.config_list) edit_config(&rs);
  run_finish(&rs);
  terminate_run();
}
