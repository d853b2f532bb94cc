// Line reading with the program's length limit. A line longer than the limit
// comes back in pieces; the piece variant tells the caller which piece ends the
// line, so that continuation pieces are never mistaken for lines of their own.
#include "support/text_lines.h"

#include <cstring>

#include "platform/host_files.h"

const char TRIM_SET[7] = {'\r', '\n', '\t', '\b', 0x1A, ' ', '\0'};

int read_text_line_piece(char* buffer, int capacity, HostFile* stream, int* consumed,
                         bool* line_ended) {
  int taken = 0;
  int stored = 0;
  bool ended = false;
  bool at_end = false;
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
  return at_end && stored == 0 ? -1 : 0;
}

int read_text_line(char* buffer, int capacity, HostFile* stream, int* consumed) {
  return read_text_line_piece(buffer, capacity, stream, consumed, nullptr);
}

int trim_right(char* text, int length) {
  while (length > 0) {
    char c = text[length - 1];
    if (c != '\0' && !memchr(TRIM_SET, c, sizeof TRIM_SET)) break;
    --length;
  }
  if (length < 0) length = 0;
  text[length] = '\0';
  return length;
}
