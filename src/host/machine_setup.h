// Sets the emulated machine up from the host options: profile, drives and
// media, current drive, run time (environment, program execution).
#pragma once

#include <string>

#include "host/options.h"

// Returns false with a message naming what is wrong (a profile line, a
// directory, an environment entry).
bool machine_setup(const host_options& options, std::string* error);
