// The mail export of one message file. The first reading fills the index and
// the placement walk gives every message the one it was placed under; the
// second reading follows the reader line by line (LineStep) and streams each
// message out as soon as its header block has been read: the headers, then
// the body line by line, trailing blanks held back until more text follows
// (the writer trims a message's end the same way).
#include "engine/mail_export.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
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

bool is_trim_char(char c) {
  return c != '\0' && std::memchr(TRIM_SET, c, sizeof TRIM_SET) != nullptr;
}

// Nothing is ever trimmed but what TRIM_SET holds (a NUL is a blank by now).
int last_text_position(const char* text, int length) {
  int i = length - 1;
  while (i >= 0 && (is_trim_char(text[i]) || text[i] == '\n')) --i;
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

bool is_atext(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr && c != '\0';
}

bool is_printable_ascii(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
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
std::string encoded_words(const std::string& utf8) {
  std::string out;
  size_t start = 0;
  while (start < utf8.size()) {
    size_t end = std::min(utf8.size(), start + 45);
    while (end < utf8.size() && end > start + 1 &&
           (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
      --end;
    if (!out.empty()) out += "\n ";
    out += "=?UTF-8?B?";
    append_base64(utf8, start, end, &out);
    out += "?=";
    start = end;
  }
  return out;
}

// A display name: atoms as they are, other ASCII quoted, the rest encoded.
std::string phrase(const std::string& utf8) {
  if (!is_printable_ascii(utf8)) return encoded_words(utf8);
  bool atoms = !utf8.empty() && utf8.front() != ' ' && utf8.back() != ' ';
  for (unsigned char c : utf8) atoms = atoms && (c == ' ' || is_atext(c));
  if (atoms) return utf8;
  std::string out = "\"";
  for (char c : utf8) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string unstructured(const std::string& utf8) {
  return is_printable_ascii(utf8) ? utf8 : encoded_words(utf8);
}

// "72457,1234" as the service's mail gateway wrote it: 72457.1234@compuserve.com.
bool gateway_address(const char* id, std::string* out) {
  if (id[0] < '0' || id[0] > '9') return false;
  std::string local;
  for (const char* p = id; *p != '\0'; ++p) {
    if (*p == ',') {
      if (p[1] < '0' || p[1] > '9') return false;
      local.push_back('.');
    } else {
      local.push_back(*p);
    }
  }
  *out = local + "@" + GATEWAY_DOMAIN;
  return true;
}

struct Person {
  std::string name;     // UTF-8
  std::string address;  // empty when the ID makes none
};

Person person(const CodePageTable& cp, const char* name, const char* id) {
  Person p;
  append_utf8(cp, name, std::strlen(name), &p.name);
  if (!gateway_address(id, &p.address) && id[0] != '\0') {
    if (!p.name.empty()) p.name.push_back(' ');
    p.name += id;
  }
  return p;
}

std::string mailbox(const Person& p) {
  const std::string& address = p.address.empty() ? std::string(UNKNOWN_SENDER) : p.address;
  if (p.name.empty()) return address;
  return phrase(p.name) + " <" + address + ">";
}

void append_format(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append_format(std::string* out, const char* format, ...) {
  char buffer[128];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n > 0) out->append(buffer, std::min(static_cast<size_t>(n), sizeof buffer - 1));
}

// RFC 5322, in local time with the offset in force at that moment.
std::string mail_date(int64_t time) {
  struct tm t;
  std::string out;
  if (host_local_time(time, &t) != 0) return out;
  long offset = t.tm_gmtoff / 60;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  append_format(&out, "%s, %d %.3s %d %02d:%02d:%02d %c%02ld%02ld", DAY_NAMES[t.tm_wday % 7],
                t.tm_mday, MONTH_NAMES + 3 * (t.tm_mon % 12), t.tm_year + 1900, t.tm_hour, t.tm_min,
                t.tm_sec, sign, offset / 60, offset % 60);
  return out;
}

// The date of an mbox "From " line, as asctime writes it.
std::string from_line_date(bool have_time, int64_t time) {
  struct tm t;
  std::memset(&t, 0, sizeof t);
  t.tm_mday = 1;
  t.tm_year = 70;
  t.tm_wday = 4;
  if (have_time && host_local_time(time, &t) != 0) std::memset(&t, 0, sizeof t);
  std::string out;
  append_format(&out, "%s %.3s %2d %02d:%02d:%02d %d", DAY_NAMES[t.tm_wday % 7],
                MONTH_NAMES + 3 * (t.tm_mon % 12), t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                t.tm_year + 1900);
  return out;
}

// Folds a list of IDs so that no header line grows long.
void append_folded_ids(std::string* out, const char* name, const std::vector<std::string>& ids) {
  size_t column = std::strlen(name) + 1;
  *out += name;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0 && column + 1 + ids[i].size() > 78) {
      *out += "\n";
      column = 0;
    }
    *out += " ";
    *out += ids[i];
    column += 1 + ids[i].size();
  }
  *out += "\n";
}

// --- The export ---------------------------------------------------------------

struct Piece {
  std::string text;
  bool continuation;
  bool line_ended;
};

enum class Open { None, Message, Unreadable };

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
  HostFile* file = nullptr;
  std::string tmp_path;
  std::string file_name;
  const char* maildir_flags = nullptr;  // nullptr: new/
  std::string pending;                  // trailing blanks and line ends not yet written
  bool body_started = false;
  bool first_line = true;
  std::string scratch;
};

std::string message_id(const Exporter& x, int32_t position) {
  std::string id;
  append_format(&id, "<%ld", static_cast<long>(x.index->messages[position].number));
  if (x.id_suffix[position] > 1)
    append_format(&id, ".%ld", static_cast<long>(x.id_suffix[position]));
  return id + "." + x.forum_id + "@" + MAIL_DOMAIN + ">";
}

void report_failure(Exporter& x, const char* what, const std::string& name) {
  if (!x.dest->failed) con_printf("Unable to %s %s\n", what, name.c_str());
  x.dest->failed = true;
}

void emit(Exporter& x, const char* data, size_t size) {
  if (x.file == nullptr || size == 0) return;
  if (host_write(x.file, data, size) != 0) {
    report_failure(x, "write", x.dest->format == MailFormat::Mbox ? "the mailbox" : x.tmp_path);
  }
}
void emit(Exporter& x, const std::string& text) { emit(x, text.data(), text.size()); }

void emit_converted(Exporter& x, const char* text, size_t length) {
  x.scratch.clear();
  append_utf8(*x.cp, text, length, &x.scratch);
  emit(x, x.scratch);
}

// Opens the destination of one message; false when nothing can be written.
bool open_mail(Exporter& x, const std::string& envelope_sender, bool have_time, int64_t time,
               const char* maildir_flags) {
  x.pending.clear();
  x.body_started = false;
  x.first_line = true;
  if (x.dest->failed) return false;
  if (x.dest->format == MailFormat::Mbox) {
    x.file = x.dest->mbox;
    emit(x, "From " + envelope_sender + " " + from_line_date(have_time, time) + "\n");
    return true;
  }
  x.file_name.clear();
  append_format(&x.file_name, "%sQ%ld", x.dest->unique_prefix.c_str(), ++x.dest->delivered);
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
  } else {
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
  bool quote = x.dest->format == MailFormat::Mbox && !continuation && is_gt_from(text, length);
  if (last >= 0) {
    emit_converted(x, x.pending.data(), x.pending.size());
    x.pending.clear();
    if (quote) emit(x, ">", 1);
    emit_converted(x, text, static_cast<size_t>(last + 1));
    x.pending.assign(text + last + 1, static_cast<size_t>(length - last - 1));
    x.body_started = true;
  } else {
    x.pending.append(text, static_cast<size_t>(length));
  }
  if (line_ended) x.pending.push_back('\n');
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

const char* status_text(const MessageEntry& e, const ReaderWork& r, std::string* out) {
  const char* words[4] = {};
  int n = 0;
  if (e.mark == MSG_MARK_MARKED) words[n++] = "marked";
  if (e.mark == MSG_MARK_HOLD) words[n++] = "held";
  if (e.mark == MSG_MARK_DELETE_REQUEST) words[n++] = "delete request";
  if (e.is_private) words[n++] = "private";
  if (r.receipt) words[n++] = "receipt";
  for (int i = 0; i < n; ++i) {
    if (i > 0) *out += ", ";
    *out += words[i];
  }
  return out->c_str();
}

std::vector<std::string> references(const Exporter& x, int32_t position) {
  std::vector<std::string> ids;
  int32_t p = x.parent_of[position];
  while (p >= 0 && static_cast<int>(ids.size()) < REFERENCES_MAX - 1) {
    ids.push_back(message_id(x, p));
    p = x.parent_of[p];
  }
  if (p >= 0) ids.push_back(message_id(x, x.root_of[position]));
  std::reverse(ids.begin(), ids.end());
  return ids;
}

// The headers of a message whose header block was read, from the reader's
// working values and the first reading's entry at `position`.
void write_message_headers(Exporter& x, const ReaderWork& r, int32_t position) {
  const MessageEntry& e = x.index->messages[position];
  Person from = person(*x.cp, r.sender_name, r.sender_id);
  Person to = person(*x.cp, r.recipient_name, r.recipient_id);
  const char* flags = e.mark == MSG_MARK_MARKED ? nullptr : e.mark == MSG_MARK_HOLD ? "FS" : "S";
  if (!open_mail(x, from.address.empty() ? UNKNOWN_SENDER : from.address, r.have_time, r.time,
                 flags))
    return;
  std::string h;
  h += "From: " + mailbox(from) + "\n";
  if (!to.address.empty()) {
    h += "To: " + mailbox(to) + "\n";
  } else if (!to.name.empty()) {
    h += "To: " + phrase(to.name) + ":;\n";  // a name without an address: an empty group
  }
  if (r.have_time) h += "Date: " + mail_date(r.time) + "\n";
  std::string subject;
  append_utf8(*x.cp, r.subject_text, std::strlen(r.subject_text), &subject);
  h += "Subject: " + unstructured(subject) + "\n";
  h += "Message-ID: " + message_id(x, position) + "\n";
  if (x.parent_of[position] >= 0) {
    h += "In-Reply-To: " + message_id(x, x.parent_of[position]) + "\n";
    append_folded_ids(&h, "References:", references(x, position));
  }
  h += "X-Forum: " + x.forum + "\n";
  // The reader's section ends at the mark; an earlier run's thread mark may
  // stand before it.
  int section_length = static_cast<int>(std::strlen(r.section_text));
  if (const char* mark = earliest_old_mark(r.section_text))
    section_length = static_cast<int>(mark - r.section_text);
  while (section_length > 0 && r.section_text[section_length - 1] == ' ') --section_length;
  std::string section;
  append_utf8(*x.cp, r.section_text, static_cast<size_t>(section_length), &section);
  h += "X-Forum-Section: " + unstructured(section) + "\n";
  append_format(&h, "X-Forum-Number: %ld\n", static_cast<long>(e.number));
  if (e.parent_number >= 0)
    append_format(&h, "X-Forum-Answers: %ld\n", static_cast<long>(e.parent_number));
  std::string status;
  if (*status_text(e, r, &status) != '\0') h += "X-Forum-Status: " + status + "\n";
  if (x.dest->format == MailFormat::Mbox) {
    if (flags != nullptr) h += "Status: RO\n";
    if (e.mark == MSG_MARK_HOLD) h += "X-Status: F\n";
  }
  h += "MIME-Version: 1.0\nContent-Type: text/plain; charset=UTF-8\n"
       "Content-Transfer-Encoding: 8bit\n\n";
  emit(x, h);
  if (x.parent_of[position] < 0) x.counts->threads++;
}

void write_unreadable_headers(Exporter& x, const ReaderWork& r) {
  if (!open_mail(x, UNKNOWN_SENDER, r.have_time, r.time, "S")) return;
  std::string h;
  h += std::string("From: ") + UNKNOWN_SENDER + "\n";
  if (r.have_time) h += "Date: " + mail_date(r.time) + "\n";
  append_format(&h, "Subject: Message #%ld: header not readable\n", static_cast<long>(r.number));
  append_format(&h, "Message-ID: <unreadable.%lld.", static_cast<long long>(x.block_offset));
  h += x.forum_id + "@" + MAIL_DOMAIN + ">\n";
  h += "X-Forum: " + x.forum + "\n";
  append_format(&h, "X-Forum-Number: %ld\n", static_cast<long>(r.number));
  h += "X-Forum-Status: unreadable\n";
  if (x.dest->format == MailFormat::Mbox) h += "Status: RO\n";
  h += "MIME-Version: 1.0\nContent-Type: text/plain; charset=UTF-8\n"
       "Content-Transfer-Encoding: 8bit\n\n";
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
int index_file(EngineState& st, HostFile* input, const std::string& path, Exporter& x) {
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

int export_message_file(HostFile* input, const std::string& path, const CodePageTable& code_page,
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
  text.now = indexed.now;
  LineObserver observer{take_step, &x};
  int status = read_message_file(text, input, path, &observer);
  end_open(x, x.total);
  if (status == 0 && text.messages.size() != indexed.messages.size()) {
    report_file_failure(text, "read", "Message", path);
    status = 1;
  }
  return status != 0 || destination->failed ? 1 : 0;
}
