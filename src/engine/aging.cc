// The archive file of aged messages and the transaction file of requests.
#include "engine/aging.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "engine/failures.h"
#include "engine/sorting.h"
#include "platform/ascii.h"
#include "platform/host_console.h"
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
  // Far beyond any message number or position: a long run of digits names
  // nothing instead of overflowing.
  return i < to ? read_digit_run(text + i, text + to, 1000000000000LL) : 0;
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

// ------------------------------------------------------------ pending file

constexpr char SEALED[] = "WEFTSORT PENDING";
constexpr char UNSEALED[] = "WEFTSORT WAITING";
constexpr size_t MAGIC_LENGTH = sizeof SEALED - 1;
constexpr size_t HEADER_LENGTH = MAGIC_LENGTH + 1 + 20 + 2 * (1 + 20 + 1 + 16) + 1 + 1 + 2;
constexpr size_t BLOCK = 64 * 1024;

// A file's first `length` bytes, by their length and checksum.
struct Contents {
  long long length = 0;
  unsigned long long sum = 0;
};

void format_header(char* out, const char* magic, int64_t base, const Contents& old_file,
                   const Contents& new_file, bool transactions) {
  snprintf(out, HEADER_LENGTH + 1, "%s %020lld %020lld %016llx %020lld %016llx %d\r\n", magic,
           static_cast<long long>(base), old_file.length, old_file.sum, new_file.length,
           new_file.sum, transactions ? 1 : 0);
}

// FNV-1a over the first `length` bytes of the file; false when it cannot be
// read or is shorter.
bool checksum(const std::string& path, int64_t length, uint64_t* sum) {
  HostFilePtr in(host_open(path.c_str(), OpenMode::Read));
  if (!in) return false;
  std::vector<unsigned char> block(BLOCK);
  uint64_t h = 1469598103934665603ULL;
  int64_t left = length;
  while (left > 0) {
    size_t want = left < static_cast<int64_t>(BLOCK) ? static_cast<size_t>(left) : BLOCK;
    long n = host_read(in.get(), block.data(), want);
    if (n <= 0) return false;
    for (long i = 0; i < n; ++i) h = (h ^ block[i]) * 1099511628211ULL;
    left -= n;
  }
  *sum = h;
  return true;
}

// The length and checksum of the whole file.
bool contents_of(const std::string& path, Contents* c) {
  int64_t mtime = 0, length = 0;
  uint64_t sum = 0;
  if (host_path_status(path.c_str(), &mtime, &length) != 0 || !checksum(path, length, &sum))
    return false;
  c->length = length;
  c->sum = sum;
  return true;
}

// 1 when the file begins with those contents, 0 when not (or it is shorter),
// -1 when it cannot be read.
int begins_with(const std::string& path, const Contents& c) {
  int64_t mtime = 0, length = 0;
  if (host_path_status(path.c_str(), &mtime, &length) != 0) return -1;
  if (length < c.length) return 0;
  uint64_t sum = 0;
  if (!checksum(path, c.length, &sum)) return -1;
  return sum == c.sum ? 1 : 0;
}

int report(EngineState& st, const char* verb, const char* kind, const std::string& path) {
  report_file_failure(st, verb, kind, path);
  return 1;
}

// Appends the aged messages after the header of `pending` to the archive, cut
// back to `base` first (a settling that was interrupted may have added part).
int add_to_archive(EngineState& st, HostFile* pending, const std::string& archive_path,
                   int64_t base) {
  int64_t mtime = 0, length = 0;
  HostFile* out = nullptr;
  if (base < 0) {
    out = host_open(archive_path.c_str(), OpenMode::Write);
    if (out) host_write(out, "\r\n", 2);  // a new archive begins with an empty line
  } else {
    if (host_path_status(archive_path.c_str(), &mtime, &length) != 0 || length < base)
      return report(st, "write", "Age", archive_path);
    if (length > base && host_truncate(archive_path.c_str(), base) != 0)
      return report(st, "write", "Age", archive_path);
    out = host_open(archive_path.c_str(), OpenMode::Append);
  }
  if (!out) return report(st, "write", "Age", archive_path);
  std::vector<char> block(BLOCK);
  bool ok = true;
  for (;;) {
    long n = host_read(pending, block.data(), block.size());
    if (n < 0 || (n > 0 && host_write(out, block.data(), static_cast<size_t>(n)) != 0)) ok = false;
    if (n <= 0 || !ok) break;
  }
  if (host_sync(out) != 0) ok = false;
  if (host_close(out) != 0) ok = false;
  if (ok && host_sync_directory(archive_path.c_str()) != 0) ok = false;
  return ok ? 0 : report(st, "write", "Age", archive_path);
}

}  // namespace

