// The code page 437 table, made through iconv.
#include "support/code_page.h"

#include <iconv.h>

#include <cstring>

// Converts each of the 256 byte values on its own and stores its UTF-8 form and length. Returns 1
// when the converter is unavailable or any byte fails; the table must not be used then.
int load_code_page_table(CodePageTable* table) {
  iconv_t cd = iconv_open("UTF-8", "IBM437");
  if (cd == reinterpret_cast<iconv_t>(-1)) return 1;
  int status = 0;
  for (int b = 0; b < 256; ++b) {
    char in = static_cast<char>(b);
    char* in_p = &in;
    size_t in_left = 1;
    char* out_p = table->utf8[b];
    size_t out_left = sizeof table->utf8[b];
    // Resets the converter, so no byte depends on the one before.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &in_p, &in_left, &out_p, &out_left) == static_cast<size_t>(-1) || in_left != 0) {
      status = 1;
      break;
    }
    // Capacity minus the room left is the length: byte 0x82, an e with an acute accent, takes 2.
    table->length[b] = static_cast<uint8_t>(sizeof table->utf8[b] - out_left);
  }
  iconv_close(cd);
  // Allows the fast path only if every byte below 0x80 maps to itself.
  table->ascii_same = status == 0;
  for (int b = 0; b < 0x80 && table->ascii_same; ++b)
    table->ascii_same = table->length[b] == 1 && table->utf8[b][0] == static_cast<char>(b);
  return status;
}

// Returns the bytes written, without a terminator. The caller must provide UTF8_PER_BYTE * length
// bytes, because each table copy writes a full slot.
size_t convert_to_utf8(const CodePageTable& table, const char* text, size_t length, char* out) {
  char* o = out;
  size_t i = 0;
  if (table.ascii_same) {
    // Runs of ASCII are copied as they stand, eight bytes at a time.
    for (;;) {
      while (i + 8 <= length) {
        uint64_t word;
        std::memcpy(&word, text + i, 8);
        // A set top bit in any of the eight bytes ends the word copy; the byte loop then takes the
        // ASCII before it.
        if ((word & 0x8080808080808080ull) != 0) break;
        std::memcpy(o, &word, 8);
        o += 8;
        i += 8;
      }
      while (i < length && static_cast<unsigned char>(text[i]) < 0x80) *o++ = text[i++];
      if (i == length) break;
      unsigned char b = static_cast<unsigned char>(text[i++]);
      // The fixed-size copy may write past the character, but o advances by its true length and
      // the next one overwrites the rest.
      std::memcpy(o, table.utf8[b], UTF8_PER_BYTE);
      o += table.length[b];
    }
    return static_cast<size_t>(o - out);
  }
  for (; i < length; ++i) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    std::memcpy(o, table.utf8[b], UTF8_PER_BYTE);
    o += table.length[b];
  }
  return static_cast<size_t>(o - out);
}

void append_utf8(const CodePageTable& table, const char* text, size_t length, std::string* out) {
  constexpr size_t SHORT = 64;  // names and subjects: converted on the stack
  if (length <= SHORT) {
    char converted[UTF8_PER_BYTE * SHORT];
    out->append(converted, convert_to_utf8(table, text, length, converted));
    return;
  }
  // Grows to the worst case, converts in place, then trims. The offset stays valid if resizing
  // moves the text.
  size_t at = out->size();
  out->resize(at + UTF8_PER_BYTE * length);
  out->resize(at + convert_to_utf8(table, text, length, out->data() + at));
}
