// Header dates. The parser is deliberately lenient in the way the files in the
// field need: it looks for landmarks ('-', blank, ':') rather than fixed
// columns, and lets mktime carry fields that are out of range.
#include "support/dates.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/ascii.h"
#include "platform/host_time.h"

const char MONTH_NAMES[37] = "JanFebMarAprMayJunJulAugSepOctNovDec";

namespace {

// atoi without its undefined overflow.
int read_int(const char* p) {
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long long v = read_digit_run(p, nullptr, INT_MAX);
  if (v > INT_MAX) v = INT_MAX;
  return static_cast<int>(negative ? -v : v);
}

// The year field as people wrote it: two digits (or one) are 1980 to 2079,
// so 00 to 79 are this century; three digits are years since 1900, the way
// format_date_time writes years from 2000 on. Returned as a struct tm year.
int read_year(const char* p) {
  int year = read_int(p);
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
  if (*p == '-') return year;
  if (*p == '+') ++p;
  int digits = 0;
  while (p[digits] >= '0' && p[digits] <= '9') ++digits;
  if (digits >= 1 && digits <= 2 && year < 80) year += 100;
  return year;
}

}  // namespace

namespace {

bool two_digits(const char* p, int* value) {
  if (!ascii_is_digit(p[0]) || !ascii_is_digit(p[1])) return false;
  *value = (p[0] - '0') * 10 + (p[1] - '0');
  return true;
}

// "DD-Mon-YY  HH:MM:SS" after blanks, with nothing that reads as a digit
// after it, each field where the landmarks would find it: every message
// has a date, and reading one by columns costs a fraction of the search
// for its landmarks.
bool fields_by_columns(const char* text, struct tm* local) {
  const char* p = text;
  while (*p == ' ') ++p;
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  // In order, so that nothing past the text's end is read.
  if (!two_digits(p, &day) || p[2] != '-' || p[3] == '\0' || p[4] == '\0' || p[5] == '\0' ||
      p[6] != '-' || !two_digits(p + 7, &year) || p[9] != ' ' || p[10] != ' ' ||
      !two_digits(p + 11, &hour) || p[13] != ':' || !two_digits(p + 14, &minute) || p[16] != ':' ||
      !two_digits(p + 17, &second) || ascii_is_digit(p[19]))
    return false;
  int month = 0;
  while (month < 12 && memcmp(MONTH_NAMES + 3 * month, p + 3, 3) != 0) ++month;
  if (month == 12) return false;
  memset(local, 0, sizeof *local);
  local->tm_mday = day;
  local->tm_mon = month;
  local->tm_year = year < 80 ? year + 100 : year;
  local->tm_hour = hour;
  local->tm_min = minute;
  local->tm_sec = second;
  local->tm_isdst = -1;
  return true;
}

}  // namespace

const char* parse_header_fields(const char* text, struct tm* local) {
  if (fields_by_columns(text, local)) return nullptr;
  return parse_header_fields_by_landmarks(text, local);
}

const char* parse_header_fields_by_landmarks(const char* text, struct tm* local) {
  int day = read_int(text);
  const char* dash = strchr(text, '-');
  if (!dash) return "Month";
  char four[5] = {0, 0, 0, 0, 0};
  for (int i = 0; i < 4 && dash[1 + i] != '\0'; ++i) four[i] = dash[1 + i];
  if (four[3] != '-') return "Year";
  four[3] = '\0';
  const char* at = strstr(MONTH_NAMES, four);
  int month = at ? static_cast<int>(at - MONTH_NAMES) / 3 : 0;
  const char* year_text = dash + 5;
  int year = read_year(year_text);
  const char* blank = strchr(year_text, ' ');
  if (!blank) return "Time";
  while (*blank == ' ') ++blank;
  const char* hour_text = blank;
  int hour = read_int(hour_text);
  const char* colon = strchr(hour_text, ':');
  if (!colon) return "Minute";
  int minute = read_int(colon + 1);
  int second = 0;
  if (colon[1] != '\0' && colon[2] != '\0' && colon[3] == ':') second = read_int(colon + 4);
  memset(local, 0, sizeof *local);
  local->tm_mday = day;
  local->tm_mon = month;
  local->tm_year = year;
  local->tm_hour = hour;
  local->tm_min = minute;
  local->tm_sec = second;
  local->tm_isdst = -1;
  return nullptr;
}

const char* parse_header_date(const char* text, int64_t* time) {
  int64_t wall = 0;
  return parse_header_date(text, time, &wall);
}

const char* parse_header_date(const char* text, int64_t* time, int64_t* wall) {
  struct tm local;
  if (const char* missing = parse_header_fields(text, &local)) return missing;
  int64_t result = 0;
  if (host_make_time(&local, &result) != 0) return "Date/Time";
  *time = result;
  *wall = wall_clock_of(local);
  return nullptr;
}

namespace {

int64_t floor_div(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// Days since 1970-01-01 of a proleptic Gregorian date (month 1 to 12).
int64_t days_from_civil(int64_t year, int month, int64_t day) {
  year -= month <= 2;
  const int64_t era = floor_div(year, 400);
  const int64_t yoe = year - era * 400;
  const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

int64_t wall_clock_of(const struct tm& t) {
  const int64_t months = t.tm_mon;  // in range or not, as mktime takes it
  const int64_t year = t.tm_year + 1900LL + floor_div(months, 12);
  const int month = static_cast<int>(months - floor_div(months, 12) * 12) + 1;
  const int64_t days = days_from_civil(year, month, 1) + t.tm_mday - 1;
  return days * 86400 + t.tm_hour * 3600LL + t.tm_min * 60LL + t.tm_sec;
}

void format_date_time(int64_t time, char* buffer) {
  struct tm local;
  if (host_local_time(time, &local) != 0) memset(&local, 0, sizeof local);
  int mon = local.tm_mon >= 0 && local.tm_mon < 12 ? local.tm_mon : 0;
  snprintf(buffer, 24, "%02d-%3.3s-%02d  %02d:%02d:%02d", local.tm_mday, MONTH_NAMES + 3 * mon,
           local.tm_year, local.tm_hour, local.tm_min, local.tm_sec);
}
