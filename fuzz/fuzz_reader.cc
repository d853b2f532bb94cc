// The capture-file reader on any bytes, then indexed, sorted and placed by
// the program's own steps. Checks that what the reader records lies in the
// file: every message and every unindexed message within it, in reading
// order, none overlapping another, and that no header line is left without
// a record.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/indexing.h"
#include "engine/message_index.h"
#include "engine/message_reading.h"
#include "engine/placement.h"
#include "fuzz_support.h"
#include "platform/host_console.h"
#include "platform/host_files.h"
#include "support/dates.h"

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
  HostInput* file = host_open_input("C:\\T.MSG");
  if (file == nullptr) fuzz_fail("cannot open the capture file");
  console_capture_begin();
  int status = read_message_file(st, file, "C:\\T.MSG", nullptr);
  host_close(file);
  if (status != 0) {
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

  // Every record is placed: copies of one number are all kept.
  st.detect_duplicates = false;
  st.show_progress = false;
  if (arrange_messages(st, false) != 0) {
    console_capture_end();
    return 0;
  }
  place_all_messages(st);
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
