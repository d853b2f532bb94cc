// Character and text helpers that need no host service: ASCII case, digits,
// the characters of a DOS file name, decimal digit runs and ';'-separated
// lists. They sit in the lowest layer so that every layer, the host layer
// included, spells each of them once. Case never follows the locale: only
// A-Z and a-z change.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

constexpr bool ascii_is_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool ascii_is_letter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr int ascii_upper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }
constexpr int ascii_lower(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }
constexpr char ascii_upper(char c) { return static_cast<char>(ascii_upper(static_cast<int>(c))); }
constexpr char ascii_lower(char c) { return static_cast<char>(ascii_lower(static_cast<int>(c))); }

// Equal when A-Z and a-z are taken as one.
inline bool ascii_equal_ignoring_case(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (ascii_lower(*a) != ascii_lower(*b)) return false;
  }
  return *a == *b;
}

inline void ascii_upper_in_place(std::string* s) {
  for (char& c : *s) c = ascii_upper(c);
}

// A character DOS allows in a file name: letters, digits and $&#@!%`'()-_^~.
inline bool is_dos_name_char(int c) {
  if (c <= 0 || c > 127) return false;
  if (ascii_is_letter(c) || ascii_is_digit(c)) return true;
  return std::strchr("$&#@!%`'()-_^~", c) != nullptr;
}

// The decimal digits from `p` (up to `end`, or to the first non-digit) as a
// number that stops growing once it reaches `limit`, so that a long run of
// digits cannot overflow; *stop, when given, is set past the digits.
inline int64_t read_digit_run(const char* p, const char* end, int64_t limit,
                              const char** stop = nullptr) {
  int64_t value = 0;
  for (; (end == nullptr || p < end) && ascii_is_digit(*p); ++p) {
    if (value < limit) value = value * 10 + (*p - '0');
  }
  if (stop != nullptr) *stop = p;
  return value;
}

// The non-empty items of a list separated by `separator` (';' by default:
// "C:\A;;C:\B" gives two).
inline std::vector<std::string> split_list(const std::string& list, char separator = ';') {
  std::vector<std::string> items;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(separator, start);
    if (end == std::string::npos) end = list.size();
    if (end > start) items.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return items;
}
