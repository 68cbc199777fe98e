// Date built-ins: @SYSTEMDATE, @STRTODATE, @DATETOSTR, @FILEDATE, and the
// installer's date-value formula they share.
#include <cstdio>

#include "engine/files.h"
#include "engine/paths.h"
#include "platform/dos.h"
#include "script/functions.h"
#include "script/literal.h"
#include "script/vars.h"
#include "support/errors.h"

namespace {

constexpr int64_t DAY = 86400;
constexpr int64_t YEAR = 31536000;

// Seconds of the months before month M (1-12) in a 365-day year.
constexpr int64_t before_month[12] = {0,        2678400,  5097600,  7776000,
                                      10368000, 13046400, 15638400, 18316800,
                                      20995200, 23587200, 26265600, 28857600};

int64_t year_term(int64_t y) { return (y - 70) * YEAR + ((y - 72) / 4) * DAY; }

// A month outside 1-12 has no months before it to count.
int64_t month_term(int64_t m) { return (m >= 1 && m <= 12) ? before_month[m - 1] : 0; }

int64_t normal_year(int64_t y) { return y >= 1900 ? y - 1900 : y; }

// Wraps the sum into a signed 32-bit value, as 32-bit arithmetic gives it.
int32_t as_value(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

}  // namespace

int32_t date_value(int year, int month, int day, int hour, int minute, int second) {
  return as_value(year_term(normal_year(year)) + month_term(month) + day * DAY + hour * 3600LL +
                  minute * 60LL + second);
}

int32_t date_value_of_text(const char* text) {
  int64_t total = 0;
  const char* p = text;
  for (int field = 0; field < 6; ++field) {
    while (*p && !(*p >= '0' && *p <= '9')) ++p;
    if (!*p) break;
    uint32_t n = 0;  // an overlong run of digits wraps, as in 32 bits
    while (*p >= '0' && *p <= '9') n = n * 10u + static_cast<uint32_t>(*p++ - '0');
    int64_t v = n;
    switch (field) {
      case 0: total += year_term(normal_year(v)); break;
      case 1: total += month_term(v); break;
      case 2: total += v * DAY; break;
      case 3: total += v * 3600; break;
      case 4: total += v * 60; break;
      default: total += v; break;
    }
  }
  return as_value(total);
}

date_fields date_fields_of(int32_t value) {
  // The largest year, then month, whose first day does not lie after the
  // value; years 0-200 cover every signed 32-bit value.
  int64_t v = value;
  int year = 0;
  for (int y = 0; y <= 200; ++y)
    if (year_term(y) + DAY <= v) year = y;
  int64_t rest = v - year_term(year);
  int month = 1;
  for (int m = 1; m <= 12; ++m)
    if (before_month[m - 1] + DAY <= rest) month = m;
  rest -= before_month[month - 1];
  date_fields f{};
  f.year = year;
  f.month = month;
  f.day = static_cast<int>(rest / DAY);
  rest -= f.day * DAY;
  if (rest < 0) rest = 0;  // only below the earliest year
  f.hour = static_cast<int>(rest / 3600);
  f.minute = static_cast<int>(rest % 3600 / 60);
  f.second = static_cast<int>(rest % 60);
  return f;
}

void format_date_value(int32_t value, char* out) {
  date_fields f = date_fields_of(value);
  std::snprintf(out, 32, "%02d/%02d/%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour,
                f.minute, f.second);
}

int32_t date_value_of_dos(uint16_t date, uint16_t time) {
  return date_value(80 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F, time >> 11,
                    (time >> 5) & 0x3F, 2 * (time & 0x1F));
}

void dos_of_date_value(int32_t value, uint16_t* date, uint16_t* time) {
  date_fields f = date_fields_of(value);
  // A DOS date holds the years 1980-2107; outside them the nearest end.
  int y = f.year - 80;
  if (y < 0) {
    *date = (1 << 5) | 1;
    *time = 0;
    return;
  }
  if (y > 127) {
    *date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    *time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  int day = f.day > 31 ? 31 : f.day;
  *date = static_cast<uint16_t>((y << 9) | (f.month << 5) | day);
  *time = static_cast<uint16_t>((f.hour << 11) | (f.minute << 5) | (f.second / 2));
}

// ---- handlers ----------------------------------------------------------------------

void f_systemdate(run_state*, int, var_rec* var) {
  uint16_t year;
  uint8_t month, day, weekday, hour, minute, second, hundredths;
  dos_get_date(&year, &month, &day, &weekday);
  dos_get_time(&hour, &minute, &second, &hundredths);
  // The year is written as years since 1900 (not two digits) so that dates
  // from 2000 on keep their order against file dates.
  char text[64];
  std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d:%02d", year - 1900, month, day, hour, minute,
                second);
  var->value = date_value_of_text(text);
}

void f_strtodate(run_state* rs, int handle, var_rec* var) {
  char* s = nullptr;
  call_args(rs, handle, {{ARG_STRING, &s}});
  var->value = date_value_of_text(s ? s : "");
  release_text(&s);
}

void f_datetostr(run_state* rs, int handle, var_rec* var) {
  int32_t v = 0;
  call_args(rs, handle, {{ARG_LONG, &v}});
  char text[32];
  format_date_value(v, text);
  set_result_text(var, text);
}

void f_filedate(run_state* rs, int handle, var_rec* var) {
  char* name = nullptr;
  int32_t value = -1;
  call_args(rs, handle, {{ARG_STRING, &name}, {ARG_OPTIONAL, nullptr}, {ARG_LONG, &value}});
  var->value = -1;
  if (name && file_exists(name)) {
    int h = open_flags(name, OPEN_RDWR | OPEN_BINARY, 0);
    // A read-only file can still tell its date.
    if (h < 0 && value == -1) h = open_flags(name, OPEN_READ | OPEN_BINARY, 0);
    if (h >= 0) {
      if (value == -1) {
        uint32_t stamp = get_file_time(h);
        if (stamp != 0)
          var->value = date_value_of_dos(static_cast<uint16_t>(stamp >> 16),
                                         static_cast<uint16_t>(stamp & 0xFFFF));
      } else {
        uint16_t date, time;
        dos_of_date_value(value, &date, &time);
        if (set_file_time(h, (static_cast<uint32_t>(date) << 16) | time) == 0) var->value = value;
      }
      s_close(h, "f_filedate");
    }
  }
  release_text(&name);
}
