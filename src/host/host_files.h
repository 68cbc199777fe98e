// Whole host files the host itself reads and writes (answer files, key
// scripts, the record of answers, manifests and DATs).
#pragma once

#include <string>

// Appends the whole file to *text; false when it cannot be read.
bool host_read_text(const std::string& path, std::string* text);
// Writes `text` as the file `path`, whole or not at all: under a temporary
// name beside it that takes the name when every byte is written.
bool host_write_whole(const std::string& path, const std::string& text);
