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

// The label of the DISK.ID text `text` as the installer reads it.
std::string disk_id_label(const std::string& text);
// The label on the DISK.ID of medium `medium` (1-based) of floppy drive
// `drive` (0 = A), read from the medium whether or not it is in the drive;
// false when it has none.
bool medium_label(uint8_t drive, int medium, std::string* label);

// Forgets which media were tried.
void auto_media_reset();

// Disks given in another order than the installer's: when the floppy drive
// the program runs from (the drive of `exe`, its DOS path) holds first a
// medium without the script and another of its media holds it, that medium
// is put in first. Otherwise nothing changes, and the installer asks for
// its input drive as usual.
void auto_media_script_first(const std::string& exe);
