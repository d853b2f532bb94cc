// The capture-file reader: recognises messages line by line, keeps the header
// values of the open message in EngineState::reader, and makes one
// MessageEntry per message and one ThreadEntry per (section, subject).
#include "engine/message_index.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include "engine/failures.h"
#include "platform/ascii.h"
#include "platform/faults.h"
#include "platform/host_console.h"
#include "support/dates.h"
#include "support/text_lines.h"

namespace {

constexpr int SUBJECT_LENGTH_MAX = 29;
constexpr int NAME_LENGTH_MAX = 79;
constexpr int USER_ID_LENGTH_MAX = 19;

// Every prefix asked for is a literal: compared a character at a time where
// the compiler sees its length, the test costs no call.
template <size_t N>
bool starts_with(const char* text, const char (&prefix)[N]) {
  for (size_t i = 0; i + 1 < N; ++i)
    if (text[i] != prefix[i]) return false;
  return true;
}

// First n characters equal ignoring the case of A-Z (the text may be shorter,
// then its NUL compares unequal).
bool prefix_equals_folded(const char* text, const char* lower_prefix, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (ascii_lower(text[i]) != lower_prefix[i]) return false;
    if (text[i] == '\0') return false;
  }
  return true;
}

bool is_digit(char c) { return ascii_is_digit(c); }

// Digits at `p` as a number, saturating at the 32-bit range; *end is set past
// the digits.
int32_t read_digits(const char* p, const char** end) {
  int64_t value = read_digit_run(p, nullptr, INT32_MAX, end);
  return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

// atoi's reading: leading blanks and tabs, an optional sign, digits.
int32_t read_integer(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  int32_t value = read_digits(p, nullptr);
  return negative ? -value : value;
}

// At most `max` characters of `text` into `out` (room for max + 1),
// right-trimmed; returns the length kept.
int clip_into(char* out, const char* text, int max) {
  int n = max > 0 ? static_cast<int>(strnlen(text, static_cast<size_t>(max))) : 0;
  memcpy(out, text, static_cast<size_t>(n));
  return trim_right(out, n);
}

// Splits a sender or recipient text of `length` characters: the user ID is
// the trailing run of digits and commas, never including the first character;
// the name is the text before it, trailing blanks removed.
void split_person(const char* text, int length, char id[USER_ID_LENGTH_MAX + 1],
                  char name[NAME_LENGTH_MAX + 1]) {
  int start = length;
  while (start > 1 && (is_digit(text[start - 1]) || text[start - 1] == ',')) --start;
  int n = 0;
  while (n < USER_ID_LENGTH_MAX && start + n < length) {
    id[n] = text[start + n];
    ++n;
  }
  id[n] = '\0';
  std::memcpy(name, text, static_cast<size_t>(start));
  trim_right(name, start);
}

// Text of a "Fm: " or "To: " line after the prefix and its blanks; returns
// its length.
int person_text(const char* line, char out[NAME_LENGTH_MAX + 1]) {
  const char* p = line + 4;
  while (*p == ' ') ++p;
  return clip_into(out, p, NAME_LENGTH_MAX);
}

}  // namespace

bool is_separator_line(const char* line) { return static_cast<unsigned char>(line[0]) == 0xFF; }

bool is_note_line(const char* line) {
  if (starts_with(line, "* Reply: ") || starts_with(line, "* Replies: ") ||
      starts_with(line, "* [*START-OF-THREAD*]") || starts_with(line, "There is 1 Reply.")) {
    return true;
  }
  if (starts_with(line, "There are ")) {
    const char* replies = std::strstr(line, "Replies.");
    return replies != nullptr && replies[8] == '\0';
  }
  return false;
}

