#include "support/text_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host_files.h"
#include "test_support.h"

namespace {

struct Piece {
  int result;
  std::string text;
  int consumed;
  bool ended;
};

std::vector<Piece> read_all(const std::string& bytes, int capacity) {
  ScratchDir dir;
  DriveC drive(dir.path);
  write_file(dir.file("IN.TXT"), bytes);
  HostInputPtr f(host_open_input("IN.TXT"));
  std::vector<Piece> pieces;
  std::vector<char> buf(static_cast<size_t>(capacity));
  for (;;) {
    int consumed = -1;
    bool ended = false;
    int r = read_text_line_piece(buf.data(), capacity, f.get(), &consumed, &ended);
    pieces.push_back({r, buf.data(), consumed, ended});
    if (r < 0) break;
  }
  return pieces;
}

// CR is dropped wherever it stands but still counts as consumed: "a\rb\r\n" gives "ab" from 5
// bytes. A NUL byte becomes a space, and its case needs an explicit length because the literal
// would otherwise end there. A last line without LF is still delivered, while a lone CR leaves no
// text and reports the end of the file.
TEST(ReadTextLine, LineEndsAndSpecialBytes) {
  struct Case {
    std::string input;
    std::vector<Piece> expected;
  } cases[] = {
      {"", {{-1, "", 0, true}}},
      {"abc", {{0, "abc", 3, true}, {-1, "", 0, true}}},
      {"\r\n", {{0, "", 2, true}, {-1, "", 0, true}}},
      {"\r", {{-1, "", 1, true}}},
      {std::string("a\0b\n", 4), {{0, "a b", 4, true}, {-1, "", 0, true}}},
      {"a\rb\r\nc\n", {{0, "ab", 5, true}, {0, "c", 2, true}, {-1, "", 0, true}}},
  };
  for (const Case& c : cases) {
    std::vector<Piece> got = read_all(c.input, 160);
    ASSERT_EQ(got.size(), c.expected.size()) << c.input;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].result, c.expected[i].result) << i;
      EXPECT_EQ(got[i].text, c.expected[i].text) << i;
      EXPECT_EQ(got[i].consumed, c.expected[i].consumed) << i;
      EXPECT_EQ(got[i].ended, c.expected[i].ended) << i;
    }
  }
}

TEST(ReadTextLine, LongLinesComeBackInPiecesThatAddUp) {
  std::string line200(200, 'x');
  std::vector<Piece> got = read_all(line200 + "\r\n", 160);
  ASSERT_EQ(got.size(), 3u);
  // One of the 160 bytes holds the terminator. The second piece takes the other 41 characters and
  // CR LF, so 159 + 43 = 202.
  EXPECT_EQ(got[0].text.size(), 159u);
  EXPECT_FALSE(got[0].ended);
  EXPECT_EQ(got[1].text.size(), 41u);
  EXPECT_TRUE(got[1].ended);
  EXPECT_EQ(got[0].consumed + got[1].consumed, 202);

  // 158 characters and CR LF: the CR uses up the allowance, the LF comes back
  // as an empty continuation piece.
  got = read_all(std::string(158, 'y') + "\r\n", 160);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].text.size(), 158u);
  EXPECT_EQ(got[0].consumed, 159);
  EXPECT_FALSE(got[0].ended);
  EXPECT_EQ(got[1].text, "");
  EXPECT_EQ(got[1].consumed, 1);
  EXPECT_TRUE(got[1].ended);

  // One character less than before: 157 and CR LF make 159 bytes, which just fit, so no
  // continuation piece follows.
  got = read_all(std::string(157, 'z') + "\r\n", 160);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].consumed, 159);
  EXPECT_TRUE(got[0].ended);
}

// The pieces cut from bytes in memory, as the message reader cuts them.
std::vector<Piece> cut_all(const std::string& bytes, int capacity) {
  std::vector<Piece> pieces;
  std::vector<char> buf(static_cast<size_t>(capacity));
  size_t at = 0;
  for (;;) {
    int consumed = -1;
    bool ended = false;
    int r = text_line_piece(bytes.data() + at, bytes.size() - at, true, buf.data(), capacity,
                            &consumed, &ended);
    pieces.push_back({r, buf.data(), consumed, ended});
    if (r < 0) break;
    at += static_cast<size_t>(consumed);
  }
  return pieces;
}

// Cut from memory, a line comes in the same pieces as read from a file
// wherever a CR, a NUL or the line feed falls: a lone CR or NUL at every
// place of a line of every length up to past the limit, then a last line
// without its line feed.
TEST(ReadTextLine, PiecesCutFromMemoryAreThoseReadFromAFile) {
  const int capacity = 40;
  std::string input;
  for (size_t length = 0; length <= 42; ++length) {
    for (size_t place = 0; place <= length; ++place) {
      for (char odd : {'\r', '\0'}) {
        std::string line(length, 'a');
        if (place < length) line[place] = odd;
        input += line + (length % 3 == 0 ? "\n" : "\r\n");
      }
    }
  }
  input += "ab\0c\r";
  std::vector<Piece> want = read_all(input, capacity);
  std::vector<Piece> got = cut_all(input, capacity);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].result, want[i].result) << i;
    EXPECT_EQ(got[i].text, want[i].text) << i;
    EXPECT_EQ(got[i].consumed, want[i].consumed) << i;
    EXPECT_EQ(got[i].ended, want[i].ended) << i;
  }
}

// The second argument is the length of the text and the result is the new length, at which the
// buffer is terminated. With length 0 "xyz" becomes empty although none of its letters is in the
// trim set.
TEST(TrimRight, RemovesTheTrimSetOnly) {
  char text[] = "abc \t\x1a";
  EXPECT_EQ(trim_right(text, 6), 3);
  EXPECT_STREQ(text, "abc");
  char empty[] = "xyz";
  EXPECT_EQ(trim_right(empty, 0), 0);
  EXPECT_STREQ(empty, "");
  char keep[] = "a.\r\n\b";
  EXPECT_EQ(trim_right(keep, 5), 2);
  EXPECT_STREQ(keep, "a.");
}

}  // namespace
