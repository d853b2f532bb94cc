// The reading loop over a whole message file. The offsets are counted from
// the bytes each piece consumed, so they stay exact whatever the stream's
// buffering does. The file is read in large blocks; the pieces are cut from
// them exactly as read_text_line_piece cuts them from the stream. A body line
// that cannot matter is not cut at all, only counted, and shown whole to an
// observer that takes runs of lines.
//
// A large file is read by helper threads after its first stretch. The main
// thread still reads the file, in order, in chunks; a chunk ends where a
// header line begins ("#: " and a digit after a line feed). Such a line is
// never a further piece of a longer line, and it ends whatever message is
// open, so what the reader does from there on depends on nothing before it.
// Each helper reads a chunk into an EngineState of its own, leaving in its
// ReaderLog what only the main thread may do; the main thread takes the
// chunks back in file order and does it there: the threads are made, the
// allocation points counted and the reports and progress printed exactly as
// one reader going through the file would.
#include "engine/message_reading.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "engine/failures.h"
#include "platform/ascii.h"
#include "platform/host_console.h"
#include "platform/host_files.h"
#include "platform/host_signals.h"
#include "platform/host_time.h"
#include "support/text_lines.h"

namespace {

constexpr size_t BLOCK_SIZE = 128 * 1024;

ReadingSplit split = reading_split_defaults();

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
// writer keeps. A line longer than the reading limit is read in pieces and
// never counted as one, wherever the blocks happen to end.
bool plain_line(const char* line, const char* feed) {
  if (feed == line || feed[-1] != '\r' || feed - line >= READING_LINE_LIMIT - 1) return false;
  return feed - 1 == line || !is_trim_char(feed[-2]);
}

// Four bytes that begin a header line, whatever follows.
bool header_start(const char* bytes, size_t available) {
  return available >= 4 && bytes[0] == '#' && bytes[1] == ':' && bytes[2] == ' ' &&
         ascii_is_digit(bytes[3]);
}

// Where the reader stands between two pieces.
struct Cursor {
  int64_t offset = 0;
  int state = AwaitHeader;
  bool continuation = false;
  bool done = false;  // the end of the input was read
  // Stop before the next header line, leaving it unread.
  bool stop_at_header = false;
  bool stopped = false;
};

// Reads the pieces of data[0, size) from `c` on; returns the bytes consumed.
// `at_end`: the input ends after them. Otherwise the reading stops where
// fewer bytes are left than a piece may take, or, with `whole_lines` (the
// bytes end with a line feed), at their end.
size_t read_range(EngineState& st, const LineObserver* observer, const char* data, size_t size,
                  bool at_end, bool whole_lines, Cursor& c) {
  char line[READING_LINE_LIMIT];
  const bool runs = observer == nullptr || observer->take_lines != nullptr;
  size_t p = 0;
  while (!c.done && !c.stopped && c.state >= 0) {
    const size_t available = size - p;
    if (!at_end && (whole_lines ? available == 0 : available < READING_LINE_LIMIT)) break;
    const char* bytes = data + p;
    if (runs && !c.continuation && (c.state == InBody || c.state == AwaitHeader) && available > 0 &&
        !may_matter(bytes, bytes + available)) {
      // Every whole line at hand that cannot matter, in one go.
      const char* end = bytes + available;
      const char* line_start = bytes;
      bool plain = c.state == InBody && st.reader.plain_run;
      while (line_start < end && !may_matter(line_start, end)) {
        const char* feed = static_cast<const char*>(memchr(line_start, '\n', end - line_start));
        if (feed == nullptr) break;
        if (plain && !plain_line(line_start, feed)) plain = false;
        line_start = feed + 1;
      }
      if (line_start > bytes) {
        int64_t n = line_start - bytes;
        if (observer != nullptr)
          observer->take_lines(observer->context, LineRun{bytes, static_cast<size_t>(n), c.state});
        if (c.state == InBody) {
          st.reader.length += n;
          if (plain) st.reader.plain_end = c.offset + n;
          st.reader.plain_run = plain;
        }
        if (c.state == AwaitHeader && st.unindexed_open) st.unindexed.back().length += n;
        c.offset += n;
        p += static_cast<size_t>(n);
        continue;
      }
    }
    if (c.stop_at_header && !c.continuation && header_start(bytes, available)) {
      c.stopped = true;
      break;
    }
    int consumed = 0;
    bool line_ended = true;
    int got =
        text_line_piece(bytes, available, at_end, line, READING_LINE_LIMIT, &consumed, &line_ended);
    p += static_cast<size_t>(consumed);
    if (got != 0) {
      // A last line of nothing but CR belongs to what is open (a message or
      // an unindexed one), so that its bytes are carried with it.
      if (consumed > 0)
        c.state = read_message_line(st, "", consumed, c.offset, false, c.state, true);
      c.offset += consumed;
      if (message_open(c.state))
        c.state = step(st, observer, nullptr, 0, c.offset, false, c.state, false, true);
      c.done = true;
      break;
    }
    bool header = !c.continuation && is_header_line(line);
    if (header && message_open(c.state)) {
      c.state = step(st, observer, nullptr, 0, c.offset, false, c.state, false, true);
      if (c.state < 0) break;
    }
    const int before = c.state;
    c.state =
        step(st, observer, line, consumed, c.offset, header, c.state, c.continuation, line_ended);
    if (c.state < 0) break;
    // The lines after the subject line that stay in the message, for the
    // writer's runs of lines that go out unchanged.
    if (before >= AwaitFrom && before <= InBody && (c.state == AwaitTo || c.state == InBody) &&
        st.reader.plain_run) {
      if (!c.continuation && line_ended && consumed > 0 && bytes[consumed - 1] == '\n' &&
          plain_line(bytes, bytes + consumed - 1))
        st.reader.plain_end = c.offset + consumed;
      else
        st.reader.plain_run = false;
    }
    c.offset += consumed;
    c.continuation = !line_ended;
  }
  return p;
}

// The reading through one block buffer, as far as `c` lets it go.
void read_blocks(EngineState& st, const LineObserver* observer, BlockReader& block, Cursor& c) {
  while (!c.done && !c.stopped && c.state >= 0) {
    size_t available = block_reader_fill(&block, READING_LINE_LIMIT);
    size_t n =
        read_range(st, observer, block.data.get() + block.begin, available, block.at_end, false, c);
    block.begin += n;
  }
}

// The end of the open message that the header line after a stretch brings.
void end_before_header(EngineState& st, Cursor& c) {
  if (c.state >= 0 && message_open(c.state))
    c.state = step(st, nullptr, nullptr, 0, c.offset, false, c.state, false, true);
}

// ------------------------------------------------------------- chunks

// The bytes from one header line up to the next chunk's (or the end of the
// input), read by a helper into a state of its own.
struct Chunk {
  std::unique_ptr<char[]> data;
  size_t size = 0;
  size_t capacity = 0;
  int64_t offset = 0;
  bool at_end = false;

