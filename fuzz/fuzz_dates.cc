// The header date parser on any text, and the round trip of what it accepts:
// the time formatted the program's way parses back to the same time. The
// reading by columns and the reading by landmarks agree on every text.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "fuzz_support.h"
#include "support/dates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  static bool ready = false;
  if (!ready) {
    fuzz_scratch_reset();  // TZ=UTC: every local time is unambiguous
    ready = true;
  }
  const std::string text(reinterpret_cast<const char*>(data), size);
  struct tm by_columns = {}, by_landmarks = {};
  const char* a = parse_header_fields(text.c_str(), &by_columns);
  const char* b = parse_header_fields_by_landmarks(text.c_str(), &by_landmarks);
  if ((a == nullptr) != (b == nullptr) || (a != nullptr && std::string(a) != b))
    fuzz_fail("the two readings of a date disagree on success", text);
  if (a == nullptr &&
      (by_columns.tm_mday != by_landmarks.tm_mday || by_columns.tm_mon != by_landmarks.tm_mon ||
       by_columns.tm_year != by_landmarks.tm_year || by_columns.tm_hour != by_landmarks.tm_hour ||
       by_columns.tm_min != by_landmarks.tm_min || by_columns.tm_sec != by_landmarks.tm_sec))
    fuzz_fail("the two readings of a date disagree on a field", text);
  int64_t time = 0;
  if (parse_header_date(text.c_str(), &time) != nullptr) return 0;
  char formatted[24];
  format_date_time(time, formatted);
  int64_t back = 0;
  const char* missing = parse_header_date(formatted, &back);
  // 1980 to 2900: the years the program writes with two or three digits.
  const bool writable = time >= 315532800 && time < 29379542400;
  if (!writable) return 0;
  if (missing != nullptr) fuzz_fail("a formatted date does not parse", formatted);
  if (back != time) fuzz_fail("a formatted date parses to another time", text + " -> " + formatted);
  return 0;
}
