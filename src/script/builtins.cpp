// Built-in variables and functions: registration, the machine probes measured
// at start-up, the port, boot-drive, memory-signature and drive functions, and
// the DOS drive tests.
#include "script/builtins.h"

#include <cstring>

#include "codec/crc.h"
#include "engine/drives.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/runtime.h"
#include "script/compile.h"
#include "script/functions.h"
#include "script/literal.h"
#include "script/reader.h"
#include "script/token.h"
#include "script/vars.h"
#include "support/chars.h"
#include "support/errors.h"
#include "support/memory.h"
#include "support/run_state.h"
#include "ui/screen.h"

namespace {

// Registers the script language's built-in variables and functions and measures the machine facts
// they report. setup_builtins clears the run record, prepares the scratch buffer, reader, drive
// table and port arrays, then walks the BUILTINS table once: rows with a handler become functions,
// the others become variables whose values are constant or measured on the spot. The row order
// matters, because several measuring rows leave results in a shared setup_facts that later rows
// read. Function handlers run later, when a script uses the name; they take their arguments
// through call_args or disk_argument and store the result in the var_rec they are given.
uint16_t com_ports[4];
uint16_t lpt_ports[4];
// Allocated once by setup_builtins and handed out by scratch_buffer, so it is null until the
// set-up has run.
char* scratch = nullptr;
// Set only when f_bootdrive finds neither a DOS boot drive call nor a usable COMSPEC and falls
// back to the output drive.
bool boot_guessed = false;

// Flags of the built-in variables. RO_SIM: read-only, assignable while
// SIMULATE is set.
const uint8_t RO = VF_READONLY;
// Machine facts carry this pair, so a simulated run can pretend to be on other hardware by
// assigning them.
const uint8_t RO_SIM = VF_READONLY | VF_SIMULATE;

// ---- probes ---------------------------------------------------------------------

int count_ports(const uint16_t* ports) {
  // A port address of 0 in the BIOS data area means no port, so the count is of non-zero entries
  // and gaps do not matter: {0x3F8, 0, 0x3E8, 0} gives 2.
  int n = 0;
  for (int i = 0; i < 4; ++i)
    if (ports[i]) ++n;
  return n;
}

// Tests for an enhanced keyboard BIOS: its extended shift-flag call must return the flag byte at
// offset 0x17 in AL. One match could be chance, so bit 7 is flipped in memory and the call must
// follow the change.
int32_t probe_keyboard() {
  uint8_t flags = bda_read8(0x17);
  uint8_t al = static_cast<uint8_t>(bios_shift_flags_ext() & 0xFF);
  if (al != flags) return 0;
  uint8_t toggled = static_cast<uint8_t>(flags ^ 0x80);
  bda_write8(0x17, toggled);
  al = static_cast<uint8_t>(bios_shift_flags_ext() & 0xFF);
  int32_t result = al == toggled ? 1 : 0;
  // Puts the flag byte back whatever the result was; without this the user's Insert state would
  // stay toggled.
  bda_write8(0x17, flags);
  return result;
}

// Finds out whether an ANSI driver interprets escape sequences: it sends a cursor move to row 5,
// column 5 and looks at where the cursor went. The sequence counts from 1 and the BIOS from 0, so
// success shows as row 4. Without a driver the characters are printed on row 0 and the cursor
// stays there.
int32_t probe_ansi() {
  uint8_t row = 0, col = 0, moved_row = 0, moved_col = 0;
  uint16_t shape = 0;
  bios_get_cursor(&row, &col, &shape);
  bios_set_cursor(0, 0);
  rt_write_stdout("\x1b[5;5f", 6);
  bios_get_cursor(&moved_row, &moved_col, &shape);
  bios_set_cursor(row, col);
  // Blanks what the probe may have printed, at the saved cursor position, then puts the cursor
  // back because writing the blanks moved it.
  rt_write_stdout("       ", 7);
  bios_set_cursor(row, col);
  return moved_row == 4 ? 1 : 0;
}

// Reads the drive table, so build_drive_table has to run before the row that uses this.
int32_t count_remote_drives() {
  int32_t n = 0;
  for (int d = 0; d < 26; ++d)
    if (drive_table(d)->drive_flags & DRV_REMOTE) ++n;
  return n;
}

// ---- function handlers ------------------------------------------------------------

void port_function(run_state* rs, int handle, var_rec* var, const uint16_t* ports) {
  int32_t n = 0;
  call_args(rs, handle, {{ARG_LONG, &n}});
  // The script counts ports from 1 and the array from 0: @COM(2) reads ports[1]. The check must
  // come before the index is used; a port that is not fitted gives 0.
  if (n < 1 || n > 4) syntax_unexpected("Parameter to %s() out of range", var->name);
  var->value = ports[n - 1];
}

void f_com(run_state* rs, int handle, var_rec* var) { port_function(rs, handle, var, com_ports); }
void f_lpt(run_state* rs, int handle, var_rec* var) { port_function(rs, handle, var, lpt_ports); }

// Three sources in order of reliability: the DOS boot drive call (version 4 and later), the drive
// letter of COMSPEC, and last the output drive, which is recorded as a guess.
void f_bootdrive(run_state* rs, int, var_rec* var) {
  char letter;
  if (dos_major() >= 4) {
    // DOS numbers the boot drive from 1, so 3 becomes 'C'.
    letter = static_cast<char>('A' + dos_boot_drive() - 1);
  } else {
    const char* comspec = rt_getenv("COMSPEC");
    if (comspec && comspec[0] && comspec[1] == ':') {
      letter = upper(comspec[0]);
    } else {
      letter = static_cast<char>(rs->out_drive_var ? rs->out_drive_var->byte_value : 0);
      boot_guessed = true;
    }
  }
  var->byte_value = static_cast<uint8_t>(letter);
  // Drops the computed mark now that the letter is stored in the variable itself; the read-only
  // mark is left as it was.
  var->var_flags &= static_cast<uint8_t>(~VF_COMPUTED);
}

// Walks the DOS memory control blocks and compares `text` with the bytes at `offset` in each block
// owner's memory, giving 1 on the first match and 0 otherwise. An empty text, or one of 256 bytes
// or more, gives 0 without a walk, which also keeps the read inside `found`.
void f_mcbsignature(run_state* rs, int handle, var_rec* var) {
  int32_t offset = 0;
  char* text = nullptr;
  call_args(rs, handle, {{ARG_LONG, &offset}, {ARG_STRING, &text}});
  var->value = 0;
  size_t len = text ? strlen(text) : 0;
  if (len > 0 && len < 256) {
    dos_list_of_lists lol{};
    dos_get_list_of_lists(&lol);
    uint16_t seg = lol.first_mcb_segment;
    // The chain is bounded by conventional memory; a broken chain ends the walk.
    for (int guard = 0; guard < 4096; ++guard) {
      uint8_t mcb[5] = {};
      mem_read(seg, 0, mcb, sizeof mcb);
      // Only blocks marked 'M' are compared; any other mark ends the walk.
      if (mcb[0] != 'M') break;
      // Bytes 1 and 2 hold the owner's PSP segment and bytes 3 and 4 the block size in paragraphs,
      // both low byte first.
      uint16_t owner = static_cast<uint16_t>(mcb[1] | (mcb[2] << 8));
      uint16_t size = static_cast<uint16_t>(mcb[3] | (mcb[4] << 8));
      char found[256] = {};
      // Sixteen paragraphs are the 256 bytes of the PSP, so the offset counts from the memory
      // behind it: owner 0x1234 is read at segment 0x1244.
      mem_read(static_cast<uint16_t>(owner + 16), static_cast<uint16_t>(offset), found,
               static_cast<uint16_t>(len));
      if (memcmp(found, text, len) == 0) {
        var->value = 1;
        break;
      }
      // The next header follows this block's own one-paragraph header and its data: segment 0x0800
      // with size 0x10 leads to 0x0811. The sum is made in 32 bits so that passing 0xFFFF ends the
      // walk instead of wrapping to low memory.
      uint32_t next = static_cast<uint32_t>(seg) + size + 1;
      if (next > 0xFFFF) break;
      seg = static_cast<uint16_t>(next);
    }
  }
  // The string argument belongs to this handler once call_args has filled it, so it is freed on
  // the way out, match or not.
  if (text) s_free(&text);
}

// The argument is optional: with a parenthesis the drive comes from the script, without one it is
// the output drive.
void f_removable(run_state* rs, int handle, var_rec* var) {
  int32_t code;
  if (peek_next(handle) == '(') {
    code = 0;
    call_args(rs, handle, {{ARG_LONG, &code}});
  } else {
    code = rs->out_drive_var ? rs->out_drive_var->byte_value : 0;
  }
  char letter = upper(code & 0xFF);
  if (letter < 'A' || letter > 'Z' || !(drive_table(letter - 'A')->drive_flags & DRV_EXISTS))
    fatal_error("Reference to unavailable drive %c: by @Removable", letter);
  drive_rec* d = drive_table(letter - 'A');
  // -1 stands for a drive whose kind is not known yet. @ASSUMEHARDDISK settles it as fixed without
  // a question; otherwise ask_disk_type has to leave its answer in the drive record, since the
  // value is read from there below. Either way later calls find the answer stored.
  if (d->removable == -1) {
    if (need_var(rs, "@ASSUMEHARDDISK")->value != 0)
      d->removable = 0;
    else
      ask_disk_type(rs, letter - 'A');
  }
  var->value = d->removable;
}

void f_disksize(run_state* rs, int handle, var_rec* var) {
  char letter = disk_argument(rs, handle, var);
  var->value = static_cast<int32_t>(drive_total(letter));
}

void f_diskfree(run_state* rs, int handle, var_rec* var) {
  char letter = disk_argument(rs, handle, var);
  var->value = static_cast<int32_t>(drive_free(letter));
}

// @DRIVEEXISTS, @DRIVESIZE, @DRIVEFREE, @DRIVEREMOTE from the start-up table,
// told apart by the seventh character of the name.
void f_driveinfo(run_state* rs, int handle, var_rec* var) {
  int32_t code = 0;
  call_args(rs, handle, {{ARG_LONG, &code}});
  char letter = upper(code & 0xFF);
  if (letter < 'A' || letter > 'Z')
    syntax_expected("A drive letter between A and Z in %s", var->name);
  const drive_rec* d = drive_table(letter - 'A');
  bool exists = d->drive_flags & DRV_EXISTS;
  // A drive that does not exist gives 0 for @DRIVEEXISTS but -1 for the other three, so a script
  // can tell a missing drive from one that is full or local. In "@DRIVESIZE" index 6 is the 'S';
  // @DRIVEREMOTE takes the default branch.
  switch (strlen(var->name) > 6 ? var->name[6] : 0) {
    case 'E':
      var->value = exists ? 1 : 0;
      break;
    case 'S':
      var->value = exists ? static_cast<int32_t>(d->total_bytes) : -1;
      break;
    case 'F':
      var->value = exists ? static_cast<int32_t>(d->free_bytes) : -1;
      break;
    default:
      var->value = exists ? ((d->drive_flags & DRV_REMOTE) ? 1 : 0) : -1;
      break;
  }
}

// Gives 0 rather than an error when Stacker is not loaded or the argument is not a letter.
void f_stackerdrive(run_state* rs, int handle, var_rec* var) {
  uint8_t letter = 0;
  call_args(rs, handle, {{ARG_CHAR, &letter}});
  var->value = 0;
  if (stacker_version() == 0) return;
  char up = upper(letter);
  if (up < 'A' || up > 'Z') return;
  // stacker_drive takes drives counted from 1, so 'C' is passed as 3.
  var->value = stacker_drive(static_cast<uint8_t>(up - 'A' + 1)) ? 1 : 0;
}

}  // namespace

