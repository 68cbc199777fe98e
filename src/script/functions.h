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

bool option_selected(const run_state* rs, uint16_t number);
void set_option(run_state* rs, uint16_t number);
void clear_option(run_state* rs, uint16_t number);
void flush_options(run_state* rs);
bool group_selected(const run_state* rs, char letter);
void set_group(run_state* rs, char letter);
void clear_group(run_state* rs, char letter);
void flush_groups(run_state* rs);
