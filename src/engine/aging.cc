// The archive file of aged messages and the transaction file of requests.
#include "engine/aging.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "engine/failures.h"
#include "engine/message_stamps.h"
#include "engine/sorting.h"
#include "platform/ascii.h"
#include "platform/host_console.h"
#include "support/file_replace.h"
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
// Magic, the archive's length, then the old file, the new file and the
// transaction file applied, each by length and checksum; a line with the
// message file's path follows. Two message files that share their
// companions (NOTES.MSG and NOTES.TXT) share the pending file too, so it
// says which of them it is to be settled against.
constexpr size_t HEADER_LENGTH = MAGIC_LENGTH + 1 + 20 + 3 * (1 + 20 + 1 + 16) + 2;
// Pending files of earlier versions recorded only whether a transaction file
// was applied; they are still settled.
constexpr size_t OLD_HEADER_LENGTH = MAGIC_LENGTH + 1 + 20 + 2 * (1 + 20 + 1 + 16) + 1 + 1 + 2;
constexpr size_t BLOCK = 64 * 1024;
// Longer than any DOS path the program makes.
constexpr size_t PATH_LINE_LIMIT = 300;
// The recorded length of a transaction file an older pending file says was
// applied without saying which.
constexpr int64_t ANY_REQUESTS = -2;

void format_header(char* out, const char* magic, int64_t base, const FileContents& old_file,
                   const FileContents& new_file, const FileContents& requests) {
  snprintf(out, HEADER_LENGTH + 1, "%s %020lld %020lld %016llx %020lld %016llx %020lld %016llx\r\n",
           magic, static_cast<long long>(base), static_cast<long long>(old_file.length),
           static_cast<unsigned long long>(old_file.sum), static_cast<long long>(new_file.length),
           static_cast<unsigned long long>(new_file.sum), static_cast<long long>(requests.length),
           static_cast<unsigned long long>(requests.sum));
}

// FNV-1a over the first bytes of an open file, taken at up to two lengths in
// one pass (`second` -1 for none); false when they cannot all be read.
bool checksum_open(HostInput* in, int64_t length, uint64_t* sum, int64_t second = -1,
                   uint64_t* second_sum = nullptr) {
  std::vector<unsigned char> block(BLOCK);
  uint64_t h = 1469598103934665603ULL;
  const int64_t end = second > length ? second : length;
  for (int64_t at = 0;;) {
    if (at == length) *sum = h;
    if (at == second) *second_sum = h;
    if (at >= end) return true;
    // Each block stops at the next length a sum is wanted at.
    int64_t stop = at < length ? length : end;
    if (second > at && second < stop) stop = second;
    size_t want = stop - at < static_cast<int64_t>(BLOCK) ? static_cast<size_t>(stop - at) : BLOCK;
    long n = host_read_at(in, at, block.data(), want);
    if (n <= 0) return false;
    for (long i = 0; i < n; ++i) h = (h ^ block[i]) * 1099511628211ULL;
    at += n;
  }
}

bool checksum(const std::string& path, int64_t length, uint64_t* sum) {
  HostInputPtr in(host_open_input(path.c_str()));
  return in && checksum_open(in.get(), length, sum);
}

// The length and checksum of the whole file.
bool contents_of(const std::string& path, FileContents* c) {
  int64_t mtime = 0, length = 0;
  uint64_t sum = 0;
  if (host_path_status(path.c_str(), &mtime, &length) != 0 || !checksum(path, length, &sum))
    return false;
  c->length = length;
  c->sum = sum;
  return true;
}

// Whether the file begins with each of two recorded contents (1 or 0, 0 also
// when it is shorter), read once; false when it cannot be read.
bool begins_with_each(const std::string& path, int64_t length, const FileContents& a,
                      const FileContents& b, int* begins_a, int* begins_b) {
  int64_t want_a = length >= a.length ? a.length : -1;
  int64_t want_b = length >= b.length ? b.length : -1;
  uint64_t sum_a = 0, sum_b = 0;
  *begins_a = *begins_b = 0;
  if (want_a < 0 && want_b < 0) return true;
  HostInputPtr in(host_open_input(path.c_str()));
  if (!in) return false;
  bool read = want_a >= 0 ? checksum_open(in.get(), want_a, &sum_a, want_b, &sum_b)
                          : checksum_open(in.get(), want_b, &sum_b);
  if (!read) return false;
  *begins_a = want_a >= 0 && sum_a == a.sum;
  *begins_b = want_b >= 0 && sum_b == b.sum;
  return true;
}

