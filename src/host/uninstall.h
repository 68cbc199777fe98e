// setload --uninstall LOG: undoes what an install log records, on the
// drives given again with --drive and --media (no installer runs).
//
// The log's changes are undone newest first: a file the install wrote is
// deleted when it still has the logged size and CRC (else it is kept and
// listed as changed since), a directory it made is removed when empty, a
// file it renamed (the start-up files it kept as backups) gets its name back,
// put over the file the install wrote there in one step (the name is never
// missing); what cannot be undone is listed with
// what to do by hand. Nothing the log does not name is touched, and every
// path goes through the DOS services, so it stays inside the drives given.
// With --dry-run the same is worked out on copy-on-write layers and only
// listed.
#pragma once

#include <string>
#include <vector>

#include "host/options.h"
#include "platform/journal.h"

// --uninstall without --drive: the drives and media the log records, when
// the directories and images it names are there still (paths as the
// install's command line gave them). False with a message otherwise.
bool uninstall_drives_from_log(host_options* options, std::string* error);

// After the machine is set up. Prints one line per item to standard output
// and returns the exit status: 0 when all was undone, 1 when something was
// kept, 2 when the log cannot be read.
int uninstall_run(const host_options& options);

// setload --verify LOG: checks every file the log records as written (under
// the name the later records give it) against the drives given: unchanged,
// changed (size, CRC or date differ), missing, or replaced by a directory.
// Prints one line per finding and a summary line to standard output; returns
// 0 when every file is unchanged, 1 otherwise, 2 when the log cannot be read.
// Nothing on the drives changes.
int verify_run(const host_options& options);

// ---- the files a log records (verify, repair) ----------------------------------

// A file the install wrote: its newest record, under the name the later
// records give it (renames followed, deleted files dropped).
struct logged_file {
  journal_record r;
  std::string path;  // DOS path now
};

// Reads an install log as --uninstall does. False with a message ("FILE:LINE: why").
bool install_log_read(const std::string& path, std::vector<journal_record>* out, std::string* error);
std::vector<logged_file> install_log_files(const std::vector<journal_record>& log);
// The file against its record on the drives now: "" when unchanged, else the
// finding ("missing", "replaced by a directory", "changed: ...", or "not
// checked: ..." when its drive or disk is not given).
std::string logged_file_check(const logged_file& f);
