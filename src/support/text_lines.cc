// Line reading with the program's length limit. A line longer than the limit
// comes back in pieces; the piece variant tells the caller which piece ends the
// line, so that continuation pieces are never mistaken for lines of their own.
#include "support/text_lines.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/host_files.h"

// The last NUL is a member of the set, not a terminator. is_trim_char lists the same seven
// characters, so a change to one belongs in the other.
const char TRIM_SET[7] = {'\r', '\n', '\t', '\b', 0x1A, ' ', '\0'};

int read_text_line_piece(char* buffer, int capacity, HostInput* stream, int* consumed,
                         bool* line_ended) {
  int taken = 0;
  int stored = 0;
  bool ended = false;
  bool at_end = false;
  // The limit counts bytes taken, dropped CRs included. With capacity 4, "ab\r\n" gives "ab" with
  // the line not ended, then an empty piece that ends it.
  while (taken < capacity - 1) {
    int c = host_getc(stream);
    if (c < 0) {
      at_end = true;
      ended = true;
      break;
    }
    ++taken;
    if (c == '\r') continue;
    if (c == '\n') {
      ended = true;
      break;
    }
    buffer[stored++] = c == 0 ? ' ' : static_cast<char>(c);
  }
  buffer[stored] = '\0';
  *consumed = taken;
  if (line_ended) *line_ended = ended;
  // A last line without a line feed is returned with 0, and the next call gives -1. An empty line
  // also gives 0, since its line feed was read before the end.
  return at_end && stored == 0 ? -1 : 0;
}

// Must agree with read_text_line_piece in text, count, line end and result; the scan below merely
// finds the same places faster.
int text_line_piece(const char* bytes, size_t available, bool stream_ends, char* buffer,
                    int capacity, int* consumed, bool* line_ended, bool* plain) {
  size_t limit = static_cast<size_t>(capacity - 1);
  // A line feed beyond the window belongs to the next piece.
  size_t window = available < limit ? available : limit;
  // The line feed and the first CR or NUL before it, in one pass: a line is
  // short, and three searches cost more in their calls than in the looking.
  size_t feed_at = SIZE_MAX;
  size_t first_odd = SIZE_MAX;  // CR or NUL
  bool unusual = false;         // a NUL or '['
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i feeds = _mm_set1_epi8('\n');
  const __m128i returns = _mm_set1_epi8('\r');
  const __m128i brackets = _mm_set1_epi8('[');
  const __m128i zero = _mm_setzero_si128();
  // Loads full blocks of 16 inside the window; the loop after this one handles the remaining
  // bytes, or all of them without SSE2.
  for (; i + 16 <= window; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const unsigned n = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, feeds)));
    const __m128i nuls = _mm_cmpeq_epi8(v, zero);
    unsigned odd =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, returns), nuls)));
    unsigned rare =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, brackets), nuls)));
    if (n != 0) {
      const int k = std::countr_zero(n);
      feed_at = i + static_cast<size_t>(k);
      // Keeps the bits below the line feed, as later bytes belong to the next line: k = 3 leaves
      // mask 7, bytes 0 to 2.
      odd &= (1u << k) - 1;
      rare &= (1u << k) - 1;
    }
    if (odd != 0 && first_odd == SIZE_MAX)
      first_odd = i + static_cast<size_t>(std::countr_zero(odd));
    if (rare != 0) unusual = true;
    if (n != 0) break;
  }
#endif
  for (; feed_at == SIZE_MAX && i < window; ++i) {
    const char c = bytes[i];
    if (c == '\n') {
      feed_at = i;
    } else {
      if ((c == '\r' || c == '\0') && first_odd == SIZE_MAX) first_odd = i;
      if (c == '[' || c == '\0') unusual = true;
    }
  }
  if (plain) *plain = !unusual;
  const char* feed = feed_at != SIZE_MAX ? bytes + feed_at : nullptr;
  size_t taken = feed != nullptr ? static_cast<size_t>(feed - bytes) + 1 : window;
  size_t text = feed != nullptr ? taken - 1 : taken;
  int stored = 0;
  // Usually the one CR stands last and there is no NUL: one copy.
  size_t inner = text > 0 && bytes[text - 1] == '\r' ? text - 1 : text;
  // "ab\r\n" has its first CR at 2 and inner 2, so two bytes are copied at once. "a\rb\n" has it
  // at 1 with inner 3 and needs the loop.
  if (first_odd == SIZE_MAX || first_odd >= inner) {
    memcpy(buffer, bytes, inner);
    stored = static_cast<int>(inner);
  } else {
    for (size_t i = 0; i < text; ++i) {
      char c = bytes[i];
      if (c == '\r') continue;
      buffer[stored++] = c == '\0' ? ' ' : c;
    }
  }
  buffer[stored] = '\0';
  // A piece that fills the limit does not report the end, even when the stream stops exactly
  // there, just as the reading loop stops before asking for another byte.
  bool at_end = feed == nullptr && taken < limit && stream_ends;
  *consumed = static_cast<int>(taken);
  if (line_ended) *line_ended = feed != nullptr || at_end;
  return at_end && stored == 0 ? -1 : 0;
}

bool block_reader_start(BlockReader* reader, HostInput* file, size_t capacity) {
  *reader = BlockReader{};
  reader->file = file;
  reader->data.reset(new (std::nothrow) char[capacity]);
  // A failed allocation leaves capacity 0 and is reported by the result instead of an exception.
  reader->capacity = reader->data ? capacity : 0;
  return reader->data != nullptr;
}

// `wanted` must not exceed the capacity. Pointers into the block are stale after a call, because
// unread bytes may move.
size_t block_reader_fill(BlockReader* r, size_t wanted) {
  while (r->end - r->begin < wanted && !r->at_end) {
    if (r->begin > 0) {
      // The ranges may overlap, hence memmove. With begin 90 and end 100, ten bytes move to the
      // front and reading goes on at 10.
      memmove(r->data.get(), r->data.get() + r->begin, r->end - r->begin);
      r->end -= r->begin;
      r->begin = 0;
    }
    long n = host_read(r->file, r->data.get() + r->end, r->capacity - r->end);
    if (n <= 0) {
      // Set for a failed read as well, so the loop ends and later calls do not read again;
      // `failed` tells the two apart.
      r->at_end = true;
      r->failed = n < 0;
    } else {
      r->end += static_cast<size_t>(n);
    }
  }
  return r->end - r->begin;
}

int read_text_line(char* buffer, int capacity, HostInput* stream, int* consumed) {
  return read_text_line_piece(buffer, capacity, stream, consumed, nullptr);
}

bool holds_mark_start(const char* text, const char* end) {
  for (const char* p = text; (p = static_cast<const char*>(memchr(p, '[', end - p))); ++p) {
    // The bound is tested first, so a '[' in the last byte does not read past the end. The search
    // resumes one byte on, which finds the mark in "[[*".
    if (p + 1 < end && p[1] == '*') return true;
  }
  return false;
}

int trim_right(char* text, int length) {
  while (length > 0 && is_trim_char(text[length - 1])) --length;
  if (length < 0) length = 0;
  // With nothing trimmed this writes at text[length], so the buffer needs room for one character
  // more than `length`.
  text[length] = '\0';
  return length;
}
