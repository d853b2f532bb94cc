// The reading loop over a whole message file. The offsets are counted from
// the bytes each piece consumed, so they stay exact whatever the stream's
// buffering does. The file is read in large blocks; the pieces are cut from
// them exactly as read_text_line_piece cuts them from the stream. A body line
// that cannot matter is not cut at all, only counted, and shown whole to an
// observer that takes runs of lines. All of it runs on the caller's thread:
// finding line ends in blocks already in the page cache is cheap enough that
// sharing it out cost more processor time than the wall time it saved.
#include "engine/message_reading.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/failures.h"
#include "platform/ascii.h"
#include "platform/host_files.h"
#include "platform/host_time.h"
#include "support/text_lines.h"

namespace {

constexpr size_t BLOCK_SIZE = 128 * 1024;
// What the reading takes in before it judges how many records the file will
// want.
constexpr size_t FIRST_STRETCH = 64 * 1024;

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

#if defined(__SSE2__)
// The line feeds among the 64 bytes at `p`, one bit each; any NUL or '['
// among them (the bytes the writer may have to look at again) is added to
// `odd`, which is only ever asked whether it holds any.
[[gnu::always_inline]] inline uint64_t feeds_in_64(const char* p, __m128i* odd) {
  const __m128i feed = _mm_set1_epi8('\n');
  const __m128i bracket = _mm_set1_epi8('[');
  const __m128i nul = _mm_setzero_si128();
  uint64_t mask = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    mask |=
        static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, feed))))
        << (16 * i);
    *odd = _mm_or_si128(*odd,
                        _mm_or_si128(_mm_cmpeq_epi8(bytes, bracket), _mm_cmpeq_epi8(bytes, nul)));
  }
  return mask;
}
#endif

// A line (up to its line feed) that the writer copies as it stands: it ends
// in CR LF, and what comes before the CR is empty or ends in a character the
// writer keeps. A line longer than the reading limit is read in pieces and
// never counted as one, wherever the blocks happen to end. Asked of every
// body line, it is inlined: as a call it cost as much as the test.
[[gnu::always_inline]] inline bool plain_line(const char* line, const char* feed) {
  if (feed == line || feed[-1] != '\r' || feed - line >= READING_LINE_LIMIT - 1) return false;
  return feed - 1 == line || !is_trim_char(feed[-2]);
}

// Where the reader stands between two pieces.
struct Cursor {
  int64_t offset = 0;
  int state = AwaitHeader;
  bool continuation = false;
  bool done = false;  // the end of the input was read
};

// Reads the pieces of data[0, size) from `c` on; returns the bytes consumed.
// `at_end`: the input ends after them. Otherwise the reading stops where
// fewer bytes are left than a piece may take.
size_t read_range(EngineState& st, const LineObserver* observer, const char* data, size_t size,
                  bool at_end, Cursor& c) {
  char line[READING_LINE_LIMIT];
  const bool runs = observer == nullptr || observer->take_lines != nullptr;
  size_t p = 0;
  while (!c.done && c.state >= 0) {
    const size_t available = size - p;
    if (!at_end && available < READING_LINE_LIMIT) break;
    const char* bytes = data + p;
    if (runs && !c.continuation && (c.state == InBody || c.state == AwaitHeader) && available > 0 &&
        !may_matter(bytes, bytes + available)) {
      // Every whole line at hand that cannot matter, in one go.
      const char* end = bytes + available;
      const char* line_start = bytes;
      bool plain = c.state == InBody && st.reader.plain_run;
      // How far the 64-byte look went, and whether it met a NUL or a '['
      // (then the bytes are searched again, exactly): the writer wants to
      // know which messages may hold either, and one look is cheaper than
      // two more searches through every body.
      const char* looked_to = bytes;
      bool odd_seen = false;
#if defined(__SSE2__)
      // Body lines are short: the line feeds of 64 bytes at a time, rather
      // than a search per line.
      if (end - line_start >= 64) {
        const char* chunk = line_start;
        __m128i odd = _mm_setzero_si128();
        uint64_t mask = feeds_in_64(chunk, &odd);
        while (true) {
          while (mask == 0 && end - chunk >= 128) {
            chunk += 64;
            mask = feeds_in_64(chunk, &odd);
          }
          if (mask == 0) break;
          const char* feed = chunk + std::countr_zero(mask);
          mask &= mask - 1;
          if (plain && !plain_line(line_start, feed)) plain = false;
          line_start = feed + 1;
          if (line_start >= end || may_matter(line_start, end)) break;
        }
        looked_to = chunk + 64;
        odd_seen = _mm_movemask_epi8(odd) != 0;
      }
#endif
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
          if (!odd_seen && line_start <= looked_to)
            note_clean_bytes(st.reader, bytes, static_cast<size_t>(n));
          else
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
    int consumed = 0;
    bool line_ended = true;
    bool clean = false;
    int got = text_line_piece(bytes, available, at_end, line, READING_LINE_LIMIT, &consumed,
                              &line_ended, &clean);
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
    if (message_open(c.state)) {
      if (clean)
        note_clean_bytes(st.reader, bytes, static_cast<size_t>(consumed), header);
      else
        note_message_bytes(st.reader, bytes, static_cast<size_t>(consumed), header);
    }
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
  while (!c.done && c.state >= 0) {
    size_t available = block_reader_fill(&block, READING_LINE_LIMIT);
    size_t n = read_range(st, observer, block.data.get() + block.begin, available, block.at_end, c);
    block.begin += n;
  }
}

}  // namespace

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

int read_message_file(EngineState& st, HostInput* input, const std::string& path,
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
  // The first stretch alone, then the records made room for once for the
  // rest of the file.
  const int64_t first_stretch = offset + static_cast<int64_t>(FIRST_STRETCH);
  while (!c.done && c.state >= 0 && c.offset < first_stretch) {
    size_t available = block_reader_fill(&block, READING_LINE_LIMIT);
    block.begin +=
        read_range(st, observer, block.data.get() + block.begin, available, block.at_end, c);
  }
  if (observer == nullptr) reserve_for_rest(st, c.offset - offset);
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
