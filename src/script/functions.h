// Built-in functions of the script language: strings, numbers, dates, files,
// the environment, programs, the screen and the group and option selections.
//
// The handlers (f_*) are registered by setup_builtins; each reads its own
// arguments from the script with call_args and leaves its result in its own
// var_rec. The cores below them work on plain values so that they can be
// used (and tested) without a script.
#pragma once

#include <cstdint>
#include <string>

struct run_state;
struct var_rec;

// ---- string cores -------------------------------------------------------------
// Positions and counts are the 16-bit words the script passes; 32768 and above
// are negative (value - 65536).

std::string str_head(const char* s, uint16_t n);
std::string str_tail(const char* s, uint16_t n);
std::string str_mid(const char* s, uint16_t start, uint16_t length);
std::string str_del(const char* s, uint16_t start, uint16_t length);
uint8_t str_index(const char* s, uint16_t i);
int32_t str_find(const char* s, const char* t);
int32_t str_rfind(const char* s, const char* t);
// Token n (from 0); runs of delimiters separate tokens, and leading or
// trailing delimiters give no empty tokens. Null delimiters: space and tab.
std::string str_token(const char* s, uint16_t n, const char* delimiters);
// The first decimal number in the text (a '-' directly before a digit is its
// sign), -1 when there is none.
int32_t str_to_int(const char* s);

// ---- date values ----------------------------------------------------------------
// A signed count of seconds by the installer's own formula: days count from 1
// and only the leap days of earlier years are counted, so 1 January 1970
// 00:00:00 is 86400 and 29 February has the value of 1 March.

struct date_fields {
  int year;  // years since 1900
  int month;
  int day;
  int hour;
  int minute;
  int second;
};

// Year: a year of 1900 or more has 1900 subtracted.
int32_t date_value(int year, int month, int day, int hour, int minute, int second);
// Up to six numbers (runs of digits, anything else between them skipped) in
// the order year, month, day, hour, minute, second; a missing one adds nothing.
int32_t date_value_of_text(const char* text);
date_fields date_fields_of(int32_t value);
// "%02d/%02d/%02d %02d:%02d:%02d" into out (at least 32 bytes).
void format_date_value(int32_t value, char* out);
// DOS packed file date and time.
int32_t date_value_of_dos(uint16_t date, uint16_t time);
void dos_of_date_value(int32_t value, uint16_t* date, uint16_t* time);

// ---- selections (run_state options and groups) ---------------------------------------
// The option list: new numbers at its head. The group text: at most 26
// distinct upper-case letters, or null when no group is selected.

struct option_rec {
  uint16_t number;
  option_rec* next;
};

bool option_selected(const run_state* rs, uint16_t number);
void set_option(run_state* rs, uint16_t number);
void clear_option(run_state* rs, uint16_t number);
void flush_options(run_state* rs);
bool group_selected(const run_state* rs, char letter);
void set_group(run_state* rs, char letter);
void clear_group(run_state* rs, char letter);
void flush_groups(run_state* rs);

// ---- screen position for the next prompt or menu --------------------------------------

// Set by @LOCALWINDOW (row 1-25, column 1-80); 0, 0 means none. The statement
// loop clears it at every statement, so it applies to the block it stands in.
struct local_window_rec {
  uint16_t row;
  uint16_t col;
};
extern local_window_rec local_window;

// ---- helpers shared by the handlers ------------------------------------------------

// Replaces the variable's string result with a copy of text.
void set_result_text(var_rec* var, const char* text);
// A string argument given either in parentheses or as a quoted string right
// after the function's name; a permanent copy the caller releases.
char* paren_or_quoted_string(run_state* rs, int handle);
// Accepts nothing, or an empty pair of parentheses, after a name.
void skip_empty_parens(int handle);
// Releases a permanent copy (null allowed).
void release_text(char** text);

// ---- handlers -----------------------------------------------------------------------

void f_strlen(run_state* rs, int handle, var_rec* var);
void f_strhead(run_state* rs, int handle, var_rec* var);
void f_strtail(run_state* rs, int handle, var_rec* var);
void f_strmid(run_state* rs, int handle, var_rec* var);
void f_strdel(run_state* rs, int handle, var_rec* var);
void f_strindex(run_state* rs, int handle, var_rec* var);
void f_strfind(run_state* rs, int handle, var_rec* var);
void f_strrfind(run_state* rs, int handle, var_rec* var);
void f_strtoken(run_state* rs, int handle, var_rec* var);
void f_strtoint(run_state* rs, int handle, var_rec* var);

void f_min(run_state* rs, int handle, var_rec* var);
void f_max(run_state* rs, int handle, var_rec* var);
void f_eval(run_state* rs, int handle, var_rec* var);

void f_systemdate(run_state* rs, int handle, var_rec* var);
void f_strtodate(run_state* rs, int handle, var_rec* var);
void f_datetostr(run_state* rs, int handle, var_rec* var);
void f_filedate(run_state* rs, int handle, var_rec* var);
void f_filesize(run_state* rs, int handle, var_rec* var);
void f_exists(run_state* rs, int handle, var_rec* var);
void f_direxists(run_state* rs, int handle, var_rec* var);
void f_write(run_state* rs, int handle, var_rec* var);

void f_getenv(run_state* rs, int handle, var_rec* var);
void f_setenv(run_state* rs, int handle, var_rec* var);
void f_system(run_state* rs, int handle, var_rec* var);
void f_spawn(run_state* rs, int handle, var_rec* var);
void f_returnvalue(run_state* rs, int handle, var_rec* var);
void f_exit(run_state* rs, int handle, var_rec* var);
void f_reboot(run_state* rs, int handle, var_rec* var);
void f_flushkeyboard(run_state* rs, int handle, var_rec* var);
void f_scriptline(run_state* rs, int handle, var_rec* var);

void f_move(run_state* rs, int handle, var_rec* var);
void f_movecstr(run_state* rs, int handle, var_rec* var);
void f_moveccstr(run_state* rs, int handle, var_rec* var);
void f_localwindow(run_state* rs, int handle, var_rec* var);

void f_setoption(run_state* rs, int handle, var_rec* var);
void f_clearoption(run_state* rs, int handle, var_rec* var);
void f_flushoptions(run_state* rs, int handle, var_rec* var);
void f_setgroup(run_state* rs, int handle, var_rec* var);
void f_cleargroup(run_state* rs, int handle, var_rec* var);
void f_flushgroups(run_state* rs, int handle, var_rec* var);
