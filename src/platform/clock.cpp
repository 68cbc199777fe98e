// The emulated machine's clock.
#include "platform/clock.h"

#include <cstdio>
#include <ctime>

#include "platform/dos.h"

namespace {

// With pinned false the other three are not used and the time comes from the host. clock_pin sets
// all four together.
bool pinned = false;
bool frozen = false;
int64_t pinned_at = 0;            // local seconds
int64_t pinned_since_ns = 0;      // host monotonic time of the pin

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, int m, int d) {
  // Counts years from March, so January and February belong to the year before and the leap day
  // falls at the year's end.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. Subtracting 399 first makes the division round down for
  // negative years, keeping yoe within 0 to 399.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  // Days since 1 March: 1 March gives 0 and 1 April gives (153 + 2) / 5 = 31.
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Moves day 0 to 1970-01-01. That date has era 4 and doe 135080, and 4 * 146097 + 135080 is
  // 719468, so the result is 0.
  return era * 146097 + doe - 719468;
}

// The inverse of days_from_civil, using the same eras and March-based years.
void civil_from_days(int64_t z, int* y, int* m, int* d) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. The era's last day, 146096, becomes 145999 and
  // gives year 399 rather than 400.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month counted from March: 0 is March, 11 is February. January and February get their calendar
  // year back below.
  int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yoe + era * 400 + (*m <= 2));
}

// The month indexes the table unchecked, so it must be 1 to 12; clock_parse tests that first. 2000
// is a leap year, 2100 is not.
int days_in_month(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

int64_t monotonic_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The machine's time now in local seconds and the hundredths of its second.
int64_t now_local(int* hundredths) {
  if (pinned) {
    if (frozen) {
      *hundredths = 0;
      return pinned_at;
    }
    // Time passed since the pin. After 2345000000 ns the clock has moved on 2 seconds and shows 34
    // hundredths.
    int64_t ns = monotonic_ns() - pinned_since_ns;
    *hundredths = static_cast<int>(ns % 1000000000 / 10000000);
    return pinned_at + ns / 1000000000;
  }
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  *hundredths = static_cast<int>(ts.tv_nsec / 10000000);
  time_t t = ts.tv_sec;
  struct tm tm;
  // If the conversion to local time fails, the host's UTC seconds are used as they are.
  if (!localtime_r(&t, &tm)) return static_cast<int64_t>(t);
  // Encodes the local calendar fields as if they had no time zone, so the result is not a Unix
  // time unless local time equals UTC.
  return days_from_civil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) * 86400 + tm.tm_hour * 3600 +
         tm.tm_min * 60 + tm.tm_sec;
}

void fields_of(int64_t local, int hundredths, clock_fields* f) {
  // Rounds down for moments before 1970: -1 gives day -1 and second 86399, which is 23:59:59.
  int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  int64_t secs = local - days * 86400;
  civil_from_days(days, &f->year, &f->month, &f->day);
  f->hour = static_cast<int>(secs / 3600);
  f->minute = static_cast<int>(secs / 60 % 60);
  f->second = static_cast<int>(secs % 60);
  f->hundredths = hundredths;
  // Day 0 gives 11 % 7 = 4, Thursday. The extra 7 within the 11 keeps the sum positive when days
  // is negative.
  f->weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
}

}  // namespace

void clock_use_host() {
  pinned = false;
  frozen = false;
}

void clock_pin(int64_t local_seconds, bool freeze) {
  pinned = true;
  frozen = freeze;
  pinned_at = local_seconds;
  pinned_since_ns = monotonic_ns();
}

bool clock_parse(const std::string& text, int64_t* local_seconds, bool* freeze, std::string* error) {
  std::string moment = text;
  *freeze = false;
  const std::string suffix = ",frozen";
  // The strict comparison requires some text before the suffix, so ",frozen" alone is not stripped
  // and fails the shape test.
  if (moment.size() > suffix.size() && moment.compare(moment.size() - suffix.size(), suffix.size(), suffix) == 0) {
    *freeze = true;
    moment.resize(moment.size() - suffix.size());
  }
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
  char sep = 0;
  // Each %n records how far the match got without adding to n. A date alone gives n 3, with hours
  // and minutes 6, with seconds 7.
  int n = std::sscanf(moment.c_str(), "%4d-%2d-%2d%n%c%2d:%2d%n:%2d%n", &y, &mo, &d, &used, &sep, &h, &mi, &used,
                      &s, &used);
  // used must reach the end of the text, so trailing characters are refused. An hour without
  // minutes gives n 5 and is refused too.
  bool shape = (n == 3 || ((n == 6 || n == 7) && (sep == 'T' || sep == ' '))) &&
               used == static_cast<int>(moment.size());
  if (!shape) {
    *error = "--clock " + text + ": not a moment of the form YYYY-MM-DD[THH:MM[:SS]][,frozen]";
    return false;
  }
  if (y < 1980 || y > 2107 || mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo) || h > 23 || mi > 59 ||
      s > 59 || h < 0 || mi < 0 || s < 0) {
    *error = "--clock " + text + ": no such moment in the years DOS dates hold (1980 to 2107)";
    return false;
  }
  *local_seconds = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
  return true;
}

bool clock_pinned() { return pinned; }
bool clock_frozen() { return pinned && frozen; }

int64_t clock_now() {
  int hundredths;
  return now_local(&hundredths);
}

void clock_now_fields(clock_fields* out) {
  int hundredths;
  int64_t local = now_local(&hundredths);
  fields_of(local, hundredths, out);
}

// Packs seven bits of year since 1980, four of month and five of day; the time has five of hour,
// six of minute and five of half seconds. 1994-03-01 12:00 gives 0x1C61 and 0x6000.
void clock_now_dos(uint16_t* date, uint16_t* time) {
  clock_fields f;
  clock_now_fields(&f);
  if (f.year < 1980) {
    *date = (1 << 5) | 1;  // 1 January 1980
    *time = 0;
    return;
  }
  // Years beyond the seven-bit field are held at its last moment, 2107-12-31 23:59:58, instead of
  // wrapping round.
  if (f.year > 2107) {
    *date = static_cast<uint16_t>(127 << 9 | 12 << 5 | 31);
    *time = static_cast<uint16_t>(23 << 11 | 59 << 5 | 29);
    return;
  }
  *date = static_cast<uint16_t>((f.year - 1980) << 9 | f.month << 5 | f.day);
  *time = static_cast<uint16_t>(f.hour << 11 | f.minute << 5 | f.second / 2);
}

std::string clock_text(int64_t local_seconds) {
  clock_fields f;
  fields_of(local_seconds, 0, &f);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", f.year, f.month, f.day, f.hour, f.minute,
                f.second);
  return text;
}

void dos_get_date(uint16_t* year, uint8_t* month, uint8_t* day, uint8_t* weekday) {
  clock_fields f;
  clock_now_fields(&f);
  *year = static_cast<uint16_t>(f.year);
  *month = static_cast<uint8_t>(f.month);
  *day = static_cast<uint8_t>(f.day);
  *weekday = static_cast<uint8_t>(f.weekday);
}

void dos_get_time(uint8_t* hour, uint8_t* minute, uint8_t* second, uint8_t* hundredths) {
  clock_fields f;
  clock_now_fields(&f);
  *hour = static_cast<uint8_t>(f.hour);
  *minute = static_cast<uint8_t>(f.minute);
  *second = static_cast<uint8_t>(f.second);
  *hundredths = static_cast<uint8_t>(f.hundredths);
}