  EngineState st;
  ReaderLog log;
  Cursor cursor;
  bool read_here = false;  // the helper could not read it: the main thread does
  bool done = false;       // under the pool's lock
};

// Reads the chunk into `st` from its header line on.
void read_chunk(EngineState& st, Chunk& ch) {
  ch.cursor = Cursor{};
  ch.cursor.offset = ch.offset;
  read_range(st, nullptr, ch.data.get(), ch.size, ch.at_end, true, ch.cursor);
  if (!ch.at_end) end_before_header(st, ch.cursor);
}

void read_on_helper(Chunk& ch) {
  try {
    ch.st.log = &ch.log;
    read_chunk(ch.st, ch);
    ch.read_here = ch.cursor.state < 0 || ch.log.abandoned;
  } catch (...) {  // memory exhausted here: the main thread meets it again, and reports it
    ch.read_here = true;
  }
  if (ch.read_here) {
    ch.st = EngineState();
    ch.log = ReaderLog();
  }
}

// The helper threads and the chunks waiting for them.
class Helpers {
 public:
  // Starts up to `count` threads; false when none could be started.
  bool start(int count) {
    for (int i = 0; i < count; ++i)
      if (!signals_start_blocked([this] { threads_.emplace_back([this] { work(); }); })) break;
    return !threads_.empty();
  }
  int count() const { return static_cast<int>(threads_.size()); }

