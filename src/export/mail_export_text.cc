// The pieces of a mail message's text. Dates are put together from the wall
// clock the header gives, by calendar arithmetic, rather than from the C
// library's local time of the moment, which costs a call per message and
// shows a time that the clocks skipped as another hour than the file says.
#include "export/mail_export_text.h"

#include <algorithm>
#include <bit>
#include <new>

#include "support/dates.h"
#include "support/text_lines.h"

void MailBuffer::grow(size_t n) {
  size_t wanted = size + n;
  if (wanted < size) throw std::bad_alloc();
  size_t grown = std::max<size_t>({capacity * 2, wanted, 4096});
  std::unique_ptr<char[]> bigger(new char[grown]);
  if (size > 0) std::memcpy(bigger.get(), bytes.get(), size);
  bytes = std::move(bigger);
  capacity = grown;
}

namespace {

// "00" to "99", for two digits at a time: every header holds a dozen
// numbers, and dividing by ten for each digit showed.
struct DigitPairs {
  char text[200] = {};
  constexpr DigitPairs() {
    for (int i = 0; i < 100; ++i) {
      text[2 * i] = static_cast<char>('0' + i / 10);
      text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
constexpr DigitPairs DIGIT_PAIRS;

// Writes the decimal digits of `n` at `p`; returns the end.
char* put_number(char* p, long long n) {
  char digits[24];
  size_t i = sizeof digits;
  unsigned long long v = n < 0 ? 0ull - static_cast<unsigned long long>(n) : n;
  while (v >= 100) {
    i -= 2;
    std::memcpy(digits + i, DIGIT_PAIRS.text + 2 * (v % 100), 2);
    v /= 100;
  }
  if (v >= 10) {
    i -= 2;
    std::memcpy(digits + i, DIGIT_PAIRS.text + 2 * v, 2);
  } else {
    digits[--i] = static_cast<char>('0' + v);
  }
  if (n < 0) digits[--i] = '-';
  std::memcpy(p, digits + i, sizeof digits - i);
  return p + (sizeof digits - i);
}

// Two digits at least, padded on the left with `pad`.
char* put_two(char* p, long long n, char pad) {
  if (n >= 0 && n < 100) {
    std::memcpy(p, DIGIT_PAIRS.text + 2 * n, 2);
    if (n < 10) p[0] = pad;
    return p + 2;
  }
  return put_number(p, n);
}

char* put_text(char* p, const char* text, size_t length) {
  std::memcpy(p, text, length);
  return p + length;
}

}  // namespace

void MailBuffer::append_number(long long n) {
  char* p = room(24);
  size = static_cast<size_t>(put_number(p, n) - bytes.get());
}

// --- Dates ------------------------------------------------------------------

namespace {

const char* const DAY_NAMES[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

int64_t floor_div(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

MailClock civil_of(int64_t wall) {
  MailClock c;
  int64_t days = floor_div(wall, 86400);
  int64_t seconds = wall - days * 86400;
  c.hour = static_cast<int>(seconds / 3600);
  c.minute = static_cast<int>(seconds / 60 % 60);
  c.second = static_cast<int>(seconds % 60);
  c.weekday = static_cast<int>(days - floor_div(days + 4, 7) * 7 + 4);
  days += 719468;
  const int64_t era = floor_div(days, 146097);
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.year = yoe + era * 400 + (c.month <= 2);
  return c;
}

// Room for any date below, whatever the year.
constexpr size_t DATE_ROOM = 96;

}  // namespace

MailDate mail_date_of(int64_t wall, int64_t time) {
  MailDate date{time, 0};
  const int64_t offset = wall - time;
  if (offset % 60 != 0 || offset <= -86400 || offset >= 86400) return date;
  date.wall = wall;
  date.offset = static_cast<int32_t>(offset);
  return date;
}

MailDate mail_date_of_local(const struct tm& local) {
  MailDate date;
  date.wall = wall_clock_of(local);
  date.offset = static_cast<int32_t>(local.tm_gmtoff);
  return date;
}

MailClock mail_clock(const MailDate& date) {
  MailClock c = civil_of(date.wall);
  c.offset = date.offset;
  return c;
}

void append_rfc5322_date(const MailClock& c, MailBuffer* out) {
  int32_t offset = c.offset / 60;
  const char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  char* start = out->room(DATE_ROOM);
  char* p = put_text(start, DAY_NAMES[c.weekday], 3);
  p = put_text(p, ", ", 2);
  p = put_number(p, c.day);
  *p++ = ' ';
  p = put_text(p, MONTH_NAMES + 3 * (c.month - 1), 3);
  *p++ = ' ';
  p = put_number(p, c.year);
  *p++ = ' ';
  p = put_two(p, c.hour, '0');
  *p++ = ':';
  p = put_two(p, c.minute, '0');
  *p++ = ':';
  p = put_two(p, c.second, '0');
  *p++ = ' ';
  *p++ = sign;
  p = put_two(p, offset / 60, '0');
  p = put_two(p, offset % 60, '0');
  out->size += static_cast<size_t>(p - start);
}

void append_from_line_date(const MailClock& c, MailBuffer* out) {
  char* start = out->room(DATE_ROOM);
  char* p = put_text(start, DAY_NAMES[c.weekday], 3);
  *p++ = ' ';
  p = put_text(p, MONTH_NAMES + 3 * (c.month - 1), 3);
  *p++ = ' ';
  p = put_two(p, c.day, ' ');
  *p++ = ' ';
  p = put_two(p, c.hour, '0');
  *p++ = ':';
  p = put_two(p, c.minute, '0');
  *p++ = ':';
  p = put_two(p, c.second, '0');
  *p++ = ' ';
  p = put_number(p, c.year);
  out->size += static_cast<size_t>(p - start);
}

void append_date_stamp(const MailClock& c, MailBuffer* out) {
  char* start = out->room(DATE_ROOM);
  char* p = put_number(start, c.year);
  for (int part : {c.month, c.day, c.hour, c.minute, c.second}) p = put_two(p, part, '0');
  out->size += static_cast<size_t>(p - start);
}

// --- Header fields ----------------------------------------------------------

namespace {

const char GATEWAY_DOMAIN[] = "compuserve.com";

struct AtextTable {
  bool is[256] = {};
  constexpr AtextTable() {
    for (int c = 0; c < 256; ++c)
      is[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    for (const char* p = "!#$%&'*+-/=?^_`{|}~"; *p != '\0'; ++p)
      is[static_cast<unsigned char>(*p)] = true;
  }
};
constexpr AtextTable ATEXT;

bool is_printable_ascii(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

const char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void append_base64(const std::string& bytes, size_t from, size_t to, MailBuffer* out) {
  char* start = out->room((to - from + 2) / 3 * 4);
  char* p = start;
  for (size_t i = from; i < to; i += 3) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < to) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < to) v |= static_cast<unsigned char>(bytes[i + 2]);
    *p++ = BASE64[(v >> 18) & 63];
    *p++ = BASE64[(v >> 12) & 63];
    *p++ = i + 1 < to ? BASE64[(v >> 6) & 63] : '=';
    *p++ = i + 2 < to ? BASE64[v & 63] : '=';
  }
  out->size += static_cast<size_t>(p - start);
}

// RFC 2047 encoded words of at most 45 bytes each (75 characters encoded),
// never splitting a UTF-8 sequence, folded onto lines of their own.
void append_encoded_words(const std::string& utf8, MailBuffer* out) {
  size_t start = 0;
  while (start < utf8.size()) {
    size_t end = std::min(utf8.size(), start + 45);
    while (end < utf8.size() && end > start + 1 &&
           (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
      --end;
    if (start > 0) out->append("\n ", 2);
    out->append("=?UTF-8?B?", 10);
    append_base64(utf8, start, end, out);
    out->append("?=", 2);
    start = end;
  }
}

// "72457,1234" as the service's mail gateway wrote it: 72457.1234@compuserve.com.
bool gateway_address(const char* id, std::string* out) {
  out->clear();
  if (id[0] < '0' || id[0] > '9') return false;
  size_t length = std::strlen(id);
  for (size_t i = 0; i < length; ++i)
    if (id[i] == ',' && (id[i + 1] < '0' || id[i + 1] > '9')) return false;
  out->assign(id, length);
  for (char& c : *out)
    if (c == ',') c = '.';
  *out += "@";
  *out += GATEWAY_DOMAIN;
  return true;
}

}  // namespace

void append_phrase(const std::string& utf8, MailBuffer* out) {
  if (!is_printable_ascii(utf8)) return append_encoded_words(utf8, out);
  bool atoms = !utf8.empty() && utf8.front() != ' ' && utf8.back() != ' ';
  for (unsigned char c : utf8) atoms = atoms && (c == ' ' || ATEXT.is[c]);
  if (atoms) return out->append(utf8);
  out->push('"');
  for (char c : utf8) {
    if (c == '"' || c == '\\') out->push('\\');
    out->push(c);
  }
  out->push('"');
}

void append_unstructured(const std::string& utf8, MailBuffer* out) {
  if (is_printable_ascii(utf8))
    out->append(utf8);
  else
    append_encoded_words(utf8, out);
}

void fill_person(const CodePageTable& cp, const char* name, const char* id, MailPerson* person) {
  person->name.clear();
  append_utf8(cp, name, std::strlen(name), &person->name);
  if (!gateway_address(id, &person->address) && id[0] != '\0') {
    if (!person->name.empty()) person->name.push_back(' ');
    person->name += id;
  }
}

void append_mailbox(const MailPerson& person, const char* fallback, MailBuffer* out) {
  const char* address = person.address.empty() ? fallback : person.address.c_str();
  if (person.name.empty()) return out->append(address);
  append_phrase(person.name, out);
  out->append(" <", 2);
  out->append(address);
  out->push('>');
}

// --- Body -------------------------------------------------------------------

namespace {

// Sixteen bytes as the compiler's vectors, so that they are looked at in a
// few instructions wherever it finds them.
typedef unsigned char Bytes16 __attribute__((vector_size(16)));
typedef uint64_t Words2 __attribute__((vector_size(16)));

// How many of the bytes come before the first that the body's conversion
// looks at one by one (line feeds, CRs, NULs and the PC's own characters):
// 16 when there is none.
inline size_t plain_prefix(Bytes16 v) {
  const Bytes16 special = (v >= 0x80) | (v == '\n') | (v == '\r') | (v == 0);
  Words2 words;
  std::memcpy(&words, &special, 16);
  // The byte first in memory is the word's lowest on a little-endian machine.
  auto first = [](uint64_t w) {
    return static_cast<size_t>(std::endian::native == std::endian::little ? __builtin_ctzll(w)
                                                                          : __builtin_clzll(w)) /
           8;
  };
  if (words[0] != 0) return first(words[0]);
  if (words[1] != 0) return 8 + first(words[1]);
  return 16;
}
inline bool is_special(unsigned char b) { return b >= 0x80 || b == '\n' || b == '\r' || b == 0; }

// What trim_right would take off the end of a line, as converted (the code
// page leaves these bytes as they are).
bool is_line_trim(char c) { return c != '\0' && is_trim_char(c); }

bool begins_gt_from(const char* text, size_t length) {
  size_t i = 0;
  while (i < length && text[i] == '>') ++i;
  return length - i >= 5 && std::memcmp(text + i, "From ", 5) == 0;
}

// The body in 8bit form; returns the length of its longest line. One pass
// over the bytes: plain ASCII, nearly all of them, is copied eight bytes at
// a time as it is checked, and each line is looked at again only at its end.
size_t append_plain_body(const CodePageTable& cp, bool mboxrd, const MailLines* parts, int count,
                         MailBuffer* out) {
  const size_t start = out->size;
  size_t keep = start;  // just after the last byte that is not trimmed
  size_t longest = 0;
  bool first = true;
  for (int k = 0; k < count; ++k) {
    const char* p = parts[k].bytes;
    const size_t n = parts[k].size;
    if (n == 0) continue;
    // Each byte gives at most UTF8_PER_BYTE, each line a quote and a line feed.
    const size_t at = out->size;
    char* const base = out->room((UTF8_PER_BYTE + 2) * n + 2);
    char* o = base;
    char* line = o;
    auto end_line = [&]() {
      char* last = o;
      while (last > line && is_line_trim(last[-1])) --last;
      if (first) {
        first = false;
        if (last == line) {  // the header block's empty line
          o = line;
          return;
        }
      }
      size_t length = static_cast<size_t>(o - line);
      if (mboxrd && length >= 5 && (line[0] == '>' || line[0] == 'F') &&
          begins_gt_from(line, length)) {
        std::memmove(line + 1, line, length);
        *line = '>';
        ++o;
        ++last;
        ++length;
      }
      longest = std::max(longest, length);
      if (last > line) keep = at + static_cast<size_t>(last - base);
      *o++ = '\n';
      line = o;
    };
    size_t i = 0;
    while (i < n) {
      if (cp.ascii_same) {
        // Up to the first byte that is not plain ASCII text, sixteen bytes
        // at a time.
        bool special = false;
        while (i + 16 <= n) {
          Bytes16 v;
          std::memcpy(&v, p + i, 16);
          std::memcpy(o, &v, 16);
          const size_t plain = plain_prefix(v);
          if (plain < 16) {
            o += plain;
            i += plain;
            special = true;
            break;
          }
          o += 16;
          i += 16;
        }
        if (!special) {
          while (i < n && !is_special(static_cast<unsigned char>(p[i]))) *o++ = p[i++];
          if (i == n) break;
        }
      }
      unsigned char b = static_cast<unsigned char>(p[i++]);
      if (b == '\n' || (b == '\r' && i < n && p[i] == '\n')) {
        i += b == '\r';  // the line's own CR LF, nearly every line's end
        end_line();
        continue;
      }
      if (b == '\r') continue;  // dropped wherever it stands, as the reader drops it
      if (b == 0) b = ' ';
      std::memcpy(o, cp.utf8[b], UTF8_PER_BYTE);
      o += cp.length[b];
    }
    if (o > line) end_line();  // the last line, without a line feed
    out->size = at + static_cast<size_t>(o - base);
  }
  out->size = keep;
  if (keep > start) out->push('\n');
  return longest;
}

const char HEX[] = "0123456789ABCDEF";

// The 8bit body `text` (lines each ended by a line feed) as quoted-printable:
// encoded lines of at most 76 characters, soft breaks ("=" at the end)
// within a long line, '=', control bytes, bytes above 0x7E and blanks at the
// end of a line encoded; no encoded line begins with "From " (after any
// '>'), so that no mbox reader quotes or splits one.
void append_quoted_printable(const char* text, size_t size, MailBuffer* out) {
  constexpr size_t WIDTH = 76;
  const char* p = text;
  const char* end = text + size;
  while (p < end) {
    const char* feed = static_cast<const char*>(std::memchr(p, '\n', end - p));
    if (feed == nullptr) feed = end;
    size_t column = 0;
    for (const char* c = p; c < feed; ++c) {
      const unsigned char b = static_cast<unsigned char>(*c);
      const bool at_end = c + 1 == feed;
      bool encode =
          b == '=' || b > 0x7E || (b < 0x20 && b != '\t') || ((b == ' ' || b == '\t') && at_end);
      if (column == 0 && !encode && (b == 'F' || b == '>'))
        encode = begins_gt_from(c, static_cast<size_t>(feed - c));
      size_t width = encode ? 3 : 1;
      // Room for the soft break's '=' unless this is the line's last piece.
      if (column + width > (at_end ? WIDTH : WIDTH - 1)) {
        out->append("=\n", 2);
        column = 0;
        if (!encode && (b == 'F' || b == '>') && begins_gt_from(c, static_cast<size_t>(feed - c))) {
          encode = true;
          width = 3;
        }
      }
      if (encode) {
        char* o = out->room(3);
        o[0] = '=';
        o[1] = HEX[b >> 4];
        o[2] = HEX[b & 15];
        out->size += 3;
      } else {
        out->push(static_cast<char>(b));
      }
      column += width;
    }
    out->push('\n');
    p = feed + 1;
  }
}

const char MIME_HEADERS[] =
    "MIME-Version: 1.0\nContent-Type: text/plain; charset=UTF-8\n"
    "Content-Transfer-Encoding: ";

}  // namespace

void append_mail_body(const CodePageTable& cp, MailFormat format, const MailLines* parts, int count,
                      MailBuffer* out, MailBuffer* scratch) {
  out->append(MIME_HEADERS, sizeof MIME_HEADERS - 1);
  const size_t encoding = out->size;
  out->append("8bit\n\n", 6);
  const size_t longest = append_plain_body(cp, format == MailFormat::Mbox, parts, count, out);
  if (longest <= MAIL_LINE_LIMIT) return;
  scratch->clear();
  append_plain_body(cp, false, parts, count, scratch);
  out->size = encoding;
  out->append("quoted-printable\n\n", 18);
  append_quoted_printable(scratch->data(), scratch->size, out);
}
