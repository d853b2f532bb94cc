// The escaping table, the pictures of the PC's control bytes, and dates
// counted out by hand: the wall clock of a date line is shown as written, so
// no time zone of the machine that exports may move it.
#include "export/html_text.h"

#include <cstdio>
#include <cstring>

namespace {

// What the PC's screen showed for the bytes 1 to 31; TAB and line feed keep
// their meaning in a body.
const char* const PC_PICTURES[32] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "\t", "\n", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓",  "→",  "←", "∟", "↔", "▲", "▼",
};
const char PC_HOUSE[] = "⌂";  // 127

// Copies `text` without its terminator and without a bounds check, so every text given here must
// fit one slot of the table.
void set_entry(HtmlCharTable* t, int b, const char* text) {
  size_t n = std::strlen(text);
  std::memcpy(t->text[b], text, n);
  t->length[b] = static_cast<uint8_t>(n);
}

}  // namespace

// Builds the table in layers, each overwriting the one before: the code page, then the pictures
// for 0 to 31 and 127, then the five characters HTML reserves. Escapes have to come after the code
// page, or its plain `&` and `<` would replace them.
void make_html_char_table(const CodePageTable& cp, HtmlCharTable* t) {
  std::memset(t, 0, sizeof *t);
  for (int b = 0; b < 256; ++b) {
    std::memcpy(t->text[b], cp.utf8[b], cp.length[b]);
    t->length[b] = cp.length[b];
  }
  for (int b = 0; b < 32; ++b) set_entry(t, b, PC_PICTURES[b]);
  set_entry(t, 127, PC_HOUSE);
  set_entry(t, '&', "&amp;");
  set_entry(t, '<', "&lt;");
  set_entry(t, '>', "&gt;");
  set_entry(t, '"', "&quot;");
  set_entry(t, '\'', "&#39;");
  // Worked out last, from the finished entries. 'A' and the line feed come out as themselves and
  // are plain; '&' has five bytes, and byte 0 has one byte but becomes a space, so neither is.
  for (int b = 0; b < 256; ++b)
    t->plain[b] = t->length[b] == 1 && t->text[b][0] == static_cast<char>(b);
}

// Appends to `out`, keeping what it holds. `text` must not point into `out`, since the resize may
// move its buffer.
void append_html_text(const HtmlCharTable& t, const char* text, size_t length, std::string* out) {
  size_t at = out->size();
  // Room for the worst case, a full slot for each input byte, so the loop can write through a bare
  // pointer without checks.
  out->resize(at + sizeof t.text[0] * length);
  char* o = out->data() + at;
  size_t i = 0;
  while (i < length) {
    // Runs of bytes that stand for themselves are the most of any text.
    size_t run = i;
    while (run < length && t.plain[static_cast<unsigned char>(text[run])]) ++run;
    std::memcpy(o, text + i, run - i);
    o += run - i;
    if (run == length) break;
    unsigned char b = static_cast<unsigned char>(text[run]);
    // Copies the whole slot, a fixed size, but advances by the used length only; the surplus is
    // overwritten by the next piece or cut off by the last resize.
    std::memcpy(o, t.text[b], sizeof t.text[b]);
    o += t.length[b];
    i = run + 1;
  }
  out->resize(static_cast<size_t>(o - out->data()));
}

// Writes only the inside of the string; the quotes around it are the caller's. It takes the code
// page directly because HTML entities are not decoded within a script: `&` stays `&`.
void append_script_string(const CodePageTable& cp, const char* text, size_t length,
                          std::string* out) {
  for (size_t i = 0; i < length; ++i) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b == '"' || b == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(b));
    } else if (b < 0x20 || b == '<' || b == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", b);
      out->append(escape, 6);
    } else {
      out->append(cp.utf8[b], cp.length[b]);
    }
  }
}

// --- Dates ------------------------------------------------------------------

