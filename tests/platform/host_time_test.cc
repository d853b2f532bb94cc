// Local times to calendar time: the answers are mktime's, call for call, in
// zones with summer time, half-hour shifts, a skipped day and leap seconds,
// the hours that occur twice or never included.
#include "platform/host_time.h"

#include <gtest/gtest.h>

#include <ctime>
#include <vector>

#include "test_support.h"

namespace {

struct Reading {
  int year, mon, mday, hour, min, sec;
};

struct tm broken_down(const Reading& r) {
  struct tm t = {};
  t.tm_year = r.year;
  t.tm_mon = r.mon;
  t.tm_mday = r.mday;
  t.tm_hour = r.hour;
  t.tm_min = r.min;
  t.tm_sec = r.sec;
  t.tm_isdst = -1;
  return t;
}

// Mostly a walk through the hours, with jumps; fields now and then out of
// range, as a header may hold them.
std::vector<Reading> readings() {
  std::vector<Reading> out;
  uint32_t rng = 7;
  auto next = [&rng](uint32_t n) {
    rng = rng * 1103515245u + 12345u;
    return static_cast<int>((rng >> 8) % n);
  };
  time_t walk = 631152000;  // 1990
  for (int i = 0; i < 60000; ++i) {
    if (next(10) < 2) walk = 347155200 + static_cast<time_t>(next(1 << 30));
    walk += 60 * next(180);
    struct tm u;
    gmtime_r(&walk, &u);
    Reading r{u.tm_year, u.tm_mon, u.tm_mday, u.tm_hour, u.tm_min, u.tm_sec};
    if (next(50) == 0) r.mday = 31;  // carried into the next month
    if (next(80) == 0) r.hour = 24 + next(30);
    if (next(80) == 0) r.year = 79;  // before 1980
    out.push_back(r);
  }
  // The small hours of the weeks when clocks change, each after a reading in
  // summer or winter, so that both answers of a twice-occurring hour come up.
  for (int year = 85; year <= 130; ++year) {
    for (int mon : {2, 3, 8, 9, 10}) {
      for (int mday = 1; mday <= 31; ++mday) {
        for (int hour = 0; hour <= 3; ++hour) {
          out.push_back({year, next(2) ? 0 : 6, 10, 12, 0, 0});
          out.push_back({year, mon, mday, hour, 30, 0});
        }
      }
    }
  }
  return out;
}

TEST(HostTime, AnswersAsMktimeDoes) {
  const std::vector<Reading> all = readings();
  const Reading start{100, 0, 15, 12, 0, 0};  // a reading with one answer
  for (const char* zone :
       {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Pacific/Apia",
        "right/Europe/London", "EST5EDT,M3.2.0,M11.1.0", "UTC0"}) {
    SCOPED_TRACE(zone);
    EnvVar tz("TZ", zone);
    tzset();
    std::vector<int64_t> expected;
    struct tm first = broken_down(start);
    mktime(&first);
    for (const Reading& r : all) {
      struct tm t = broken_down(r);
      time_t m = mktime(&t);
      expected.push_back(m == static_cast<time_t>(-1) || m < 315532800 ? -1 : m);
    }
    struct tm again = broken_down(start);
    int64_t ignored = 0;
    ASSERT_EQ(host_make_time(&again, &ignored), 0);
    size_t differing = 0;
    for (size_t i = 0; i < all.size(); ++i) {
      struct tm t = broken_down(all[i]);
      int64_t got = -1;
      if (host_make_time(&t, &got) != 0) got = -1;
      if (got != expected[i] && differing++ < 5)
        ADD_FAILURE() << all[i].year << "-" << all[i].mon << "-" << all[i].mday << " "
                      << all[i].hour << ":" << all[i].min << ": " << got << " against "
                      << expected[i];
    }
    EXPECT_EQ(differing, 0u);
  }
  tzset();
}

}  // namespace
