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

uint16_t com_ports[4];
uint16_t lpt_ports[4];
char* scratch = nullptr;
bool boot_guessed = false;

// Variable registration helpers. rs_ro_sim: read-only, assignable while
// SIMULATE is set.
const uint8_t RO = VF_READONLY;
const uint8_t RO_SIM = VF_READONLY | VF_SIMULATE;

var_rec* integer(run_state* rs, const char* name, uint8_t flags, int32_t value) {
  var_rec* v = insert_var(rs, name, VT_INTEGER, flags);
  v->value = value;
  return v;
}

var_rec* text_var(run_state* rs, const char* name, uint16_t type, uint8_t flags,
                  const char* value) {
  var_rec* v = insert_var(rs, name, type, flags);
  if (value) permanent_copy(&v->text_value, value);
  return v;
}

// ---- probes ---------------------------------------------------------------------

int count_ports(const uint16_t* ports) {
  int n = 0;
  for (int i = 0; i < 4; ++i)
    if (ports[i]) ++n;
  return n;
}

int32_t probe_keyboard() {
  uint8_t flags = bda_read8(0x17);
  uint8_t al = static_cast<uint8_t>(bios_shift_flags_ext() & 0xFF);
  if (al != flags) return 0;
  uint8_t toggled = static_cast<uint8_t>(flags ^ 0x80);
  bda_write8(0x17, toggled);
  al = static_cast<uint8_t>(bios_shift_flags_ext() & 0xFF);
  int32_t result = al == toggled ? 1 : 0;
  bda_write8(0x17, flags);
  return result;
}

int32_t probe_ansi() {
  uint8_t row = 0, col = 0, moved_row = 0, moved_col = 0;
  uint16_t shape = 0;
  bios_get_cursor(&row, &col, &shape);
  bios_set_cursor(0, 0);
  rt_write_stdout("\x1b[5;5f", 6);
  bios_get_cursor(&moved_row, &moved_col, &shape);
  bios_set_cursor(row, col);
  rt_write_stdout("       ", 7);
  bios_set_cursor(row, col);
  return moved_row == 4 ? 1 : 0;
}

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
  if (n < 1 || n > 4) syntax_unexpected("Parameter to %s() out of range", var->name);
  var->value = ports[n - 1];
}

void f_com(run_state* rs, int handle, var_rec* var) { port_function(rs, handle, var, com_ports); }
void f_lpt(run_state* rs, int handle, var_rec* var) { port_function(rs, handle, var, lpt_ports); }

void f_bootdrive(run_state* rs, int, var_rec* var) {
  char letter;
  if (dos_major() >= 4) {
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
  var->var_flags &= static_cast<uint8_t>(~VF_COMPUTED);
}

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
      if (mcb[0] != 'M') break;
      uint16_t owner = static_cast<uint16_t>(mcb[1] | (mcb[2] << 8));
      uint16_t size = static_cast<uint16_t>(mcb[3] | (mcb[4] << 8));
      char found[256] = {};
      mem_read(static_cast<uint16_t>(owner + 16), static_cast<uint16_t>(offset), found,
               static_cast<uint16_t>(len));
      if (memcmp(found, text, len) == 0) {
        var->value = 1;
        break;
      }
      uint32_t next = static_cast<uint32_t>(seg) + size + 1;
      if (next > 0xFFFF) break;
      seg = static_cast<uint16_t>(next);
    }
  }
  if (text) s_free(&text);
}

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

void f_stackerdrive(run_state* rs, int handle, var_rec* var) {
  uint8_t letter = 0;
  call_args(rs, handle, {{ARG_CHAR, &letter}});
  var->value = 0;
  if (stacker_version() == 0) return;
  char up = upper(letter);
  if (up < 'A' || up > 'Z') return;
  var->value = stacker_drive(static_cast<uint8_t>(up - 'A' + 1)) ? 1 : 0;
}

void register_function(run_state* rs, const char* name, uint16_t type, var_handler handler) {
  insert_func(rs, name, type, handler);
}

}  // namespace

char disk_argument(run_state* rs, int handle, var_rec* var) {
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
  if (is_removable(index + 1) != 1) return -1;
  uint8_t sector[512];
  return dos_abs_read(static_cast<uint8_t>(index), 0, sector) == 0 ? 0 : 1;
}