// Looks at the next character to choose the form. The parenthesis and the '@' are left for
// call_args and token to read, while a bare letter is consumed here.
char disk_argument(run_state* rs, int handle, var_rec* var) {
  // Kept wider than a char so that a negative end-of-file result survives until the letter test,
  // where the message shows it as a blank.
  int16_t c = skip_blanks(handle);
  if (c == '(') {
    uint8_t letter = 0;
    call_args(rs, handle, {{ARG_CHAR, &letter}});
    c = letter;
  } else if (c == '@') {
    token(handle, rs);
    var_rec* arg = find_var(rs, token_text);
    if (!arg || arg->type != VT_DRIVE)
      syntax_unexpected("%s as argument for %s", token_text, var->name);
    c = arg->byte_value;
  } else {
    c = readch(handle, 1);
  }
  if (!is_alpha_char(c)) syntax_unexpected("%c as an argument for %s", c < 0 ? ' ' : c, var->name);
  return upper(c);
}

char* scratch_buffer() { return scratch; }

bool boot_drive_guessed() { return boot_guessed; }

// The accepted ranges do not overlap, so 'C', 'c' and 2 all give index 2. Anything else ends in
// syntax_unexpected, which must not return, because `index` has no value then.
int ckdrive_open(int drive) {
  int index;
  if (drive >= 'A' && drive <= 'Z')
    index = drive - 'A';
  else if (drive >= 'a' && drive <= 'z')
    index = drive - 'a';
  else if (drive >= 0 && drive <= 25)
    index = drive;
  else
    syntax_unexpected("Invalid drive in ckdrive_open()");
  // is_removable counts drives from 1 while the absolute read below counts from 0. Drives not
  // known to be removable are left untouched.
  if (is_removable(index + 1) != 1) return -1;
  uint8_t sector[512];
  // Reading sector 0 is the test itself; its contents are thrown away.
  return dos_abs_read(static_cast<uint8_t>(index), 0, sector) == 0 ? 0 : 1;
}

