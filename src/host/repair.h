// setload --repair LOG: puts back the files of an installation that
// --verify finds missing (or, with --force, changed), by running the same
// installation on a private copy-on-write layer and taking from it only those
// files, each written whole under its name as an install writes it.
#pragma once

#include <string>
#include <vector>

#include "host/dry_run.h"
#include "host/options.h"

// Before the run (after the machine is set up): reads the log and checks its
// files on the drives. False with a message when the log cannot be read.
bool repair_prepare(const host_options& options, std::string* error);
// Answers the run needs that the repair implies: an existing file may be
// overwritten on the layer (OVERWRITE * = Y) unless the answer file says
// otherwise.
void repair_add_answers();
// After the run ended with `status` on the layers: reports each finding and
// puts back what it may. Returns the exit status of the repair: 0 when every
// file is as the log records it, 1 otherwise.
int repair_finish(int status, const std::vector<dry_layer>& layers);
