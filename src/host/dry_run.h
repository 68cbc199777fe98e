// The report of a dry run: what the run would have changed on each drive,
// the start-up file edits as unified diffs, and the exit status it would
// have had.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class volume;

// One copy-on-write layer of the run (volume_overlay).
struct dry_layer {
  uint8_t drive;  // 0 = A
  int medium;     // 1-based medium of a floppy drive, 0 for any other drive
  volume* vol;
};

std::string dry_run_report(const std::vector<dry_layer>& layers, int status, const std::string& reason);

// A unified diff (three lines of context) between two texts of lines ending
// in CR LF or LF, shown in UTF-8 from code page 437; "" when they are equal.
std::string unified_diff(const std::string& before, const std::string& after, const std::string& before_label,
                         const std::string& after_label);