int report(EngineState& st, const char* verb, const char* kind, const std::string& path) {
  report_file_failure(st, verb, kind, path);
  return 1;
}

// A stretch of the pending file that belongs in the archive.
struct Range {
  int64_t offset;
  int64_t length;
};

// Puts the archive back to its length before the run (`base`; -1: it did not
// exist) and appends the ranges of `pending`. A settling that was stopped
// half-way, or a replacement undone since, may have left part of them there.
int rebuild_archive(EngineState& st, HostInput* pending, const std::string& archive_path,
                    const std::string& message_path, int64_t base,
                    const std::vector<Range>& ranges) {
  int64_t mtime = 0, length = 0;
  int found = host_path_status(archive_path.c_str(), &mtime, &length);
  if (found == 2) return report(st, "write", "Age", archive_path);
  if (ranges.empty()) {
    // Nothing to add: only what an earlier settling added has to go.
    if (found == 1 || (base >= 0 && length <= base)) return 0;
    int undone =
        base < 0 ? host_remove(archive_path.c_str()) : host_truncate(archive_path.c_str(), base);
    return undone == 0 ? 0 : report(st, "write", "Age", archive_path);
  }
  HostOutput* out = nullptr;
  if (base < 0 || found == 1) {
    if (base >= 0) return report(st, "write", "Age", archive_path);  // it went missing
    // Owner-only until it takes the message file's bits: private messages
    // must not become readable to others once aged.
    out = host_open_output(archive_path.c_str(), OpenMode::WritePrivate);
    if (out) host_write(out, "\r\n", 2);  // a new archive begins with an empty line
  } else {
    if (length < base) return report(st, "write", "Age", archive_path);
    if (length > base && host_truncate(archive_path.c_str(), base) != 0)
      return report(st, "write", "Age", archive_path);
    out = host_open_output(archive_path.c_str(), OpenMode::Append);
  }
  if (!out) return report(st, "write", "Age", archive_path);
  std::vector<char> block(BLOCK);
  bool ok = true;
  for (const Range& r : ranges) {
    for (int64_t at = 0; ok && at < r.length;) {
      size_t want =
          r.length - at < static_cast<int64_t>(BLOCK) ? static_cast<size_t>(r.length - at) : BLOCK;
      long n = host_read_at(pending, r.offset + at, block.data(), want);
      if (n <= 0 || host_write(out, block.data(), static_cast<size_t>(n)) != 0) ok = false;
      at += n > 0 ? n : 0;
    }
  }
  if (host_sync(out) != 0) ok = false;
  if (host_close(out) != 0) ok = false;
  if (ok && (base < 0 || found == 1) &&
      host_copy_attributes(message_path.c_str(), archive_path.c_str()) != 0)
    ok = false;
  if (ok && host_sync_directory(archive_path.c_str()) != 0) ok = false;
  return ok ? 0 : report(st, "write", "Age", archive_path);
}

// What a sealed pending file records.
struct PendingHeader {
  size_t length = 0;         // of the header; 0 for a pending file that is not sealed
  std::string message_path;  // empty: written before the path was recorded
  int64_t base = -1;
  FileContents old_file, new_file;
  FileContents requests;  // length -1: none applied
};

// 0 and the header (length 0 when unsealed), or 1 when it cannot be read.
int read_pending_header(HostInput* pending, PendingHeader* h) {
  char text[HEADER_LENGTH + 1] = {};
  long n = host_read_at(pending, 0, text, HEADER_LENGTH);
  if (n < 0) return 1;
  if (static_cast<size_t>(n) < OLD_HEADER_LENGTH || memcmp(text, SEALED, MAGIC_LENGTH) != 0)
    return 0;
  long long base = 0, old_length = 0, new_length = 0, request_length = 0;
  unsigned long long old_sum = 0, new_sum = 0, request_sum = 0;
  int transactions = 0;
  if (static_cast<size_t>(n) == HEADER_LENGTH && memcmp(text + HEADER_LENGTH - 2, "\r\n", 2) == 0 &&
      sscanf(text + MAGIC_LENGTH, "%lld %lld %llx %lld %llx %lld %llx", &base, &old_length,
             &old_sum, &new_length, &new_sum, &request_length, &request_sum) == 7) {
    char line[PATH_LINE_LIMIT + 1] = {};
    long got = host_read_at(pending, HEADER_LENGTH, line, PATH_LINE_LIMIT);
    const char* end = got > 0 ? static_cast<const char*>(memmem(line, got, "\r\n", 2)) : nullptr;
    if (end == nullptr) return 1;  // sealed, yet not whole
    h->message_path.assign(line, static_cast<size_t>(end - line));
    h->length = HEADER_LENGTH + static_cast<size_t>(end - line) + 2;
  } else if (memcmp(text + OLD_HEADER_LENGTH - 2, "\r\n", 2) == 0 &&
             sscanf(text + MAGIC_LENGTH, "%lld %lld %llx %lld %llx %d", &base, &old_length,
                    &old_sum, &new_length, &new_sum, &transactions) == 6) {
    h->length = OLD_HEADER_LENGTH;
    request_length = transactions ? ANY_REQUESTS : -1;
  } else {
    return 0;
  }
  h->base = base;
  h->old_file = {old_length, old_sum};
  h->new_file = {new_length, new_sum};
  h->requests = {request_length, request_sum};
  return 0;
}

