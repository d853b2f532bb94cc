// Rewriting each line of a message on its way out: marks, cut lines, links.
#include "engine/line_rewrite.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "engine/sorting.h"
#include "platform/host_files.h"
#include "support/text_lines.h"

namespace {

// Columns of the program's own additions.
constexpr int TOP_MARK_COLUMN = 40;
constexpr int HELD_MARK_COLUMN = 47;
constexpr int MARKED_MARK_COLUMN = 48;
constexpr int KEPT_COLUMNS = 40;  // of the date and subject lines
constexpr int PREV_COLUMN = 42;
constexpr int THREAD_COLUMN = 53;
constexpr int PARENT_COLUMN = 66;
// A date line that already holds this much gets no further "Parent" link:
// every link after column 66 is padded by the line's own overshoot, so the line
// would double with each copy of the parent's number.
constexpr int PARENT_LINK_LINE_LIMIT = 255;

// The first occurrence of the `n` characters at `needle` in [from, end).
const char* find_text(const char* from, const char* end, const char* needle, size_t n) {
  while (end - from >= static_cast<ptrdiff_t>(n)) {
    const char* at =
        static_cast<const char*>(memchr(from, needle[0], static_cast<size_t>(end - from) - n + 1));
    if (at == nullptr) return nullptr;
    if (memcmp(at + 1, needle + 1, n - 1) == 0) return at;
    from = at + 1;
  }
  return nullptr;
}

// The earliest of "[***]", "[*T*]" and "[*X*]" in [from, end), or nullptr.
const char* find_old_mark(const char* from, const char* end) {
  for (const char* at = from; end - at >= 5; ++at) {
    at = static_cast<const char*>(memchr(at, '[', static_cast<size_t>(end - at) - 4));
    if (at == nullptr) return nullptr;
    if (at[1] == '*' && (at[2] == '*' || at[2] == 'T' || at[2] == 'X') && at[3] == '*' &&
        at[4] == ']')
      return at;
  }
  return nullptr;
}

// Copies n (at most 127) bytes in a few moves of fixed size, overlapping
// where n is not a multiple of them. For a short copy of a size it cannot
// know, the compiler emits a string instruction whose start-up alone costs
// more than these moves, and every date line has several.
void copy_short(char* to, const char* from, size_t n) {
  if (n >= 32) {
    for (size_t i = 0; i + 32 < n; i += 32) memcpy(to + i, from + i, 32);
    memcpy(to + n - 32, from + n - 32, 32);
  } else if (n >= 16) {
    memcpy(to, from, 16);
    memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    memcpy(to, from, 8);
    memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    memcpy(to, from, 4);
    memcpy(to + n - 4, from + n - 4, 4);
  } else {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

constexpr std::array<char, 128> BLANKS = [] {
  std::array<char, 128> blanks{};
  blanks.fill(' ');
  return blanks;
}();

// Puts `text` after the padding that puts it at `column`, and grows *length
// by the characters put. The texts placed this way are short (marks with
// counts, link labels).
void put_at_column(OutText& out, int column, int* length, const char* text, size_t n) {
  size_t pad = static_cast<size_t>(padding_for_column(column, *length));
  if (n > 95) n = 95;
  if (pad < BLANKS.size() && pad + n <= OutText::ROOM) {
    // Every date line has one or two: put together where they go.
    char* at = out.reserve(pad + n);
    copy_short(at, BLANKS.data(), pad);
    copy_short(at + pad, text, n);
    out.room.used += pad + n;
  } else {
    out.blanks(pad);
    out.put(text, n);
  }
  *length += static_cast<int>(pad + n);
}

// `label` followed by the link from `current` to `target` (with "="), at
// `column`; with `always`, the label stands even without a link.
template <size_t N>
void put_link_at_column(OutText& out, int column, int* length, const char (&label)[N],
                        int32_t target, int32_t current, bool always) {
  char text[N + 16];
  memcpy(text, label, N - 1);
  size_t k = link_chars(target, current, true, text + N - 1);
  if (k > 0 || always) put_at_column(out, column, length, text, N - 1 + k);
}

void put_navigation_links(EngineState& st, const LineContext& ctx, int length, OutText& out);

// Turns the closing bracket of every occurrence of the `n` characters of
// `mark` in [text, end) into '%', so a later run cannot read the text as one
// of its own marks.
void defuse(char* text, const char* end, const char* mark, size_t n) {
  for (const char* at = find_text(text, end, mark, n); at != nullptr;
       at = find_text(at + 1, end, mark, n))
    text[at - text + static_cast<ptrdiff_t>(n) - 1] = '%';
}

// Where an earlier run's marks can stand on a header line: after the "/"
// that follows the section number, where the reader takes the mark from. A
// mark-like text before it belongs to the number or the section and stays, or
// the next run would read another message number or no section.
const char* mark_search_start(const char* text, const char* end) {
  if (end - text < 3 || text[0] != '#' || text[1] != ':' || text[2] != ' ') return text;
  const char* section = find_text(text + 3, end, " (P) S", 6);
  if (section != nullptr) {
    section += 6;
  } else if ((section = find_text(text + 3, end, " S", 2)) != nullptr) {
    section += 2;
  }
  const char* slash =
      section != nullptr
          ? static_cast<const char*>(memchr(section, '/', static_cast<size_t>(end - section)))
          : nullptr;
  return slash != nullptr ? slash + 1 : text;
}

void rewrite_header(OutText& out, EngineState& st, const LineContext& ctx, char* text, int length,
                    const OptionSet& options) {
  // Most header lines hold no bracket at all, and then no mark either.
  if (memchr(text, '[', static_cast<size_t>(length)) != nullptr) {
    const char* start = mark_search_start(text, text + length);
    if (const char* mark = find_old_mark(start, text + length)) {
      // The character before the mark goes with it: the blank, or the "H" of
      // a held mark; never the "/" itself.
      length = mark > start ? static_cast<int>(mark - text) - 1 : static_cast<int>(mark - text);
    }
  }
  length = trim_right(text, length);
  out.put(text, static_cast<size_t>(length));

  if (ctx.thread_top != 0 &&
      (options.thread_mark_style == MARK_TOP || options.thread_mark_style == MARK_BOTH)) {
    put_at_column(out, TOP_MARK_COLUMN, &length, "[*T*]", 5);
  }

  const MessageEntry& m = entry_at_slot(st, ctx.slot);
  const bool held = m.disposition == DISP_HELD;
  if (held || (m.disposition == DISP_MARKED && options.mark_new_message != 0)) {
    // "H[***]%s Message %d of %d" or "[***]%s Message %d of %d"
    char mark[64];
    char* p = mark;
    if (held) *p++ = 'H';
    memcpy(p, "[***]", 5);
    p += 5;
    if (m.from_user || m.to_user) *p++ = '@';
    memcpy(p, " Message ", 9);
    p += 9;
    p += format_decimal(st.writer.marked_written + st.writer.held_written, p);
    memcpy(p, " of ", 4);
    p += 4;
    p += format_decimal(st.totals.marked + st.totals.held, p);
    put_at_column(out, held ? HELD_MARK_COLUMN : MARKED_MARK_COLUMN, &length, mark,
                  static_cast<size_t>(p - mark));
  }
  out.put("\r\n", 2);
}

}  // namespace

const char* earliest_old_mark(const char* text) { return find_old_mark(text, text + strlen(text)); }

void OutText::make_room() {
  flush();
  if (!host_room_take(&room, file, ROOM)) {
    room = HostRoom{};
    room.data = data;
    room.size = sizeof data;
  }
}

void OutText::put_through(const char* text, size_t n) {
  if (n <= ROOM) {
    make_room();
    if (n <= room.size) {
      memcpy(room.data, text, n);
      room.used = n;
      return;
    }
  }
  flush();
  host_write(file, text, n);
}

void OutText::blanks(size_t n) {
  while (n > 0) {
    if (room.used == room.size) make_room();
    size_t k = n < room.size - room.used ? n : room.size - room.used;
    memset(room.data + room.used, ' ', k);
    room.used += k;
    n -= k;
  }
}

void OutText::flush() {
  if (room.used > 0 || room.lent > 0) {
    if (room.file != nullptr)
      host_room_put(&room);
    else
      host_write(file, room.data, room.used);
  }
  room = HostRoom{};
  room.data = data;  // no room until make_room, but never a null one
}

void put_decimal(OutText& out, long value) {
  char digits[24];
  out.put(digits, static_cast<size_t>(format_decimal(value, digits)));
}

int padding_for_column(int column, int length) {
  if (length < column) return column - length;
  if (length == column) return 1;
  return length - column;
}

char* put_decimal_at(char* out, long value) {
  // Two digits at a time: a date line and a reply list hold several numbers.
  static const char PAIRS[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  unsigned long magnitude =
      value < 0 ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  if (value < 0) *out++ = '-';
  int digits = 1;
  if (magnitude >= 100000) {
    for (unsigned long rest = magnitude; rest >= 10; rest /= 10) ++digits;
  } else {
    digits += (magnitude >= 10) + (magnitude >= 100) + (magnitude >= 1000) + (magnitude >= 10000);
  }
  char* p = out + digits;
  while (magnitude >= 100) {
    const unsigned long pair = magnitude % 100 * 2;
    magnitude /= 100;
    p -= 2;
    p[0] = PAIRS[pair];
    p[1] = PAIRS[pair + 1];
  }
  if (magnitude >= 10) {
    p[-2] = PAIRS[magnitude * 2];
    p[-1] = PAIRS[magnitude * 2 + 1];
  } else {
    p[-1] = static_cast<char>('0' + magnitude);
  }
  return out + digits;
}

int format_decimal(long value, char* out) {
  char* end = put_decimal_at(out, value);
  *end = '\0';
  return static_cast<int>(end - out);
}

size_t link_chars(int32_t target, int32_t current, bool with_equals, char* out) {
  if (target == current || target == 0) return 0;
  char* p = out;
  if (with_equals) *p++ = '=';
  if (target == current - 1) {
    *p++ = '\x18';
  } else if (target == current + 1) {
    *p++ = '\x19';
  } else {
    *p++ = 'J';
    p = put_decimal_at(p, target);
  }
  return static_cast<size_t>(p - out);
}

int link_text(int32_t target, int32_t current, bool with_equals, char* out) {
  size_t n = link_chars(target, current, with_equals, out);
  out[n] = '\0';
  return n > 0 ? 1 : 0;
}

namespace {

void put_navigation_links(EngineState& st, const LineContext& ctx, int length, OutText& out) {
  const MessageEntry& m = entry_at_slot(st, ctx.slot);

  if (m.disposition == DISP_HELD || m.disposition == DISP_MARKED) {
    put_link_at_column(out, PREV_COLUMN, &length, "Prev", st.writer.last_flagged_sequence,
                       m.sequence, false);
  }

  const NavigationTargets* targets =
      m.sequence > 0 && static_cast<size_t>(m.sequence) <= st.navigation.size()
          ? &st.navigation[static_cast<size_t>(m.sequence) - 1]
          : nullptr;
  int32_t thread_first = targets != nullptr ? targets->thread_first
                         : m.thread >= 0    ? st.threads[m.thread].first_sequence
                                            : 0;
  put_link_at_column(out, THREAD_COLUMN, &length, "Thread", thread_first, m.sequence, true);

  if (m.parent_number < 0) return;
  if (targets != nullptr && targets->parent != NAVIGATION_SEARCH) {
    if (length < PARENT_LINK_LINE_LIMIT)
      put_link_at_column(out, PARENT_COLUMN, &length, "Parent", targets->parent, m.sequence, false);
    return;
  }
  int32_t pos = find_message(st, m.parent_number);
  if (pos < 0) return;
  const int32_t count = static_cast<int32_t>(st.message_index.size());
  for (; pos < count; ++pos) {
    const MessageEntry& parent = entry_at_slot(st, st.message_index[pos]);
    if (parent.number != m.parent_number) break;
    if (length >= PARENT_LINK_LINE_LIMIT) break;
    if (parent.disposition < DISP_HELD || parent.disposition > DISP_WRITTEN) continue;
    put_link_at_column(out, PARENT_COLUMN, &length, "Parent", parent.sequence, m.sequence, false);
  }
}

}  // namespace

void prepare_navigation(EngineState& st) {
  st.navigation.clear();
  const std::vector<int32_t>& numbers = st.message_numbers;
  if (numbers.size() != st.message_index.size()) return;  // no ordered numbers to merge with
  int32_t placed = 0;
  for (const MessageEntry& m : st.messages) placed = std::max(placed, m.sequence);
  try {
    st.navigation.assign(static_cast<size_t>(placed), NavigationTargets{});
  } catch (const std::bad_alloc&) {
    return;
  }
  // In memory order, not slot order: the records are read one after another.
  for (const MessageEntry& m : st.messages)
    if (m.sequence > 0)
      st.navigation[static_cast<size_t>(m.sequence) - 1].thread_first =
          m.thread >= 0 ? st.threads[m.thread].first_sequence : 0;
  // The replies in order by parent number against the numbers in order: one
  // merge instead of a search per reply.
  size_t j = 0;
  int32_t previous = INT32_MIN;
  for (int32_t slot : st.parent_index) {
    const MessageEntry& m = entry_at_slot(st, slot);
    if (m.parent_number < previous) {  // not in order after all: every line searches
      std::vector<NavigationTargets>().swap(st.navigation);
      return;
    }
    previous = m.parent_number;
    while (j < numbers.size() && numbers[j] < m.parent_number) ++j;
    if (m.sequence <= 0 || j == numbers.size() || numbers[j] != m.parent_number) continue;
    NavigationTargets& t = st.navigation[static_cast<size_t>(m.sequence) - 1];
    if (j + 1 < numbers.size() && numbers[j + 1] == m.parent_number) {
      t.parent = NAVIGATION_SEARCH;
      continue;
    }
    const MessageEntry& parent = entry_at_slot(st, st.message_index[j]);
    if (parent.disposition >= DISP_HELD && parent.disposition <= DISP_WRITTEN)
      t.parent = parent.sequence;
  }
}

void write_navigation_links(EngineState& st, const LineContext& ctx, int length,
                            const OptionSet& /*options*/) {
  OutText out(ctx.destination);
  put_navigation_links(st, ctx, length, out);
  out.flush();
}

void rewrite_line(EngineState& st, const LineContext& ctx, char* text, int length,
                  const OptionSet& options) {
  OutText out(ctx.destination);
  rewrite_line_into(out, st, ctx, text, length, options);
  out.flush();
}

void rewrite_line_into(OutText& out, EngineState& st, const LineContext& ctx, char* text,
                       int length, const OptionSet& options) {
  switch (ctx.line_number) {
    case 0:
      rewrite_header(out, st, ctx, text, length, options);
      return;
    case 1:
      if (length > KEPT_COLUMNS) length = KEPT_COLUMNS;
      length = trim_right(text, length);
      out.put(text, static_cast<size_t>(length));
      if (options.navigation != 0) put_navigation_links(st, ctx, length, out);
      out.put("\r\n", 2);
      return;
    case 2:
      if (length > KEPT_COLUMNS) length = KEPT_COLUMNS;
      length = trim_right(text, length);
      out.put(text, static_cast<size_t>(length));
      out.put("\r\n", 2);
      return;
    default:
      length = trim_right(text, length);
      if (options.clean_message != 0) {
        defuse(text, text + length, "[***]", 5);
        defuse(text, text + length, "[*T*]", 5);
        defuse(text, text + length, "[*START-OF-THREAD*]", 19);
      }
      out.put(text, static_cast<size_t>(length));
      out.put("\r\n", 2);
      return;
  }
}
