// The install log: a journal of every change a run makes to its drives.
//
// journal_wrap puts a journal volume over a drive's or medium's volume; it
// passes every call through and, after each change that succeeded, appends
// one record to the log: a directory made or removed, a file written (when
// it takes its name: a staged file at its commit, any other at its close),
// renamed, deleted, its attributes changed. Staged files never committed
// leave no record, and a temporary name never appears: a file is logged once,
// under its real name. A commit with a backup is logged as what it does on
// the medium: the old backup deleted, the file renamed to the backup name, a
// new file written.
//
// The log is a text file of tab-separated records, one per line, after a
// header line (docs/log.md). Each record is appended with one write, so a run
// that is killed leaves a log of everything done up to then. The same record
// form is read back by --uninstall (journal_parse).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class volume;

// ---- records -------------------------------------------------------------------

// The header line of every log (without its line feed).
extern const char* const JOURNAL_HEADER;

struct journal_record {
  std::string kind;    // start, option, drive, medium, product, version, mkdir, rmdir,
                       // file, rename, delete, attr, end (docs/log.md)
  int medium = 0;      // 1-based medium of a floppy drive; 0 for any other drive
  std::string path;    // a DOS path ("C:\STAR\README.TXT"), a drive ("C:") or ""
  bool has_stat = false;  // size, date, time and attr below are given
  uint32_t size = 0;
  uint16_t date = 0, time = 0;  // DOS packed
  uint8_t attr = 0;             // DOS_A_*
  bool has_crc = false;
  uint16_t crc = 0;             // CRC-16 of the whole file, as @CRCFILE computes it
  bool has_moment = false;      // date and time given without a file (start, end)
  std::string detail;           // the kind's own text (docs/log.md)
};

// One line of the log, with its line feed. Control characters in the text
// fields are written as '?' so that a record stays one line of its fields.
std::string journal_format(const journal_record& r);
// Reads one line (without its line feed). Returns false with a message when
// it is not a record of this form.
bool journal_parse(const std::string& line, journal_record* out, std::string* error);
// Text of a log line as a message quotes it: in double quotes, cut after 40
// bytes (at a character's start) with the whole length given, so that a
// hostile line cannot flood the terminal.
std::string journal_quote(const std::string& text);

// Attributes as letters R, H, S, A and D ("-" for none) and back.
std::string journal_attr_text(uint8_t attr);
bool journal_attr_parse(const std::string& text, uint8_t* attr);

// The CRC-16 of the system (polynomial 1021h, most significant bit first,
// started from FFFFh, no final XOR): `crc` updated by `length` bytes.
uint16_t journal_crc(uint16_t crc, const void* data, size_t length);
// The CRC-16 of a whole file of a volume, from FFFFh.
uint16_t journal_file_crc(volume* vol, const std::string& path, uint16_t* crc);

// ---- the log of a run (host) ------------------------------------------------------

// Creates the log file `path` and writes its header. A file that exists is
// not replaced (it may be the log of an earlier install): false with a
// message naming it.
bool journal_open(const std::string& path, std::string* error);
bool journal_active();
// Appends one record (nothing when no log is open).
void journal_write(const journal_record& r);
// False when a record could not be written in full (disk full, say).
bool journal_ok();
// Closes the log.
void journal_close();
// Who hears of the changes besides the log (the host's progress line and
// summary, its events and manifest): every record as it is appended, and
// every write to a file of a journalled volume (drive 0 = A, the volume path
// and the bytes written); either may be null. Without an open log the
// records carry no CRC. The journal volumes must be over the drives for
// them to hear anything, with or without a log (journal_wrap).
struct journal_observer {
  void (*record)(const journal_record& r);
  void (*wrote)(uint8_t drive, const std::string& path, uint32_t bytes);
};
// Adds an observer (once); unobserve takes it away again.
void journal_observe(const journal_observer* observer);
void journal_unobserve(const journal_observer* observer);

// The wrapper drives_wrap takes: a journal over `vol`, recording the changes
// of drive `drive` (0 = A), medium `medium` (1-based) into the open log.
std::unique_ptr<volume> journal_wrap(uint8_t drive, int medium, std::unique_ptr<volume> vol);