void setup_builtins(run_state* rs) {
  measure_dos_version();
  memset(rs, 0, sizeof *rs);

  s_calloc(&scratch, 2000, 1, "setup_builtins");
  reader_start();

  build_drive_table();

  for (int i = 0; i < 4; ++i) {
    com_ports[i] = bda_read16(static_cast<uint16_t>(i * 2));
    lpt_ports[i] = bda_read16(static_cast<uint16_t>(8 + i * 2));
  }

  integer(rs, "@COMTOTAL", RO_SIM, count_ports(com_ports));
  integer(rs, "@LPTTOTAL", RO_SIM, count_ports(lpt_ports));
  register_function(rs, "@COM", VT_INTEGER, f_com);
  register_function(rs, "@LPT", VT_INTEGER, f_lpt);
  rs->out_drive_var = insert_var(rs, "@OUTDRIVE", VT_DRIVE, 0);
  rs->in_drive_var = insert_var(rs, "@INDRIVE", VT_DRIVE, 0);
  rs->name_var = insert_var(rs, "@NAME", VT_STRING, 0);
  rs->version_var = insert_var(rs, "@VERSION", VT_STRING, 0);
  rs->subdir_var = insert_var(rs, "@SUBDIR", VT_DIR, 0);

  // The start-up directory, always ending in a backslash.
  char cwd[260];
  char dir[256] = "";
  if (dos_getcwd(0, dir) != DOS_OK) fatal_error("Could not detect startup drive and directory");
  dir[200] = 0;
  cwd[0] = static_cast<char>('A' + dos_get_drive());
  cwd[1] = ':';
  cwd[2] = '\\';
  cwd[3] = 0;
  strcat(cwd, dir);
  size_t n = strlen(cwd);
  if (cwd[n - 1] != '\\') strcat(cwd, "\\");
  var_rec* drive = insert_var(rs, "@STARTUPDRIVE", VT_DRIVE, RO_SIM);
  drive->byte_value = static_cast<uint8_t>(cwd[0]);
  text_var(rs, "@STARTUPDIR", VT_DIR, RO_SIM, cwd + 2);

  integer(rs, "@IMMEDIATE", 0, 0);
  integer(rs, "@FORMATALLOWED", RO, 0);
  integer(rs, "@INDISKBELL", 0, 0);
  integer(rs, "@OUTDISKBELL", 0, 0);
  integer(rs, "@TRUE", RO, 1);
  integer(rs, "@FALSE", RO, 0);
  register_function(rs, "@BOOTDRIVE", VT_DRIVE, f_bootdrive);
  integer(rs, "@EXTAVAIL", RO_SIM, static_cast<int32_t>(bios_extended_kb()) * 1024);
  int32_t ext_total_kb = cmos_read(0x17) | (cmos_read(0x18) << 8);
  integer(rs, "@EXTTOTAL", RO_SIM, ext_total_kb * 1024);
  int32_t ram_total = static_cast<int32_t>(bios_memory_kb()) * 1024;
  integer(rs, "@RAMTOTAL", RO_SIM, ram_total);
  dos_psp_facts psp{};
  dos_get_psp(&psp);
  integer(rs, "@RAMAVAIL", RO_SIM, ram_total - (static_cast<int32_t>(psp.psp_segment) - 1) * 16);
  integer(rs, "@NDP", RO_SIM, (bios_equipment() >> 1) & 1);
  integer(rs, "@KEYBOARD", RO_SIM, probe_keyboard());
  integer(rs, "@ANSISYS", RO_SIM, probe_ansi());
  register_function(rs, "@CRCFILE", VT_INTEGER, f_crcfile);
  register_function(rs, "@WRITE", VT_PROC, f_write);
  register_function(rs, "@MCBSIGNATURE", VT_INTEGER, f_mcbsignature);
  integer(rs, "@OSMAJOR", RO_SIM, dos_major());
  integer(rs, "@OSMINOR", RO_SIM, dos_minor());
  register_function(rs, "@REMOVABLE", VT_INTEGER, f_removable);
  register_function(rs, "@EXISTS", VT_INTEGER, f_exists);
  register_function(rs, "@DIREXISTS", VT_INTEGER, f_direxists);
  integer(rs, "@NETBIOS", RO_SIM, count_remote_drives());
  register_function(rs, "@DISKSIZE", VT_INTEGER, f_disksize);
  register_function(rs, "@DISKFREE", VT_INTEGER, f_diskfree);
  integer(rs, "@MACHINEID", RO_SIM, bios_model_byte());
  integer(rs, "@CPU", RO_SIM, machine_cpu_type());

  int32_t emm_major = 0, emm_minor = 0, emm_avail = 0, emm_total = 0;
  if (ems_present()) {
    uint16_t v = ems_version();
    emm_major = (v >> 4) & 0x0F;
    emm_minor = v & 0x0F;
    if (v >= 0x30) {
      emm_avail = static_cast<int32_t>(ems_free_pages()) * 16384;
      emm_total = static_cast<int32_t>(ems_total_pages()) * 16384;
    }
  }
  integer(rs, "@EMMMAJOR", RO_SIM, emm_major);
  integer(rs, "@EMMMINOR", RO_SIM, emm_minor);
  integer(rs, "@EMMAVAIL", RO_SIM, emm_avail);
  integer(rs, "@EMMTOTAL", RO_SIM, emm_total);

  integer(rs, "@VIDEOMODE", RO_SIM, mode_in_use());
  integer(rs, "@VIDEORAM", RO_SIM, vram_kb());
  integer(rs, "@VIDEOGRAPH", RO_SIM, graph_mode());
  integer(rs, "@VIDEOMONITOR", RO_SIM, monitor_code());
  integer(rs, "@VIDEOCARD", RO_SIM, adapter_code());
  register_function(rs, "@SYSTEM", VT_INTEGER, f_system);
  register_function(rs, "@SPAWN", VT_INTEGER, f_spawn);
  register_function(rs, "@DRIVEEXISTS", VT_INTEGER, f_driveinfo);
  register_function(rs, "@DRIVESIZE", VT_INTEGER, f_driveinfo);
  register_function(rs, "@DRIVEFREE", VT_INTEGER, f_driveinfo);
  register_function(rs, "@DRIVEREMOTE", VT_INTEGER, f_driveinfo);
  register_function(rs, "@EXIT", VT_PROC, f_exit);
  register_function(rs, "@LOCALWINDOW", VT_PROC, f_localwindow);
  integer(rs, "REQUIRES_HARDDISK", 0, 0);
  register_function(rs, "@FLUSHOPTIONS", VT_PROC, f_flushoptions);
  register_function(rs, "@SETOPTION", VT_PROC, f_setoption);
  register_function(rs, "@CLEAROPTION", VT_PROC, f_clearoption);
  register_function(rs, "@FLUSHGROUPS", VT_PROC, f_flushgroups);
  register_function(rs, "@SETGROUP", VT_PROC, f_setgroup);
  register_function(rs, "@CLEARGROUP", VT_PROC, f_cleargroup);
  register_function(rs, "@REBOOT", VT_PROC, f_reboot);
  integer(rs, "@ASSUMEHARDDISK", 0, 0);
  register_function(rs, "@EVAL", VT_INTEGER, f_eval);
  register_function(rs, "@MOVE", VT_PROC, f_move);
  register_function(rs, "@MOVECSTR", VT_PROC, f_movecstr);
  register_function(rs, "@MOVECCSTR", VT_PROC, f_moveccstr);
  register_function(rs, "@RETURNVALUE", VT_PROC, f_returnvalue);
  register_function(rs, "@SCRIPTLINE", VT_INTEGER, f_scriptline);
  insert_var(rs, "@SCRIPTFILE", VT_STRING, RO);
  register_function(rs, "@MIN", VT_INTEGER, f_min);
  register_function(rs, "@MAX", VT_INTEGER, f_max);
  register_function(rs, "@STRLEN", VT_INTEGER, f_strlen);
  register_function(rs, "@FLUSHKEYBOARD", VT_PROC, f_flushkeyboard);
  register_function(rs, "@FILESIZE", VT_INTEGER, f_filesize);
  register_function(rs, "@FILEDATE", VT_INTEGER, f_filedate);
  register_function(rs, "@SYSTEMDATE", VT_INTEGER, f_systemdate);
  register_function(rs, "@STRTODATE", VT_INTEGER, f_strtodate);
  register_function(rs, "@DATETOSTR", VT_STRING, f_datetostr);
  integer(rs, "SIMULATE", 0, 0);
  integer(rs, "@STACKER", RO, stacker_version());
  register_function(rs, "@STACKERDRIVE", VT_INTEGER, f_stackerdrive);
  register_function(rs, "@SETENV", VT_PROC, f_setenv);
  register_function(rs, "@GETENV", VT_STRING, f_getenv);
  register_function(rs, "@STRHEAD", VT_STRING, f_strhead);
  register_function(rs, "@STRTAIL", VT_STRING, f_strtail);
  register_function(rs, "@STRMID", VT_STRING, f_strmid);
  register_function(rs, "@STRDEL", VT_STRING, f_strdel);
  register_function(rs, "@STRINDEX", VT_BYTE, f_strindex);
  register_function(rs, "@STRFIND", VT_INTEGER, f_strfind);
  register_function(rs, "@STRRFIND", VT_INTEGER, f_strrfind);
  register_function(rs, "@STRTOKEN", VT_STRING, f_strtoken);
  register_function(rs, "@STRTOINT", VT_INTEGER, f_strtoint);
  integer(rs, "@COMPLETIONBAR", 0, 1);
  integer(rs, "COMPLETIONTAG", 0, 0);
}
