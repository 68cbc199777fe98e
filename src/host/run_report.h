// What a run tells programs and curators about itself: the events of
// --events as they happen (JSON Lines), and at the end the manifest of
// --manifest (one JSON document) and the DAT of --dat (Logiqx XML).
//
// Everything comes from what the machine layer sees: the journal's records
// of every change to the drives, the answer service, the drives' media and
// the emulated clock. Nothing is asked of the installer.
#pragma once

#include <string>

#include "host/options.h"

// True when the options ask for events, a manifest or a DAT.
bool run_report_wanted(const host_options& options);
// Opens the events stream and starts watching the run. False with a message
// when the events file cannot be created.
bool run_report_start(const host_options& options, int argc, const char* const* argv, std::string* error);
// The product the script names (for the DAT's game).
void run_report_note_product(const std::string& name, const std::string& version);
// The run is over (after drives_end_run): the end event, the manifest and
// the DAT. `why` is the reason the run ended, in words.
void run_report_finish(int status, const std::string& why);
