// Text of the capture files as HTML. Every byte of a message goes through one
// table: the PC character set becomes UTF-8, and the five characters that mean
// something to HTML (& < > " ') become references, in element text and in
// attribute values alike, so that nothing a message holds can open a tag, end
// an attribute or start a link. The control bytes the PC showed as pictures
// (1 to 31 but TAB and line feed, and 127) come out as those pictures, as
// the reader saw them, rather than as the characters HTML forbids.
//
// Dates are wall clock times as the date lines give them ("seconds since 1970
// as if the wall clock were UTC"), shown as they were written, in no zone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/code_page.h"

struct HtmlCharTable {
  char text[256][8];
  uint8_t length[256];
  bool plain[256];  // the byte stands for itself
};

// The table for the code page (a loaded CodePageTable).
void make_html_char_table(const CodePageTable& code_page, HtmlCharTable* table);

// Appends `length` bytes of PC text, converted and escaped.
void append_html_text(const HtmlCharTable& table, const char* text, size_t length,
                      std::string* out);
inline void append_html_text(const HtmlCharTable& table, const std::string& text,
                             std::string* out) {
  append_html_text(table, text.data(), text.size(), out);
}

// Appends `length` bytes of PC text as the body of a string of JavaScript
// (and JSON): UTF-8, with quotes, backslashes, control characters and '<'
// as escapes.
void append_script_string(const CodePageTable& code_page, const char* text, size_t length,
                          std::string* out);

// --- Dates ------------------------------------------------------------------

// The date of a message that has none.
constexpr int64_t HTML_NO_DATE = INT64_MIN;

struct HtmlCivilTime {
  long year;
  int month;  // 1 to 12
  int day;    // 1 to 31
  int hour, minute, second;
};
HtmlCivilTime html_civil_time(int64_t wall);
// "1991-01-12T14:33:21", for a datetime attribute.
void append_html_datetime(int64_t wall, std::string* out);
// "1991-01-12 14:33".
void append_html_date_time(int64_t wall, std::string* out);
// "1991-01-12".
void append_html_day(int64_t wall, std::string* out);
// "1991-01".
void append_html_month(int64_t wall, std::string* out);

// --- Names ------------------------------------------------------------------

void append_decimal(long long n, std::string* out);
// A name fit for a folder of the archive made from a forum's name: ASCII
// letters in lower case, digits, '-' and '_' as they are, anything else '_';
// "forum" for an empty one.
std::string html_folder_name(const std::string& forum_name);
