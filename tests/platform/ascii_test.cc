/*
 * Checks the ASCII helpers by their return values alone: letter case, the characters a DOS name
 * may hold, numbers read from text up to a limit, and lists split at semicolons. The tests share
 * no state, so they can run in any order.
 */
#include "platform/ascii.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(Ascii, OnlyAsciiLettersChangeCase) {
  EXPECT_EQ(ascii_upper('a'), 'A');
  EXPECT_EQ(ascii_upper('z'), 'Z');
  EXPECT_EQ(ascii_lower('Q'), 'q');
  EXPECT_EQ(ascii_upper('{'), '{');
  EXPECT_EQ(ascii_lower('@'), '@');
  EXPECT_EQ(ascii_upper(0x84), 0x84);  // a code page 437 letter stays
  EXPECT_EQ(ascii_upper(-1), -1);      // no key
  EXPECT_TRUE(ascii_equal_ignoring_case("Name,Age", "nAME,aGE"));
  EXPECT_FALSE(ascii_equal_ignoring_case("Name", "Names"));
}

TEST(Ascii, DosNameCharacters) {
  for (int c :
       {'A', 'z', '0', '$', '&', '#', '@', '!', '%', '`', '\'', '(', ')', '-', '_', '^', '~'})
    EXPECT_TRUE(is_dos_name_char(c)) << c;
  for (int c : std::vector<int>{0, ' ', '.', '*', '?', '\\', '/', ':', '+', 0x80, 0xE1})
    EXPECT_FALSE(is_dos_name_char(c)) << c;
}

TEST(Ascii, DigitRunsStopGrowingAtTheirLimit) {
  struct Case {
    const char* text;
    int64_t limit;
    int64_t value;
    size_t used;
  };
  // With the limit 1000, "99999" grows 9, 99, 999, 9999 and then stands still, but the fifth digit
  // is still consumed, so stop lies 5 past the start.
  const Case cases[] = {{"123x", 1000, 123, 3},
                        {"x", 1000, 0, 0},
                        {"99999", 1000, 9999, 5},  // the digit that reaches the limit still counts
                        {"007", 1000, 7, 3}};
  for (const Case& c : cases) {
    const char* stop = nullptr;
    EXPECT_EQ(read_digit_run(c.text, nullptr, c.limit, &stop), c.value) << c.text;
    EXPECT_EQ(static_cast<size_t>(stop - c.text), c.used) << c.text;
  }
  // An explicit end stops the run before the terminator: text + 2 leaves "12".
  const char text[] = "12345";
  EXPECT_EQ(read_digit_run(text, text + 2, 1000), 12);
}

TEST(Ascii, ListsDropEmptyItems) {
  EXPECT_EQ(split_list("C:\\A;;C:\\B;"), (std::vector<std::string>{"C:\\A", "C:\\B"}));
  EXPECT_EQ(split_list(";"), std::vector<std::string>{});
  EXPECT_EQ(split_list("one"), std::vector<std::string>{"one"});
}
