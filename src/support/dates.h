// Message header dates ("12-Jan-91  14:33:21") to calendar time and back.
#pragma once

#include <cstdint>
#include <ctime>

extern const char MONTH_NAMES[37];  // "JanFebMar...Dec"

// Parses a header date. Two-digit years 80-99 are 1980-1999 and 00-79 are
// 2000-2079; three-digit years count from 1900. nullptr on success (and *time set); otherwise the
// name of the element that could not be found: "Month", "Year", "Time", "Minute" or "Date/Time".
const char* parse_header_date(const char* text, int64_t* time);
// Its first half: the fields of the date as a local time for host_make_time
// (tm_isdst -1), or the name of the element missing, as above.
const char* parse_header_fields(const char* text, struct tm* local);
// The same by landmarks alone ('-', blank, ':'), which is what
// parse_header_fields does for any text not in the forum's own columns
// ("DD-Mon-YY  HH:MM:SS" after blanks); for those it only reads faster.
const char* parse_header_fields_by_landmarks(const char* text, struct tm* local);
// parse_header_date that also gives the date's wall clock: its fields read
// as if they were UTC, put in range as mktime puts them (45-Jan is 14-Feb),
// in seconds since 1970. `wall` minus `time` is the zone's offset then.
const char* parse_header_date(const char* text, int64_t* time, int64_t* wall);
// The seconds since 1970 of broken-down fields read as UTC, put in range as
// mktime puts them: the wall clock of a local time.
int64_t wall_clock_of(const struct tm& fields);

// Writes "%02d-%3.3s-%02d  %02d:%02d:%02d" of the local time into buffer (at
// least 24 bytes: the year has three digits from 2000 on).
void format_date_time(int64_t time, char* buffer);
