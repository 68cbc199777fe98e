// Drives of the emulated machine: which letter maps to which host directory,
// the media of floppy drives, DOS path resolution inside a drive's root, and
// the DOS view of host files (8.3 names, attributes, dates).
//
// The host sets the drives up before the run; the DOS services (dos.h) use
// the resolver. Nothing here is for the installer itself.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>
#include <ctime>
#include <memory>

enum drive_kind : uint8_t { DRIVE_ABSENT, DRIVE_FIXED, DRIVE_FLOPPY, DRIVE_REMOTE };

// ---- set-up (host) -----------------------------------------------------------

// Forgets every drive, medium, open file, search and stored attribute; the
// current drive becomes C:.
void drives_reset();
// Closes every open file and ends every search.
void dos_close_all();
// Maps drive `letter` (A-Z, either case) to host directory `dir` (any path
// volume_open_path takes). For a
// floppy, `dir` is its first medium and is inserted. Returns false with a
// message naming what is wrong (letter, directory).
// `part` (1-4) picks a partition of a hard disk image (0: the first FAT
// one); a directory with a partition asked for is an error.
bool drive_map(char letter, drive_kind kind, const std::string& dir, bool read_only,
               std::string* error, int part = 0);
// Adds one more medium (not inserted) to floppy drive `letter`.
bool drive_add_medium(char letter, const std::string& dir, bool read_only, std::string* error);
// Selects the current drive (0 = A) without the DOS rules; for set-up.
void drive_set_current(uint8_t drive);

// ---- queries -------------------------------------------------------------------

drive_kind drive_get_kind(uint8_t drive /*0 = A*/);
// 1-based index of the inserted medium, 0 for none (or not a floppy).
int drive_inserted_medium(uint8_t drive);
// Number of media of a floppy drive (0 for any other drive).
int drive_media_count(uint8_t drive);
// Highest mapped drive + 1 (0 when none).
uint8_t drives_mapped_count();

// The current directory of a drive (0 = A) in DOS form without the drive
// and the leading backslash ("" at the root).
const std::string& drive_cwd(uint8_t drive);
void drive_set_cwd(uint8_t drive, const std::string& dos_dir);

// ---- volumes -----------------------------------------------------------------

class volume;
// Opens what a drive or medium path names as a volume: a host directory, or
// a FAT disk image when the path is a file (volume_fat.h); `part` picks a
// partition of a hard disk image (0: the first FAT one). An image without
// a file system this project reads still opens, as an unformatted diskette:
// why it cannot be used goes to `problem` when given, else to standard error.
std::unique_ptr<volume> volume_open_path(const std::string& path, bool read_only, std::string* error,
                                         std::string* problem = nullptr, int part = 0);
// Maps drive `letter` to a volume made by the caller (a disk image, a layer).
bool drive_map_volume(char letter, drive_kind kind, std::unique_ptr<volume> vol, std::string* error);
bool drive_add_medium_volume(char letter, std::unique_ptr<volume> vol, std::string* error);
// The volume of medium `medium` (1-based; 0 = the inserted one) of a drive
// (0 = A), or nullptr.
volume* drive_volume(uint8_t drive, int medium);
// Replaces every volume by what `wrap` makes of it (a journal, a dry-run
// layer); `wrap` gets the drive (0 = A), the medium (1-based) and the volume.
void drives_wrap(std::unique_ptr<volume> (*wrap)(uint8_t drive, int medium, std::unique_ptr<volume> vol));
// Every volume gives its committed files their names on the medium now
// (before a host program runs, say).
void drives_flush();
// The run is over: open files are closed (a file still open is incomplete:
// one that would take its name at close is dropped), staged files are
// dropped and every volume is told whether the run's changes stand. False
// when a medium could not keep all the changes that were to stand (the
// volume has said why).
bool drives_end_run(bool keep);

// ---- resolution (DOS services) -------------------------------------------------

// A DOS path resolved to a drive's volume. The parent directory exists; the
// last component may or may not.
struct dos_resolved {
  uint8_t drive = 0;         // 0 = A
  volume* vol = nullptr;     // the inserted medium's volume
  std::string path;          // volume path of the whole path ("" for the root)
  std::string dos_dir;       // volume path of the parent, "" at the root
  std::string name;          // last component, 8.3 upper case ("" for the root itself)
  bool exists = false;
  bool is_dir = false;
  uint8_t attr = 0;          // when it exists
  bool read_only_medium = false;
};

enum resolve_flags : unsigned {
  RESOLVE_WILDCARDS = 1,  // the last component may hold '?' and '*'
};

// Resolves `path`. Returns 0 or a DOS error code; an empty floppy drive goes
// through the critical-error hook first ("not ready"). Callers that write
// check `read_only_medium` once they know the call would succeed.
uint16_t dos_resolve(const char* path, unsigned flags, dos_resolved* out);

// A volume's error code as a DOS service returns it: the critical errors
// (write protect, not ready, general failure) go through the hook first.
uint16_t dos_volume_error(uint16_t e, uint8_t drive, bool writing);

// Raises the critical error `crit_code` for drive (0 = A) through the hook
// registered with rt_harderr and returns DOS_E_FAIL_24.
uint16_t dos_critical(uint16_t crit_code, uint8_t drive, bool writing);

// Host name to DOS name: the upper-case 8.3 name, or "" when `host_name` is
// not a valid DOS name (such files are invisible).
std::string dos_name_of_host(const std::string& host_name);
// A DOS path component to its 8.3 form: truncates the name to 8 and the
// extension to 3 characters and upper-cases it. Returns "" when the component
// holds a character DOS does not allow (wildcards only with `wildcards`).
std::string dos_normalize_component(const std::string& component, bool wildcards);
// DOS wildcard match of an 8.3 name against an 8.3 pattern (both upper case).
bool dos_wild_match(const std::string& pattern, const std::string& name);

// DOS packed date and time <-> host time (local time, 2-second resolution).
void dos_time_from_host(time_t t, uint16_t* date, uint16_t* time);
time_t host_time_from_dos(uint16_t date, uint16_t time);

// Free space of a drive (0 = A) in the shape of DOS function 36h.
struct dos_disk_space;
uint16_t drive_space(uint8_t drive, dos_disk_space* out);
