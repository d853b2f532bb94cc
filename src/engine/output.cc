// Writing one message, its reply notes and then its replies, depth first.
#include "engine/output.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/failures.h"
#include "engine/line_rewrite.h"
#include "engine/read_back.h"
#include "platform/faults.h"
#include "platform/host_console.h"
#include "platform/host_files.h"
#include "support/text_lines.h"

namespace {

// A reply-list line is continued before an item once more than this many
// characters stand on it.
constexpr int REPLY_LINE_LIMIT = 66;
constexpr int REPLY_CONTINUATION_INDENT = 12;

template <size_t N>
int put(OutText& out, const char (&text)[N]) {
  out.put(text, N - 1);
  return static_cast<int>(N - 1);
}

int32_t parent_index_count(const EngineState& st) {
  return static_cast<int32_t>(st.parent_index.size());
}

// The replies of `m` in Parent Index order, from its first reply on.
template <typename Visit>
void for_each_reply(const EngineState& st, const MessageEntry& m, Visit visit) {
  const int32_t count = parent_index_count(st);
  for (int32_t pos = m.first_reply_slot; pos >= 0 && pos < count; ++pos) {
    int32_t slot = st.parent_index[pos];
    if (entry_at_slot(st, slot).parent_number != m.number) break;
    visit(slot);
  }
}

// News flashes (number 0) and the messages of a file holding EasyPlex mail,
// whose numbers do not name forum messages, get no reply list; nor does a
// message the walk found no replies for.
bool has_reply_list(const EngineState& st, const MessageEntry& m) {
  return m.number > 0 && st.detect_duplicates && m.first_reply_slot >= 0;
}
// Replies that will appear in the output: neither aged nor deleted. Without
// one, no replies are written after their parent: they wait for their own
// Thread Index slots.
bool listed(const EngineState& st, int32_t slot) {
  int d = entry_at_slot(st, slot).disposition;
  return !is_aged(d) && !is_deleted(d);
}

int count_listed_replies(const EngineState& st, const MessageEntry& m) {
  if (!has_reply_list(st, m)) return 0;
  int n = 0;
  for_each_reply(st, m, [&](int32_t slot) {
    if (listed(st, slot)) ++n;
  });
  return n;
}

void write_count_line(OutText& out, int n) {
  if (n == 1) {
    put(out, "There is 1 Reply.\r\n\r\n");
  } else {
    put(out, "There are ");
    put_decimal(out, n);
    put(out, " Replies.\r\n\r\n");
  }
}

// "%ld-%s%s" of a reply's number, the link from `current` to its `sequence`
// and the separator (at most two characters), or "%ld%s" without a link, put
// together where it goes; returns the characters written.
int write_reply_item(OutText& out, const MessageEntry& reply, int32_t current, bool with_link,
                     const char* separator) {
  char* at = out.reserve(40);  // 20 + 1 + 13 + 2
  char* p = put_decimal_at(at, static_cast<long>(reply.number));
  if (with_link) {
    *p++ = '-';
    p += link_chars(reply.sequence, current, false, p);
  }
  for (const char* s = separator; *s != '\0'; ++s) *p++ = *s;
  out.room.used += static_cast<size_t>(p - at);
  return static_cast<int>(p - at);
}

void write_reply_notes(const EngineState& st, OutText& out, const MessageEntry& m, int n,
                       const OptionSet& options) {
  if (n == 0) return;
  switch (options.reply_style) {
    case REPLY_COUNT:
      write_count_line(out, n);
      return;
    case REPLY_LIST:
    case REPLY_NAVIGATE: {
      const bool navigate = options.reply_style == REPLY_NAVIGATE;
      int column = n == 1 ? put(out, "* Reply:  ") : put(out, "* Replies:  ");
      int remaining = n;
      for_each_reply(st, m, [&](int32_t slot) {
        if (!listed(st, slot)) return;
        const MessageEntry& reply = entry_at_slot(st, slot);
        if (column > REPLY_LINE_LIMIT) {
          put(out, "\r\n            ");
          column = REPLY_CONTINUATION_INDENT;
        }
        const char* separator = --remaining > 0 ? ", " : "";
        column += write_reply_item(out, reply, m.sequence, navigate, separator);
      });
      put(out, "\r\n\r\n");
      return;
    }
    case REPLY_DESCRIBE:
      write_count_line(out, n);
      for_each_reply(st, m, [&](int32_t slot) {
        if (!listed(st, slot)) return;
        write_reply_item(out, entry_at_slot(st, slot), m.sequence, true, "\r\n");
      });
      put(out, "\r\n");
      return;
    default:  // "None" and unknown styles
      return;
  }
}

// Length of a line once TRIM_SET characters are taken off its end.
int trimmed_length(const char* line, int length) {
  while (length > 0 && is_trim_char(line[length - 1])) --length;
  return length;
}

// Body lines that end in CR LF after their last character come out as they
// are: runs of them are put in one piece, and only the other lines are cut
// back and given their CR LF.
// The reader has seen that the lines before `plain_end` are of the first
// kind already: they join the first run without a look.
void copy_body(OutText& out, const char* line, const char* end, const char* plain_end) {
  const char* run = line;
  if (plain_end > line) {
    // The trimmed text's last line has no line feed of its own.
    const char* feed = static_cast<const char*>(memrchr(line, '\n', end - line));
    const char* last = feed != nullptr ? feed + 1 : line;
    line = plain_end < last ? plain_end : last;
  }
  while (line < end) {
    const char* feed = static_cast<const char*>(memchr(line, '\n', end - line));
    const char* line_end = feed != nullptr ? feed : end;
    int length = static_cast<int>(line_end - line);
    int kept = trimmed_length(line, length);
    if (feed == nullptr || kept + 1 != length || line[kept] != '\r') {
      if (line > run) out.put_text(run, static_cast<size_t>(line - run));
      out.put(line, static_cast<size_t>(kept));
      out.put("\r\n", 2);
      run = line_end + 1;
    }
    if (feed == nullptr) return;
    line = feed + 1;
  }
  if (line > run) out.put_text(run, static_cast<size_t>(line - run));
}

// Hands every line of the trimmed text (without its line feed) to the line
// rewrite; the text after the last line feed, when not empty, is the last line.
// Body lines need the rewrite only for the marks that "Clean message" defuses,
// which all begin "[*".
// The lines gather in `out` and go out together, in as few writes as its
// buffer allows: a write is a call of the fault seam, and dearer than a copy.
void rewrite_text(OutText& out, EngineState& st, LineContext& ctx, char* text, int length,
                  const OptionSet& options) {
  char* line = text;
  char* end = text + length;
  bool body_checked = false;
  while (line < end) {
    if (ctx.line_number >= 3 && !body_checked) {
      body_checked = true;
      if (options.clean_message == 0 || !entry_at_slot(st, ctx.slot).may_hold_mark ||
          !holds_mark_start(line, end)) {
        copy_body(out, line, end, text + entry_at_slot(st, ctx.slot).plain_length);
        return;
      }
    }
    char* feed = static_cast<char*>(memchr(line, '\n', end - line));
    char* line_end = feed != nullptr ? feed : end;
    rewrite_line_into(out, st, ctx, line, static_cast<int>(line_end - line), options);
    ++ctx.line_number;
    if (feed == nullptr) break;
    line = feed + 1;
  }
}

// Everything write_message does for one message before its replies. True when
// its replies are to be written after it.
bool write_one(EngineState& st, HostInput* input, ReadBack* read_back, HostOutput* output,
               HostOutput* archive, int32_t slot, int* thread_top, const OptionSet& options) {
  MessageEntry& m = entry_at_slot(st, slot);
  if (m.written) return false;
  WriterState& w = st.writer;
  ++w.handled_count;

  HostOutput* destination = output;
  switch (m.disposition) {
    case DISP_AGED_BY_MESSAGE:
    case DISP_AGED_BY_REQUEST:
    case DISP_AGED_BY_THREAD:
      // With nowhere to keep it the message is dropped; it stays unwritten,
      // so it also leaves the top-of-thread mark to the next one written.
      if (options.save_aged == 0 || archive == nullptr) return false;
      destination = archive;
      break;
    case DISP_DUPLICATE:
    case DISP_NEWS_FLASH:
    case DISP_PRIVATE:
    case DISP_DELETED_BY_REQUEST:
      m.written = true;
      return false;
    case DISP_HELD:
      ++w.held_written;
      w.thread_break_flag = 0;
      break;
    case DISP_MARKED:
      ++w.marked_written;
      w.thread_break_flag = 0;
      break;
    default:
      w.thread_break_flag = 0;
      break;
  }

  // The reader takes no message longer than MESSAGE_LENGTH_LIMIT.
  const int32_t length = m.length > 0 ? static_cast<int32_t>(m.length) : 0;
  char* text = nullptr;
  std::unique_ptr<char[]> own;
  ReadBackResult got = fault_alloc_fails("Buffer")
                           ? ReadBackResult::OutOfMemory
                           : read_back_message(read_back, st, input, slot, &text, &own);
  if (got == ReadBackResult::OutOfMemory) {
    report_out_of_memory(st, "Buffer");
    return false;
  }
  if (got == ReadBackResult::Failed) {
    report_failure(st, "  Error reading message file (#%ld, %lld)\n", static_cast<long>(m.number),
                   static_cast<long long>(m.length));
    w.read_failed = true;
    m.written = true;
    return false;
  }

  text[length] = '\0';
  int trimmed = trim_right(text, length);
  m.length = trimmed;
  if (m.may_hold_nul)
    for (char* nul = text; (nul = static_cast<char*>(memchr(nul, '\0', text + trimmed - nul)));)
      *nul++ = ' ';

  OutText out(destination);
  out.lendable = !own && read_back != nullptr && read_back->lend_to == destination;
  LineContext ctx;
  ctx.destination = destination;
  ctx.slot = slot;
  ctx.thread_top = *thread_top;
  ctx.line_number = 0;
  rewrite_text(out, st, ctx, text, trimmed, options);
  out.put("\r\n", 2);

  own.reset();
  *thread_top = 0;

  if (m.disposition == DISP_HELD || (m.disposition == DISP_MARKED && options.mark_new_message)) {
    w.last_flagged_sequence = m.sequence;
  }
  m.written = true;

  int replies = count_listed_replies(st, m);
  write_reply_notes(st, out, m, replies, options);
  out.flush();
  con_progress(static_cast<int>(w.handled_count));
  return replies > 0;
}

// One level of the reply chain being written: the message whose replies are
// being walked and the next Parent Index position to look at.
struct ReplyFrame {
  int32_t number;
  int32_t next_position;
};

}  // namespace