// Which contents the message file holds now, against those the pending file
// recorded; `derived` for Neither: the contents it begins with (messages
// appended since), or Neither when it begins with neither.
enum class Holds { NewContents, OldContents, Neither };

// -1 when the message file cannot be read.
int compare_message_file(const std::string& message_path, const PendingHeader& h, Holds* holds,
                         Holds* derived) {
  int64_t mtime = 0, length = 0;
  if (host_path_status(message_path.c_str(), &mtime, &length) != 0) return -1;
  int is_new = 0, is_old = 0;
  if (!begins_with_each(message_path, length, h.new_file, h.old_file, &is_new, &is_old)) return -1;
  // When both match, one is the beginning of the other, and the longer one
  // is what the file was made from.
  if (is_new && is_old) {
    if (h.old_file.length > h.new_file.length)
      is_new = 0;
    else
      is_old = 0;
  }
  *derived = is_new ? Holds::NewContents : is_old ? Holds::OldContents : Holds::Neither;
  bool exact = (is_new && length == h.new_file.length) || (is_old && length == h.old_file.length);
  *holds = exact ? *derived : Holds::Neither;
  return 0;
}

// The aged messages of `pending` that the message file does not hold: those
// go to the archive. *held counts the others.
struct Membership {
  const std::vector<MessageStamp>* sorted;
  std::vector<bool>* present;
};

void mark_present(void* context, const StampedMessage& m) {
  Membership& ms = *static_cast<Membership*>(context);
  auto at = std::lower_bound(ms.sorted->begin(), ms.sorted->end(), m.stamp);
  for (; at != ms.sorted->end() && *at == m.stamp; ++at)
    (*ms.present)[static_cast<size_t>(at - ms.sorted->begin())] = true;
}

int messages_not_held(HostInput* pending, const PendingHeader& h, const std::string& message_path,
                      std::vector<Range>* ranges, long* absent, long* held) {
  std::vector<StampedMessage> aged;
  if (host_seek(pending, static_cast<int64_t>(h.length)) != 0 ||
      collect_message_stamps(pending, static_cast<int64_t>(h.length), &aged) != 0)
    return 1;
  try {
    std::vector<MessageStamp> sorted;
    sorted.reserve(aged.size());
    for (const StampedMessage& m : aged) sorted.push_back(m.stamp);
    std::sort(sorted.begin(), sorted.end());
    std::vector<bool> present(sorted.size(), false);
    HostInputPtr in(host_open_input(message_path.c_str()));
    Membership ms{&sorted, &present};
    if (!in || scan_message_stamps(in.get(), 0, mark_present, &ms) != 0) return 2;
    *absent = *held = 0;
    for (size_t i = 0; i < aged.size(); ++i) {
      const StampedMessage& m = aged[i];
      size_t at = static_cast<size_t>(std::lower_bound(sorted.begin(), sorted.end(), m.stamp) -
                                      sorted.begin());
      if (present[at]) {
        ++*held;
        continue;
      }
      ++*absent;
      // Whatever stands before the first message goes with it.
      int64_t from = i == 0 ? static_cast<int64_t>(h.length) : m.offset;
      int64_t to = m.offset + m.length;
      if (!ranges->empty() && ranges->back().offset + ranges->back().length == from)
        ranges->back().length += to - from;
      else
        ranges->push_back({from, to - from});
    }
  } catch (const std::bad_alloc&) {
    return 1;
  }
  return 0;
}

