// The install log of a run: its facts at the top, the journal over every
// drive while the installer runs, and its end.
#pragma once

#include <string>

#include "host/options.h"

// After the machine is set up: opens the log of --log (when given), writes
// the run's facts (date, host options, drives and media) and puts a journal
// over every drive and medium. Returns false with a message when the log
// cannot be created.
bool journal_run_start(const host_options& options, std::string* error);

// The run is over with exit status `status`; `reason` tells why (empty: the
// cause the machine learned, rt_get_end_cause). Writes the log's end record and closes it.
void journal_run_finish(int status, const std::string& reason);
