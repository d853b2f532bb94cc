// What tells one message from another without the reader's whole machinery:
// its number and the date on its date line. Settling what an interrupted run
// left behind compares the messages of two files by these alone, because
// either file may be in the written form (marks, links, notes) or edited.
#pragma once

#include <cstdint>
#include <vector>

struct HostInput;

struct MessageStamp {
  int32_t number = 0;
  // The date line's fields as written, independent of the time zone; -1 for
  // a date line that cannot be read.
  int64_t date = -1;
  bool operator==(const MessageStamp& o) const { return number == o.number && date == o.date; }
  bool operator<(const MessageStamp& o) const {
    return number != o.number ? number < o.number : date < o.date;
  }
};

// A message as a scan found it: from its header line to the next header line
// or the end of the file.
struct StampedMessage {
  MessageStamp stamp;
  int64_t offset = 0;
  int64_t length = 0;
};

// Reads `file` from its current position (which counts as `start`) to its
// end and hands every message to `take`. 0 when the whole file was read; 1
// when a read failed or memory for the buffer ran out.
int scan_message_stamps(HostInput* file, int64_t start,
                        void (*take)(void* context, const StampedMessage& message), void* context);
// The same, collected in file order.
int collect_message_stamps(HostInput* file, int64_t start, std::vector<StampedMessage>* out);
