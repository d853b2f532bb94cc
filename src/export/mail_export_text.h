// The text of one mail message as the export writes it, from pieces that the
// export has gathered: header fields (display names and subjects as atoms,
// quoted strings or RFC 2047 encoded words, addresses, dates) and the body,
// converted from the PC character set to UTF-8. A body whose longest line
// would exceed RFC 5322's 998 octets goes out as quoted-printable instead of
// 8bit, so that every line of the export keeps within the limit and a
// decoder gives the text back byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "support/code_page.h"

enum class MailFormat {
  Mbox,     // one stream, mboxrd quoting
  Maildir,  // one file per message in new/ or cur/
};

// A growing byte buffer that is never filled with zeros first: the export
// writes some hundred bytes per message header and the whole text.
struct MailBuffer {
  std::unique_ptr<char[]> bytes;
  size_t size = 0;
  size_t capacity = 0;

  // Room for `n` more bytes at data() + size; throws std::bad_alloc.
  char* room(size_t n) {
    if (capacity - size < n) grow(n);
    return bytes.get() + size;
  }
  void grow(size_t n);
  void append(const char* text, size_t n) {
    std::memcpy(room(n), text, n);
    size += n;
  }
  void append(const char* text) { append(text, std::strlen(text)); }
  void append(const std::string& text) { append(text.data(), text.size()); }
  void push(char c) {
    *room(1) = c;
    ++size;
  }
  void append_number(long long n);
  const char* data() const { return bytes.get(); }
  void clear() { size = 0; }
};

// The longest line RFC 5322 allows, line end not counted.
constexpr size_t MAIL_LINE_LIMIT = 998;

// --- Dates ------------------------------------------------------------------

// A moment as a mail shows it: the local wall clock (seconds since 1970 as
// if the wall clock were UTC) and the zone's offset east of UTC then.
struct MailDate {
  int64_t wall = 0;
  int32_t offset = 0;
};

// The date of a header date that the reader converted to `time`, with the
// wall clock the text gives (parse_header_date): that wall clock, and the
// offset that makes it `time`. An offset that is no zone's shows `time` in
// UTC.
MailDate mail_date_of(int64_t wall, int64_t time);
// The date of a broken-down local time with its offset (host_local_time's).
MailDate mail_date_of_local(const struct tm& local);
// A date's wall clock in calendar fields, worked out once for all the forms
// a message shows it in.
struct MailClock {
  int64_t year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;
  int weekday = 4;  // 0 for Sunday
  int hour = 0;
  int minute = 0;
  int second = 0;
  int32_t offset = 0;  // seconds east of UTC
};
MailClock mail_clock(const MailDate& date);
// "Sat, 12 Jan 1991 14:33:21 +0100".
void append_rfc5322_date(const MailClock& clock, MailBuffer* out);
// "Sat Jan 12 14:33:21 1991", for an mbox "From " line.
void append_from_line_date(const MailClock& clock, MailBuffer* out);
// "19910112143321": the wall clock's digits.
void append_date_stamp(const MailClock& clock, MailBuffer* out);

// --- Header fields ----------------------------------------------------------

// A display name: atoms as they are, other printable ASCII as a quoted
// string, anything else as encoded words (UTF-8 in, folded onto lines of
// their own).
void append_phrase(const std::string& utf8, MailBuffer* out);
// An unstructured field body (a subject): as it is when printable ASCII,
// otherwise as encoded words.
void append_unstructured(const std::string& utf8, MailBuffer* out);

// A sender or recipient: the name, and the address the service's mail
// gateway gave a user ID ("72457,1234" is 72457.1234@compuserve.com); an ID
// that makes no address stays in the name.
struct MailPerson {
  std::string name;     // UTF-8
  std::string address;  // empty when the ID makes none
};
void fill_person(const CodePageTable& cp, const char* name, const char* id, MailPerson* person);
// "Name <address>", the address alone, or `fallback` for a missing address.
void append_mailbox(const MailPerson& person, const char* fallback, MailBuffer* out);

// --- Body -------------------------------------------------------------------

// Bytes of whole lines as they stand in the capture file (the last line may
// lack its line feed).
struct MailLines {
  const char* bytes = nullptr;
  size_t size = 0;
};

// Appends the MIME headers ("MIME-Version" to the empty line that ends the
// header) and the body made of `parts` in turn: every CR dropped, a NUL a
// blank, the first line left out when it holds nothing but blanks (the
// empty line after a header block), the blanks and empty lines at the end
// left out, the rest converted to UTF-8 with a line feed after every line.
// In an mbox, a line beginning with "From " (after any '>') gets one more
// '>' (mboxrd). A body with a line longer than MAIL_LINE_LIMIT goes out as
// quoted-printable, whose lines never begin so; `scratch` is a buffer of the
// caller's for it. Throws std::bad_alloc.
void append_mail_body(const CodePageTable& cp, MailFormat format, const MailLines* parts, int count,
                      MailBuffer* out, MailBuffer* scratch);