namespace {

// Positions and counts are 32-bit throughout the engine, and the report adds
// the messages written to the unindexed ones.
bool room_for_another(const EngineState& st) {
  return st.messages.size() + st.unindexed.size() < static_cast<size_t>(INT32_MAX);
}

// The open message's header block cannot be read: it is reported, and its
// lines so far, with every line up to the next header or separator line, are
// kept aside to be written as they stand. AwaitHeader, or -1 when memory for
// the record is exhausted.
int report_locating(EngineState& st, const char* what) {
  const UnindexedMessage record{st.reader.number, st.reader.offset, st.reader.length};
  return keep_unindexed(st, what, record);
}

// A header line opens a message; a malformed one is reported and skipped.
int begin_message(EngineState& st, const char* line, int byte_count, int64_t offset) {
  ReaderWork& r = st.reader;
  r = ReaderWork();
  r.offset = offset;
  r.length = byte_count;
  r.number = read_digits(line + 3, nullptr);

  const char* section_text = std::strstr(line + 3, " (P) S");
  if (section_text != nullptr) {
    r.is_private = true;
    section_text += 6;
  } else {
    section_text = std::strstr(line + 3, " S");
    if (section_text == nullptr) {
      return report_locating(st, "Section Number");
    }
    section_text += 2;
  }
  r.section = static_cast<int16_t>(read_integer(section_text));

  const char* slash = std::strchr(section_text, '/');
  if (slash == nullptr) {
    return report_locating(st, "Section Name");
  }
  const char* name = slash + 1;
  int name_length = static_cast<int>(std::strlen(name));
  // Most header lines hold no bracket at all, and then no mark either.
  const bool bracket = std::memchr(name, '[', static_cast<size_t>(name_length)) != nullptr;
  if (const char* m = bracket ? std::strstr(name, "[***]") : nullptr) {
    r.mark = (m[-1] == 'H') ? MSG_MARK_HOLD : MSG_MARK_MARKED;
    name_length = static_cast<int>(m - name);
  } else if (const char* d = bracket ? std::strstr(name, "[*D*]") : nullptr) {
    r.mark = MSG_MARK_DELETE_REQUEST;
    name_length = static_cast<int>(d - name);
  }
  char section_name[NAME_LENGTH_MAX + 1];
  clip_into(section_name, name, name_length < NAME_LENGTH_MAX ? name_length : NAME_LENGTH_MAX);
  // The held mark's "H" is the mark's, not the section name's.
  int mark_letter = r.mark == MSG_MARK_HOLD ? 1 : 0;
  int section_length = static_cast<int>(name + name_length - mark_letter - (section_text - 1));
  clip_into(r.section_text, section_text - 1,
            section_length < NAME_LENGTH_MAX ? section_length : NAME_LENGTH_MAX);

  if (r.section == 0) {
    const char* s = section_name;
    if (s[0] == 'E' && prefix_equals_folded(s, "easyplex", 8)) st.detect_duplicates = false;
    if (s[0] == 'F' &&
        (prefix_equals_folded(s, "forum ann", 9) || prefix_equals_folded(s, "forum bul", 9))) {
      r.section = -1;
    }
  }
  return AwaitDate;
}

int read_date(EngineState& st, const char* line) {
  if (!starts_with(line, "    ")) {
    return report_locating(st, "Date");
  }
  int64_t time = 0;
  const char* missing = st.header_texts != nullptr
                            ? parse_header_date(line + 4, &time, &st.reader.wall)
                            : parse_header_date(line + 4, &time);
  if (missing != nullptr) {
    return report_locating(st, missing);
  }
  st.reader.have_time = true;
  st.reader.time = time;
  return AwaitSubject;
}

int read_subject(EngineState& st, const char* line) {
  if (!starts_with(line, "Sb: ")) {
    return report_locating(st, "Subject");
  }
  ReaderWork& r = st.reader;
  r.parent_number = -1;
  const char* p = line + 4;
  while (*p == '#') {
    while (*p == '#' || *p == ' ') ++p;
    if (!is_digit(*p)) continue;
    const char* after = nullptr;
    int32_t value = read_digits(p, &after);
    if (*after != '-') break;  // digits without '-' begin the subject
    if (r.parent_number == -1) r.parent_number = value;
    p = after;
    while (*p == '-' || *p == ' ') ++p;
  }
  clip_into(r.subject, p, SUBJECT_LENGTH_MAX);
  clip_into(r.subject_text, p, static_cast<int>(sizeof r.subject_text) - 1);
  return AwaitFrom;
}

}  // namespace

void note_message_bytes(ReaderWork& r, const char* bytes, size_t size, bool first) {
  if (first) {
    r.bytes_noted = true;
    r.seen_nul = r.seen_mark = r.ended_in_bracket = false;
  }
  if (size == 0) return;
  if (!r.seen_nul && memchr(bytes, '\0', size) != nullptr) r.seen_nul = true;
  if (!r.seen_mark &&
      ((r.ended_in_bracket && bytes[0] == '*') || holds_mark_start(bytes, bytes + size)))
    r.seen_mark = true;
  r.ended_in_bracket = bytes[size - 1] == '[';
}

