// Local time through the standard library, with TZ taken from the environment.
// The zone is loaded once per value of TZ, not once per conversion.
// Conversions of times before 1 January 1980 00:00:00 UTC fail, as under DOS.
#pragma once

#include <cstdint>
#include <ctime>

// Seconds since 1970 (UTC) of the current time.
int64_t host_now();
// The calendar time mktime gives for a broken-down local time (tm_isdst as
// given, -1 = unknown), without changing `local`; 0 and *result set on
// success, 1 on failure or before 1980. Follows changes of TZ between calls.
int host_make_time(struct tm* local, int64_t* result);
// The local broken-down time of a calendar time; 0 on success.
int host_local_time(int64_t time, struct tm* local);

// While a hold lasts, TZ is taken as it stood when the hold began, without a
// look at the environment per conversion: for a reader converting the dates
// of a whole file, during which nothing changes TZ.
struct HostZoneHold {
  HostZoneHold();
  ~HostZoneHold();
  HostZoneHold(const HostZoneHold&) = delete;
  HostZoneHold& operator=(const HostZoneHold&) = delete;
};
