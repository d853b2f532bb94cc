// Reading text lines with a length limit, and trimming on the right.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct HostInput;

// Characters that trim_right removes: CR, LF, TAB, BS, SUB, blank, NUL.
extern const char TRIM_SET[7];
// True for a character of TRIM_SET, without a search through it.
inline bool is_trim_char(char c) {
  switch (c) {
    case '\r':
    case '\n':
    case '\t':
    case '\b':
    case 0x1A:
    case ' ':
    case '\0':
      return true;
    default:
      return false;
  }
}

// Reads the next line of `stream` into `buffer` (capacity bytes, at least 2):
// at most capacity - 1 bytes are taken, CR dropped wherever it stands, LF ends
// the line (not stored), NUL stored as a blank. `consumed` receives the bytes
// taken, line-end bytes included. 0 when a line was returned, -1 at end of file
// (or a read error) with nothing stored.
int read_text_line(char* buffer, int capacity, HostInput* stream, int* consumed);
// The same, also telling whether the piece ended its line (a line feed or the
// end of the file was met); false means the next piece continues this line.
int read_text_line_piece(char* buffer, int capacity, HostInput* stream, int* consumed,
                         bool* line_ended);

// read_text_line_piece over bytes in memory: the `available` bytes at `bytes`
// stand for the rest of the stream when `stream_ends` is true; otherwise there
// must be at least capacity - 1 of them. `plain`, when given, tells whether
// the bytes taken hold neither a NUL nor a '['.
int text_line_piece(const char* bytes, size_t available, bool stream_ends, char* buffer,
                    int capacity, int* consumed, bool* line_ended, bool* plain = nullptr);

// A file read in large blocks, for readers that look at lines without a call
// per byte. The unread bytes are data[begin, end).
struct BlockReader {
  HostInput* file = nullptr;
  std::unique_ptr<char[]> data;
  size_t capacity = 0;
  size_t begin = 0;
  size_t end = 0;
  bool at_end = false;  // the file has nothing after data[end)
  bool failed = false;  // ... because a read failed
};
// Takes the file from its current position; false when the block cannot be
// allocated.
bool block_reader_start(BlockReader* reader, HostInput* file, size_t capacity);
// Makes at least `wanted` unread bytes (fewer only at the end of the file) lie
// together from data[begin]; returns the count of unread bytes.
size_t block_reader_fill(BlockReader* reader, size_t wanted);

// Whether [text, end) holds "[*", with which every mark that "Clean message"
// defuses begins.
bool holds_mark_start(const char* text, const char* end);

// Removes trailing TRIM_SET characters of the first `length` characters, stores
// a NUL there and returns the new length.
int trim_right(char* text, int length);
