// The stages the run sequence calls that no module header declares yet:
// the signatures the entry relies on.
#pragma once

#include "sysfiles/autoexec.h"
#include "sysfiles/config.h"

struct run_state;

// The open script handle; ends the run rather than fail.
int open_data(run_state* rs, const char* path);
void install(run_state* rs);
