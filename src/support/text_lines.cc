// Line reading with the program's length limit. A line longer than the limit
// comes back in pieces; the piece variant tells the caller which piece ends the
// line, so that continuation pieces are never mistaken for lines of their own.
#include "support/text_lines.h"

#include <cstring>
#include <new>

#include "platform/host_files.h"

const char TRIM_SET[7] = {'\r', '\n', '\t', '\b', 0x1A, ' ', '\0'};

int read_text_line_piece(char* buffer, int capacity, HostFile* stream, int* consumed,
                         bool* line_ended) {
  int taken = 0;
  int stored = 0;
  bool ended = false;
  bool at_end = false;
  // The limit counts bytes taken, not bytes stored, so a dropped CR uses up room too. With
  // capacity 4, "ab\r\n" gives "ab" with the line not yet ended, and the next call takes the LF
  // alone and returns an empty piece that ends the line.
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
  // A last line without LF is returned with 0 and the -1 comes on the next call. Input that held
  // nothing but CRs before the end also gives -1, with `consumed` above zero.
  return at_end && stored == 0 ? -1 : 0;
}

int text_line_piece(const char* bytes, size_t available, bool stream_ends, char* buffer,
                    int capacity, int* consumed, bool* line_ended) {
  size_t limit = static_cast<size_t>(capacity - 1);
  size_t window = available < limit ? available : limit;
  const char* feed = static_cast<const char*>(memchr(bytes, '\n', window));
  size_t taken = feed != nullptr ? static_cast<size_t>(feed - bytes) + 1 : window;
  size_t text = feed != nullptr ? taken - 1 : taken;
  int stored = 0;
  // Usually the one CR stands last and there is no NUL: one copy.
  size_t inner = text > 0 && bytes[text - 1] == '\r' ? text - 1 : text;
  if (memchr(bytes, '\r', inner) == nullptr && memchr(bytes, '\0', inner) == nullptr) {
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
  // The end counts as met only below the limit, to agree with the byte loop, which stops at the
  // limit before it could see the end. With capacity 4 and "abc" left, the piece does not end its
  // line and the next call returns -1.
  bool at_end = feed == nullptr && taken < limit && stream_ends;
  *consumed = static_cast<int>(taken);
  if (line_ended) *line_ended = feed != nullptr || at_end;
  return at_end && stored == 0 ? -1 : 0;
}

bool block_reader_start(BlockReader* reader, HostFile* file, size_t capacity) {
  *reader = BlockReader{};
  reader->file = file;
  reader->data.reset(new (std::nothrow) char[capacity]);
  reader->capacity = reader->data ? capacity : 0;
  return reader->data != nullptr;
}

size_t block_reader_fill(BlockReader* r, size_t wanted) {
  // Needs `wanted` no larger than the capacity, because the block never grows. Moving the unread
  // bytes to the front makes room, but pointers into the data from before the call no longer fit.
  while (r->end - r->begin < wanted && !r->at_end) {
    if (r->begin > 0) {
      memmove(r->data.get(), r->data.get() + r->begin, r->end - r->begin);
      r->end -= r->begin;
      r->begin = 0;
    }
    long n = host_read(r->file, r->data.get() + r->end, r->capacity - r->end);
    if (n <= 0) {
      r->at_end = true;
      r->failed = n < 0;
    } else {
      r->end += static_cast<size_t>(n);
    }
  }
  return r->end - r->begin;
}

int read_text_line(char* buffer, int capacity, HostFile* stream, int* consumed) {
  return read_text_line_piece(buffer, capacity, stream, consumed, nullptr);
}

bool holds_mark_start(const char* text, const char* end) {
  // A '[' as the last character moves p to `end`, where a search of zero bytes returns null and
  // ends the loop.
  for (const char* p = text; (p = static_cast<const char*>(memchr(p, '[', end - p))); ++p) {
    if (p + 1 < end && p[1] == '*') return true;
  }
  return false;
}

// The NUL goes to text[length], so when nothing is trimmed the buffer must have room for one
// character past `length`. A negative length is taken as 0.
int trim_right(char* text, int length) {
  while (length > 0 && is_trim_char(text[length - 1])) --length;
  if (length < 0) length = 0;
  text[length] = '\0';
  return length;
}
