// The run record passed to every stage of an installation, the run-wide
// exit status, and the entry's services: exit path, interrupt handlers and
// the copy and CRC buffers.
#pragma once

#include <cstdint>

struct var_rec;              // script/vars.h
struct var_index;            // script/vars.cpp: the name index of vars
struct option_rec;           // selected options (ui)
struct disk_rec;             // installation description (script)
struct autoexec_directives;  // start-up file directives (sysfiles)
struct config_directives;

// Run flags.
enum : uint8_t {
  RS_VERIFY = 0x02,  // every written file is read back and checked
  RS_TERSE = 0x04,   // no per-file progress lines
};

struct run_state {
  var_rec* name_var;       // @NAME (string)
  var_rec* version_var;    // @VERSION (string)
  var_rec* in_drive_var;   // @INDRIVE (drive; byte value is the letter)
  var_rec* out_drive_var;  // @OUTDRIVE (drive)
  uint8_t flags;           // RS_VERIFY, RS_TERSE
  uint32_t requires_bytes;  // @Requires byte count, 0 when none ("requires" is a keyword)
  option_rec* options;     // head of the selected options
  autoexec_directives* autoexec_list;
  config_directives* config_list;
  var_rec* vars;        // head of the variable list
  var_index* var_table;  // its index by name, built on first use (vars.cpp)
  var_rec* subdir_var;  // @SUBDIR (directory)
  char* groups;         // letters of the selected groups, or null
  disk_rec* disks;      // head of the disk list
};

// Process exit status of every end through terminate_run; @RETURNVALUE sets it.
extern uint16_t exit_code;

// The full name of SETLOAD.DAT beside the running program (set by the entry).
extern char* startup_path;

// Restores the screen, releases the buffers and ends with exit_code.
[[noreturn]] void terminate_run();

// Ctrl-Break and critical-error handlers (restore_handlers before a program
// is started by @EXECUTE; install_handlers again if it could not start).
void install_handlers();
void restore_handlers();

// Copy engine staging buffer, CRC work buffer and decoder: set up once after
// the script is open, released once (both callers may call release_buffers).
void init();
void release_buffers();

// The start-up screen: full-screen frame, console inside rows 1-23.
void draw_main_screen();

// The "Installing Files - Please Wait ..." box (with RS_TERSE) or the
// "Installing <name> data files. . ." console line shown before installing.
void show_install_banner(run_state* rs);

// Staging buffer of the copy engine: start, end and next free byte.
struct staging_rec {
  uint8_t* start;
  uint8_t* end;
  uint8_t* fill_ptr;
};
extern staging_rec staging_buffer;