namespace {

constexpr int64_t DAY = 86400;

// Days since 1970-01-01 to the civil date (proleptic Gregorian).
void civil_from_days(int64_t z, long* year, int* month, int* day) {
  // Moves day 0 to 0000-03-01. With years starting in March the leap day falls at the end, and
  // `mp` runs from 0 for March to 11 for February. Day 0 gives era 4, yoe 369, doy 306 and mp 10:
  // January 1, and the year 1600 + 369 + 1 = 1970.
  z += 719468;
  // Division rounds toward zero, so a negative day is lowered first to get the era below it; `doe`
  // then stays within 0 to 146096.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = static_cast<long>(yoe + era * 400 + (*month <= 2 ? 1 : 0));
}

// `n` (not negative) in at least `places` digits.
void append_places(long n, int places, std::string* out) {
  char digits[24];
  int i = sizeof digits;
  unsigned long v = n < 0 ? 0 : static_cast<unsigned long>(n);
  // Filled from the right, going on with zeros until `places` is reached: 7 in two places is "07".
  // A negative `n` was turned into 0 above.
  do {
    digits[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 || static_cast<int>(sizeof digits) - i < places);
  out->append(digits + i, sizeof digits - static_cast<size_t>(i));
}

void append_day_of(const HtmlCivilTime& c, std::string* out) {
  append_places(c.year, 4, out);
  out->push_back('-');
  append_places(c.month, 2, out);
  out->push_back('-');
  append_places(c.day, 2, out);
}

}  // namespace

// Does not test for HTML_NO_DATE; callers must do so before asking for a date.
HtmlCivilTime html_civil_time(int64_t wall) {
  HtmlCivilTime c;
  int64_t days = wall / DAY;
  int64_t seconds = wall % DAY;
  // The remainder takes the sign of `wall`: -1 gives day 0 and second -1, corrected here to day -1
  // and second 86399, which is 1969-12-31 23:59:59.
  if (seconds < 0) {
    seconds += DAY;
    --days;
  }
  civil_from_days(days, &c.year, &c.month, &c.day);
  c.hour = static_cast<int>(seconds / 3600);
  c.minute = static_cast<int>(seconds / 60 % 60);
  c.second = static_cast<int>(seconds % 60);
  return c;
}

namespace {

// The day, `separator`, the hour and minute, and the second when asked for.
void append_day_and_clock(int64_t wall, char separator, bool seconds, std::string* out) {
  HtmlCivilTime c = html_civil_time(wall);
  append_day_of(c, out);
  out->push_back(separator);
  append_places(c.hour, 2, out);
  out->push_back(':');
  append_places(c.minute, 2, out);
  if (!seconds) return;
  out->push_back(':');
  append_places(c.second, 2, out);
}

}  // namespace

void append_html_datetime(int64_t wall, std::string* out) {
  append_day_and_clock(wall, 'T', true, out);
}

void append_html_date_time(int64_t wall, std::string* out) {
  append_day_and_clock(wall, ' ', false, out);
}

void append_html_day(int64_t wall, std::string* out) { append_day_of(html_civil_time(wall), out); }

void append_html_month(int64_t wall, std::string* out) {
  HtmlCivilTime c = html_civil_time(wall);
  append_places(c.year, 4, out);
  out->push_back('-');
  append_places(c.month, 2, out);
}

// --- Names ------------------------------------------------------------------

void append_decimal(long long n, std::string* out) {
  char digits[24];
  size_t i = sizeof digits;
  // Negated as unsigned, because the smallest long long has no positive counterpart.
  unsigned long long v = n < 0 ? 0ull - static_cast<unsigned long long>(n) : n;
  do {
    digits[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (n < 0) digits[--i] = '-';
  out->append(digits + i, sizeof digits - i);
}

// Works byte by byte, so "Home & Garden" becomes "home___garden". Dots and slashes turn into
// underscores too, which keeps the result a single path component. Different names can give the
// same folder.
std::string html_folder_name(const std::string& forum_name) {
  std::string name;
  for (char c : forum_name) {
    if (c >= 'A' && c <= 'Z')
      name.push_back(static_cast<char>(c - 'A' + 'a'));
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
      name.push_back(c);
    else
      name.push_back('_');
  }
  return name.empty() ? "forum" : name;
}
