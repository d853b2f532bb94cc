// The reading loop over a whole message file. The offsets are counted from
// the bytes each piece consumed, so they stay exact whatever the stream's
// buffering does. The file is read in large blocks; the pieces are cut from
// them exactly as read_text_line_piece cuts them from the stream. A body line
// that cannot matter is not cut at all, only counted, and shown whole to an
// observer that takes runs of lines.
//
// A large file is read by helper threads after its first stretch, in chunks
// that begin and end where a header line begins ("#: " and a digit after a
// line feed). Such a line is never a further piece of a longer line, and it
// ends whatever message is open, so what the reader does from there on
// depends on nothing before it. Each helper reads a chunk from the file and
// into an EngineState of its own, leaving in its ReaderLog what only the
// main thread may do; the main thread makes the fault decision of each
// chunk's reads in file order, takes the chunks back in that order and does
// it there: the threads are made, the allocation points counted and the
// reports and progress printed exactly as one reader going through the file
// would.
#include "engine/message_reading.h"

#include <algorithm>
#include <atomic>
#include <chrono>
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
#include "platform/host_env.h"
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
          note_message_bytes(st.reader, bytes, static_cast<size_t>(n), false);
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
      if (consumed > 0) {
        c.state = read_message_line(st, "", consumed, c.offset, false, c.state, true);
        if (message_open(c.state))
          note_message_bytes(st.reader, bytes, static_cast<size_t>(consumed), false);
      }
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
    if (message_open(c.state))
      note_message_bytes(st.reader, bytes, static_cast<size_t>(consumed), header);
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

// The stretch after the first is cut at boundaries every split.chunk_bytes
// from where it begins. A chunk runs from the first header line that begins
// at or after its boundary to the first that begins at or after the next
// boundary, or to the end of the input; the first chunk begins at the
// stretch's own header line. So the helper that reads a chunk finds its two
// ends in the bytes it read itself, and two neighbours meet at the same line
// without asking each other. A chunk may hold no header line of its own
// (a message longer than the step): it is then empty.
struct Chunk {
  // Asked for by the main thread.
  int64_t low = 0;   // its boundary; the bytes are read from the one before
  int64_t high = 0;  // the next chunk's boundary
  bool first = false;

  // Found by the helper. The bytes are read into the helper's own buffer,
  // which the chunk keeps only when the main thread must read them itself.
  std::unique_ptr<char[]> data;  // the bytes read, from from()
  size_t capacity = 0;
  size_t size = 0;
  bool input_ended = false;  // nothing follows data[size)
  bool failed = false;       // a read failed
  bool too_long = false;     // no line to end at within split.chunk_limit
  bool empty = false;        // no header line begins in it
  int64_t offset = 0;        // of its first header line
  int64_t end = 0;           // of the next chunk's first header line, or of the input
  bool at_end = false;       // it ends with the input

  EngineState st;
  ReaderLog log;
  Cursor cursor;
  bool read_here = false;         // the helper could not read it: the main thread does
  std::atomic<bool> done{false};  // set under the pool's lock

  int64_t from() const { return first ? low : low - 1; }
  const char* text() const { return data.get() + (offset - from()); }
  size_t text_size() const { return static_cast<size_t>(end - offset); }
};

// Bytes beyond the next boundary read at once, where the chunk's end is
// looked for.
constexpr size_t CHUNK_MARGIN = 16 * 1024;

size_t chunk_step() { return std::max<size_t>(split.chunk_bytes, 1); }
size_t chunk_capacity() {
  return std::min(chunk_step() + CHUNK_MARGIN, std::max<size_t>(split.chunk_limit, 1));
}

// Makes data[0, wanted) hold the chunk's bytes, fewer only where the input
// ends; false when a read failed or the chunk would outgrow the limit.
bool read_to(const HostFile* input, Chunk& ch, size_t wanted) {
  while (ch.size < wanted && !ch.input_ended) {
    if (ch.size == ch.capacity) {
      if (ch.capacity >= split.chunk_limit) {
        ch.too_long = true;
        return false;
      }
      size_t grown =
          std::min(std::max({ch.capacity * 2, wanted, chunk_capacity()}), split.chunk_limit);
      std::unique_ptr<char[]> bigger(new (std::nothrow) char[grown]);
      if (!bigger) {
        ch.too_long = true;  // the main thread reads it, with a block of its own
        return false;
      }
      if (ch.size > 0) memcpy(bigger.get(), ch.data.get(), ch.size);
      ch.data = std::move(bigger);
      ch.capacity = grown;
    }
    HostSpan span{ch.data.get() + ch.size, ch.capacity - ch.size};
    long got = host_read_spans_decided(input, ch.from() + static_cast<int64_t>(ch.size), &span, 1);
    if (got < 0) {
      ch.failed = true;
      return false;
    }
    if (static_cast<size_t>(got) < span.size) ch.input_ended = true;
    ch.size += static_cast<size_t>(got);
  }
  return true;
}

