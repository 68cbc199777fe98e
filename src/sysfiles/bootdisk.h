// Services the two start-up file editors share: the boot disk check, the
// opening of the file to read and the file to write under the directives'
// mode (backup, prototype or screen listing, with the fall-backs between
// them), the closing summary, and reading and writing the files' lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct run_state;

// True when the system files on the boot drive can be edited, false when
// sample files are to be made in the installation directory. Asks at most
// once per run.
bool check_boot_disk(run_state* rs);

// Carries out *mode (TK_OVERWRITE ... TK_SCREENPROTO) for one file on drive
// letter: asks the @AskOverwrite question, keeps the original as the backup
// or makes a prototype, and opens the file the editor reads (next_edit_line)
// and the one it writes (write_sys_line). *mode becomes the way
// actually taken.
void open_sysfile(run_state* rs, uint16_t* mode, char letter, const char* file, const char* backup,
                  const char* proto);

// The verb of the change messages: "has been", or "should be" when the
// changes are only listed.
const char* change_verb();

// @BOOTDRIVE, looked up with refresh.
char boot_letter(run_state* rs);
// The drive the editors write to: the output drive once use_install_dir is
// set, else the boot drive.
char target_letter(run_state* rs, char boot);

// Longest line the editors examine.
enum : size_t { SYS_LINE_MAX = 254 };
// Next line for the editor to examine, one trailing blank removed. Blank
// lines and lines longer than SYS_LINE_MAX are copied to the output unchanged
// on the way. Carriage returns are dropped; a Ctrl-Z ends the input (text
// after it is not part of the file). False at the end of the input.
bool next_edit_line(char target, std::string* line);
std::string upper_text(const std::string& text);
// Writes the text and a carriage return and line feed to the output file (no
// output in screen mode).
void write_sys_line(char target, const std::string& text);
// Closes both files. When the editor changed something (or the new text
// differs from the old in any byte), the new file takes its name now, the
// old one becoming the backup; otherwise it is dropped and the file and its
// backup stay exactly as they were. Returns whether the file changed.
bool close_sysfiles(const char* context, bool changed);

// The summary of what became of the file, after close_sysfiles.
void report_sysfile(run_state* rs, bool changed, uint16_t mode, char target, const char* file,
                    const char* proto, const char* backup);

// A change message on the console, shown in screen mode, or with
// SHOW_CHANGES set when the file itself is changed.
void report_change(uint16_t mode, uint8_t flags, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