  ~Helpers() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  void submit(Chunk* ch) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      queue_.push_back(ch);
    }
    wake_.notify_one();
  }

  void wait(Chunk* ch) {
    std::unique_lock<std::mutex> hold(lock_);
    finished_.wait(hold, [ch] { return ch->done; });
  }

 private:
  void work() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      wake_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      Chunk* ch = queue_.front();
      queue_.pop_front();
      hold.unlock();
      read_on_helper(*ch);
      hold.lock();
      ch->done = true;
      finished_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::deque<Chunk*> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// What a helper read, into the file's state, as the reader would have made
// it there. -1 for a fatal error (reported).
int take_chunk(EngineState& st, Chunk& ch) {
  if (ch.read_here) {
    read_chunk(st, ch);
    return ch.cursor.state < 0 ? -1 : 0;
  }
  const bool separated = st.after_separator;
  size_t message = 0;
  size_t unindexed = 0;
  for (size_t i = 0; i < ch.log.order.size(); ++i) {
    bool made = false;
    if (ch.log.order[i] == ReaderLog::UNINDEXED) {
      made = keep_unindexed(st, ch.log.located[unindexed], ch.st.unindexed[unindexed]) >= 0;
      ++unindexed;
    } else {
      MessageEntry e = ch.st.messages[message];
      const ThreadKey& key = ch.log.keys[message];
      ++message;
      if (room_for_message(st, e.length)) {
        e.sequence = static_cast<int32_t>(st.messages.size());
        e.thread = st.make_threads ? find_or_create_thread(st, key, e.age) : 0;
        made = e.thread >= 0;
      }
      if (made) {
        if (separated && e.mark == MSG_MARK_NONE) e.mark = MSG_MARK_MARKED;
        st.messages.push_back(e);  // capacity reserved by room_for_message
        if (st.show_progress) con_progress(static_cast<int>(st.messages.size()));
      }
    }
    if (!made) {
      // The dates converted so far, as one reader would have stopped here.
      if (ch.log.converted[i] != ReaderLog::NO_TIME) host_note_steady_time(ch.log.converted[i]);
      return -1;
    }
  }
  if (ch.st.after_separator) st.after_separator = true;
  if (!ch.st.detect_duplicates) st.detect_duplicates = false;
  st.unindexed_open = ch.st.unindexed_open;
  st.reader = ch.st.reader;
  if (ch.log.last_time != ReaderLog::NO_TIME) host_note_steady_time(ch.log.last_time);
  return 0;
}

// A safe point to end a chunk at: the start of a header line in data[1, size)
// (the last one), or 0 for none.
size_t last_cut(const char* data, size_t size) {
  if (size < 5) return 0;
  // A line feed at q, a header line's first four bytes at q + 1.
  size_t span = size - 4;  // line feeds at 0 .. size - 5
  while (span > 0) {
    const char* feed = static_cast<const char*>(memrchr(data, '\n', span));
    if (feed == nullptr) return 0;
    size_t q = static_cast<size_t>(feed - data);
    if (header_start(feed + 1, 4)) return q + 1;
    span = q;
  }
  return 0;
}

// Reads into data[size, capacity) until it is full or the input ends.
void fill_chunk(HostFile* input, Chunk& ch, bool* failed) {
  while (ch.size < ch.capacity && !ch.at_end) {
    long n = host_read(input, ch.data.get() + ch.size, ch.capacity - ch.size);
    if (n <= 0) {
      ch.at_end = true;
      *failed = n < 0;
    } else {
      ch.size += static_cast<size_t>(n);
    }
  }
}

bool resize_chunk(Chunk& ch, size_t capacity) {
  std::unique_ptr<char[]> grown(new (std::nothrow) char[capacity]);
  if (!grown) return false;
  if (ch.size > 0) memcpy(grown.get(), ch.data.get(), ch.size);
  ch.data = std::move(grown);
  ch.capacity = capacity;
  return true;
}

