// The mail export of one message file. The first reading fills the index and
// the placement walk gives every message the one it was placed under; the
// second reading follows the reader line by line (LineStep) and streams each
// message out as soon as its header block has been read: the headers, then
// the body line by line, trailing blanks held back until more text follows
// (the writer trims a message's end the same way).
#include "engine/mail_export.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/failures.h"
#include "engine/indexing.h"
#include "engine/line_rewrite.h"
#include "engine/message_index.h"
#include "engine/message_reading.h"
#include "engine/placement.h"
#include "engine/sorting.h"
#include "platform/ascii.h"
#include "platform/host_console.h"
#include "platform/host_files.h"
#include "platform/host_time.h"
#include "support/dates.h"
#include "support/text_lines.h"

namespace {

const char MAIL_DOMAIN[] = "forum.invalid";
const char GATEWAY_DOMAIN[] = "compuserve.com";
const char UNKNOWN_SENDER[] = "unknown@forum.invalid";
// References names the root and the nearest ancestors; a longer chain would
// make the headers grow with the square of its length.
constexpr int REFERENCES_MAX = 100;
const char* const DAY_NAMES[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

bool starts_with(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Nothing is ever trimmed but what TRIM_SET holds (a NUL is a blank by now).
int last_text_position(const char* text, int length) {
  int i = length - 1;
  while (i >= 0 && text[i] != '\0' && is_trim_char(text[i])) --i;
  return i;
}

// The options under which the export places: nothing aged or deleted but
// the earlier copies of a duplicate, marks taken as the file has them.
OptionSet export_options() {
  OptionSet o;
  o.sort = SORT_NAME_AGE;
  o.news_flash = NEWS_SAVE;
  o.reset_message_mark = 0;
  o.mark_new_duplicate = 0;
  o.delete_private_message = 0;
  o.message_age = -1.0f;
  o.thread_age = -1.0f;
  return o;
}

// --- Header texts -----------------------------------------------------------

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

bool is_atext(unsigned char c) { return ATEXT.is[c]; }

bool is_printable_ascii(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// Writes the decimal digits of `n` at `p`; returns the end.
char* put_number(char* p, long long n) {
  char digits[24];
  size_t i = sizeof digits;
  unsigned long long v = n < 0 ? 0ull - static_cast<unsigned long long>(n) : n;
  do {
    digits[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (n < 0) digits[--i] = '-';
  std::memcpy(p, digits + i, sizeof digits - i);
  return p + (sizeof digits - i);
}

// A number in two places at least, padded on the left with `pad`.
char* put_two_places(char* p, long n, char pad) {
  if (n >= 0 && n < 10) {
    p[0] = pad;
    p[1] = static_cast<char>('0' + n);
    return p + 2;
  }
  return put_number(p, n);
}

char* put_text(char* p, const char* text, size_t length) {
  std::memcpy(p, text, length);
  return p + length;
}

void append_number(std::string* out, long long n) {
  char digits[24];
  out->append(digits, static_cast<size_t>(put_number(digits, n) - digits));
}

const char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void append_base64(const std::string& bytes, size_t from, size_t to, std::string* out) {
  for (size_t i = from; i < to; i += 3) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < to) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < to) v |= static_cast<unsigned char>(bytes[i + 2]);
    out->push_back(BASE64[(v >> 18) & 63]);
    out->push_back(BASE64[(v >> 12) & 63]);
    out->push_back(i + 1 < to ? BASE64[(v >> 6) & 63] : '=');
    out->push_back(i + 2 < to ? BASE64[v & 63] : '=');
  }
}

// RFC 2047 encoded words of at most 45 bytes each (75 characters encoded),
// never splitting a UTF-8 sequence, folded onto lines of their own.
void append_encoded_words(const std::string& utf8, std::string* out) {
  size_t start = 0;
  while (start < utf8.size()) {
    size_t end = std::min(utf8.size(), start + 45);
    while (end < utf8.size() && end > start + 1 &&
           (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
      --end;
    if (start > 0) *out += "\n ";
    *out += "=?UTF-8?B?";
    append_base64(utf8, start, end, out);
    *out += "?=";
    start = end;
  }
}

// A display name: atoms as they are, other ASCII quoted, the rest encoded.
void append_phrase(const std::string& utf8, std::string* out) {
  if (!is_printable_ascii(utf8)) return append_encoded_words(utf8, out);
  bool atoms = !utf8.empty() && utf8.front() != ' ' && utf8.back() != ' ';
  for (unsigned char c : utf8) atoms = atoms && (c == ' ' || is_atext(c));
  if (atoms) {
    *out += utf8;
    return;
  }
  out->push_back('"');
  for (char c : utf8) {
    if (c == '"' || c == '\\') out->push_back('\\');
    out->push_back(c);
  }
  out->push_back('"');
}

void append_unstructured(const std::string& utf8, std::string* out) {
  if (is_printable_ascii(utf8))
    *out += utf8;
  else
    append_encoded_words(utf8, out);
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

struct Person {
  std::string name;     // UTF-8
  std::string address;  // empty when the ID makes none
};

void fill_person(const CodePageTable& cp, const char* name, const char* id, Person* p) {
  p->name.clear();
  append_utf8(cp, name, std::strlen(name), &p->name);
  if (!gateway_address(id, &p->address) && id[0] != '\0') {
    if (!p->name.empty()) p->name.push_back(' ');
    p->name += id;
  }
}

void append_mailbox(const Person& p, std::string* out) {
  if (p.name.empty()) {
    *out += p.address.empty() ? UNKNOWN_SENDER : p.address.c_str();
    return;
  }
  append_phrase(p.name, out);
  *out += " <";
  *out += p.address.empty() ? UNKNOWN_SENDER : p.address.c_str();
  *out += ">";
}

// A message's time in local time; `local` is false when there is no time or
// it cannot be shown in local time.
struct MailTime {
  bool have = false;
  bool local = false;
  struct tm t;
};

MailTime mail_time(bool have_time, int64_t time) {
  MailTime m;
  std::memset(&m.t, 0, sizeof m.t);
  m.have = have_time;
  m.local = have_time && host_local_time(time, &m.t) == 0;
  return m;
}

// Room for any date below, whatever the fields hold.
constexpr size_t DATE_ROOM = 160;

// RFC 5322, in local time with the offset in force at that moment.
void append_mail_date(const MailTime& m, std::string* out) {
  if (!m.local) return;
  const struct tm& t = m.t;
  long offset = t.tm_gmtoff / 60;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  char date[DATE_ROOM];
  char* p = put_text(date, DAY_NAMES[t.tm_wday % 7], 3);
  p = put_text(p, ", ", 2);
  p = put_number(p, t.tm_mday);
  *p++ = ' ';
  p = put_text(p, MONTH_NAMES + 3 * (t.tm_mon % 12), 3);
  *p++ = ' ';
  p = put_number(p, t.tm_year + 1900L);
  *p++ = ' ';
  p = put_two_places(p, t.tm_hour, '0');
  *p++ = ':';
  p = put_two_places(p, t.tm_min, '0');
  *p++ = ':';
  p = put_two_places(p, t.tm_sec, '0');
  *p++ = ' ';
  *p++ = sign;
  p = put_two_places(p, offset / 60, '0');
  p = put_two_places(p, offset % 60, '0');
  out->append(date, static_cast<size_t>(p - date));
}

// The date of an mbox "From " line, as asctime writes it.
void append_from_line_date(const MailTime& m, std::string* out) {
  struct tm t;
  std::memset(&t, 0, sizeof t);
  if (m.local) {
    t = m.t;
  } else if (!m.have) {
    t.tm_mday = 1;
    t.tm_year = 70;
    t.tm_wday = 4;
  }
  char date[DATE_ROOM];
  char* p = put_text(date, DAY_NAMES[t.tm_wday % 7], 3);
  *p++ = ' ';
  p = put_text(p, MONTH_NAMES + 3 * (t.tm_mon % 12), 3);
  *p++ = ' ';
  p = put_two_places(p, t.tm_mday, ' ');
  *p++ = ' ';
  p = put_two_places(p, t.tm_hour, '0');
  *p++ = ':';
  p = put_two_places(p, t.tm_min, '0');
  *p++ = ':';
  p = put_two_places(p, t.tm_sec, '0');
  *p++ = ' ';
  p = put_number(p, t.tm_year + 1900L);
  out->append(date, static_cast<size_t>(p - date));
}

// --- The export ---------------------------------------------------------------

struct Piece {
  std::string text;
  bool continuation;
  bool line_ended;
};

enum class Open { None, Message, Unreadable };

// A message's text is gathered here and handed to the destination in one
// write, or in a few for a long one.
constexpr size_t MAIL_BUFFER_SIZE = 64 * 1024;

struct Exporter {
  const CodePageTable* cp = nullptr;
  MailDestination* dest = nullptr;
  ExportCounts* counts = nullptr;
  const ExportProgress* progress = nullptr;
  const EngineState* index = nullptr;  // the first reading, placed
  std::string forum;                   // as in the path, for X-Forum
  std::string forum_id;                // for Message-IDs
  std::vector<int32_t> parent_of;      // by reading position; -1 for none
  std::vector<int32_t> root_of;
  std::vector<int32_t> id_suffix;  // 0: left out; 1: the number alone; k: ".k"
  int64_t total = 0;

  Open open = Open::None;
  bool headers_written = false;
  bool skipping = false;
  int64_t block_offset = 0;
  std::string block;             // the raw header block, '\n' after every ended line
  std::vector<Piece> slot_body;  // From and To slot lines that are not such lines
  bool slot_is_body = false;

  // Body of the message being written.
  HostOutput* file = nullptr;
  std::string tmp_path;
  std::string file_name;
  const char* maildir_flags = nullptr;  // nullptr: new/
  std::string pending;                  // trailing blanks and line ends not yet written
  bool body_started = false;
  bool first_line = true;
  std::string mail;  // MAIL_BUFFER_SIZE bytes, the first `mail_used` not yet written
  size_t mail_used = 0;

  // Kept from message to message, so that their room is made once.
  std::string head;
  std::string id;
  std::string text;
  Person from;
  Person to;
  std::vector<int32_t> chain;
};

void append_message_id(const Exporter& x, int32_t position, std::string* out) {
  char numbers[64];
  char* p = numbers;
  *p++ = '<';
  p = put_number(p, x.index->messages[position].number);
  if (x.id_suffix[position] > 1) {
    *p++ = '.';
    p = put_number(p, x.id_suffix[position]);
  }
  *p++ = '.';
  out->append(numbers, static_cast<size_t>(p - numbers));
  *out += x.forum_id;
  *out += "@";
  *out += MAIL_DOMAIN;
  *out += ">";
}

void report_failure(Exporter& x, const char* what, const std::string& name) {
  if (!x.dest->failed) con_printf("Unable to %s %s\n", what, name.c_str());
  x.dest->failed = true;
}

void write_out(Exporter& x, const char* data, size_t size) {
  if (host_write(x.file, data, size) != 0) {
    report_failure(x, "write", x.dest->format == MailFormat::Mbox ? "the mailbox" : x.tmp_path);
  }
}

void flush_mail(Exporter& x) {
  size_t used = x.mail_used;
  x.mail_used = 0;
  if (x.file != nullptr && used > 0) write_out(x, x.mail.data(), used);
}

void emit(Exporter& x, const char* data, size_t size) {
  if (x.file == nullptr || size == 0) return;
  if (x.mail_used + size > x.mail.size()) {
    flush_mail(x);
    if (size > x.mail.size()) return write_out(x, data, size);
  }
  std::memcpy(x.mail.data() + x.mail_used, data, size);
  x.mail_used += size;
}
void emit(Exporter& x, const std::string& text) { emit(x, text.data(), text.size()); }

void emit_converted(Exporter& x, const char* text, size_t length) {
  if (x.file == nullptr) return;
  while (length > 0) {
    size_t room = (x.mail.size() - x.mail_used) / UTF8_PER_BYTE;
    if (room == 0) {
      flush_mail(x);
      continue;
    }
    size_t n = std::min(length, room);
    x.mail_used += convert_to_utf8(*x.cp, text, n, x.mail.data() + x.mail_used);
    text += n;
    length -= n;
  }
}

// Blanks and line ends: ASCII, which the code page usually leaves as it is.
void emit_pending(Exporter& x) {
  if (x.cp->ascii_same)
    emit(x, x.pending);
  else
    emit_converted(x, x.pending.data(), x.pending.size());
  x.pending.clear();
}

// Opens the destination of one message; false when nothing can be written.
bool open_mail(Exporter& x, const char* envelope_sender, const MailTime& time,
               const char* maildir_flags) {
  x.pending.clear();
  x.body_started = false;
  x.first_line = true;
  x.mail_used = 0;
  if (x.dest->failed) return false;
  if (x.dest->format == MailFormat::Mbox) {
    x.file = x.dest->mbox;
    x.head = "From ";
    x.head += envelope_sender;
    x.head.push_back(' ');
    append_from_line_date(time, &x.head);
    x.head.push_back('\n');
    emit(x, x.head);
    return true;
  }
  x.file_name = x.dest->unique_prefix;
  x.file_name.push_back('Q');
  append_number(&x.file_name, ++x.dest->delivered);
  x.file_name += x.dest->unique_suffix;
  x.tmp_path = x.dest->maildir + "/tmp/" + x.file_name;
  x.maildir_flags = maildir_flags;
  x.file = host_create_native(x.tmp_path.c_str());
  if (x.file == nullptr) {
    report_failure(x, "create", x.tmp_path);
    return false;
  }
  return true;
}

void close_mail(Exporter& x, int64_t offset) {
  if (x.file == nullptr) return;
  if (x.body_started) emit(x, "\n", 1);
  if (x.dest->format == MailFormat::Mbox) {
    emit(x, "\n", 1);  // the empty line before the next "From "
    flush_mail(x);
  } else {
    flush_mail(x);
    if (host_close(x.file) != 0) report_failure(x, "write", x.tmp_path);
    std::string target = x.dest->maildir;
    if (x.maildir_flags == nullptr) {
      target += "/new/" + x.file_name;
    } else {
      target += "/cur/" + x.file_name + ":2," + x.maildir_flags;
    }
    if (!x.dest->failed && host_rename_native(x.tmp_path.c_str(), target.c_str()) != 0)
      report_failure(x, "deliver", target);
  }
  x.file = nullptr;
  x.counts->messages++;
  if (x.progress) x.progress->show(x.progress->context, offset, x.total, x.counts->messages);
}

bool is_gt_from(const char* text, int length) {
  int i = 0;
  while (i < length && text[i] == '>') ++i;
  return length - i >= 5 && std::memcmp(text + i, "From ", 5) == 0;
}

// One piece of a body line. Blanks and line ends after the last text wait in
// `pending`: they go out only when more text follows.
void body_piece(Exporter& x, const char* text, int length, bool continuation, bool line_ended) {
  if (x.file == nullptr) return;
  bool first = x.first_line && !continuation;
  x.first_line = false;
  int last = last_text_position(text, length);
  // The empty line between the header block and the text is the header
  // block's own; the mail has one of its own.
  if (first && line_ended && last < 0) return;
  if (last >= 0) {
    bool quote = x.dest->format == MailFormat::Mbox && !continuation &&
                 (text[0] == '>' || text[0] == 'F') && is_gt_from(text, length);
    size_t text_length = static_cast<size_t>(last + 1);
    size_t need = x.pending.size() + 1 + UTF8_PER_BYTE * text_length;
    if (x.cp->ascii_same && x.mail.size() - x.mail_used >= need) {
      // What is held back, the quote and the text, in one go.
      char* o = put_text(x.mail.data() + x.mail_used, x.pending.data(), x.pending.size());
      if (quote) *o++ = '>';
      o += convert_to_utf8(*x.cp, text, text_length, o);
      x.mail_used = static_cast<size_t>(o - x.mail.data());
    } else {
      if (!x.pending.empty()) emit_pending(x);
      if (quote) emit(x, ">", 1);
      emit_converted(x, text, text_length);
    }
    x.pending.clear();
    if (last + 1 < length)
      x.pending.assign(text + last + 1, static_cast<size_t>(length - last - 1));
    x.body_started = true;
  } else {
    x.pending.append(text, static_cast<size_t>(length));
  }
  if (line_ended) x.pending.push_back('\n');
}

// Whole body lines that the reader passed over. A line that its reading
// would have cut is cut here the same way, first; the rest are the piece the
// reader would have shown, as they stand in the file.
void take_lines(void* context, const LineRun& run) {
  Exporter& x = *static_cast<Exporter*>(context);
  if (run.state == InBody ? x.skipping : x.open != Open::Unreadable) return;
  if (x.file == nullptr) return;
  const char* p = run.bytes;
  const char* end = p + run.size;
  char piece[READING_LINE_LIMIT];
  while (p < end) {
    const char* feed = static_cast<const char*>(std::memchr(p, '\n', end - p));
    if (feed == nullptr) feed = end;  // never: every line of a run is ended
    size_t raw = static_cast<size_t>(feed - p);
    size_t length = raw > 0 && feed[-1] == '\r' ? raw - 1 : raw;
    if (raw + 1 < READING_LINE_LIMIT && std::memchr(p, '\r', length) == nullptr &&
        std::memchr(p, '\0', length) == nullptr) {
      body_piece(x, p, static_cast<int>(length), false, true);
    } else {
      const char* at = p;
      bool continuation = false;
      bool ended = false;
      while (!ended && at <= feed) {
        int consumed = 0;
        text_line_piece(at, static_cast<size_t>(feed + 1 - at), false, piece, READING_LINE_LIMIT,
                        &consumed, &ended);
        body_piece(x, piece, static_cast<int>(std::strlen(piece)), continuation, ended);
        at += consumed;
        continuation = true;
      }
    }
    p = feed + 1;
  }
}

void replay_block_as_body(Exporter& x) {
  size_t start = 0;
  while (start < x.block.size()) {
    size_t end = x.block.find('\n', start);
    bool ended = end != std::string::npos;
    if (!ended) end = x.block.size();
    body_piece(x, x.block.data() + start, static_cast<int>(end - start), false, ended);
    start = end + 1;
  }
}

void append_status(const MessageEntry& e, const ReaderWork& r, std::string* out) {
  const char* words[4] = {};
  int n = 0;
  if (e.mark == MSG_MARK_MARKED) words[n++] = "marked";
  if (e.mark == MSG_MARK_HOLD) words[n++] = "held";
  if (e.mark == MSG_MARK_DELETE_REQUEST) words[n++] = "delete request";
  if (e.is_private) words[n++] = "private";
  if (r.receipt) words[n++] = "receipt";
  if (n == 0) return;
  *out += "X-Forum-Status: ";
  for (int i = 0; i < n; ++i) {
    if (i > 0) *out += ", ";
    *out += words[i];
  }
  *out += "\n";
}

// The root and the nearest ancestors, folded so that no header line grows
// long.
void append_references(Exporter& x, int32_t position, std::string* out) {
  x.chain.clear();
  int32_t p = x.parent_of[position];
  while (p >= 0 && static_cast<int>(x.chain.size()) < REFERENCES_MAX - 1) {
    x.chain.push_back(p);
    p = x.parent_of[p];
  }
  if (p >= 0) x.chain.push_back(x.root_of[position]);
  const char name[] = "References:";
  size_t column = sizeof name;
  *out += name;
  for (size_t k = 0; k < x.chain.size(); ++k) {
    x.id.clear();
    append_message_id(x, x.chain[x.chain.size() - 1 - k], &x.id);
    if (k > 0 && column + 1 + x.id.size() > 78) {
      *out += "\n";
      column = 0;
    }
    *out += " ";
    *out += x.id;
    column += 1 + x.id.size();
  }
  *out += "\n";
}

const char MIME_HEADERS[] =
    "MIME-Version: 1.0\nContent-Type: text/plain; charset=UTF-8\n"
    "Content-Transfer-Encoding: 8bit\n\n";

// The headers of a message whose header block was read, from the reader's
// working values and the first reading's entry at `position`.
void write_message_headers(Exporter& x, const ReaderWork& r, int32_t position) {
  const MessageEntry& e = x.index->messages[position];
  fill_person(*x.cp, r.sender_name, r.sender_id, &x.from);
  fill_person(*x.cp, r.recipient_name, r.recipient_id, &x.to);
  const char* flags = e.mark == MSG_MARK_MARKED ? nullptr : e.mark == MSG_MARK_HOLD ? "FS" : "S";
  MailTime time = mail_time(r.have_time, r.time);
  if (!open_mail(x, x.from.address.empty() ? UNKNOWN_SENDER : x.from.address.c_str(), time, flags))
    return;
  std::string& h = x.head;
  h = "From: ";
  append_mailbox(x.from, &h);
  h += "\n";
  if (!x.to.address.empty()) {
    h += "To: ";
    append_mailbox(x.to, &h);
    h += "\n";
  } else if (!x.to.name.empty()) {
    h += "To: ";
    append_phrase(x.to.name, &h);
    h += ":;\n";  // a name without an address: an empty group
  }
  if (r.have_time) {
    h += "Date: ";
    append_mail_date(time, &h);
    h += "\n";
  }
  x.text.clear();
  append_utf8(*x.cp, r.subject_text, std::strlen(r.subject_text), &x.text);
  h += "Subject: ";
  append_unstructured(x.text, &h);
  h += "\nMessage-ID: ";
  append_message_id(x, position, &h);
  h += "\n";
  if (x.parent_of[position] >= 0) {
    h += "In-Reply-To: ";
    append_message_id(x, x.parent_of[position], &h);
    h += "\n";
    append_references(x, position, &h);
  }
  h += "X-Forum: ";
  h += x.forum;
  h += "\n";
  // The reader's section ends at the mark; an earlier run's thread mark may
  // stand before it.
  int section_length = static_cast<int>(std::strlen(r.section_text));
  if (const char* mark = earliest_old_mark(r.section_text))
    section_length = static_cast<int>(mark - r.section_text);
  while (section_length > 0 && r.section_text[section_length - 1] == ' ') --section_length;
  x.text.clear();
  append_utf8(*x.cp, r.section_text, static_cast<size_t>(section_length), &x.text);
  h += "X-Forum-Section: ";
  append_unstructured(x.text, &h);
  h += "\nX-Forum-Number: ";
  append_number(&h, e.number);
  h += "\n";
  if (e.parent_number >= 0) {
    h += "X-Forum-Answers: ";
    append_number(&h, e.parent_number);
    h += "\n";
  }
  append_status(e, r, &h);
  if (x.dest->format == MailFormat::Mbox) {
    if (flags != nullptr) h += "Status: RO\n";
    if (e.mark == MSG_MARK_HOLD) h += "X-Status: F\n";
  }
  h += MIME_HEADERS;
  emit(x, h);
  if (x.parent_of[position] < 0) x.counts->threads++;
}

void write_unreadable_headers(Exporter& x, const ReaderWork& r) {
  MailTime time = mail_time(r.have_time, r.time);
  if (!open_mail(x, UNKNOWN_SENDER, time, "S")) return;
  std::string& h = x.head;
  h = "From: ";
  h += UNKNOWN_SENDER;
  h += "\n";
  if (r.have_time) {
    h += "Date: ";
    append_mail_date(time, &h);
    h += "\n";
  }
  h += "Subject: Message #";
  append_number(&h, r.number);
  h += ": header not readable\nMessage-ID: <unreadable.";
  append_number(&h, x.block_offset);
  h += ".";
  h += x.forum_id;
  h += "@";
  h += MAIL_DOMAIN;
  h += ">\nX-Forum: ";
  h += x.forum;
  h += "\nX-Forum-Number: ";
  append_number(&h, r.number);
  h += "\nX-Forum-Status: unreadable\n";
  if (x.dest->format == MailFormat::Mbox) h += "Status: RO\n";
  h += MIME_HEADERS;
  emit(x, h);
  x.counts->threads++;
  x.counts->unreadable++;
}

void start_block(Exporter& x, const LineStep& s) {
  x.open = Open::Message;
  x.headers_written = false;
  x.skipping = false;
  x.block_offset = s.offset;
  x.block.clear();
  x.slot_body.clear();
  x.slot_is_body = false;
}

void add_to_block(Exporter& x, const LineStep& s) {
  x.block.append(s.text);
  if (s.line_ended) x.block.push_back('\n');
  bool from_slot = s.state_before == AwaitFrom;
  bool to_slot = s.state_before == AwaitTo;
  if (!from_slot && !to_slot) return;
  if (!s.continuation) x.slot_is_body = !starts_with(s.text, from_slot ? "Fm: " : "To: ");
  if (x.slot_is_body) x.slot_body.push_back({s.text, s.continuation, s.line_ended});
}

void headers_complete(Exporter& x, const EngineState& st) {
  x.headers_written = true;
  int32_t position = static_cast<int32_t>(st.messages.size());
  if (position >= static_cast<int32_t>(x.id_suffix.size()) || x.id_suffix[position] == 0) {
    x.skipping = true;  // an earlier copy of a duplicate
    return;
  }
  write_message_headers(x, st.reader, position);
  for (const Piece& p : x.slot_body)
    body_piece(x, p.text.data(), static_cast<int>(p.text.size()), p.continuation, p.line_ended);
}

void end_open(Exporter& x, int64_t offset) {
  if (x.open == Open::None) return;
  if (x.skipping) {
    x.counts->duplicates++;
  } else {
    close_mail(x, offset);
  }
  x.open = Open::None;
  x.skipping = false;
}

void take_step(void* context, const EngineState& st, const LineStep& s) {
  Exporter& x = *static_cast<Exporter*>(context);
  bool header = s.text != nullptr && !s.continuation && is_header_line(s.text);

  if (s.state_before == AwaitHeader) {
    if (s.text == nullptr) return;
    if (x.open == Open::Unreadable) {
      if (header || (!s.continuation && (is_note_line(s.text) || is_separator_line(s.text)))) {
        end_open(x, s.offset);
      } else {
        body_piece(x, s.text, static_cast<int>(std::strlen(s.text)), s.continuation, s.line_ended);
        return;
      }
    }
    if (!header) return;
    start_block(x, s);
    add_to_block(x, s);
    if (s.state_after == AwaitHeader) {  // the header line itself could not be read
      x.open = Open::Unreadable;
      write_unreadable_headers(x, st.reader);
      replay_block_as_body(x);
    }
    return;
  }

  if (s.state_before < InBody) {
    if (s.text != nullptr) add_to_block(x, s);
    if (s.message_made) {  // ended within its header block
      headers_complete(x, st);
      end_open(x, s.offset);
    } else if (s.state_after == InBody) {
      headers_complete(x, st);
    } else if (s.state_after == AwaitHeader) {
      x.open = Open::Unreadable;
      write_unreadable_headers(x, st.reader);
      replay_block_as_body(x);
    }
    return;
  }

  // In the body.
  if (s.message_made) {
    end_open(x, s.offset);
    return;
  }
  if (!x.skipping && s.text != nullptr)
    body_piece(x, s.text, static_cast<int>(std::strlen(s.text)), s.continuation, s.line_ended);
}

// The first reading: the index, the duplicates, the placement walk, and from
// it every message's parent, root and Message-ID.
int index_file(EngineState& st, HostInput* input, const std::string& path, Exporter& x) {
  if (read_message_file(st, input, path, nullptr) != 0) return 1;
  if (st.messages.empty()) return 0;
  if (arrange_messages(st, false) != 0) return 1;
  std::vector<int32_t> placed_under;
  place_all_messages(st, &placed_under);

  size_t n = st.messages.size();
  x.parent_of.assign(n, -1);
  x.root_of.assign(n, -1);
  x.id_suffix.assign(n, 0);
  std::vector<int32_t> by_sequence(n + 1, -1);
  for (size_t slot = 0; slot < st.index.size(); ++slot) {
    int32_t position = st.index[slot];
    if (placed_under[slot] >= 0) x.parent_of[position] = st.index[placed_under[slot]];
    int32_t sequence = st.messages[position].sequence;
    if (sequence > 0 && static_cast<size_t>(sequence) <= n) by_sequence[sequence] = position;
  }
  // A parent is placed before its replies, so roots follow in placement order.
  for (size_t s = 1; s <= n; ++s) {
    int32_t position = by_sequence[s];
    if (position < 0) continue;
    int32_t parent = x.parent_of[position];
    x.root_of[position] = parent < 0 ? position : x.root_of[parent];
  }
  std::unordered_map<int32_t, int32_t> copies;
  for (size_t position = 0; position < n; ++position) {
    const MessageEntry& e = st.messages[position];
    if (is_deleted(e.disposition)) continue;
    x.id_suffix[position] = ++copies[e.number];
  }
  return 0;
}

// The forum's name for Message-IDs and headers: the base name of the DOS path
// without its extension ("C:\FORUMS\KNIT.MSG" gives "KNIT").
std::string forum_name_of(const std::string& path) {
  size_t slash = path.find_last_of("\\/:");
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = base.find('.');
  if (dot != std::string::npos) base.resize(dot);
  return base;
}

}  // namespace

int export_message_file(HostInput* input, const std::string& path, const CodePageTable& code_page,
                        MailDestination* destination, ExportCounts* counts,
                        const ExportProgress* progress) {
  OptionSet options = export_options();
  Exporter x;
  x.cp = &code_page;
  x.dest = destination;
  x.counts = counts;
  x.progress = progress;
  x.forum = forum_name_of(path);
  for (char c : x.forum) {
    c = ascii_lower(c);
    x.forum_id.push_back(is_atext(static_cast<unsigned char>(c)) ? c : '_');
  }
  int64_t mtime = 0;
  if (host_file_status(input, &mtime, &x.total) != 0) x.total = 0;

  EngineState indexed;
  indexed.options = &options;
  indexed.show_progress = false;
  indexed.now = host_now();
  if (index_file(indexed, input, path, x) != 0) return 1;
  x.index = &indexed;

  if (host_seek(input, 0) != 0) {
    report_file_failure(indexed, "read", "Message", path);
    return 1;
  }
  EngineState text;
  text.options = &options;
  text.show_progress = false;
  text.report_unreadable = false;
  text.make_threads = false;
  text.now = indexed.now;
  x.mail.resize(MAIL_BUFFER_SIZE);
  LineObserver observer{take_step, &x, take_lines};
  int status = read_message_file(text, input, path, &observer);
  end_open(x, x.total);
  if (status == 0 && text.messages.size() != indexed.messages.size()) {
    report_file_failure(text, "read", "Message", path);
    status = 1;
  }
  return status != 0 || destination->failed ? 1 : 0;
}
