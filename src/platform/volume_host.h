// A volume on a host directory: the DOS view of the files under it.
//
// Paths never leave the directory: `..` is resolved before a volume sees a
// path, and a host symlink is visible only when its target lies inside the
// directory. Host names that are not valid 8.3 names, and host entries that
// are neither regular files nor directories (FIFOs, devices, sockets), are
// invisible. Of several host names that fold to one DOS name, the upper-case
// one wins, then the first in byte order.
//
// Each host directory's listing is cached and refreshed when the directory's
// modification time changes; this volume's own changes update the cache in
// place, so installing many files into one directory stays linear.
//
// Files are created under a temporary host name (".setload-tmp-PID-N-NAME",
// invisible to DOS) and renamed to their real name when complete. Each run
// records the directories where it makes temporaries in a file of its own in
// the root (".setload-tmp-PID-0-DIRS"). Before a writable volume's first
// change, the temporaries of dead runs in the root and in the directories
// their records name are removed; nothing else is read, and a run that
// changes nothing removes nothing. Only names with a process id are the
// machine layer's.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/volume.h"

// Opens the host directory `dir` as a volume. Returns nullptr with a message
// naming the directory when it does not exist or cannot be resolved.
std::unique_ptr<volume> volume_host_open(const std::string& dir, bool read_only, std::string* error);

// Writes all `n` bytes to host file descriptor `fd` (retrying short writes
// and interruptions); false when the host refuses.
bool host_write_all(int fd, const char* p, size_t n);

// The names in host directory `dir` that do not start with a dot, sorted;
// false (errno says why) when it cannot be read.
bool host_dir_names(const std::string& dir, std::vector<std::string>* names);

// The prefix of this machine's temporary host names.
extern const char* const VOLUME_TEMP_PREFIX;

// Removes from host directory `dir` (not below it) the temporaries of dead
// runs whose name goes on, after the process id and its '-', with `what`.
void volume_temps_sweep(const std::string& dir, const std::string& what);
