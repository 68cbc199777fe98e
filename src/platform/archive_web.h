// Archives in the web build: the page reads them with 7-Zip compiled to
// WebAssembly (the 7z-wasm package), which it loads before the installer
// starts. The disk set reader asks it for the members' names and kinds
// first, checks them as it checks any archive, and only then for the data.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

struct archive_member {
  std::string name;   // as stored in the archive
  bool dir = false;
  bool link = false;  // a symbolic or hard link
  uint64_t size = 0;  // as the archive states it
};

// Lists the members of the archive in `data`. False with 7-Zip's reason
// when it is no archive it can read.
bool archive_web_list(const std::vector<uint8_t>& data, std::vector<archive_member>* out, std::string* error);
// Unpacks the archive listed last (in the page's memory, never on a disk).
bool archive_web_extract(std::string* error);
// The data and modification time of member `index` of the listing as
// unpacked; false when it did not unpack.
bool archive_web_member(size_t index, std::vector<uint8_t>* data, time_t* mtime);
// Frees what the last listing and unpacking hold.
void archive_web_close();
