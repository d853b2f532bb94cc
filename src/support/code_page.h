// Text in the IBM PC character set (code page 437) turned into UTF-8. The
// table is made once by the C library's iconv ("IBM437"), one byte at a time:
// the code page maps every byte to one character by itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct CodePageTable {
  char utf8[256][4];
  uint8_t length[256];
  bool ascii_same;  // bytes below 0x80 stand for themselves
};

// 0 when iconv knows the code page; 1 otherwise (nothing printed).
int load_code_page_table(CodePageTable* table);
// The most bytes the UTF-8 form of one code page byte takes.
constexpr size_t UTF8_PER_BYTE = 4;
// Writes the UTF-8 form of `length` bytes of code page 437 text to `out`,
// which has room for UTF8_PER_BYTE * length bytes; returns the bytes written.
size_t convert_to_utf8(const CodePageTable& table, const char* text, size_t length, char* out);
// Appends the UTF-8 form of `length` bytes of code page 437 text.
void append_utf8(const CodePageTable& table, const char* text, size_t length, std::string* out);
