// setload-lib check: reads a distribution's script as the installer reads
// it, without running it, and checks it against the disks.
#pragma once

#include <memory>
#include <string>
#include <vector>

class volume;

extern const char* const CHECK_HELP;

// Checks the script on the first disk against all of them and prints one
// "SETLOAD.DAT:LINE: message" line per fault on standard output. Returns the
// number of faults, or -1 when the check could not be made (reported on
// standard error).
int check_disks(const std::vector<std::string>& disks);

// The check command: exit status 0 when nothing was found, 1 otherwise.
int cmd_check(const std::vector<std::string>& args);

// The labels of the @DefineDisk blocks of the script SETLOAD.DAT on `disk`,
// read as check reads them (every branch of every @If). False with a
// message when the script cannot be read.
bool script_disk_labels(std::unique_ptr<volume> disk, std::vector<std::string>* labels, std::string* error);
