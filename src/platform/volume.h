// What holds a drive's files: one interface for every kind of medium.
//
// A volume is the file system of one drive or one floppy medium: a host
// directory (volume_host), a FAT disk image, a copy-on-write layer over
// another volume (dry runs) or a journal that records each change of the
// volume it wraps (install logs). The DOS services (dos.h) resolve a DOS path
// to a drive and a volume path and do everything else through this
// interface, so DOS semantics (handles, searches, critical errors) are
// written once and every medium behaves alike.
//
// Volume paths are DOS paths inside the volume without drive and without
// leading backslash: components in 8.3 upper case joined by '\' ("" is the
// root, "APPS\STAR\README.TXT"). The volume does case-insensitive lookup and
// keeps the files inside its medium.
//
// Every call returns 0 or a DOS error code. The codes DOS_E_WRITE_PROTECT,
// DOS_E_NOT_READY and DOS_E_GENERAL_FAILURE stand for critical errors: the
// DOS service that receives one raises it through the critical-error hook for
// its drive. A write that runs out of space is not an error: it returns the
// short count, as DOS does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One directory entry as DOS shows it.
struct vol_stat {
  uint8_t attr = 0;  // DOS_A_*; DOS_A_DIR for a directory
  uint16_t date = 0, time = 0;  // DOS packed
  uint32_t size = 0;  // 0 for a directory; capped at 0xFFFFFFFF
};

struct vol_entry {
  std::string name;  // 8.3, upper case
  vol_stat st;
};

// An open file of a volume.
class vol_file {
 public:
  virtual ~vol_file() = default;
  // Reads up to `count` bytes at the file position; *got = 0 at the end.
  virtual uint16_t read(void* buf, uint32_t count, uint32_t* got) = 0;
  // Writes at the file position; a full medium gives a short *written.
  virtual uint16_t write(const void* buf, uint32_t count, uint32_t* written) = 0;
  // Moves the file position to `pos` (past the end is allowed).
  virtual uint16_t seek(uint64_t pos) = 0;
  virtual uint64_t tell() = 0;
  virtual uint64_t size() = 0;
  // Sets the file's length to the current position.
  virtual uint16_t truncate() = 0;
  // The date and time the file shows now; set_time keeps its date and time
  // for the close, so that later writes do not change it.
  virtual uint16_t get_time(uint16_t* date, uint16_t* time) = 0;
  virtual uint16_t set_time(uint16_t date, uint16_t time) = 0;
  // Ends the use of the file: pending data reaches the medium; a file made
  // with VOL_CREATE_COMMIT_ON_CLOSE takes its name now (see create).
  virtual uint16_t close() = 0;
};

// Flags of volume::create.
enum : unsigned {
  // The new file is written under a temporary name of the volume; the name
  // `path` keeps its old file (or none) on the medium until the file takes
  // the name with commit(). For this run's own calls the path already shows
  // the new file (opens, searches, attributes), so the program sees what it
  // wrote. A staged file that is never committed is dropped (discard, or the
  // end of the run).
  VOL_CREATE_STAGED = 1,
  // With VOL_CREATE_STAGED: close() commits the file.
  VOL_CREATE_COMMIT_ON_CLOSE = 2,
};

class volume {
 public:
  virtual ~volume() = default;

  // The entry `path` ("" is the root, a directory). DOS_E_FILE_NOT_FOUND when
  // the last component is missing, DOS_E_PATH_NOT_FOUND when a directory on
  // the way is.
  virtual uint16_t stat(const std::string& path, vol_stat* st) = 0;
  // The entries of directory `dir` in name order, without "." and "..".
  virtual uint16_t list(const std::string& dir, std::vector<vol_entry>* out) = 0;

  // Opens an existing file; mode is DOS_O_READ, DOS_O_WRITE or DOS_O_RDWR.
  virtual uint16_t open(const std::string& path, uint8_t mode, std::unique_ptr<vol_file>* out) = 0;
  // Creates (or truncates) a file open for reading and writing, with DOS
  // attributes `attr` (the archive bit is added).
  virtual uint16_t create(const std::string& path, uint8_t attr, unsigned flags,
                          std::unique_ptr<vol_file>* out) = 0;
  // Gives the staged file of `path` its name, replacing the old file in one
  // step: at no instant is the name missing or partly written. With a
  // non-empty `backup` (a path in the same directory), the old file is kept
  // under that name first (a backup that exists is replaced). The data is
  // on the medium before the name changes.
  virtual uint16_t commit(const std::string& path, const std::string& backup) = 0;
  // Drops the staged file of `path`; the old file stays as it was.
  virtual uint16_t discard(const std::string& path) = 0;
  // True when `path` has a staged file not yet committed.
  virtual bool staged(const std::string& path) = 0;

  virtual uint16_t remove(const std::string& path) = 0;
  virtual uint16_t rename(const std::string& from, const std::string& to) = 0;
  virtual uint16_t mkdir(const std::string& path) = 0;
  virtual uint16_t rmdir(const std::string& path) = 0;
  // Sets the attributes (DOS_A_DIR and DOS_A_VOLUME are not set this way).
  virtual uint16_t set_attr(const std::string& path, uint8_t attr) = 0;

  // Total and free bytes of the medium.
  virtual uint16_t space(uint64_t* total, uint64_t* free_bytes) = 0;
  // The volume label (8.3 form without the dot, up to 11 characters), or
  // false when the medium has none.
  virtual bool label(std::string* out) = 0;
  // A medium that cannot be written (given read-only, or a read-only image).
  virtual bool read_only() = 0;

  // Files committed but not yet under their names on the medium (a volume
  // may give many their names together) take them now.
  virtual uint16_t flush() { return 0; }

  // The run is over: committed files take their names (flush), staged files
  // not committed are dropped. `keep` tells
  // whether the run's changes stand (a normal end, or the user agreed): a
  // volume that works on a private copy writes it back only then. Not 0
  // when changes that were to stand could not all reach the medium (a file
  // that could not take its name keeps the old one; an image that could not
  // be written back stays as it was); the volume has said why.
  virtual uint16_t end_run(bool keep) = 0;

  // The host file or directory behind `path`, for starting a host program
  // and for naming where a run's files went; false for media that have none
  // (images, layers).
  virtual bool host_path(const std::string& path, std::string* out) {
    (void)path;
    (void)out;
    return false;
  }
};