constexpr int64_t NO_HEADER = -2;

// The offset of the first header line that begins at or after `at` (beyond
// from()), or of the end of the input when none does; NO_HEADER when none
// begins before `limit` (no more is read for it), -1 when the bytes could not
// be had.
int64_t header_from(const HostFile* input, Chunk& ch, int64_t at, int64_t limit) {
  size_t q = static_cast<size_t>(at - 1 - ch.from());  // where its line feed may be
  const int64_t stop = limit - 1 - ch.from();          // the first feed too late
  for (;;) {
    if (static_cast<int64_t>(q) >= stop) return NO_HEADER;
    if (!read_to(input, ch, q + 5)) return -1;  // the feed and a header's first four bytes
    if (q >= ch.size) return ch.from() + static_cast<int64_t>(ch.size);
    const char* feed = static_cast<const char*>(memchr(ch.data.get() + q, '\n', ch.size - q));
    if (feed == nullptr) {
      if (ch.input_ended) return ch.from() + static_cast<int64_t>(ch.size);
      q = ch.size;
      continue;
    }
    q = static_cast<size_t>(feed - ch.data.get());
    if (static_cast<int64_t>(q) >= stop) return NO_HEADER;
    if (!read_to(input, ch, q + 5)) return -1;
    if (header_start(ch.data.get() + q + 1, ch.size - q - 1))
      return ch.from() + static_cast<int64_t>(q) + 1;
    ++q;
  }
}

// Finds the chunk's ends, reading what it must. A chunk in which no header
// line begins is only marked so: the one before reads on to its own end, and
// a message longer than many chunks is read at most once in full.
void find_chunk(const HostFile* input, Chunk& ch) {
  const int64_t begin = ch.first ? ch.low : header_from(input, ch, ch.low, ch.high);
  if (begin == NO_HEADER) {
    ch.empty = true;
    return;
  }
  if (begin < 0) return;
  ch.offset = begin;
  ch.end = begin >= ch.high ? begin : header_from(input, ch, ch.high, INT64_MAX);
  if (ch.end < 0) return;
  ch.at_end = ch.input_ended && ch.end == ch.from() + static_cast<int64_t>(ch.size);
}

// Reads the chunk into `st` from its header line on.
void read_chunk(EngineState& st, Chunk& ch) {
  ch.cursor = Cursor{};
  ch.cursor.offset = ch.offset;
  read_range(st, nullptr, ch.text(), ch.text_size(), ch.at_end, true, ch.cursor);
  if (!ch.at_end) end_before_header(st, ch.cursor);
}

bool usable(const Chunk& ch) { return !ch.failed && !ch.too_long; }

// A helper's buffer for the bytes of the chunks it reads. One per helper,
// not one per chunk in flight: a third of the fresh memory, touched by the
// helper as it starts, before the main thread has chunks for it, and kept
// in its processor's cache from one chunk to the next.
struct ReadBuffer {
  std::unique_ptr<char[]> data;
  size_t capacity = 0;

  void make(size_t size) {
    data.reset(new (std::nothrow) char[size]);
    capacity = data ? size : 0;
    if (data) memset(data.get(), 0, capacity);
  }
};

void read_on_helper(const HostFile* input, Chunk& ch, ReadBuffer& mine) {
  std::swap(ch.data, mine.data);
  std::swap(ch.capacity, mine.capacity);
  find_chunk(input, ch);
  if (usable(ch) && !ch.empty && ch.offset != ch.end) {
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
      return;  // the main thread reads the bytes; the helper makes a new buffer when it must
    }
  }
  std::swap(ch.data, mine.data);
  std::swap(ch.capacity, mine.capacity);
  // Grown for a long message: not kept beyond that.
  if (mine.capacity > chunk_capacity()) mine = ReadBuffer();
}

