// setload-lib pack: builds distribution libraries from host files and folders.
#pragma once

#include <string>
#include <vector>

extern const char* const PACK_HELP;

// The pack command; returns the exit status (usage errors exit with 2).
int cmd_pack(const std::vector<std::string>& args);
