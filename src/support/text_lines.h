// Reading text lines with a length limit, and trimming on the right.
#pragma once

#include <cstdint>

struct HostFile;

// Characters that trim_right removes: CR, LF, TAB, BS, SUB, blank, NUL.
extern const char TRIM_SET[7];

// Reads the next line of `stream` into `buffer` (capacity bytes, at least 2):
// at most capacity - 1 bytes are taken, CR dropped wherever it stands, LF ends
// the line (not stored), NUL stored as a blank. `consumed` receives the bytes
// taken, line-end bytes included. 0 when a line was returned, -1 at end of file
// (or a read error) with nothing stored.
int read_text_line(char* buffer, int capacity, HostFile* stream, int* consumed);
// The same, also telling whether the piece ended its line (a line feed or the
// end of the file was met); false means the next piece continues this line.
int read_text_line_piece(char* buffer, int capacity, HostFile* stream, int* consumed,
                         bool* line_ended);

// Removes trailing TRIM_SET characters of the first `length` characters, stores
// a NUL there and returns the new length.
int trim_right(char* text, int length);