// Bytes read from the file that the next chunk begins with.
struct Carry {
  std::unique_ptr<char[]> data;
  size_t capacity = 0;
  size_t begin = 0;
  size_t size = 0;
  bool input_ended = false;  // nothing follows them
  bool failed = false;       // ... because a read failed
};

// The next chunk: from the carry, read on as far as it must be, ending at
// the last header line in at most split.chunk_bytes (more when a message is
// longer), or at the end of the input. nullptr when a chunk would have to
// grow beyond split.chunk_limit (or cannot be allocated): the carry then
// holds every byte read that no chunk took.
std::unique_ptr<Chunk> next_chunk(HostFile* input, Carry& carry, int64_t offset) {
  std::unique_ptr<Chunk> ch(new Chunk);  // the caller takes a std::bad_alloc
  ch->offset = offset;
  size_t capacity = std::max<size_t>(split.chunk_bytes, 1);
  // A carry that is long enough is cut without a read.
  while (carry.size >= capacity) {
    size_t cut = last_cut(carry.data.get() + carry.begin, capacity);
    if (cut > 0) {
      if (!resize_chunk(*ch, cut)) return nullptr;
      memcpy(ch->data.get(), carry.data.get() + carry.begin, cut);
      ch->size = cut;
      carry.begin += cut;
      carry.size -= cut;
      return ch;
    }
    if (capacity * 2 > split.chunk_limit) return nullptr;
    capacity *= 2;
  }
  if (!resize_chunk(*ch, capacity)) return nullptr;
  memcpy(ch->data.get(), carry.data.get() + carry.begin, carry.size);
  ch->size = carry.size;
  ch->at_end = carry.input_ended;
  bool failed = carry.failed;
  size_t cut = 0;
  for (;;) {
    fill_chunk(input, *ch, &failed);
    if (ch->at_end) break;
    cut = last_cut(ch->data.get(), ch->size);
    if (cut > 0 || ch->capacity * 2 > split.chunk_limit || !resize_chunk(*ch, ch->capacity * 2))
      break;
  }
  carry.failed = failed;
  carry.input_ended = ch->at_end;
  if (ch->at_end) {
    carry.begin = carry.size = 0;
    return ch;
  }
  // The carry takes the bytes after the cut (all of them when there is none).
  const size_t rest = ch->size - cut;
  if (rest > carry.capacity) {
    carry.data.reset(new (std::nothrow) char[rest]);
    carry.capacity = carry.data ? rest : 0;
    if (!carry.data) {
      carry.data = std::move(ch->data);  // all of it, for the reading on one thread
      carry.capacity = ch->capacity;
      carry.begin = 0;
      carry.size = ch->size;
      return nullptr;
    }
  }
  memmove(carry.data.get(), ch->data.get() + cut, rest);
  carry.begin = 0;
  carry.size = rest;
  if (cut == 0) return nullptr;
  ch->size = cut;
  return ch;
}

// The reading from the header line at `c` on, by the helpers; `block` holds
// what was read of the file so far. Returns with `c` where the reading ended,
// and with `block` holding what is left to read on this thread (a message
// longer than a chunk may grow), if anything.
void read_by_helpers(EngineState& st, HostFile* input, Helpers& helpers, BlockReader& block,
                     Cursor& c) {
  const size_t in_flight = static_cast<size_t>(helpers.count()) + 1;
  std::deque<std::unique_ptr<Chunk>> chunks;
  Carry carry;
  carry.data = std::move(block.data);
  carry.capacity = block.capacity;
  carry.begin = block.begin;
  carry.size = block.end - block.begin;
  carry.input_ended = block.at_end;
  carry.failed = block.failed;
  int64_t offset = c.offset;
  bool fatal = false;
  bool ended = false;

  auto take_first = [&]() {
    std::unique_ptr<Chunk> ch = std::move(chunks.front());
    chunks.pop_front();
    helpers.wait(ch.get());
    if (!fatal && take_chunk(st, *ch) < 0) fatal = true;
    c = ch->cursor;
  };

  while (!fatal && !ended) {
    if (chunks.size() >= in_flight) {
      take_first();
      continue;
    }
    try {
      std::unique_ptr<Chunk> ch = next_chunk(input, carry, offset);
      if (!ch) break;
      ended = ch->at_end;
      offset += static_cast<int64_t>(ch->size);
      ch->st.options = st.options;
      ch->st.user_id = st.user_id;
      ch->st.now = st.now;
      chunks.push_back(std::move(ch));
    } catch (const std::bad_alloc&) {
      report_out_of_memory(st, "Buffer");
      fatal = true;
      break;
    }
    helpers.submit(chunks.back().get());
  }
  while (!chunks.empty()) take_first();
  if (fatal) {
    c.state = -1;
    return;
  }
  if (!ended) {
    // On one thread from the header line at `offset`, through the carry.
    c = Cursor{};
    c.offset = offset;
  }
  block.data = std::move(carry.data);
  block.capacity = carry.capacity;
  block.begin = carry.begin;
  block.end = carry.begin + carry.size;
  block.at_end = carry.input_ended;
  block.failed = carry.failed;
}

