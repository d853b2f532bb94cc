// The capture-file reader on any bytes, read the way the pipeline reads, then
// indexed, sorted and placed. Checks that what the reader records lies in the
// file: every message and every unindexed message within it, in reading
// order, none overlapping another, and that no header line is left without
// a record.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/message_index.h"
#include "engine/placement.h"
#include "engine/sorting.h"
#include "fuzz_support.h"
#include "platform/host_console.h"
#include "platform/host_files.h"
#include "support/dates.h"
#include "support/text_lines.h"

namespace {

int read_all(EngineState& st, HostFile* file) {
  char line[160];
  int state = AwaitHeader;
  bool continuation = false;
  int64_t offset = 0;
  for (;;) {
    int consumed = 0;
    bool ended = true;
    if (read_text_line_piece(line, sizeof line, file, &consumed, &ended) != 0) {
      if (consumed > 0) state = read_message_line(st, "", consumed, offset, false, state, true);
      offset += consumed;
      if (state > AwaitHeader && state <= InBody)
        state = read_message_line(st, "", 0, offset, false, EndMessage, false);
      return state;
    }
    bool header = !continuation && is_header_line(line);
    if (header && state > AwaitHeader && state <= InBody) {
      state = read_message_line(st, "", 0, offset, false, EndMessage, false);
      if (state < 0) return state;
    }
    state = read_message_line(st, line, consumed, offset, header, state, continuation);
    if (state < 0) return state;
    offset += consumed;
    continuation = !ended;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  fuzz_scratch_reset();
  fuzz_write("T.MSG", text);
  OptionSet options;
  options.news_flash = size > 0 ? static_cast<int16_t>(data[0] % 3) : 0;
  EngineState st;
  st.options = &options;
  st.user_id = "76543,210";
  parse_header_date("20-Jan-91  14:33:21", &st.now);
  HostFile* file = host_open("C:\\T.MSG", OpenMode::Read);
  if (file == nullptr) fuzz_fail("cannot open the capture file");
  console_capture_begin();
  int state = read_all(st, file);
  host_close(file);
  if (state < 0) {
    console_capture_end();
    return 0;
  }

  std::vector<std::pair<int64_t, int64_t>> spans;
  for (const MessageEntry& m : st.messages) spans.push_back({m.offset, m.length});
  for (const UnindexedMessage& u : st.unindexed) spans.push_back({u.offset, u.length});
  std::sort(spans.begin(), spans.end());
  int64_t end = 0;
  for (const auto& [offset, length] : spans) {
    if (offset < end || length <= 0 || offset + length > static_cast<int64_t>(size))
      fuzz_fail("a record lies outside the file or over another");
    end = offset + length;
  }
  int headers = 0;
  for (const auto& [number, header] : fuzz_header_numbers(text)) headers += header.count;
  if (static_cast<size_t>(headers) != spans.size())
    fuzz_fail("header lines and records differ in number");

  for (size_t i = 0; i < st.messages.size(); ++i) st.index.push_back(static_cast<int32_t>(i));
  sort_index(st);
  for (size_t slot = 0; slot < st.index.size(); ++slot) {
    const MessageEntry& e = entry_at_slot(st, static_cast<int32_t>(slot));
    st.thread_index.push_back(static_cast<int32_t>(slot));
    st.message_index.push_back(static_cast<int32_t>(slot));
    if (e.parent_number >= 0) st.parent_index.push_back(static_cast<int32_t>(slot));
  }
  sort_slot_arrays(st);
  for (MessageEntry& e : st.messages) e.sequence = 0;
  place_all_messages(st, options);
  console_capture_end();

  std::vector<int32_t> sequences;
  for (const MessageEntry& e : st.messages) {
    if (e.sequence != 0) sequences.push_back(e.sequence);
  }
  std::sort(sequences.begin(), sequences.end());
  for (size_t i = 0; i < sequences.size(); ++i) {
    if (sequences[i] != static_cast<int32_t>(i) + 1) fuzz_fail("output sequence numbers have gaps");
  }
  return 0;
}
