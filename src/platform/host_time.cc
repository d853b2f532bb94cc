// Local time conversions. DOS file times start in 1980; the program inherits
// that floor so that a date it cannot store is reported, not wrapped.
#include "platform/host_time.h"

#include <cerrno>

namespace {
constexpr int64_t DOS_EPOCH = 315532800;  // 1980-01-01 00:00:00 UTC
}

int64_t host_now() { return static_cast<int64_t>(time(nullptr)); }

int host_make_time(struct tm* local, int64_t* result) {
  errno = 0;
  time_t t = mktime(local);
  if (t == static_cast<time_t>(-1)) return 1;
  if (static_cast<int64_t>(t) < DOS_EPOCH) return 1;
  *result = static_cast<int64_t>(t);
  return 0;
}

int host_local_time(int64_t time_value, struct tm* local) {
  time_t t = static_cast<time_t>(time_value);
  return localtime_r(&t, local) ? 0 : 1;
}
