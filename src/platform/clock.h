// The emulated machine's clock: the date and time DOS and the BIOS report,
// and the date every file the run creates or writes is given.
//
// By default it is the host's local time. The host can pin it at a moment
// (--clock, SOURCE_DATE_EPOCH): it then runs on from there as the run's time
// passes, or stays still when frozen, so that two runs with the same media
// and answers give the same dates.
#pragma once

#include <cstdint>
#include <string>

// A moment of the machine's local time, broken down.
struct clock_fields {
  int year = 1980, month = 1, day = 1;  // month 1-12
  int hour = 0, minute = 0, second = 0, hundredths = 0;
  int weekday = 2;  // 0 = Sunday
};

// The host's local time (the default).
void clock_use_host();
// Pins the clock at `local_seconds`: seconds since 1970-01-01 00:00 of the
// machine's local time (no time zone of its own).
void clock_pin(int64_t local_seconds, bool frozen);
// Reads "YYYY-MM-DD[THH:MM[:SS]][,frozen]" (a blank may stand for the T).
// False with a message when the text is not such a moment, or lies outside
// the years DOS dates hold (1980-2107).
bool clock_parse(const std::string& text, int64_t* local_seconds, bool* frozen, std::string* error);
bool clock_pinned();
bool clock_frozen();

// The machine's time now, in local seconds and broken down.
int64_t clock_now();
void clock_now_fields(clock_fields* out);
// The machine's time now as a DOS packed date and time (2-second steps).
void clock_now_dos(uint16_t* date, uint16_t* time);

// Local seconds as ISO 8601 text, "1994-03-01T12:00:00".
std::string clock_text(int64_t local_seconds);
