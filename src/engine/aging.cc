// The archive file of aged messages and the transaction file of requests.
#include "engine/aging.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "engine/sorting.h"
#include "support/text_lines.h"

namespace {

// Transaction lines are read in pieces of at most 49 characters.
constexpr int TRANSACTION_LINE_LIMIT = 50;
// 0-based columns of the fields of a request line.
constexpr int NUMBER_COLUMN = 10;  // to column 17 inclusive
constexpr int NUMBER_END = 18;
constexpr int POSITION_COLUMN = 18;

// Optional blanks, then decimal digits, within [from, to). A field without
// digits reads as 0, as a numeric conversion of it would.
int64_t read_field(const char* text, int from, int to) {
  int i = from;
  while (i < to && text[i] == ' ') ++i;
  int64_t value = 0;
  for (; i < to && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Far beyond any message number or position; stop growing, so that a
    // long run of digits names nothing instead of overflowing.
    if (value < 1000000000000LL) value = value * 10 + (text[i] - '0');
  }
  return value;
}

// The Thread Index slots of each thread, in Thread Index order, built when the
// first thread-wide request is met.
struct ThreadMembers {
  bool built = false;
  bool available = false;
  std::vector<int32_t> start;  // per thread, into `slots`; one more entry at the end
  std::vector<int32_t> slots;

  void build(const EngineState& st) {
    built = true;
    try {
      start.assign(st.threads.size() + 1, 0);
      for (int32_t slot : st.thread_index) {
        int32_t t = entry_at_slot(st, slot).thread;
        if (t >= 0) ++start[t + 1];
      }
      for (size_t t = 1; t < start.size(); ++t) start[t] += start[t - 1];
      slots.assign(st.thread_index.size(), 0);
      std::vector<int32_t> fill(start.begin(), start.end() - 1);
      for (int32_t slot : st.thread_index) {
        int32_t t = entry_at_slot(st, slot).thread;
        if (t >= 0) slots[fill[t]++] = slot;
      }
      available = true;
    } catch (const std::bad_alloc&) {
      // Requests then go through the Thread Index one by one.
      start.clear();
      slots.clear();
    }
  }
};

void apply_to_thread(EngineState& st, ThreadMembers& members, int32_t thread, char modifier,
                     char action) {
  if (!members.built) members.build(st);
  if (members.available && thread >= 0) {
    for (int32_t i = members.start[thread]; i < members.start[thread + 1]; ++i) {
      apply_transaction(st, modifier, action, members.slots[i]);
    }
    return;
  }
  for (int32_t slot : st.thread_index) {
    if (entry_at_slot(st, slot).thread == thread) apply_transaction(st, modifier, action, slot);
  }
}

// The Index slot of the message a request names: its number and its reading
// position (1 for the first message read); -1 when no present message matches.
int32_t named_message(const EngineState& st, int64_t number, int64_t position) {
  if (number > INT32_MAX) return -1;
  int32_t pos = find_message(st, static_cast<int32_t>(number));
  if (pos < 0) return -1;
  const int32_t count = static_cast<int32_t>(st.message_index.size());
  for (; pos < count; ++pos) {
    int32_t slot = st.message_index[pos];
    const MessageEntry& m = entry_at_slot(st, slot);
    if (m.number != number) break;
    if (m.sequence == position - 1) return slot;
  }
  return -1;
}

void apply_request(EngineState& st, ThreadMembers& members, const char* line, int length) {
  // Without the position field the line names no message.
  if (length <= POSITION_COLUMN) return;
  char scope = line[0];
  if (scope != 'M' && scope != 'T') return;
  char modifier = line[1];
  char action = line[2];
  int64_t number = read_field(line, NUMBER_COLUMN, NUMBER_END);
  int64_t position = read_field(line, POSITION_COLUMN, length);
  int32_t slot = named_message(st, number, position);
  if (slot < 0) return;
  if (scope == 'M') {
    apply_transaction(st, modifier, action, slot);
  } else {
    apply_to_thread(st, members, entry_at_slot(st, slot).thread, modifier, action);
  }
}

}  // namespace

int open_archive(const std::string& path, HostFilePtr* archive, bool* created) {
  *created = false;
  bool existed = host_file_exists(path.c_str());
  HostFile* f = host_open(path.c_str(), OpenMode::Append);
  if (f == nullptr) return 1;
  if (!existed) {
    // A new archive begins with an empty line. A failure here sticks to the
    // file and is reported when it is closed.
    host_write(f, "\r\n", 2);
    *created = true;
  }
  archive->reset(f);
  return 0;
}

void apply_transactions(EngineState& st, HostFile* transactions) {
  ThreadMembers members;
  char line[TRANSACTION_LINE_LIMIT];
  int consumed = 0;
  bool line_ended = true;
  bool continuation = false;
  while (read_text_line_piece(line, sizeof line, transactions, &consumed, &line_ended) == 0) {
    // Only the first piece of an over-long line is a request.
    if (!continuation) apply_request(st, members, line, static_cast<int>(strlen(line)));
    continuation = !line_ended;
  }
}

void apply_transaction(EngineState& st, char modifier, char action, int32_t slot) {
  MessageEntry& m = entry_at_slot(st, slot);
  switch (action) {
    case 'A':
      m.disposition = DISP_AGED_BY_REQUEST;
      break;
    case 'D':
      if (modifier == 'L') {
        m.mark = MSG_MARK_DELETE_REQUEST;
      } else {
        m.disposition = DISP_DELETED_BY_REQUEST;
      }
      break;
    case 'H':
      m.disposition = DISP_HELD;
      break;
    case 'R':
      if (m.disposition == DISP_HELD) m.disposition = DISP_WRITTEN;
      if (m.mark == MSG_MARK_HOLD || m.mark == MSG_MARK_DELETE_REQUEST) m.mark = MSG_MARK_NONE;
      break;
    default:
      break;
  }
}
