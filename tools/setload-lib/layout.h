// setload-lib layout: distribution disks from a product folder in one call.
#pragma once

#include <string>
#include <vector>

extern const char* const LAYOUT_HELP;

// The layout command; returns the exit status (usage errors exit with 2).
int cmd_layout(const std::vector<std::string>& args);
