// Stand-ins for block parsers that their modules have not built yet. Weak, so
// the real parsers replace them; reaching one ends the run saying which block
// is missing. Delete a line as soon as its parser exists.
#include "script/compile.h"
#include "support/errors.h"

#define BLOCK_PLACEHOLDER(parser, keyword)                              \
  __attribute__((weak)) void parser(int, run_state*) {                  \
    fatal_error("The %s block is not available yet", keyword);          \
  }

BLOCK_PLACEHOLDER(get_groups, "@GetGroups")
BLOCK_PLACEHOLDER(get_out_drive, "@GetOutDrive")
BLOCK_PLACEHOLDER(get_subdir, "@GetSubdir")
BLOCK_PLACEHOLDER(get_options, "@GetOption")
BLOCK_PLACEHOLDER(get_string, "@GetString")
BLOCK_PLACEHOLDER(get_integer, "@GetInteger")

__attribute__((weak)) void ask_disk_type(run_state*, int) {
  fatal_error("The disk type question is not available yet");
}