namespace {

// The open message's header texts into st.header_texts, put together first
// and added in one piece; throws std::bad_alloc.
void keep_header_texts(EngineState& st) {
  const ReaderWork& r = st.reader;
  HeaderTexts& texts = *st.header_texts;
  char record[sizeof r.section_text + sizeof r.subject_text + sizeof r.sender_name +
              sizeof r.sender_id + sizeof r.recipient_name + sizeof r.recipient_id];
  size_t size = 0;
  for (const char* text : {r.section_text, r.subject_text, r.sender_name, r.sender_id,
                           r.recipient_name, r.recipient_id}) {
    const size_t n = std::strlen(text) + 1;  // each fits its buffer, NUL included
    std::memcpy(record + size, text, n);
    size += n;
  }
  texts.at.push_back(texts.pool.size());
  texts.time.push_back(r.have_time ? r.time : HeaderTexts::NO_TIME);
  texts.wall.push_back(r.have_time ? r.wall : 0);
  texts.pool.append(record, size);
}

int end_message(EngineState& st) {
  ReaderWork& r = st.reader;
  if (!room_for_message(st, r.length)) return -1;
  if (st.header_texts != nullptr) {
    try {
      keep_header_texts(st);
    } catch (const std::bad_alloc&) {
      report_out_of_memory(st, "Message");
      return -1;
    }
  }
  MessageEntry e;
  e.number = r.number;
  e.parent_number = r.parent_number;
  e.sequence = static_cast<int32_t>(st.messages.size());
  e.first_reply_slot = -1;
  e.age = r.have_time ? static_cast<float>(static_cast<double>(st.now - r.time) / 86400.0) : 0.0f;
  e.thread = st.make_threads ? find_or_create_thread(st, r.section, r.subject, e.age) : 0;
  if (e.thread < 0) return -1;
  e.offset = r.offset;
  e.length = r.length;
  if (r.plain_end > r.offset && r.plain_end - r.offset <= INT32_MAX)
    e.plain_length = static_cast<int32_t>(r.plain_end - r.offset);

  uint8_t mark = r.mark;
  if (st.options != nullptr && st.options->reset_message_mark && mark == MSG_MARK_MARKED) {
    mark = MSG_MARK_NONE;
  }
  if (st.after_separator && mark == MSG_MARK_NONE) mark = MSG_MARK_MARKED;
  e.mark = mark;
  e.not_in_section = r.section < 0;
  // Without an ID of the user's own, an empty ID ("To: ALL") is nobody's.
  e.from_user = !st.user_id.empty() && st.user_id == r.sender_id;
  e.to_user = !st.user_id.empty() && st.user_id == r.recipient_id;
  e.receipt = r.receipt;
  e.is_private = r.is_private;
  e.may_hold_nul = !r.bytes_noted || r.seen_nul;
  e.may_hold_mark = !r.bytes_noted || r.seen_mark;

  st.messages.push_back(e);  // capacity reserved by room_for_message
  if (st.show_progress) con_progress(static_cast<int>(st.messages.size()));
  return AwaitHeader;
}

}  // namespace

bool room_for_message(EngineState& st, int64_t length) {
  try {
    if (fault_alloc_fails("Message")) throw std::bad_alloc();
    if (!room_for_another(st)) throw std::bad_alloc();
    if (length > MESSAGE_LENGTH_LIMIT) throw std::bad_alloc();
    if (st.messages.size() == st.messages.capacity()) {
      st.messages.reserve(st.messages.empty() ? 64 : st.messages.size() * 2);
    }
  } catch (const std::bad_alloc&) {
    report_out_of_memory(st, "Message");
    return false;
  }
  return true;
}

int keep_unindexed(EngineState& st, const char* what, const UnindexedMessage& record) {
  report_failure(st, "  Error locating %s in message #%ld\n", what,
                 static_cast<long>(record.number));
  try {
    if (fault_alloc_fails("Message")) throw std::bad_alloc();
    if (!room_for_another(st)) throw std::bad_alloc();
    st.unindexed.push_back(record);
  } catch (const std::bad_alloc&) {
    report_out_of_memory(st, "Message");
    return -1;
  }
  st.unindexed_open = true;
  return AwaitHeader;
}