int helper_count() {
  if (split.workers >= 0) return split.workers;
  unsigned cpus = std::thread::hardware_concurrency();
  return cpus < 2 ? 0 : static_cast<int>(std::min(4u, cpus));
}

}  // namespace

ReadingSplit reading_split_defaults() { return ReadingSplit{}; }

void set_reading_split(const ReadingSplit& value) { split = value; }

namespace {

// Fresh memory is dear (each page is zeroed on first touch), and a record
// array that doubles as it goes touches the copies as well as the records.
// Once the first stretch shows how many messages and threads a megabyte
// holds, the arrays are reserved for what the rest of the file promises,
// with a margin; a file that holds more simply goes on doubling. Only a
// reservation: nothing is reported when it cannot be had.
void reserve_for_rest(EngineState& st, int64_t bytes_read) {
  if (st.input_length <= bytes_read || bytes_read <= 0) return;
  const double scale = static_cast<double>(st.input_length) / static_cast<double>(bytes_read) * 1.1;
  auto projected = [&](size_t count) {
    double n = static_cast<double>(count) * scale + 1024.0;
    return n < static_cast<double>(INT32_MAX) ? static_cast<size_t>(n) : size_t{INT32_MAX};
  };
  try {
    st.messages.reserve(projected(st.messages.size()));
    st.threads.reserve(projected(st.threads.size()));
  } catch (const std::bad_alloc&) {
  }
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
  HostZoneHold zone;  // every header date of the file under one TZ
  Cursor c;
  c.offset = offset;
  // Helpers only for the index alone, of a file read from the start.
  const int helpers_wanted = observer == nullptr && st.messages.empty() && st.unindexed.empty() &&
                                     !st.unindexed_open && st.log == nullptr
                                 ? helper_count()
                                 : 0;
  if (helpers_wanted > 0) {
    // The first stretch as always: a small file is read whole before helpers
    // would pay.
    while (!c.done && c.state >= 0 && !c.stopped) {
      c.stop_at_header = c.offset - offset >= static_cast<int64_t>(split.switch_bytes);
      size_t available = block_reader_fill(&block, READING_LINE_LIMIT);
      block.begin += read_range(st, nullptr, block.data.get() + block.begin, available,
                                block.at_end, false, c);
    }
    if (c.stopped) {
      c.stopped = false;
      c.stop_at_header = false;
      end_before_header(st, c);
      reserve_for_rest(st, c.offset - offset);
      Helpers helpers;
      if (c.state >= 0 && !block.failed && helpers.start(helpers_wanted))
        read_by_helpers(st, input, helpers, block, c);
    }
  }
  read_blocks(st, observer, block, c);
  if (c.state < 0) return 1;
  // End of input before the end of the file is a read failure, not the end:
  // going on would write a new file without the messages not read. A read
  // that failed is never taken for the end, wherever it happened.
  int64_t mtime = 0;
  int64_t length = 0;
  if (block.failed || host_failed(input) || host_file_status(input, &mtime, &length) != 0 ||
      c.offset != length) {
    report_file_failure(st, "read", "Message", path);
    return 1;
  }
  return 0;
}