const char* plural(long n) { return n == 1 ? "" : "s"; }

// Leaves in the transaction file only what follows its first `applied`
// bytes, through a temporary renamed over it: stopped half-way, the file
// holds either all of it or the rest, and the rest matches no record.
int keep_added_requests(EngineState& st, const std::string& path, int64_t applied) {
  const std::string temp = with_extension(path, ".TO$");
  HostInputPtr in(host_open_input(path.c_str()));
  HostOutput* out = in ? host_open_output(temp.c_str(), OpenMode::Temporary) : nullptr;
  if (!out) return report(st, "write", "Transaction", path);
  std::vector<char> block(BLOCK);
  bool ok = true;
  for (int64_t at = applied;;) {
    long n = host_read_at(in.get(), at, block.data(), block.size());
    if (n < 0 || (n > 0 && host_write(out, block.data(), static_cast<size_t>(n)) != 0)) ok = false;
    if (n <= 0 || !ok) break;
    at += n;
  }
  in.reset();
  if (finish_written_file(out) != 0) ok = false;
  if (ok) host_copy_attributes(path.c_str(), temp.c_str());
  if (ok &&
      (host_rename(temp.c_str(), path.c_str()) != 0 || host_sync_directory(path.c_str()) != 0))
    ok = false;
  if (!ok) {
    host_remove(temp.c_str());
    return report(st, "write", "Transaction", path);
  }
  return 0;
}

}  // namespace

bool contents_of_open(HostInput* file, FileContents* contents) {
  int64_t mtime = 0, length = 0;
  uint64_t sum = 0;
  if (host_file_status(file, &mtime, &length) != 0 || !checksum_open(file, length, &sum))
    return false;
  contents->length = length;
  contents->sum = sum;
  return true;
}

int check_archive(const std::string& path, int64_t* base) {
  int64_t mtime = 0;
  int found = host_path_status(path.c_str(), &mtime, base);
  if (found == 1) {
    *base = -1;
    return 0;
  }
  if (found != 0) return 1;
  HostOutput* f = host_open_output(path.c_str(), OpenMode::Append);
  if (f == nullptr) return 1;
  host_close(f);
  return 0;
}

int open_pending(const std::string& path, const std::string& message_path, HostOutputPtr* pending) {
  // Unsealed it is debris should a signal stop the run; sealed it must stay.
  HostOutput* f = host_open_output(path.c_str(), OpenMode::Temporary);
  if (f == nullptr) return 1;
  // It holds the same messages as the message file.
  host_copy_attributes(message_path.c_str(), path.c_str());
  char header[HEADER_LENGTH + 1];
  FileContents none{-1, 0};
  format_header(header, UNSEALED, 0, none, none, none);
  host_write(f, header, HEADER_LENGTH);
  host_write(f, message_path.data(), message_path.size());
  host_write(f, "\r\n", 2);
  pending->reset(f);
  return 0;
}

int seal_pending(EngineState& st, HostOutputPtr* pending, const std::string& pending_path,
                 int64_t archive_base, const std::string& message_path, const std::string& new_file,
                 const FileContents* requests) {
  FileContents new_contents, old_contents;
  if (!contents_of(new_file, &new_contents)) return report(st, "read", "Output", new_file);
  if (!contents_of(message_path, &old_contents)) return report(st, "read", "Message", message_path);
  bool ok = *pending || open_pending(pending_path, message_path, pending) == 0;
  if (ok) {
    char header[HEADER_LENGTH + 1];
    FileContents none{-1, 0};
    format_header(header, SEALED, archive_base, old_contents, new_contents,
                  requests ? *requests : none);
    ok =
        host_seek(pending->get(), 0) == 0 && host_write(pending->get(), header, HEADER_LENGTH) == 0;
    if (host_sync(pending->get()) != 0 || host_failed(pending->get())) ok = false;
  }
  if (host_close(pending->release()) != 0) ok = false;
  if (ok && host_sync_directory(pending_path.c_str()) != 0) ok = false;
  if (ok) host_keep_file(pending_path.c_str());  // the next run settles it
  return ok ? 0 : report(st, "write", "Age", pending_path);
}