void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// The helper threads and the chunks waiting for them. Waking a thread that
// sleeps costs a trip through the kernel, tens of microseconds on a virtual
// machine: about what reading a chunk takes. So a helper out of work, and the
// main thread waiting for a chunk, look again for a while before they sleep,
// and a thread is woken only when it does sleep. Only where every thread has
// a processor of its own: elsewhere the looking would take the time of the
// threads that do the work.
class Helpers {
 public:
  // Starts a thread that starts the others, up to `count` in all; false
  // when none could be started. Making a thread takes its maker some 35 us,
  // and the main thread has the file's first stretch to read meanwhile.
  bool start(int count, const HostFile* input) {
    input_ = input;
    // Set before any helper runs, as they read them: a helper may begin
    // only after the main thread is done with this file.
    count_ = count;
    spin_ = host_processors() >= static_cast<unsigned>(count) + 2;
    buffer_size_ = chunk_capacity();
    return signals_start_blocked([this] { first_ = std::thread([this] { work_first(); }); });
  }
  // As asked for: the first thread starts as many of them as it can.
  int count() const { return count_; }

  ~Helpers() {
    stop();
    if (first_.joinable()) first_.join();
  }

  // Lets the threads go; they are joined when the pool goes.
  void stop() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
  }

  void submit(Chunk* ch) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      queue_.push_back(ch);
      queued_.fetch_add(1);
    }
    if (sleepers_.load() > 0) wake_.notify_one();
  }

  void wait(Chunk* ch) {
    if (look_for([ch] { return ch->done.load(); })) return;
    std::unique_lock<std::mutex> hold(lock_);
    main_sleeps_ = true;
    finished_.wait(hold, [ch] { return ch->done.load(); });
    main_sleeps_ = false;
  }

 private:
  // Looks for `ready` for up to about a chunk's reading; true when it came.
  template <typename Ready>
  bool look_for(Ready ready) const {
    if (!spin_) return ready();
    constexpr auto LOOK = std::chrono::microseconds(2000);
    auto until = std::chrono::steady_clock::now() + LOOK;
    for (int round = 0;; ++round) {
      if (ready()) return true;
      if ((round & 63) == 63 && std::chrono::steady_clock::now() >= until) return false;
      // A thread just woken may share the processor of the one it waits for.
      if ((round & 15) == 15)
        std::this_thread::yield();
      else
        pause_briefly();
    }
  }

  // The others inherit its signal mask, every signal blocked.
  void work_first() {
    try {
      others_.reserve(static_cast<size_t>(count_));
      for (int i = 1; i < count_; ++i) others_.emplace_back([this] { work(); });
    } catch (const std::exception&) {
      // Fewer helpers share the chunks.
    }
    work();
    for (std::thread& t : others_) t.join();
  }

  void work() {
    ReadBuffer mine;
    mine.make(buffer_size_);
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      if (stopping_) return;
      if (queue_.empty()) {
        hold.unlock();
        bool came = look_for([this] { return stopping_.load() || queued_.load() > 0; });
        hold.lock();
        // Another helper may have taken the chunk that came; and woken, a
        // helper looks again before it sleeps, as a sleeper costs every
        // hand-over a wake-up.
        if (!came && !stopping_ && queue_.empty()) {
          sleepers_.fetch_add(1);
          wake_.wait(hold);
          sleepers_.fetch_sub(1);
        }
        continue;
      }
      Chunk* ch = queue_.front();
      queue_.pop_front();
      queued_.fetch_sub(1);
      hold.unlock();
      read_on_helper(input_, *ch, mine);
      hold.lock();
      ch->done = true;
      if (main_sleeps_) finished_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::deque<Chunk*> queue_;
  std::atomic<int> queued_{0};    // the queue's length, to look at without the lock
  std::atomic<int> sleepers_{0};  // helpers asleep, or about to be
  std::atomic<bool> stopping_{false};
  bool main_sleeps_ = false;  // under the lock
  bool spin_ = false;
  int count_ = 0;
  size_t buffer_size_ = 0;
  const HostFile* input_ = nullptr;
  std::thread first_;
  std::vector<std::thread> others_;  // the first thread's alone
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
      // The records were written on another processor, and the threads lie
      // anywhere: asked for ahead, they arrive while the ones before are taken.
      if (st.make_threads) {
        if (message + 16 < ch.log.keys.size()) {
          __builtin_prefetch(&ch.log.keys[message + 16]);
          __builtin_prefetch(&ch.st.messages[message + 16]);
        }
        if (message + 8 < ch.log.keys.size()) prefetch_thread_slot(st, ch.log.keys[message + 8]);
        if (message + 4 < ch.log.keys.size()) prefetch_thread_entry(st, ch.log.keys[message + 4]);
      }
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

// A chunk taken back, made ready to be used again with the memory it holds:
// fresh memory is dear, each page zeroed on its first touch.
void make_spare(Chunk& ch) {
  auto messages = std::move(ch.st.messages);
  auto unindexed = std::move(ch.st.unindexed);
  auto order = std::move(ch.log.order);
  auto keys = std::move(ch.log.keys);
  auto located = std::move(ch.log.located);
  auto converted = std::move(ch.log.converted);
  ch.st = EngineState();
  ch.log = ReaderLog();
  messages.clear();
  unindexed.clear();
  order.clear();
  keys.clear();
  located.clear();
  converted.clear();
  ch.st.messages = std::move(messages);
  ch.st.unindexed = std::move(unindexed);
  ch.log.order = std::move(order);
  ch.log.keys = std::move(keys);
  ch.log.located = std::move(located);
  ch.log.converted = std::move(converted);
  ch.size = 0;
  ch.input_ended = ch.failed = ch.too_long = ch.empty = ch.at_end = false;
  ch.offset = ch.end = 0;
  ch.cursor = Cursor{};
  ch.read_here = false;
  ch.done = false;
}

// The caller takes a std::bad_alloc. The records of `messages` are made
// room for at once: grown one by one, on a helper, the arrays were copied
// as they doubled and drew twice the fresh memory, and the first round of
// chunks took the helpers three to five times as long as the later ones.
std::unique_ptr<Chunk> new_chunk(size_t messages) {
  auto ch = std::make_unique<Chunk>();
  ch->st.messages.reserve(messages);
  ch->log.order.reserve(messages);
  ch->log.keys.reserve(messages);
  ch->log.converted.reserve(messages);
  return ch;
}

// The records a chunk is likely to make, from what the stretch read before
// it held, with a margin: a guess only, the arrays grow past it.
size_t messages_per_chunk(size_t messages, int64_t bytes) {
  if (bytes <= 0) return 0;
  const double per_chunk = static_cast<double>(messages) * static_cast<double>(chunk_step()) /
                           static_cast<double>(bytes);
  return static_cast<size_t>(std::min(per_chunk * 1.25 + 8.0, 4096.0));
}

// A chunk for the boundaries from `low` on.
std::unique_ptr<Chunk> ask_for_chunk(const EngineState& st, int64_t low, bool first,
                                     size_t messages, std::vector<std::unique_ptr<Chunk>>& spare) {
  std::unique_ptr<Chunk> ch;
  if (spare.empty()) {
    ch = new_chunk(messages);
  } else {
    ch = std::move(spare.back());
    spare.pop_back();
  }
  const size_t step = chunk_step();
  ch->data.reset();  // the bytes of one the main thread read, no longer needed
  ch->capacity = 0;
  ch->low = low;
  ch->high = low + static_cast<int64_t>(step);
  ch->first = first;
  ch->st.options = st.options;
  ch->st.user_id = st.user_id;
  ch->st.now = st.now;
  return ch;
}

// The reading from the header line at `c` on, by the helpers, after
// `bytes_before` bytes read on this thread; `block` holds what was read of
// the file so far. Returns with `c` where the reading ended,
// and with `block` set for what is left to read on this thread (a message
// longer than a chunk may grow), if anything.
void read_by_helpers(EngineState& st, HostFile* input, Helpers& helpers, BlockReader& block,
                     Cursor& c, int64_t bytes_before) {
  enum Stop { Go, Ended, Failed, Alone, Fatal };
  const size_t in_flight = static_cast<size_t>(helpers.count()) * 3;
  const int64_t length = host_length_hint(input);
  const size_t messages = messages_per_chunk(st.messages.size(), bytes_before);
  std::deque<std::unique_ptr<Chunk>> chunks;
  std::vector<std::unique_ptr<Chunk>> spare;
  Stop stop = Go;
  int64_t expected = c.offset;  // where the next chunk must begin
  int64_t low = c.offset;
  bool first = true;

  // The chunks that will be out at once, made before the helpers read: an
  // allocation while they fault in the pages of theirs waits for them (for
  // the address space's lock), and that held the first chunks back by 1 to
  // 2 ms. Only as many as the file has stretches for.
  const size_t stretches =
      length >= 0 ? static_cast<size_t>(std::max<int64_t>(length - c.offset, 0)) / chunk_step() + 1
                  : in_flight;
  try {
    while (spare.size() < std::min(in_flight, stretches)) spare.push_back(new_chunk(messages));
  } catch (const std::bad_alloc&) {
    // Asked for as they are needed.
  }

  auto take_first = [&]() {
    std::unique_ptr<Chunk> ch = std::move(chunks.front());
    chunks.pop_front();
    helpers.wait(ch.get());
    // The fault decision of the chunk's reads is made as it is taken, in file
    // order, and only for a chunk the reading gets to: what a helper read for
    // a failing one is not looked at.
    if (stop != Go) {
      // Asked for before the reading stopped, and never reached.
    } else if (host_read_fault(input)) {
      stop = Failed;
    } else if (ch->failed) {
      host_note_read_failure(input);
      stop = Failed;
    } else if (ch->too_long) {
      stop = Alone;
    } else if (ch->empty) {
      // Inside a message that the chunks before took whole.
    } else if (ch->offset != expected) {
      // The file changed under the reading: what it holds is not known.
      host_note_read_failure(input);
      stop = Failed;
    } else {
      if (ch->offset != ch->end) {
        if (take_chunk(st, *ch) < 0) stop = Fatal;
        c = ch->cursor;
      }
      expected = ch->end;
      if (stop == Go && ch->at_end) stop = Ended;
    }
    make_spare(*ch);
    spare.push_back(std::move(ch));
  };

  while (stop == Go) {
    // No chunk is asked for beyond the end of the file while others are out:
    // it would be read for nothing.
    if (chunks.size() >= in_flight || (!chunks.empty() && length >= 0 && low >= length)) {
      take_first();
      continue;
    }
    try {
      chunks.push_back(ask_for_chunk(st, low, first, messages, spare));
      first = false;
    } catch (const std::bad_alloc&) {
      stop = Alone;  // the rest on this thread, with the block it has
      break;
    }
    low = chunks.back()->high;
    helpers.submit(chunks.back().get());
  }
  while (!chunks.empty()) take_first();

  block.begin = block.end = 0;
  block.at_end = stop != Alone;
  block.failed = stop == Failed;
  if (stop == Fatal) {
    c.state = -1;
  } else if (stop == Alone) {
    // On one thread from the header line at `expected`.
    c = Cursor{};
    c.offset = expected;
    if (host_seek(input, expected) != 0) block.at_end = block.failed = true;
  }
}

int helper_count() {
  if (split.workers >= 0) return split.workers;
  unsigned cpus = host_processors();
  return cpus < 2 ? 0 : static_cast<int>(std::min(8u, cpus));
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
  if (st.make_threads) reserve_thread_lookup(st, projected(st.threads.size()));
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
  // The helpers of the file before, long gone by now, are joined here, and
  // this file's when the next is read: joining them at the end of the
  // reading, as they finished, cost a quarter of a millisecond (their stacks
  // are given back). Never destroyed: at the program's end they are simply
  // left to the end of the process.
  static std::unique_ptr<Helpers>& finished = *new std::unique_ptr<Helpers>;
  finished.reset();
  std::unique_ptr<Helpers> helpers;
  auto start_helpers = [&] {
    try {
      helpers = std::make_unique<Helpers>();
      if (!helpers->start(helpers_wanted, input)) helpers.reset();
    } catch (const std::bad_alloc&) {
      helpers.reset();
    }
  };
  if (helpers_wanted > 0) {
    // A file that will need them has them started while its first stretch
    // is read.
    const int64_t length = host_length_hint(input);
    if (length - offset > 2 * static_cast<int64_t>(split.switch_bytes)) start_helpers();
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
      if (!helpers) start_helpers();
      if (c.state >= 0 && !block.failed && helpers)
        read_by_helpers(st, input, *helpers, block, c, c.offset - offset);
    }
  }
  if (helpers) {
    helpers->stop();
    finished = std::move(helpers);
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
