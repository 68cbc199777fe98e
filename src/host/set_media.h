// Disk sets (--set): each set's disks become the media of its floppy drive,
// and a request for a disk by label is answered from the set without a
// person, as --auto-media answers it.
#pragma once

#include <string>

#include "host/options.h"

// Opens every set of the options and maps its disks as the media of its
// drive, in the set's order. False with a message naming the set when one
// cannot be read or two of its disks carry the same label.
bool set_media_map(const host_options& options, std::string* error);

// Who answers disk requests: --auto-media for every floppy drive, a set's
// drive always; null when neither is given.
bool (*set_media_disk_handler(const host_options& options))(char drive, const char* label, bool blank);