bool is_header_line(const char* line) {
  return line[0] == '#' && line[1] == ':' && line[2] == ' ' && is_digit(line[3]);
}

int read_message_line(EngineState& st, const char* line, int byte_count, int64_t offset,
                      bool is_header, int state, bool continuation) {
  ReaderWork& r = st.reader;
  if (continuation && state >= AwaitDate && state <= InBody) {
    r.length += byte_count;
    return state;
  }
  if (state == AwaitHeader && st.unindexed_open) {
    if (continuation || (!is_header && !is_separator_line(line))) {
      st.unindexed.back().length += byte_count;
      return state;
    }
    st.unindexed_open = false;
  }
  switch (state) {
    case AwaitHeader:
      if (continuation) return state;
      if (is_separator_line(line)) {
        st.after_separator = true;
        return state;
      }
      if (!is_header) return state;
      return begin_message(st, line, byte_count, offset);
    case AwaitDate:
      r.length += byte_count;
      return read_date(st, line);
    case AwaitSubject:
      r.length += byte_count;
      return read_subject(st, line);
    case AwaitFrom:
      r.length += byte_count;
      r.sender_id[0] = '\0';
      r.sender_name[0] = '\0';
      if (starts_with(line, "Fm: ")) {
        char text[NAME_LENGTH_MAX + 1];
        split_person(text, person_text(line, text), r.sender_id, r.sender_name);
      }
      return AwaitTo;
    case AwaitTo:
      r.length += byte_count;
      r.recipient_id[0] = '\0';
      r.recipient_name[0] = '\0';
      r.receipt = false;
      if (starts_with(line, "To: ")) {
        char text[NAME_LENGTH_MAX + 1];
        int n = person_text(line, text);
        if (n >= 4 && text[n - 4] == ' ' && text[n - 3] == '(' && ascii_lower(text[n - 2]) == 'x' &&
            text[n - 1] == ')') {
          r.receipt = true;
          n -= 4;
        }
        split_person(text, n, r.recipient_id, r.recipient_name);
      }
      return InBody;
    case InBody:
      if (is_note_line(line)) return end_message(st);
      if (is_separator_line(line)) {
        int next = end_message(st);
        st.after_separator = true;
        return next;
      }
      r.length += byte_count;
      return InBody;
    case EndMessage:
      return end_message(st);
    default:
      return state;
  }
}

namespace {

// The thread lookup is an open-addressing table of positions in `threads`
// (-1 for a free slot), keyed by section and case-folded subject; its size is
// a power of two at least twice the number of threads.
//
// Subjects are short (29 characters at most) and one is folded and hashed
// for every message read, so both go eight characters at a time over the
// subject padded with zeros.
constexpr int KEY_WORDS = 4;

// A-Z to a-z in each byte of `w`, every other byte as it is.
uint64_t folded_word(uint64_t w) {
  constexpr uint64_t ONES = 0x0101010101010101ull;
  constexpr uint64_t HIGH = 0x8080808080808080ull;
  const uint64_t low7 = w & ~HIGH;
  const uint64_t from_a = low7 + (0x80 - 'A') * ONES;      // high bit: at least 'A'
  const uint64_t past_z = low7 + (0x80 - 'Z' - 1) * ONES;  // high bit: past 'Z'
  const uint64_t upper = (from_a & ~past_z) & ~w & HIGH;
  return w | (upper >> 2);
}

uint32_t thread_hash(int16_t section, const uint64_t* words, int count) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ static_cast<uint16_t>(section);
  for (int i = 0; i < count; ++i) {
    h ^= words[i];
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  h *= 0xC4CEB9FE1A85EC53ull;
  return static_cast<uint32_t>(h >> 32);
}

bool same_thread(const ThreadEntry& t, int16_t section, const char* folded, size_t length) {
  if (t.section != section) return false;
  for (size_t i = 0; i < length; ++i)
    if (ascii_lower(t.subject[i]) != folded[i]) return false;
  return t.subject[length] == '\0';
}

constexpr uint64_t FREE_SLOT = ~uint64_t{0};

uint64_t slot_of(uint32_t hash, size_t position) {
  return uint64_t{hash} << 32 | static_cast<uint32_t>(position);
}
int32_t position_in(uint64_t slot) { return static_cast<int32_t>(slot & 0xFFFFFFFFu); }
uint32_t hash_in(uint64_t slot) { return static_cast<uint32_t>(slot >> 32); }

// A table of at least `size` entries (a power of two) holding every thread.
void grow_table(EngineState& st, size_t size) {
  std::vector<uint64_t> grown(size, FREE_SLOT);
  const size_t mask = grown.size() - 1;
  for (uint64_t slot : st.thread_lookup) {
    if (slot == FREE_SLOT) continue;
    size_t at = hash_in(slot) & mask;
    while (grown[at] != FREE_SLOT) at = (at + 1) & mask;
    grown[at] = slot;
  }
  st.thread_lookup.swap(grown);
}

size_t table_size_for(size_t threads) {
  size_t size = 64;
  while (size < threads * 2) size *= 2;
  return size;
}

// Room in the table for one more thread; throws std::bad_alloc.
void make_room(EngineState& st) {
  if ((st.threads.size() + 1) * 2 <= st.thread_lookup.size()) return;
  grow_table(st, st.thread_lookup.empty() ? 64 : st.thread_lookup.size() * 2);
}

}  // namespace

