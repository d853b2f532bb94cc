// The reading loop over a whole message file. The offsets are counted from
// the bytes each piece consumed, so they stay exact whatever the stream's
// buffering does. The file is read in large blocks; the pieces are cut from
// them exactly as read_text_line_piece cuts them from the stream. A body line
// that cannot matter is not cut at all, only counted, and shown whole to an
// observer that takes runs of lines.
#include "engine/message_reading.h"

#include <cstring>

#include "engine/failures.h"
#include "platform/host_files.h"
#include "platform/host_time.h"
#include "support/text_lines.h"

namespace {

constexpr size_t BLOCK_SIZE = 128 * 1024;

bool message_open(int state) { return state > AwaitHeader && state <= InBody; }

// One call of the reader, shown to the observer.
int step(EngineState& st, const LineObserver* observer, const char* text, int byte_count,
         int64_t offset, bool header, int state, bool continuation, bool line_ended) {
  size_t before = st.messages.size();
  int next = text != nullptr
                 ? read_message_line(st, text, byte_count, offset, header, state, continuation)
                 : read_message_line(st, "", 0, offset, false, EndMessage, false);
  if (observer != nullptr && next >= 0) {
    LineStep s{text,       byte_count, offset, continuation,
               line_ended, state,      next,   st.messages.size() != before};
    observer->take(observer->context, st, s);
  }
  return next;
}

// Only a line that begins with one of these can open, end or separate a
// message: a header ("#: "), a reply note ("* ", "There "), a separator, or a
// CR that hides what comes after it (an empty line's CR LF hides nothing).
// The line starts at `line`; `end` is the end of the bytes at hand.
bool may_matter(const char* line, const char* end) {
  unsigned char first = static_cast<unsigned char>(*line);
  if (first == '\r') return end - line < 2 || line[1] != '\n';
  return first == '#' || first == '*' || first == 'T' || first == 0xFF;
}

// A line (up to its line feed) that the writer copies as it stands: it ends
// in CR LF, and what comes before the CR is empty or ends in a character the
// writer keeps.
bool plain_line(const char* line, const char* feed) {
  if (feed == line || feed[-1] != '\r') return false;
  return feed - 1 == line || !is_trim_char(feed[-2]);
}

}  // namespace

int read_message_file(EngineState& st, HostFile* input, const std::string& path,
                      const LineObserver* observer) {
  int64_t offset = host_tell(input);
  if (offset < 0) offset = 0;
  BlockReader block;
  if (!block_reader_start(&block, input, BLOCK_SIZE)) {
    report_out_of_memory(st, "Buffer");
    return 1;
  }
  char line[READING_LINE_LIMIT];
  HostZoneHold zone;  // every header date of the file under one TZ
  int state = AwaitHeader;
  bool continuation = false;
  for (;;) {
    size_t available = block_reader_fill(&block, READING_LINE_LIMIT);
    const char* bytes = block.data.get() + block.begin;
    bool runs = observer == nullptr || observer->take_lines != nullptr;
    if (runs && !continuation && (state == InBody || state == AwaitHeader) && available > 0 &&
        !may_matter(bytes, bytes + available)) {
      // Every whole line in the block that cannot matter, in one go.
      const char* end = bytes + available;
      const char* line_start = bytes;
      bool plain = state == InBody && st.reader.plain_run;
      while (line_start < end && !may_matter(line_start, end)) {
        const char* feed = static_cast<const char*>(memchr(line_start, '\n', end - line_start));
        if (feed == nullptr) break;
        if (plain && !plain_line(line_start, feed)) plain = false;
        line_start = feed + 1;
      }
      if (line_start > bytes) {
        int64_t n = line_start - bytes;
        if (observer != nullptr)
          observer->take_lines(observer->context, LineRun{bytes, static_cast<size_t>(n), state});
        if (state == InBody) {
          st.reader.length += n;
          if (plain) st.reader.plain_end = offset + n;
          st.reader.plain_run = plain;
        }
        if (state == AwaitHeader && st.unindexed_open) st.unindexed.back().length += n;
        offset += n;
        block.begin += static_cast<size_t>(n);
        continue;
      }
    }
    int consumed = 0;
    bool line_ended = true;
    int got = text_line_piece(bytes, available, block.at_end, line, READING_LINE_LIMIT, &consumed,
                              &line_ended);
    block.begin += static_cast<size_t>(consumed);
    if (got != 0) {
      // A last line of nothing but CR belongs to what is open (a message or
      // an unindexed one), so that its bytes are carried with it.
      if (consumed > 0) state = read_message_line(st, "", consumed, offset, false, state, true);
      offset += consumed;
      if (message_open(state))
        state = step(st, observer, nullptr, 0, offset, false, state, false, true);
      break;
    }
    bool header = !continuation && is_header_line(line);
    if (header && message_open(state)) {
      state = step(st, observer, nullptr, 0, offset, false, state, false, true);
      if (state < 0) return 1;
    }
    const int before = state;
    state = step(st, observer, line, consumed, offset, header, state, continuation, line_ended);
    if (state < 0) return 1;
    // The lines after the subject line that stay in the message, for the
    // writer's runs of lines that go out unchanged.
    if (before >= AwaitFrom && before <= InBody && (state == AwaitTo || state == InBody) &&
        st.reader.plain_run) {
      if (!continuation && line_ended && consumed > 0 && bytes[consumed - 1] == '\n' &&
          plain_line(bytes, bytes + consumed - 1))
        st.reader.plain_end = offset + consumed;
      else
        st.reader.plain_run = false;
    }
    offset += consumed;
    continuation = !line_ended;
  }
  if (state < 0) return 1;
  // End of input before the end of the file is a read failure, not the end:
  // going on would write a new file without the messages not read. A read
  // that failed is never taken for the end, wherever it happened.
  int64_t mtime = 0;
  int64_t length = 0;
  if (block.failed || host_failed(input) || host_file_status(input, &mtime, &length) != 0 ||
      offset != length) {
    report_file_failure(st, "read", "Message", path);
    return 1;
  }
  return 0;
}
