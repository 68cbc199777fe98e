// setload --uninstall LOG: undoes what an install log records, on the
// drives given again with --drive and --media (no installer runs).
//
// The log's changes are undone newest first: a file the install wrote is
// deleted when it still has the logged size and CRC (else it is kept and
// listed as changed since), a directory it made is removed when empty, a
// file it renamed (the start-up files it kept as backups) gets its name back
// when the file it wrote there is gone; what cannot be undone is listed with
// what to do by hand. Nothing the log does not name is touched, and every
// path goes through the DOS services, so it stays inside the drives given.
// With --dry-run the same is worked out on copy-on-write layers and only
// listed.
#pragma once

#include <string>

#include "host/options.h"

// --uninstall without --drive: the drives and media the log records, when
// the directories and images it names are there still (paths as the
// install's command line gave them). False with a message otherwise.
bool uninstall_drives_from_log(host_options* options, std::string* error);

// After the machine is set up. Prints one line per item to standard output
// and returns the exit status: 0 when all was undone, 1 when something was
// kept, 2 when the log cannot be read.
int uninstall_run(const host_options& options);
