// DOS services (interrupt 21h and friends) of the emulated machine.
//
// Every function is shaped like the DOS call it stands for: it returns 0 on
// success or a DOS error code (the value DOS returns in AX with carry set),
// and delivers results through out-parameters. Paths are DOS paths
// ("C:\APP\README.TXT", relative paths, '/' or '\'), resolved inside the
// drive's mapped host directory and never outside it.
//
// A call that DOS would route through the critical-error interrupt (drive not
// ready, write protect, general failure) first calls the hook registered with
// rt_harderr() (runtime.h) and then fails with DOS_E_FAIL_24 (83).
//
// Before doing anything, every call dispatches a pending Ctrl-Break to the
// handler registered with rt_set_break_handler(), as DOS does.
#pragma once

#include <cstdint>

// DOS error codes.
enum : uint16_t {
  DOS_OK = 0,
  DOS_E_FUNCTION = 1,
  DOS_E_FILE_NOT_FOUND = 2,
  DOS_E_PATH_NOT_FOUND = 3,
  DOS_E_TOO_MANY_OPEN = 4,
  DOS_E_ACCESS_DENIED = 5,
  DOS_E_INVALID_HANDLE = 6,
  DOS_E_NO_MEMORY = 8,
  DOS_E_INVALID_ACCESS = 12,
  DOS_E_INVALID_DRIVE = 15,
  DOS_E_CURRENT_DIR = 16,
  DOS_E_NOT_SAME_DEVICE = 17,
  DOS_E_NO_MORE_FILES = 18,
  DOS_E_WRITE_PROTECT = 19,
  DOS_E_NOT_READY = 21,
  DOS_E_GENERAL_FAILURE = 31,
  DOS_E_FILE_EXISTS = 80,
  DOS_E_FAIL_24 = 83,  // failed through the critical-error handler
};

// Open modes (low bits of AL for function 3Dh).
enum : uint8_t { DOS_O_READ = 0, DOS_O_WRITE = 1, DOS_O_RDWR = 2 };

// Seek origins (AL for function 42h).
enum : uint8_t { DOS_SEEK_SET = 0, DOS_SEEK_CUR = 1, DOS_SEEK_END = 2 };

// File attributes.
enum : uint8_t {
  DOS_A_RDONLY = 0x01,
  DOS_A_HIDDEN = 0x02,
  DOS_A_SYSTEM = 0x04,
  DOS_A_VOLUME = 0x08,
  DOS_A_DIR = 0x10,
  DOS_A_ARCH = 0x20,
};

// Standard handles.
enum : uint16_t { DOS_STDIN = 0, DOS_STDOUT = 1, DOS_STDERR = 2 };

// Date and time (2Ah, 2Ch): the machine's clock (platform/clock.h).
void dos_get_date(uint16_t* year, uint8_t* month, uint8_t* day, uint8_t* weekday);
void dos_get_time(uint8_t* hour, uint8_t* minute, uint8_t* second, uint8_t* hundredths);

// Files (3Ch, 3Dh, 3Eh, 3Fh, 40h, 41h, 42h, 43h, 56h, 57h).
uint16_t dos_open(const char* path, uint8_t mode, uint16_t* handle);
uint16_t dos_create(const char* path, uint8_t attr, uint16_t* handle);
uint16_t dos_read(uint16_t handle, void* buf, uint16_t count, uint16_t* got);
uint16_t dos_write(uint16_t handle, const void* buf, uint16_t count, uint16_t* written);
uint16_t dos_seek(uint16_t handle, int32_t offset, uint8_t origin, uint32_t* new_pos);
uint16_t dos_close(uint16_t handle);
uint16_t dos_delete(const char* path);
uint16_t dos_rename(const char* from, const char* to);
uint16_t dos_get_attr(const char* path, uint8_t* attr);
uint16_t dos_set_attr(const char* path, uint8_t attr);
uint16_t dos_get_ftime(uint16_t handle, uint16_t* date, uint16_t* time);
uint16_t dos_set_ftime(uint16_t handle, uint16_t date, uint16_t time);

