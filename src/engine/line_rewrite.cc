// Rewriting each line of a message on its way out: marks, cut lines, links.
#include "engine/line_rewrite.h"

#include <cstring>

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

// One output line put together before it is written: the line, the program's
// additions and its CR LF mostly go out in one write. A line too long for
// the buffer goes out in pieces, the same bytes.
struct LineOut {
  HostFile* file;
  size_t used = 0;
  char data[320];

  explicit LineOut(HostFile* f) : file(f) {}
  void put(const char* text, size_t n) {
    if (used + n > sizeof data) {
      flush();
      if (n > sizeof data) {
        host_write(file, text, n);
        return;
      }
    }
    memcpy(data + used, text, n);
    used += n;
  }
  void blanks(size_t n) {
    static const char BLANKS[] = "                                                                ";
    while (n > 0) {
      size_t k = n < 64 ? n : 64;
      put(BLANKS, k);
      n -= k;
    }
  }
  void flush() {
    if (used > 0) host_write(file, data, used);
    used = 0;
  }
  void end_line() {
    put("\r\n", 2);
    flush();
  }
};

// Puts `text` after the padding that puts it at `column`, and grows *length
// by the characters put. The texts placed this way are short (marks with
// counts, link labels).
void write_at_column(LineOut& out, int column, int* length, const char* text, size_t n) {
  size_t pad = static_cast<size_t>(padding_for_column(column, *length));
  if (n > 95) n = 95;
  out.blanks(pad);
  out.put(text, n);
  *length += static_cast<int>(pad + n);
}

// `label` followed by a link text, at `column`.
void write_link_at_column(LineOut& out, int column, int* length, const char* label,
                          const char* link) {
  char text[32];
  size_t n = strlen(label);
  memcpy(text, label, n);
  size_t k = strlen(link);
  memcpy(text + n, link, k);
  write_at_column(out, column, length, text, n + k);
}

void put_navigation_links(EngineState& st, const LineContext& ctx, int length, LineOut& out);

char* earliest_old_mark(char* text) {
  return const_cast<char*>(::earliest_old_mark(static_cast<const char*>(text)));
}

// Turns the closing bracket of every occurrence of `mark` into '%', so a later
// run cannot read the text as one of its own marks.
void defuse(char* text, const char* mark) {
  size_t last = strlen(mark) - 1;
  for (char* at = strstr(text, mark); at != nullptr; at = strstr(at + 1, mark)) at[last] = '%';
}

// Where an earlier run's marks can stand on a header line: after the "/"
// that follows the section number, where the reader takes the mark from. A
// mark-like text before it belongs to the number or the section and stays, or
// the next run would read another message number or no section.
char* mark_search_start(char* text) {
  if (text[0] != '#' || text[1] != ':' || text[2] != ' ') return text;
  char* section = strstr(text + 3, " (P) S");
  if (section != nullptr) {
    section += 6;
  } else if ((section = strstr(text + 3, " S")) != nullptr) {
    section += 2;
  }
  char* slash = section != nullptr ? strchr(section, '/') : nullptr;
  return slash != nullptr ? slash + 1 : text;
}

void rewrite_header(EngineState& st, const LineContext& ctx, char* text, int length,
                    const OptionSet& options) {
  LineOut out(ctx.destination);
  char* start = mark_search_start(text);
  if (char* mark = earliest_old_mark(start)) {
    // The character before the mark goes with it: the blank, or the "H" of a
    // held mark; never the "/" itself.
    length = mark > start ? static_cast<int>(mark - text) - 1 : static_cast<int>(mark - text);
  }
  length = trim_right(text, length);
  out.put(text, static_cast<size_t>(length));

  if (ctx.thread_top != 0 &&
      (options.thread_mark_style == MARK_TOP || options.thread_mark_style == MARK_BOTH)) {
    write_at_column(out, TOP_MARK_COLUMN, &length, "[*T*]", 5);
  }

  const MessageEntry& m = entry_at_slot(st, ctx.slot);
  const bool held = m.disposition == DISP_HELD;
  if (held || (m.disposition == DISP_MARKED && options.mark_new_message != 0)) {
    // "H[***]%s Message %d of %d" or "[***]%s Message %d of %d"
    char text[64];
    char* p = text;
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
    write_at_column(out, held ? HELD_MARK_COLUMN : MARKED_MARK_COLUMN, &length, text,
                    static_cast<size_t>(p - text));
  }
  out.end_line();
}

}  // namespace

