// The run record passed to every stage of an installation, the run-wide
// exit status and the run's end.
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

// Ends the run with exit_code: first the end hook installed by the entry
// (screen restored, buffers released), then the exit list of the run time.
[[noreturn]] void terminate_run();
// Installs what terminate_run does before the exit (null: nothing).
void set_run_end_hook(void (*hook)());
