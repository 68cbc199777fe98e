// Disk changes without a person (--auto-media): when the installer asks for
// a disk by its label in a floppy drive, the host puts in the medium of that
// drive whose DISK.ID carries the label.
#pragma once

#include <cstdint>
#include <string>

// The answer to a disk request (answers_set_disk_handler): inserts a medium
// of the floppy drive other than the one in it, not yet tried for this
// request, whose DISK.ID names `label` on its third line, or, when `blank`,
// one without a DISK.ID; with no label any medium will do that way. True
// when it put one in; false leaves the drive as it was.
bool auto_media_insert(char drive, const char* label, bool blank);

// The label on a medium's DISK.ID as the installer reads it (third line,
// carriage returns and trailing blanks dropped); false when the drive has no
// DISK.ID.
bool auto_media_label(char drive, std::string* label);

// Forgets which media were tried.
void auto_media_reset();

// The label (line 3 of DISK.ID) of medium `medium` (1-based) of drive
// `drive` (0 = A), read from the medium without putting it in; "" when it
// has none. The name a person knows the disk by.
std::string auto_media_medium_label(uint8_t drive, int medium);

// Disks given in another order than the installer's: when the floppy drive
// the program runs from (the drive of `exe`, its DOS path) holds first a
// medium without the script and another of its media holds it, that medium
// is put in first. Otherwise nothing changes, and the installer asks for
// its input drive as usual.
void auto_media_script_first(const std::string& exe);