void write_message(EngineState& st, HostInput* input, HostOutput* output, HostOutput* archive,
                   int32_t slot, int* thread_top, ReadBack* read_back) {
  const OptionSet& options = *st.options;
  if (!write_one(st, input, read_back, output, archive, slot, thread_top, options)) return;

  // The replies, depth first: a reply and everything below it come out before
  // the next reply of the same parent, as a recursion along the chain would
  // give them, but without a call level per step of the chain.
  std::vector<ReplyFrame> stack;
  auto push = [&](int32_t parent_slot) {
    const MessageEntry& parent = entry_at_slot(st, parent_slot);
    try {
      stack.push_back({parent.number, parent.first_reply_slot});
      return true;
    } catch (const std::bad_alloc&) {
      // The replies stay unwritten and are met again at their own slots.
      report_out_of_memory(st, "Buffer");
      return false;
    }
  };
  if (!push(slot)) return;
  const int32_t count = parent_index_count(st);
  while (!stack.empty()) {
    ReplyFrame& frame = stack.back();
    int32_t pos = frame.next_position;
    if (pos < 0 || pos >= count ||
        entry_at_slot(st, st.parent_index[pos]).parent_number != frame.number) {
      stack.pop_back();
      continue;
    }
    frame.next_position = pos + 1;
    int32_t reply_slot = st.parent_index[pos];
    int reply_top = 0;
    if (write_one(st, input, read_back, output, archive, reply_slot, &reply_top, options))
      push(reply_slot);
  }
}