ThreadKey thread_key(int16_t section, const char* subject) {
  ThreadKey key;
  // (the bound restated for the compiler, which cannot see strnlen's)
  const size_t length = std::min(strnlen(subject, SUBJECT_LENGTH_MAX), size_t{SUBJECT_LENGTH_MAX});
  static_assert(KEY_WORDS * 8 > SUBJECT_LENGTH_MAX, "a subject and its end fit the words");
  uint64_t words[KEY_WORDS] = {};
  std::memcpy(words, subject, length);
  const int count = static_cast<int>(length / 8) + 1;
  for (int i = 0; i < count; ++i) words[i] = folded_word(words[i]);
  std::memcpy(key.subject, subject, length);
  std::memcpy(key.folded, words, length);
  key.length = static_cast<uint8_t>(length);
  key.section = section;
  key.hash = thread_hash(section, words, count);
  return key;
}

int32_t find_or_create_thread(EngineState& st, int16_t section, const char* subject, float age) {
  return find_or_create_thread(st, thread_key(section, subject), age);
}

int32_t find_or_create_thread(EngineState& st, const ThreadKey& key, float age) {
  const int16_t section = key.section;
  const char* folded = key.folded;
  const size_t subject_length = key.length;
  const uint32_t hash = key.hash;
  int32_t position = -1;
  size_t at = 0;
  std::vector<uint64_t>& table = st.thread_lookup;
  if (!table.empty()) {
    const size_t mask = table.size() - 1;
    for (at = hash & mask; table[at] != FREE_SLOT; at = (at + 1) & mask) {
      if (hash_in(table[at]) == hash &&
          same_thread(st.threads[position_in(table[at])], section, folded, subject_length)) {
        position = position_in(table[at]);
        break;
      }
    }
  }

  if (position < 0) {
    try {
      if (fault_alloc_fails("Thread")) throw std::bad_alloc();
      ThreadEntry t;
      t.ordinal = static_cast<int32_t>(st.threads.size()) + 1;
      t.first_sequence = 0;
      t.oldest_age = age;
      t.newest_age = age;
      t.section = section;
      std::memcpy(t.subject, key.subject, subject_length);
      t.subject[subject_length] = '\0';
      const size_t before = table.size();
      make_room(st);
      st.threads.push_back(t);
      position = static_cast<int32_t>(st.threads.size()) - 1;
      const size_t mask = table.size() - 1;
      if (table.size() != before) at = hash & mask;
      while (table[at] != FREE_SLOT) at = (at + 1) & mask;
      table[at] = slot_of(hash, static_cast<size_t>(position));
    } catch (const std::bad_alloc&) {
      report_out_of_memory(st, "Thread");
      return -1;
    }
  }

  ThreadEntry& t = st.threads[position];
  if (age > t.oldest_age) t.oldest_age = age;
  if (age < t.newest_age) t.newest_age = age;
  return position;
}

void reserve_thread_lookup(EngineState& st, size_t threads) {
  const size_t size = table_size_for(threads);
  if (size <= st.thread_lookup.size()) return;
  try {
    grow_table(st, size);
  } catch (const std::bad_alloc&) {
  }
}
