// The reading loop over a whole message file. The offsets are counted from
// the bytes each piece consumed, so they stay exact whatever the stream's
// buffering does.
#include "engine/message_reading.h"

#include "platform/host_console.h"
#include "platform/host_files.h"
#include "support/text_lines.h"

namespace {

constexpr int LINE_LIMIT = 160;

bool message_open(int state) { return state > AwaitHeader && state <= InBody; }

// One call of the reader, shown to the observer.
int step(EngineState& st, const LineObserver* observer, const char* text, int byte_count,
         int64_t offset, bool header, int state, bool continuation, bool line_ended) {
  size_t before = st.messages.size();
  int next = text != nullptr
                 ? read_message_line(st, text, byte_count, offset, header, state, continuation)
                 : read_message_line(st, "", 0, offset, false, EndMessage, false);
  if (observer != nullptr && next >= 0) {
    LineStep s{text,  byte_count, offset, continuation, line_ended, state,
               next, st.messages.size() != before};
    observer->take(observer->context, st, s);
  }
  return next;
}

}  // namespace

int read_message_file(EngineState& st, HostFile* input, const std::string& path,
                      const LineObserver* observer) {
  char line[LINE_LIMIT];
  int64_t offset = host_tell(input);
  if (offset < 0) offset = 0;
  int state = AwaitHeader;
  bool continuation = false;
  for (;;) {
    int consumed = 0;
    bool line_ended = true;
    if (read_text_line_piece(line, LINE_LIMIT, input, &consumed, &line_ended) != 0) {
      offset += consumed;  // a last line of nothing but CR
      if (message_open(state))
        state = step(st, observer, nullptr, 0, offset, false, state, false, true);
      break;
    }
    bool header = !continuation && is_header_line(line);
    if (header && message_open(state)) {
      state = step(st, observer, nullptr, 0, offset, false, state, false, true);
      if (state < 0) return 1;
    }
    state = step(st, observer, line, consumed, offset, header, state, continuation, line_ended);
    if (state < 0) return 1;
    offset += consumed;
    continuation = !line_ended;
  }
  if (state < 0) return 1;
  // End of input before the end of the file is a read failure, not the end:
  // going on would write a new file without the messages not read.
  int64_t mtime = 0;
  int64_t length = 0;
  if (host_failed(input) || host_file_status(input, &mtime, &length) != 0 || offset != length) {
    con_printf("Unable to %s %s file %s\n", "read", "Message", path.c_str());
    return 1;
  }
  return 0;
}
