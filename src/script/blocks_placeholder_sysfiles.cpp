// Stand-ins for block parsers that their modules have not built yet. Weak, so
// the real parsers replace them; reaching one ends the run saying which block
// is missing. Delete a line as soon as its parser exists.
#include "script/compile.h"
#include "support/errors.h"

#define BLOCK_PLACEHOLDER(parser, keyword)                              \
  __attribute__((weak)) void parser(int, run_state*) {                  \
    fatal_error("The %s block is not available yet", keyword);          \
  }

BLOCK_PLACEHOLDER(get_autoexec, "@SetAutoexec")
BLOCK_PLACEHOLDER(get_config, "@SetConfig")
