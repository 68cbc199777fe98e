// A read-only volume held in memory: a disk folder read out of an archive.
//
// The files are given once with their volume paths (8.3 components, upper
// case, joined by '\'); the directories on their way exist without being
// named. Every change fails with DOS_E_WRITE_PROTECT, as on a write-protected
// diskette.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/volume.h"

struct mem_volume_file {
  std::string path;  // volume path; with DOS_A_DIR in st.attr an (empty) directory
  vol_stat st;       // st.size is taken from data
  std::vector<uint8_t> data;
};

// A volume of `files`; a later entry of the same path replaces an earlier
// one. `label` is the volume label ("" for none).
std::unique_ptr<volume> volume_mem_open(std::vector<mem_volume_file> files, const std::string& label = "");