int settle_pending(EngineState& st, const PendingPaths& paths, SettleMode mode) {
  const bool recovering = mode == SettleMode::Recovery;
  int64_t mtime = 0, length = 0;
  int found = host_path_status(paths.pending.c_str(), &mtime, &length);
  if (found == 1) {
    if (recovering) return 0;
    // Sealed by this run, gone before it was settled: its messages may be
    // lost, and the run must not say it succeeded.
    report_failure(st, "  The aged messages of %s were taken away before they reached %s\n",
                   paths.message.c_str(), paths.archive.c_str());
    return 1;
  }
  HostInputPtr pending(found == 0 ? host_open_input(paths.pending.c_str()) : nullptr);
  PendingHeader h;
  if (!pending || read_pending_header(pending.get(), &h) != 0) {
    report_file_failure(st, "read", "Age", paths.pending);
    con_printf("  The aged messages of an interrupted run are kept in %s\n", paths.pending.c_str());
    return 1;
  }
  Holds holds = Holds::OldContents;  // unsealed: the replacement never began
  Holds derived = Holds::OldContents;
  std::vector<Range> ranges;
  long absent = 0, held = 0;
  const std::string& message = h.message_path.empty() ? paths.message : h.message_path;
  if (h.length != 0) {
    if (compare_message_file(message, h, &holds, &derived) != 0) {
      report_file_failure(st, "read", "Message", message);
      con_printf("  The aged messages of an interrupted run are kept in %s\n",
                 paths.pending.c_str());
      return 1;
    }
    if (holds == Holds::NewContents && length > static_cast<int64_t>(h.length)) {
      ranges.push_back({static_cast<int64_t>(h.length), length - static_cast<int64_t>(h.length)});
    } else if (holds == Holds::Neither) {
      int failed = messages_not_held(pending.get(), h, message, &ranges, &absent, &held);
      if (failed == 2) return report(st, "read", "Message", message);
      if (failed != 0) {
        report_file_failure(st, "read", "Age", paths.pending);
        con_printf("  The aged messages of an interrupted run are kept in %s\n",
                   paths.pending.c_str());
        return 1;
      }
    }
    if (rebuild_archive(st, pending.get(), paths.archive, message, h.base, ranges) != 0) return 1;
  }
  // The requests were applied when the file was made from what came of them:
  // it begins with the new contents, or, edited, holds fewer of the messages
  // they aged than it lacks.
  bool applied = derived == Holds::NewContents || (derived == Holds::Neither && absent > held);
  bool requests_kept = false;
  if (h.length != 0 && h.requests.length != -1) {
    FileContents now;
    int tox = host_path_status(paths.transactions.c_str(), &mtime, &length);
    if (tox == 2) return report(st, "read", "Transaction", paths.transactions);
    if (tox == 0 && applied) {
      if (!contents_of(paths.transactions, &now))
        return report(st, "read", "Transaction", paths.transactions);
      // Requests written since, in a new file or added to the end of the one
      // applied, are still to be applied; only what was applied goes.
      bool same = h.requests.length == ANY_REQUESTS ||
                  (now.length == h.requests.length && now.sum == h.requests.sum);
      uint64_t prefix = 0;
      bool added_to = !same && h.requests.length >= 0 && now.length > h.requests.length &&
                      checksum(paths.transactions, h.requests.length, &prefix) &&
                      prefix == h.requests.sum;
      if (same && host_remove(paths.transactions.c_str()) != 0)
        return report(st, "remove", "Transaction", paths.transactions);
      if (added_to && keep_added_requests(st, paths.transactions, h.requests.length) != 0) return 1;
      requests_kept = !same;
    } else if (tox == 0) {
      requests_kept = true;
    }
  }
  pending.reset();
  if (host_remove(paths.pending.c_str()) != 0 || host_sync_directory(paths.pending.c_str()) != 0)
    return report(st, "remove", "Age", paths.pending);
  if (!recovering || h.length == 0) return 0;
  switch (holds) {
    case Holds::NewContents:
      con_printf("  An interrupted run is completed: its aged messages are in %s\n",
                 paths.archive.c_str());
      break;
    case Holds::OldContents:
      con_printf("  An interrupted run had not replaced %s: its aged messages are in it\n",
                 message.c_str());
      break;
    case Holds::Neither:
      con_printf(
          "  %s changed after an interrupted run: %ld aged message%s added to %s, %ld found in "
          "it\n",
          message.c_str(), absent, plural(absent), paths.archive.c_str(), held);
      break;
  }
  if (requests_kept)
    con_printf("  Requests in %s are still to be applied\n", paths.transactions.c_str());
  return 0;
}

int apply_transactions(EngineState& st, HostInput* transactions, const std::string& path) {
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