const char* earliest_old_mark(const char* text) {
  const char* best = nullptr;
  for (const char* mark : {"[***]", "[*T*]", "[*X*]"}) {
    const char* at = strstr(text, mark);
    if (at != nullptr && (best == nullptr || at < best)) best = at;
  }
  return best;
}

int padding_for_column(int column, int length) {
  if (length < column) return column - length;
  if (length == column) return 1;
  return length - column;
}

int format_decimal(long value, char* out) {
  char digits[24];
  int n = 0;
  unsigned long magnitude =
      value < 0 ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  int length = 0;
  if (value < 0) out[length++] = '-';
  while (n > 0) out[length++] = digits[--n];
  out[length] = '\0';
  return length;
}

int link_text(int32_t target, int32_t current, bool with_equals, char* out) {
  if (target == current || target == 0) {
    out[0] = '\0';
    return 0;
  }
  char* p = out;
  if (with_equals) *p++ = '=';
  if (target == current - 1) {
    *p++ = '\x18';
    *p = '\0';
  } else if (target == current + 1) {
    *p++ = '\x19';
    *p = '\0';
  } else {
    *p++ = 'J';
    format_decimal(target, p);
  }
  return 1;
}

namespace {

void put_navigation_links(EngineState& st, const LineContext& ctx, int length, LineOut& out) {
  const MessageEntry& m = entry_at_slot(st, ctx.slot);
  char link[16];

  if (m.disposition == DISP_HELD || m.disposition == DISP_MARKED) {
    if (link_text(st.writer.last_flagged_sequence, m.sequence, true, link)) {
      write_link_at_column(out, PREV_COLUMN, &length, "Prev", link);
    }
  }

  int32_t thread_first = m.thread >= 0 ? st.threads[m.thread].first_sequence : 0;
  link_text(thread_first, m.sequence, true, link);
  write_link_at_column(out, THREAD_COLUMN, &length, "Thread", link);

  if (m.parent_number < 0) return;
  int32_t pos = find_message(st, m.parent_number);
  if (pos < 0) return;
  const int32_t count = static_cast<int32_t>(st.message_index.size());
  for (; pos < count; ++pos) {
    const MessageEntry& parent = entry_at_slot(st, st.message_index[pos]);
    if (parent.number != m.parent_number) break;
    if (length >= PARENT_LINK_LINE_LIMIT) break;
    if (parent.disposition < DISP_HELD || parent.disposition > DISP_WRITTEN) continue;
    if (link_text(parent.sequence, m.sequence, true, link)) {
      write_link_at_column(out, PARENT_COLUMN, &length, "Parent", link);
    }
  }
}

}  // namespace

void write_navigation_links(EngineState& st, const LineContext& ctx, int length,
                            const OptionSet& /*options*/) {
  LineOut out(ctx.destination);
  put_navigation_links(st, ctx, length, out);
  out.flush();
}

void rewrite_line(EngineState& st, const LineContext& ctx, char* text, int length,
                  const OptionSet& options) {
  LineOut out(ctx.destination);
  text[length] = '\0';
  switch (ctx.line_number) {
    case 0:
      rewrite_header(st, ctx, text, length, options);
      return;
    case 1:
      if (length > KEPT_COLUMNS) length = KEPT_COLUMNS;
      length = trim_right(text, length);
      out.put(text, static_cast<size_t>(length));
      if (options.navigation != 0) put_navigation_links(st, ctx, length, out);
      out.end_line();
      return;
    case 2:
      if (length > KEPT_COLUMNS) length = KEPT_COLUMNS;
      length = trim_right(text, length);
      out.put(text, static_cast<size_t>(length));
      out.end_line();
      return;
    default:
      length = trim_right(text, length);
      if (options.clean_message != 0) {
        defuse(text, "[***]");
        defuse(text, "[*T*]");
        defuse(text, "[*START-OF-THREAD*]");
      }
      out.put(text, static_cast<size_t>(length));
      out.end_line();
      return;
  }
}
