// The header and date lines of a file, read in large blocks; every other line
// is only looked at for its line end.
#include "engine/message_stamps.h"

#include <cstring>
#include <ctime>
#include <new>

#include "engine/message_index.h"
#include "platform/ascii.h"
#include "platform/host_files.h"
#include "support/dates.h"
#include "support/text_lines.h"

namespace {

// Cuts the file into lines through a block buffer and keeps the start of each, without CR or line
// feed, for a small state machine. A message goes to the callback only once the next header line
// or the end of the file fixes its length, so messages arrive in file order.
constexpr size_t BLOCK = 256 * 1024;
// Enough of a line to know a header line and to read a date.
constexpr size_t LINE_KEPT = 160;

// A sortable number, not a real time: every month counts as 31 days. With tm_year 100, 31 January
// gives day 37231 and 1 February day 37232.
int64_t date_stamp(const char* line) {
  if (std::strncmp(line, "    ", 4) != 0) return -1;
  struct tm t;
  if (parse_header_fields(line + 4, &t) != nullptr) return -1;
  int64_t days = (static_cast<int64_t>(t.tm_year) * 12 + t.tm_mon) * 31 + t.tm_mday;
  return ((days * 24 + t.tm_hour) * 60 + t.tm_min) * 60 + t.tm_sec;
}

int32_t header_number(const char* line) {
  return static_cast<int32_t>(read_digit_run(line + 3, nullptr, INT32_MAX));
}

struct Scan {
  void (*take)(void*, const StampedMessage&) = nullptr;
  void* context = nullptr;
  bool open = false;
  bool awaiting_date = false;
  StampedMessage current;

  // `offset` is the first byte past the message. Text before the first header belongs to no
  // message and is dropped here.
  void close_at(int64_t offset) {
    if (!open) return;
    current.length = offset - current.offset;
    take(context, current);
    open = false;
  }
  void line(const char* text, int64_t offset) {
    if (is_header_line(text)) {
      close_at(offset);
      open = true;
      awaiting_date = true;
      current = StampedMessage{};
      current.stamp.number = header_number(text);
      current.offset = offset;
      return;
    }
    // Only the line right after the header is tried; a later line that looks like a date leaves
    // the stamp alone.
    if (awaiting_date) current.stamp.date = date_stamp(text);
    awaiting_date = false;
  }
};

void push_message(void* context, const StampedMessage& m) {
  static_cast<std::vector<StampedMessage>*>(context)->push_back(m);
}

}  // namespace

int scan_message_stamps(HostInput* file, int64_t start,
                        void (*take)(void* context, const StampedMessage& message), void* context) {
  BlockReader reader;
  if (!block_reader_start(&reader, file, BLOCK)) return 1;
  Scan scan;
  scan.take = take;
  scan.context = context;
  char kept[LINE_KEPT];
  int64_t offset = start;  // of reader.data[reader.begin]
  bool line_start = true;  // the next byte begins a line
  for (;;) {
    size_t available = block_reader_fill(&reader, LINE_KEPT);
    if (available == 0) break;
    const char* bytes = reader.data.get() + reader.begin;
    const char* end = static_cast<const char*>(memchr(bytes, '\n', available));
    // Without a line feed all bytes at hand are taken, and `line_start` stays false until the feed
    // turns up, so the rest of a long line is never mistaken for a header.
    size_t taken = end ? static_cast<size_t>(end - bytes) + 1 : available;
    if (line_start) {
      size_t n = taken < LINE_KEPT - 1 ? taken : LINE_KEPT - 1;
      size_t k = 0;
      for (size_t i = 0; i < n; ++i)
        if (bytes[i] != '\r' && bytes[i] != '\n') kept[k++] = bytes[i];
      kept[k] = '\0';
      scan.line(kept, offset);
    }
    line_start = end != nullptr;
    reader.begin += taken;
    offset += static_cast<int64_t>(taken);
  }
  // Checked before the last close, so a message cut short by a failed read is not handed over;
  // earlier ones already were.
  if (reader.failed) return 1;
  scan.close_at(offset);
  return 0;
}

int collect_message_stamps(HostInput* file, int64_t start, std::vector<StampedMessage>* out) {
  try {
    return scan_message_stamps(file, start, push_message, out);
  } catch (const std::bad_alloc&) {
    return 1;
  }
}