namespace {

// What the set-up measures once for several built-ins.
struct setup_facts {
  // Written by start_dir and read by the @STARTUPDIR row, so @STARTUPDRIVE must stay ahead of it
  // in the table.
  char cwd[260];  // the start-up directory, always ending in a backslash
  int32_t ram_total;
  // Filled by measure_emm for the @EMMMAJOR row; the three EMM rows after it only copy. All stay 0
  // when there is no expanded memory.
  int32_t emm_major, emm_minor, emm_avail, emm_total;
};

// One built-in: a function (registered computed and read-only) when handler
// is set, else a variable of the type and flags, whose value is measured by
// fill (or is the constant value) and which the run record may point to.
struct builtin_row {
  const char* name;
  uint16_t type;
  // Used for variables only; insert_func takes no flags, so function rows leave it at 0.
  uint8_t flags;
  var_handler handler;
  // Runs after `value` has been stored, so it may overwrite it; null for constants and for
  // variables the run fills in later.
  void (*fill)(var_rec* var, setup_facts* facts);
  int32_t value;
  // The member of run_state that receives the new variable's address, or null when the run record
  // does not point to it.
  var_rec* run_state::*slot;
};

// These small constexpr makers each fill the columns their kind of row uses and blank the rest, so
// the table is built at compile time and a row cannot mix a handler with a fill.
constexpr builtin_row function(const char* name, uint16_t type, var_handler handler) {
  return {name, type, 0, handler, nullptr, 0, nullptr};
}
constexpr builtin_row number(const char* name, uint8_t flags, int32_t value) {
  return {name, VT_INTEGER, flags, nullptr, nullptr, value, nullptr};
}
constexpr builtin_row measured(const char* name, uint16_t type, uint8_t flags,
                               void (*fill)(var_rec*, setup_facts*)) {
  return {name, type, flags, nullptr, fill, 0, nullptr};
}
constexpr builtin_row variable(const char* name, uint16_t type, uint8_t flags) {
  return {name, type, flags, nullptr, nullptr, 0, nullptr};
}
constexpr builtin_row slot(const char* name, uint16_t type, var_rec* run_state::*slot) {
  return {name, type, 0, nullptr, nullptr, 0, slot};
}

// Builds the start-up path in the facts and gives the drive variable its letter. dos_getcwd
// returns the directory without drive or leading backslash, so "DOS" on drive C becomes "C:\DOS\".
void start_dir(var_rec* drive, setup_facts* facts) {
  char* cwd = facts->cwd;
  char dir[256] = "";
  if (dos_getcwd(0, dir) != DOS_OK) fatal_error("Could not detect startup drive and directory");
  // Cuts the directory at 200 characters, so that drive, backslashes and terminator fit in the 260
  // bytes of `cwd`.
  dir[200] = 0;
  cwd[0] = static_cast<char>('A' + dos_get_drive());
  cwd[1] = ':';
  cwd[2] = '\\';
  cwd[3] = 0;
  strcat(cwd, dir);
  size_t n = strlen(cwd);
  // The root directory is already "C:\" at this point and must not get a second backslash.
  if (cwd[n - 1] != '\\') strcat(cwd, "\\");
  drive->byte_value = static_cast<uint8_t>(cwd[0]);
}

// The version comes as two BCD digits: 0x40 is major 4, minor 0. Page counts are asked only from
// version 3.0 up, and a page is 16384 bytes, so 64 pages give 1048576.
void measure_emm(var_rec* major, setup_facts* f) {
  if (ems_present()) {
    uint16_t v = ems_version();
    f->emm_major = (v >> 4) & 0x0F;
    f->emm_minor = v & 0x0F;
    if (v >= 0x30) {
      f->emm_avail = static_cast<int32_t>(ems_free_pages()) * 16384;
      f->emm_total = static_cast<int32_t>(ems_total_pages()) * 16384;
    }
  }
  major->value = f->emm_major;
}

// Every built-in variable and function, in the order of registration.
constexpr builtin_row BUILTINS[] = {
    measured("@COMTOTAL", VT_INTEGER, RO_SIM, [](var_rec* v, setup_facts*) { v->value = count_ports(com_ports); }),
    measured("@LPTTOTAL", VT_INTEGER, RO_SIM, [](var_rec* v, setup_facts*) { v->value = count_ports(lpt_ports); }),
    function("@COM", VT_INTEGER, f_com),
    function("@LPT", VT_INTEGER, f_lpt),
    slot("@OUTDRIVE", VT_DRIVE, &run_state::out_drive_var),
    slot("@INDRIVE", VT_DRIVE, &run_state::in_drive_var),
    slot("@NAME", VT_STRING, &run_state::name_var),
    slot("@VERSION", VT_STRING, &run_state::version_var),
    slot("@SUBDIR", VT_DIR, &run_state::subdir_var),
    measured("@STARTUPDRIVE", VT_DRIVE, RO_SIM, start_dir),
    measured("@STARTUPDIR", VT_DIR, RO_SIM, [](var_rec* v, setup_facts* f) { permanent_copy(&v->text_value, f->cwd + 2); }),
    number("@IMMEDIATE", 0, 0),
    number("@FORMATALLOWED", RO, 0),
    number("@INDISKBELL", 0, 0),
    number("@OUTDISKBELL", 0, 0),
    number("@TRUE", RO, 1),
    number("@FALSE", RO, 0),
    function("@BOOTDRIVE", VT_DRIVE, f_bootdrive),
    measured("@EXTAVAIL", VT_INTEGER, RO_SIM,
             [](var_rec* v, setup_facts*) { v->value = static_cast<int32_t>(bios_extended_kb()) * 1024; }),
    measured("@EXTTOTAL", VT_INTEGER, RO_SIM,
             [](var_rec* v, setup_facts*) { v->value = (cmos_read(0x17) | (cmos_read(0x18) << 8)) * 1024; }),
    measured("@RAMTOTAL", VT_INTEGER, RO_SIM,
             [](var_rec* v, setup_facts* f) { v->value = f->ram_total = static_cast<int32_t>(bios_memory_kb()) * 1024; }),
    measured("@RAMAVAIL", VT_INTEGER, RO_SIM,
             [](var_rec* v, setup_facts* f) {
               // Counts from the program's memory control block, one paragraph below its PSP, to
               // the top of conventional memory. With 655360 bytes and a PSP at 0x1000 that is
               // 655360 - 4095 * 16 = 589840. It needs ram_total, so @RAMTOTAL has to come first.
               dos_psp_facts psp{};
               dos_get_psp(&psp);
               v->value = f->ram_total - (static_cast<int32_t>(psp.psp_segment) - 1) * 16;
             }),
    measured("@NDP", VT_INTEGER, RO_SIM, [](var_rec* v, setup_facts*) { v->value = (bios_equipment() >> 1) & 1; }),
    measured("@KEYBOARD", VT_INTEGER, RO_SIM, [](var_rec* v, setup_facts*) { v->value = probe_keyboard(); }),
    measured("@ANSISYS", VT_INTEGER, RO_SIM, [](var_rec* v, setup_facts*) { v->value = probe_ansi(); }),
    function("@CRCFILE", VT_INTEGER, f_crcfile),
    function("@WRITE", VT_PROC, f_write),
    function("@MCBSIGNATURE", VT_INTEGER, f_mcbsignature),
    measured("@OSMAJOR", VT_INTEGER, RO_SIM, [](var_rec* v, setup_facts*) { v->value = dos_major(); }),
    measured("@OSMINOR", VT_INTEGER, RO_SIM, [](var_rec* v, setup_facts*) { v->value = dos_minor(); }),
    function("@REMOVABLE", VT_INTEGER, f_removable),
    function("@EXISTS", VT_INTEGER, f_exists),
    function("@DIREXISTS", VT_INTEGER, f_direxists),
    measured("@NETBIOS", VT_INTEGER, RO_SIM, [](var_rec* v, setup_facts*) { v->value = count_remote_drives(); }),
    function("@DISKSIZE", VT_INTEGER, f_disksize),
    function("@DISKFREE", VT_INTEGER, f_diskfree),
    measured("@MACHINEID", VT_INTEGER, RO_SIM, [](var_rec* v, setup_facts*) { v->value = bios_model_byte(); }),
    measured("@CPU", VT_INTEGER, RO_SIM, [](var_rec* v, setup_facts*) { v->value = machine_cpu_type(); }),
    measured("@EMMMAJOR", VT_INTEGER, RO_SIM, measure_emm),
    measured("@EMMMINOR", VT_INTEGER, RO_SIM, [](var_rec* v, setup_facts* f) { v->value = f->emm_minor; }),
    measured("@EMMAVAIL", VT_INTEGER, RO_SIM, [](var_rec* v, setup_facts* f) { v->value = f->emm_avail; }),
    measured("@EMMTOTAL", VT_INTEGER, RO_SIM, [](var_rec* v, setup_facts* f) { v->value = f->emm_total; }),
    measured("@VIDEOMODE", VT_INTEGER, RO_SIM, [](var_rec* v, setup_facts*) { v->value = mode_in_use(); }),
    measured("@VIDEORAM", VT_INTEGER, RO_SIM, [](var_rec* v, setup_facts*) { v->value = vram_kb(); }),
    measured("@VIDEOGRAPH", VT_INTEGER, RO_SIM, [](var_rec* v, setup_facts*) { v->value = graph_mode(); }),
    measured("@VIDEOMONITOR", VT_INTEGER, RO_SIM, [](var_rec* v, setup_facts*) { v->value = monitor_code(); }),
    measured("@VIDEOCARD", VT_INTEGER, RO_SIM, [](var_rec* v, setup_facts*) { v->value = adapter_code(); }),
    function("@SYSTEM", VT_INTEGER, f_system),
    function("@SPAWN", VT_INTEGER, f_spawn),
    function("@DRIVEEXISTS", VT_INTEGER, f_driveinfo),
    function("@DRIVESIZE", VT_INTEGER, f_driveinfo),
    function("@DRIVEFREE", VT_INTEGER, f_driveinfo),
    function("@DRIVEREMOTE", VT_INTEGER, f_driveinfo),
    function("@EXIT", VT_PROC, f_exit),
    function("@LOCALWINDOW", VT_PROC, f_localwindow),
    number("REQUIRES_HARDDISK", 0, 0),
    function("@FLUSHOPTIONS", VT_PROC, f_flushoptions),
    function("@SETOPTION", VT_PROC, f_setoption),
    function("@CLEAROPTION", VT_PROC, f_clearoption),
    function("@FLUSHGROUPS", VT_PROC, f_flushgroups),
    function("@SETGROUP", VT_PROC, f_setgroup),
    function("@CLEARGROUP", VT_PROC, f_cleargroup),
    function("@REBOOT", VT_PROC, f_reboot),
    number("@ASSUMEHARDDISK", 0, 0),
    function("@EVAL", VT_INTEGER, f_eval),
    function("@MOVE", VT_PROC, f_move),
    function("@MOVECSTR", VT_PROC, f_movecstr),
    function("@MOVECCSTR", VT_PROC, f_moveccstr),
    function("@RETURNVALUE", VT_PROC, f_returnvalue),
    function("@SCRIPTLINE", VT_INTEGER, f_scriptline),
    variable("@SCRIPTFILE", VT_STRING, RO),
    function("@MIN", VT_INTEGER, f_min),
    function("@MAX", VT_INTEGER, f_max),
    function("@STRLEN", VT_INTEGER, f_strlen),
    function("@FLUSHKEYBOARD", VT_PROC, f_flushkeyboard),
    function("@FILESIZE", VT_INTEGER, f_filesize),
    function("@FILEDATE", VT_INTEGER, f_filedate),
    function("@SYSTEMDATE", VT_INTEGER, f_systemdate),
    function("@STRTODATE", VT_INTEGER, f_strtodate),
    function("@DATETOSTR", VT_STRING, f_datetostr),
    number("SIMULATE", 0, 0),
    measured("@STACKER", VT_INTEGER, RO, [](var_rec* v, setup_facts*) { v->value = stacker_version(); }),
    function("@STACKERDRIVE", VT_INTEGER, f_stackerdrive),
    function("@SETENV", VT_PROC, f_setenv),
    function("@GETENV", VT_STRING, f_getenv),
    function("@STRHEAD", VT_STRING, f_strhead),
    function("@STRTAIL", VT_STRING, f_strtail),
    function("@STRMID", VT_STRING, f_strmid),
    function("@STRDEL", VT_STRING, f_strdel),
    function("@STRINDEX", VT_BYTE, f_strindex),
    function("@STRFIND", VT_INTEGER, f_strfind),
    function("@STRRFIND", VT_INTEGER, f_strrfind),
    function("@STRTOKEN", VT_STRING, f_strtoken),
    function("@STRTOINT", VT_INTEGER, f_strtoint),
    number("@COMPLETIONBAR", 0, 1),
    number("COMPLETIONTAG", 0, 0),
};

}  // namespace

