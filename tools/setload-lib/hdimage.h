// setload-lib hdimage: a new, empty, partitioned hard disk image.
#pragma once

#include <string>
#include <vector>

extern const char* const HDIMAGE_HELP;

// The hdimage command; returns the exit status (usage errors exit with 2).
int cmd_hdimage(const std::vector<std::string>& args);
