// The installer's entry and run sequence.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "codec/crc.h"
#include "codec/press.h"
#include "engine/buffers.h"
#include "engine/handlers.h"
#include "engine/install.h"
#include "main/entry.h"
#include "main/seams.h"
#include "platform/dos.h"
#include "platform/runtime.h"
#include "script/builtins.h"
#include "script/compile.h"
#include "script/open_data.h"
#include "script/vars.h"
#include "support/errors.h"
#include "support/memory.h"
#include "support/run_state.h"
#include "sysfiles/autoexec.h"
#include "sysfiles/config.h"
#include "ui/message.h"
#include "ui/screen.h"

// Allocated by build_startup_path, yet passed to open_data only when the DOS major version is 3 or
// later.
char* startup_path;

namespace {

constexpr const char* SCRIPT_NAME_PATTERN = "X:\\SETLOAD.DAT";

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
  // The loop stops as soon as either string ends, so the strings match only if both stand at their
  // terminator here. "-V" matches "-v", while "-vx" leaves 'x' against the terminator and fails.
  return *a == *b;
}

// SETLOAD.DAT in the directory of the program: drive letter and directory of
// argument 0 (the current drive when it names none), without the final
// backslash, so the root gives "X:\SETLOAD.DAT".
void build_startup_path(const char* program) {
  // Drives count from 0, so 2 gives 'C'. A drive letter in the program path replaces this default
  // below.
  char drive[2] = {static_cast<char>('A' + dos_get_drive()), '\0'};
  const char* rest = program ? program : "";
  if (rest[0] && rest[1] == ':') {
    drive[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
    rest += 2;
  }
  // Holds the index just past the last separator seen. For "\INST\SETUP.EXE" it ends as 6, and
  // dropping the backslash makes it 5, which covers "\INST".
  size_t dir_len = 0;
  for (size_t i = 0; rest[i]; ++i)
    if (rest[i] == '\\' || rest[i] == '/') dir_len = i + 1;
  if (dir_len > 0) --dir_len;  // drop the final backslash
  // The pattern's 14 characters pay for the drive, colon, backslash and file name, and the 1 for
  // the terminator. With "\INST" that is 5 + 14 + 1 = 20 bytes, exactly what "C:\INST\SETLOAD.DAT"
  // takes.
  size_t bytes = dir_len + std::strlen(SCRIPT_NAME_PATTERN) + 1;
  startup_path = static_cast<char*>(rt_farcalloc(1, static_cast<uint32_t>(bytes)));
  if (!startup_path) {
    rt_eprintf("\n\nFATAL ERROR:");
    rt_eprintf("Insufficient Memory To Execute Installation Process");
    rt_eprintf("\n\n");
    rt_exit(1);
  }
  // The precision cuts rest after dir_len characters, which leaves out the program's own file
  // name.
  std::snprintf(startup_path, bytes, "%s:%.*s\\SETLOAD.DAT", drive, static_cast<int>(dir_len), rest);
  for (char* p = startup_path; *p; ++p)
    if (*p == '/') *p = '\\';
}

}  // namespace

int setload_main(int argc, char** argv) {
  install_seams();
  // Tested before screen_init, so the banner is printed without the installer's screen being set
  // up. Further arguments after -v are ignored.
  if (argc > 1 && equals_ignoring_case(argv[1], "-v")) {
    print_banner();
    rt_exit(0);
  }
  build_startup_path(argc > 0 ? argv[0] : nullptr);
  rt_atexit(release_all);
  // Zeroed so that each list head starts null: the tests of disks, autoexec_list and config_list
  // below skip a stage for which nothing was recorded.
  run_state rs{};
  // An argument is passed on only when it is the sole one; with none or several, screen_init gets
  // null.
  screen_init(argc == 2 ? argv[1] : nullptr);
  rt_atexit(screen_restore);
  install_handlers();
  setup_builtins(&rs);
  draw_main_screen();
  // The low byte is the major version. DOS supplies the program's full path only from version 3
  // on, so under older versions open_data gets null instead.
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
  // Does not return, which is why no return statement follows; the status comes from exit_code.
  terminate_run();
}
