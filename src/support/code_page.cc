// The code page 437 table, made through iconv.
#include "support/code_page.h"

#include <iconv.h>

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
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &in_p, &in_left, &out_p, &out_left) == static_cast<size_t>(-1) || in_left != 0) {
      status = 1;
      break;
    }
    table->length[b] = static_cast<uint8_t>(sizeof table->utf8[b] - out_left);
  }
  iconv_close(cd);
  return status;
}

void append_utf8(const CodePageTable& table, const char* text, size_t length, std::string* out) {
  for (size_t i = 0; i < length; ++i) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    out->append(table.utf8[b], table.length[b]);
  }
}
