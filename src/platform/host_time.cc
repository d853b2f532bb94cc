// Local time conversions. DOS file times start in 1980; the program inherits
// that floor so that a date it cannot store is reported, not wrapped.
//
// Converting a local time to calendar time is asked once per message header.
// mktime answers it, but looks the time zone up again on every call (with TZ
// unset that is a stat of /etc/localtime each time) and searches for the
// offset by trial. Here the zone is asked about each local day once: when the
// zone's offset is the same, and the clock linear, all through the two days
// either side of it, every time of that day has exactly one reading, its local
// seconds less that offset. Days near a change of offset, and fields out of
// their ordinary ranges, are left to mktime. For a reading that occurs twice
// (the hour the clocks go back) mktime picks the one with the offset of its
// previous answer; before it is asked, it is told that previous answer again
// when it was given here, so that it picks as it always has.
#include "platform/host_time.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int64_t DOS_EPOCH = 315532800;  // 1980-01-01 00:00:00 UTC
constexpr int64_t DAY = 86400;
constexpr int64_t PROBE_STEP = 3 * 3600;
constexpr int64_t PROBE_REACH = 2 * DAY;

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// The clock reading of a broken-down time counted as if it were UTC.
int64_t local_seconds(const struct tm& t) {
  return days_from_civil(1900LL + t.tm_year, t.tm_mon + 1LL, 1) * DAY + (t.tm_mday - 1LL) * DAY +
         t.tm_hour * 3600LL + t.tm_min * 60LL + t.tm_sec;
}

// The zone's offset at `t`, when the reading there is the time plus the
// offset the zone reports (no leap seconds in the way).
bool linear_offset(int64_t t, int64_t* offset) {
  time_t at = static_cast<time_t>(t);
  struct tm reading;
  if (!localtime_r(&at, &reading)) return false;
  *offset = local_seconds(reading) - t;
  return *offset == reading.tm_gmtoff;
}

// What the zone has told about local days.
struct HostZoneDay {
  bool known = false;
  bool steady = false;  // one offset all around the day
  int64_t day = 0;
  int64_t offset = 0;
};
struct HostZoneDays {
  HostZoneDay days[64];
};

struct ZoneCache {
  bool loaded = false;
  bool tz_set = false;
  std::string tz;  // the TZ the days were learnt under
  HostZoneDays days;
  bool have_previous = false;  // a conversion succeeded under this TZ
  bool previous_by_mktime = false;
  int64_t previous = 0;
};

ZoneCache zone;
int holds = 0;

// The days learnt so far hold only while TZ stays what it was.
void follow_tz() {
  if (holds > 0 && zone.loaded) return;
  const char* tz = getenv("TZ");
  if (zone.loaded && zone.tz_set == (tz != nullptr) && (!tz || zone.tz == tz)) return;
  tzset();
  zone = ZoneCache{};
  zone.loaded = true;
  zone.tz_set = tz != nullptr;
  if (tz) zone.tz = tz;
}

const HostZoneDay& learn_day(HostZoneDays& days, int64_t day) {
  HostZoneDay& d = days.days[static_cast<uint64_t>(day) % 64];
  if (d.known && d.day == day) return d;
  d = HostZoneDay{};
  d.known = true;
  d.day = day;
  int64_t offset = 0;
  if (!linear_offset(day * DAY + DAY / 2, &offset)) return d;
  const int64_t middle = day * DAY + DAY / 2 - offset;
  for (int64_t probe = middle - PROBE_REACH; probe <= middle + PROBE_REACH; probe += PROBE_STEP) {
    int64_t seen = 0;
    if (!linear_offset(probe, &seen) || seen != offset) return d;
  }
  d.steady = true;
  d.offset = offset;
  return d;
}

bool ordinary_fields(const struct tm& t) {
  return t.tm_isdst < 0 && t.tm_year >= 70 && t.tm_year <= 1100 && t.tm_mon >= 0 &&
         t.tm_mon <= 11 && t.tm_mday >= 1 && t.tm_mday <= 31 && t.tm_hour >= 0 && t.tm_hour <= 23 &&
         t.tm_min >= 0 && t.tm_min <= 59 && t.tm_sec >= 0 && t.tm_sec <= 59;
}

}  // namespace

HostZoneHold::HostZoneHold() {
  follow_tz();
  ++holds;
}

HostZoneHold::~HostZoneHold() { --holds; }

int64_t host_now() { return static_cast<int64_t>(time(nullptr)); }

int host_make_time(struct tm* local, int64_t* result) {
  int64_t t = 0;
  follow_tz();
  bool fast = false;
  if (ordinary_fields(*local)) {
    const int64_t reading = local_seconds(*local);
    const int64_t day = reading >= 0 ? reading / DAY : (reading - DAY + 1) / DAY;
    const HostZoneDay& d = learn_day(zone.days, day);
    if (d.steady) {
      t = reading - d.offset;
      fast = true;
    }
  }
  if (!fast) {
    if (zone.have_previous && !zone.previous_by_mktime) {
      // The previous answer had one reading only, so mktime finds it again
      // and takes up its offset.
      time_t previous = static_cast<time_t>(zone.previous);
      struct tm reading;
      if (localtime_r(&previous, &reading)) {
        reading.tm_isdst = -1;
        mktime(&reading);
      }
    }
    struct tm copy = *local;
    errno = 0;
    time_t m = mktime(&copy);
    if (m == static_cast<time_t>(-1)) return 1;
    t = static_cast<int64_t>(m);
  }
  zone.have_previous = true;
  zone.previous_by_mktime = !fast;
  zone.previous = t;
  if (t < DOS_EPOCH) return 1;
  *result = t;
  return 0;
}

int host_local_time(int64_t time_value, struct tm* local) {
  follow_tz();
  time_t t = static_cast<time_t>(time_value);
  return localtime_r(&t, local) ? 0 : 1;
}