int check_archive(const std::string& path, int64_t* base) {
  int64_t mtime = 0;
  int found = host_path_status(path.c_str(), &mtime, base);
  if (found == 1) {
    *base = -1;
    return 0;
  }
  if (found != 0) return 1;
  HostFile* f = host_open(path.c_str(), OpenMode::Append);
  if (f == nullptr) return 1;
  host_close(f);
  return 0;
}

int open_pending(const std::string& path, HostFilePtr* pending) {
  // Unsealed it is debris should a signal stop the run; sealed it must stay.
  HostFile* f = host_open(path.c_str(), OpenMode::Temporary);
  if (f == nullptr) return 1;
  char header[HEADER_LENGTH + 1];
  format_header(header, UNSEALED, 0, Contents{}, Contents{}, false);
  host_write(f, header, HEADER_LENGTH);
  pending->reset(f);
  return 0;
}

int seal_pending(EngineState& st, HostFilePtr* pending, const std::string& pending_path,
                 int64_t archive_base, const std::string& message_path, const std::string& new_file,
                 bool transactions_applied) {
  Contents new_contents, old_contents;
  if (!contents_of(new_file, &new_contents)) return report(st, "read", "Output", new_file);
  if (!contents_of(message_path, &old_contents)) return report(st, "read", "Message", message_path);
  bool ok = *pending || open_pending(pending_path, pending) == 0;
  if (ok) {
    char header[HEADER_LENGTH + 1];
    format_header(header, SEALED, archive_base, old_contents, new_contents, transactions_applied);
    ok =
        host_seek(pending->get(), 0) == 0 && host_write(pending->get(), header, HEADER_LENGTH) == 0;
    if (host_sync(pending->get()) != 0 || host_failed(pending->get())) ok = false;
  }
  if (host_close(pending->release()) != 0) ok = false;
  if (ok && host_sync_directory(pending_path.c_str()) != 0) ok = false;
  if (ok) host_keep_file(pending_path.c_str());  // the next run settles it
  return ok ? 0 : report(st, "write", "Age", pending_path);
}

int settle_pending(EngineState& st, const std::string& message_path,
                   const std::string& pending_path, const std::string& archive_path,
                   const std::string& transaction_path) {
  int64_t mtime = 0, length = 0;
  int found = host_path_status(pending_path.c_str(), &mtime, &length);
  if (found == 1) return 0;
  if (found != 0) return report(st, "read", "Age", pending_path);
  HostFilePtr pending(host_open(pending_path.c_str(), OpenMode::Read));
  char header[HEADER_LENGTH + 1] = {};
  long n = pending ? host_read(pending.get(), header, HEADER_LENGTH) : -1;
  if (n < 0) return report(st, "read", "Age", pending_path);
  long long base = 0;
  Contents old_contents, new_contents;
  int transactions = 0;
  bool sealed =
      static_cast<size_t>(n) == HEADER_LENGTH && memcmp(header, SEALED, MAGIC_LENGTH) == 0 &&
      sscanf(header + MAGIC_LENGTH, "%lld %lld %llx %lld %llx %d", &base, &old_contents.length,
             &old_contents.sum, &new_contents.length, &new_contents.sum, &transactions) == 6;
  // Unsealed: the replacement never began. Sealed: the message file was
  // replaced when it begins with the new contents (messages may have been
  // appended since) and not with the old ones (the new contents can be the
  // beginning of the old ones when only appended messages went).
  int is_new = sealed ? begins_with(message_path, new_contents) : 0;
  int is_old = is_new == 1 ? begins_with(message_path, old_contents) : 0;
  if (is_new < 0 || is_old < 0) return report(st, "read", "Message", message_path);
  if (is_new == 1 && is_old == 0) {
    if (length > static_cast<int64_t>(HEADER_LENGTH) &&
        add_to_archive(st, pending.get(), archive_path, base) != 0)
      return 1;
    if (transactions) {
      int tox = host_path_status(transaction_path.c_str(), &mtime, &length);
      if (tox == 2 || (tox == 0 && host_remove(transaction_path.c_str()) != 0))
        return report(st, "remove", "Transaction", transaction_path);
    }
  }
  pending.reset();
  if (host_remove(pending_path.c_str()) != 0 || host_sync_directory(pending_path.c_str()) != 0)
    return report(st, "remove", "Age", pending_path);
  return 0;
}

int apply_transactions(EngineState& st, HostFile* transactions, const std::string& path) {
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
  if (!host_failed(transactions)) return 0;
  report_file_failure(st, "read", "Transaction", path);
  return 1;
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
