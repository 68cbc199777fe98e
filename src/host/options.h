// The host's command line: `setload [HOST OPTIONS] [--] [DOS ARGUMENTS]`.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "host/console_host.h"
#include "platform/drives.h"

struct host_drive_option {
  char letter;        // upper case
  std::string dir;
  drive_kind kind;    // DRIVE_FIXED, DRIVE_FLOPPY or DRIVE_REMOTE
  bool read_only;
  int part = 0;       // ,part=N: partition N (1-4) of a hard disk image; 0 the first FAT one
};

struct host_medium_option {
  char letter;
  std::string dir;
  bool read_only;
};

// --set [X:=]PATH: a disk set (folder, archive or image) as the media of
// floppy drive X (default A:).
struct host_set_option {
  char letter;
  std::string path;
};

struct host_options {
  std::vector<host_drive_option> drives;
  std::vector<host_medium_option> media;
  std::vector<host_set_option> sets;
  std::string exe = "A:\\SETLOAD.EXE";
  std::string profile;
  std::vector<std::string> env;
  bool headless = false;
  bool quiet = false;      // --quiet: no progress line and no summary (headless)
  bool have_keys = false;
  std::vector<keyscript_source> keys;  // --keys texts and --keys-file contents, in order
  std::string screen_log;
  std::string answers;     // --answers FILE
  std::string record;      // --record FILE
  bool auto_media = false; // --auto-media, or implied by --answers and --defaults
  bool defaults = false;   // --defaults: a question without an answer takes its default
  bool allow_exec = false;
  bool help = false;
  bool version = false;
  bool console_test = false;
  std::string log;         // --log FILE: the install log
  bool dry_run = false;    // --dry-run: nothing under the mapped directories changes
  bool atomic = false;     // --atomic: the drives change only when the run ends with status 0
  std::string uninstall;   // --uninstall LOG: undo what LOG records (no installer runs)
  std::string verify;      // --verify LOG: check the files LOG records (no installer runs)
  std::string repair;      // --repair LOG: put back what --verify finds missing
  bool force = false;      // --force: --repair puts back changed files too
  std::string clock;       // --clock DATETIME[,frozen]: the machine's clock is pinned there
  std::string manifest;    // --manifest FILE: a JSON account of the run at its end
  std::string dat;         // --dat FILE: the installed files as a Logiqx XML DAT
  std::string events;      // --events FILE: JSON Lines as the run goes (- : standard output)
  std::vector<std::string> dos_args;  // after argument 0
  // The host options as given, in order: name and value ("" for a flag).
  std::vector<std::pair<std::string, std::string>> given;
};

// Parses argv (argv[0] is the host program). On error returns false with a
// message naming the offending option or value.
bool options_parse(int argc, const char* const* argv, host_options* out, std::string* error);

// The --help text and the short usage line printed after an error.
std::string options_help();
std::string options_usage();
// The usage with two working examples, for a command line that maps no drive.
std::string options_short_usage();

// The host's version line.
std::string options_version();

// The names of the host options, from the table the parser reads; null past
// the end.
size_t options_count();
const char* options_name(size_t index);
