// The install log of a run (its facts at the top, the journal over every
// drive while the installer runs, its end) and the dry run (a copy-on-write
// layer over every drive, the report at the end).
#pragma once

#include <string>

#include "host/options.h"

// After the machine is set up: with --dry-run puts a layer over every drive
// and medium; with --log opens the log, writes the run's facts (date, host
// options, drives and media) and puts a journal over every drive and medium;
// a headless run without --quiet gets the journal without a log, for its
// progress line and summary (progress.h).
// Returns false with a message when the log cannot be created.
bool journal_run_start(const host_options& options, std::string* error);

// The run is over with exit status `status`; `reason` tells why (empty: the
// cause the machine learned, rt_get_end_cause). A dry run prints its report
// to standard output; the log gets its end record and is closed.
void journal_run_finish(int status, const std::string& reason);

// After the run's volumes ended (drives_end_run), the exit status from the
// run's `status`. With --atomic a run that ended with 0 has its layers'
// changes put onto the drives below, each file whole under its name (1 when
// a change could not be applied; the message is written); any other leaves
// every drive as it was. With --repair the files the repair puts back are
// taken from the layers (repair.h).
int journal_run_apply(int status);
