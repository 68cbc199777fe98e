// Stand-in for the @CRCFILE handler until the CRC module provides it. Weak,
// so the real handler replaces it; it ends the run naming the function.
#include "script/builtins.h"
#include "script/vars.h"
#include "support/errors.h"

#define FUNCTION_PLACEHOLDER(handler, name)                                  \
  __attribute__((weak)) void handler(run_state*, int, var_rec*) {            \
    fatal_error("The built-in function %s is not available yet", name);      \
  }

FUNCTION_PLACEHOLDER(f_crcfile, "@CRCFILE")