// Whole files only (a service of this machine beyond DOS). dos_create writes
// a new file under a temporary name and gives it its name when the handle is
// closed, so a run cut short never leaves a partial file under the real name.
// dos_create_staged goes further: the file takes its name only when
// dos_commit is called (after it has been verified, say), and survives closes
// and reopens (dos_open of the path opens the staged file) until then; the
// old file stays on the medium as it was. Until the commit the program itself
// sees the new file under the path. dos_commit with a `backup` path keeps the
// old file under that name in the same step; dos_discard drops the staged
// file. A staged file not committed when the run ends is dropped.
uint16_t dos_create_staged(const char* path, uint8_t attr, uint16_t* handle);
uint16_t dos_commit(const char* path, const char* backup /* nullptr: none */);
uint16_t dos_discard(const char* path);

// Directories (39h, 3Ah, 3Bh, 47h). Drive numbers here: 0 = default, 1 = A.
// dos_getcwd fills buf (at least 64 bytes) with the path without drive and
// without leading backslash, as function 47h does ("" at the root).
// dos_chdir refuses (path not found) a directory whose path is longer than
// DOS_DIR_MAX: DOS keeps the current directory in 67 bytes with its drive,
// its leading backslash and the terminating zero.
constexpr unsigned DOS_DIR_MAX = 63;  // characters after "C:"
uint16_t dos_mkdir(const char* path);
uint16_t dos_rmdir(const char* path);
uint16_t dos_chdir(const char* path);
uint16_t dos_getcwd(uint8_t drive, char* buf);

// Current drive (0Eh, 19h). Drive numbers here: 0 = A.
// dos_set_drive leaves the current drive unchanged for an absent drive and
// returns the number of logical drives (LASTDRIVE) either way.
uint8_t dos_get_drive();
uint8_t dos_set_drive(uint8_t drive);

// Find first / find next (4Eh, 4Fh) with the DTA contents of DOS.
struct dos_find {
  uint8_t reserved[21];  // search state, opaque to callers
  uint8_t attr;
  uint16_t time;
  uint16_t date;
  uint32_t size;
  char name[13];  // "NAME.EXT", upper case, NUL-terminated
};
uint16_t dos_find_first(const char* pattern, uint8_t attr_mask, dos_find* dta);
uint16_t dos_find_next(dos_find* dta);

// Free space (36h). Drive: 0 = default, 1 = A. An invalid drive fails with
// DOS_E_INVALID_DRIVE (DOS returns AX = FFFFh).
struct dos_disk_space {
  uint16_t sectors_per_cluster;
  uint16_t free_clusters;
  uint16_t bytes_per_sector;
  uint16_t total_clusters;
};
uint16_t dos_disk_free(uint8_t drive, dos_disk_space* out);

// IOCTL (4408h removable test, 4409h remote test). Drive: 0 = default, 1 = A.
// removable: true for a removable medium. device_attr: bit 12 (0x1000) set
// for a remote (network) drive.
uint16_t dos_ioctl_removable(uint8_t drive, bool* removable);
uint16_t dos_ioctl_remote(uint8_t drive, uint16_t* device_attr);

// Version (30h): major in the low byte, minor in the high byte, as AX.
uint16_t dos_version();
// Boot drive (3305h): 1 = A.
uint8_t dos_boot_drive();

// Facts from the DOS "list of lists" (52h) that the installer reads.
struct dos_list_of_lists {
  uint16_t first_mcb_segment;  // segment of the first memory control block
  uint8_t mcb_signature;       // 'M' or 'Z' of the first MCB
  uint8_t lastdrive;           // number of logical drives
};
void dos_get_list_of_lists(dos_list_of_lists* out);

// Program segment facts (51h / 62h and the PSP fields).
struct dos_psp_facts {
  uint16_t psp_segment;     // segment of the running program's PSP
  uint16_t top_of_memory;   // PSP offset 2: first segment beyond the program
  uint16_t env_segment;     // PSP offset 2Ch
};
void dos_get_psp(dos_psp_facts* out);

// Memory (48h with BX = FFFFh): paragraphs of the largest free block.
uint16_t dos_largest_free_paragraphs();

// Interrupt vectors (25h, 35h): kept as opaque 32-bit values so the installer
// can save and restore them as it would on DOS.
uint32_t dos_get_vector(uint8_t number);
void dos_set_vector(uint8_t number, uint32_t vector);

// Program execution (4B00h) with the program search path applied by the
// caller. By default the machine runs no host program and this fails with
// DOS_E_FILE_NOT_FOUND. exit_code receives the child's status (4Dh).
uint16_t dos_exec(const char* program, const char* command_tail, uint16_t* exit_code);
