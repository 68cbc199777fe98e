// Placeholders for stages of the run that their modules have not built yet.
// Weak, so the real definitions replace them; each ends the run saying which
// stage is missing rather than pretending to do its work.
#include <cstdio>

#include "main/run_state.h"
#include "main/stages.h"
#include "support/errors.h"

namespace {
[[noreturn]] void stage_missing(const char* stage) {
  char text[100];
  std::snprintf(text, sizeof text, "stage not built yet: %s", stage);
  startup_fatal(text);
}
}  // namespace

__attribute__((weak)) void install(run_state*) { stage_missing("install"); }
