// setload-lib image: writes distribution disk folders as floppy disk images.
#pragma once

#include <string>
#include <vector>

extern const char* const IMAGE_HELP;

// The image command; returns the exit status (usage errors exit with 2).
int cmd_image(const std::vector<std::string>& args);