int write_unindexed(EngineState& st, HostInput* input, HostOutput* output) {
  if (st.unindexed.empty()) return 0;
  constexpr size_t CHUNK = 64 * 1024;
  std::unique_ptr<char[]> buffer(fault_alloc_fails("Buffer") ? nullptr
                                                             : new (std::nothrow) char[CHUNK]);
  if (!buffer) {
    report_out_of_memory(st, "Buffer");
    return 1;
  }
  for (const UnindexedMessage& u : st.unindexed) {
    bool ok = host_seek(input, u.offset) == 0;
    int64_t left = u.length;
    char last = '\n';
    while (ok && left > 0) {
      size_t want = left < static_cast<int64_t>(CHUNK) ? static_cast<size_t>(left) : CHUNK;
      long got = host_read(input, buffer.get(), want);
      if (got != static_cast<long>(want)) {
        ok = false;
        break;
      }
      host_write(output, buffer.get(), want);
      last = buffer[want - 1];
      left -= static_cast<int64_t>(want);
    }
    if (!ok) {
      report_failure(st, "  Error reading message file (#%ld, %lld)\n", static_cast<long>(u.number),
                     static_cast<long long>(u.length));
      st.writer.read_failed = true;
      return 1;
    }
    if (last != '\n') host_write(output, "\r\n", 2);
  }
  return 0;
}