// The steps before the loop prepare what the rows measure: the DOS version for @OSMAJOR, the drive
// table for @NETBIOS and the port arrays for @COMTOTAL and @LPTTOTAL.
void setup_builtins(run_state* rs) {
  measure_dos_version();
  // Must come before any variable is inserted, since it wipes the whole run record, including the
  // pointers set at the end of the loop.
  memset(rs, 0, sizeof *rs);

  s_calloc(&scratch, 2000, 1, "setup_builtins");
  reader_start();

  build_drive_table();

  for (int i = 0; i < 4; ++i) {
    // The BIOS data area begins with four COM addresses of two bytes each, followed by the four
    // LPT addresses from offset 8.
    com_ports[i] = bda_read16(static_cast<uint16_t>(i * 2));
    lpt_ports[i] = bda_read16(static_cast<uint16_t>(8 + i * 2));
  }

  // Starts zeroed, so facts that are not measured read as 0.
  setup_facts facts{};
  for (const builtin_row& row : BUILTINS) {
    if (row.handler) {
      insert_func(rs, row.name, row.type, row.handler);
      continue;
    }
    var_rec* v = insert_var(rs, row.name, row.type, row.flags);
    v->value = row.value;
    if (row.fill) row.fill(v, &facts);
    // Handlers such as f_bootdrive and f_removable test out_drive_var for null before using it;
    // from here on it is set.
    if (row.slot) rs->*row.slot = v;
  }
}

size_t builtin_count() { return sizeof BUILTINS / sizeof BUILTINS[0]; }

const char* builtin_name(size_t index) { return index < builtin_count() ? BUILTINS[index].name : nullptr; }
