// A copy-on-write layer over another volume (dry runs).
//
// Every change goes to a private layer held in memory: files written,
// replaced or changed (a file of the volume below is copied up before it is
// changed), files and directories deleted or renamed, attributes. Reads see
// the layer first, so the program finds what it wrote; the volume below is
// only ever read. Its free space counts the layer's files. The layer keeps
// its contents after the run ends, for the summary of what would have
// changed, and is dropped with the volume. Host programs cannot be started
// from a layer (host_path is false): they would change the real files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/volume.h"

std::unique_ptr<volume> overlay_open(std::unique_ptr<volume> lower);

// One change a layer holds against the volume below.
struct overlay_change {
  enum kind_t {
    DIR_MADE,       // a directory the volume below does not have
    DIR_REMOVED,    // a directory of the volume below, removed
    FILE_WRITTEN,   // a file the volume below does not have
    FILE_REPLACED,  // a file of the volume below, written anew or changed
    FILE_DELETED,   // a file of the volume below, deleted
    ATTR_CHANGED,   // a file or directory of the volume below with other attributes only
  } kind;
  std::string path;       // volume path
  uint32_t size = 0;      // the file in the layer (written, replaced)
  uint32_t old_size = 0;  // the file below (replaced, deleted)
  uint8_t attr = 0, old_attr = 0;
};

// The changes of an overlay volume, in path order. False when `vol` is not
// an overlay.
bool overlay_changes(volume* vol, std::vector<overlay_change>* out);
// The whole contents of file `path` in the layer's view (`below`: in the
// volume below). False when there is no such file.
bool overlay_read(volume* vol, const std::string& path, bool below, std::string* data);
// The volume below an overlay (null when `vol` is not one).
volume* overlay_lower(volume* vol);
// Puts the layer's file `path` onto the volume below, whole: under a
// temporary name that takes the file's name at its close, with the layer's
// date, time and attributes, in directories made where the volume below
// lacks them (a read-only file there is replaced as any other). `date` and
// `time`, when given, date the file instead of the layer's date.
uint16_t overlay_apply_file(volume* vol, const std::string& path, const uint16_t* date = nullptr,
                            const uint16_t* time = nullptr);
// Puts every change of the layer onto the volume below: directories first
// (parents before children), then each file as overlay_apply_file does,
// attributes, deletions, and the directories removed (children first); then
// the volume below ends its run. A DOS error stops it, with *where the path
// it met ("" for the medium).
uint16_t overlay_apply(volume* vol, std::string* where);
