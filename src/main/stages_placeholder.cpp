// Placeholders for stages of the run that their modules have not built yet.
// Weak, so the real definitions replace them; each ends the run saying which
// stage is missing rather than pretending to do its work.
#include <cstdio>

#include "main/run_state.h"
#include "main/stages.h"
#include "script/builtins.h"
#include "script/compile.h"
#include "support/errors.h"

namespace {
[[noreturn]] void stage_missing(const char* stage) {
  char text[100];
  std::snprintf(text, sizeof text, "stage not built yet: %s", stage);
  startup_fatal(text);
}
}  // namespace

__attribute__((weak)) void setup_builtins(run_state*) { stage_missing("setup_builtins"); }
__attribute__((weak)) int open_data(run_state*, const char*) { stage_missing("open_data"); }
__attribute__((weak)) void compile(int, run_state*) { stage_missing("compile"); }
__attribute__((weak)) void install(run_state*) { stage_missing("install"); }
__attribute__((weak)) void edit_autoexec(run_state*) { stage_missing("edit_autoexec"); }
__attribute__((weak)) void edit_config(run_state*) { stage_missing("edit_config"); }
__attribute__((weak)) int run_finish(run_state*) { stage_missing("run_finish"); }
