// Text as HTML: what a message holds can never become markup, the PC's
// characters come out as the PC showed them, and dates as the date lines
// wrote them.
#include "export/html_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Turns bytes in the PC's code page into HTML text and script strings, and wall-clock seconds and
// forum names into dates and folder names, comparing each with a table of expected results. Tables
// loads the code page first and derives the HTML character table from it. as_html shares one such
// pair among its calls, while the script string test loads a code page of its own because that
// function works from it directly.
struct Tables {
  CodePageTable cp;
  HtmlCharTable html;
  Tables() {
    EXPECT_EQ(load_code_page_table(&cp), 0);
    make_html_char_table(cp, &html);
  }
};

// The text already in `out` shows that the function appends: had it replaced the string, cutting
// five characters would spoil the result. The tables are built on the first call and kept.
std::string as_html(const std::string& pc) {
  static Tables t;
  std::string out = "kept:";
  append_html_text(t.html, pc, &out);
  return out.substr(5);
}

TEST(HtmlText, NothingAMessageHoldsBecomesMarkup) {
  const struct {
    const char* pc;
    const char* html;
  } CASES[] = {
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"\"><img src=x onerror=alert(1)>", "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"},
      {"' onmouseover='x", "&#39; onmouseover=&#39;x"},
      {"&amp; &lt;", "&amp;amp; &amp;lt;"},
      {"<a href=\"javascript:alert(1)\">", "&lt;a href=&quot;javascript:alert(1)&quot;&gt;"},
      {"]]><!-- -->", "]]&gt;&lt;!-- --&gt;"},
      {"plain text, 42 columns", "plain text, 42 columns"},
  };
  // An entity typed in a message is text as well, so its & is escaped again and &amp; comes out as
  // &amp;amp;.
  for (const auto& c : CASES) EXPECT_EQ(as_html(c.pc), c.html) << c.pc;
}

TEST(HtmlText, PcCharactersComeOutAsThePcShowedThem) {
  const struct {
    // A std::string because the row with a NUL needs its full length of 8; a plain pointer would
    // end after "nul".
    std::string pc;
    const char* html;
  } CASES[] = {
      {"caf\x82 na\x8Bve", "café naïve"},
      {"\xC9\xCD\xBB\n\xBA \xBA\n\xC8\xCD\xBC", "╔═╗\n║ ║\n╚═╝"},
      {"\x01\x02\x03 \x10\x11 \x7F", "☺☻♥ ►◄ ⌂"},
      {"a\tb\nc", "a\tb\nc"},
      {std::string("nul\0byte", 8), "nul byte"},
      {"\x1B[0m", "←[0m"},
  };
  // Control codes come out as the PC's pictures, 0x1B as an arrow. Tab and line feed stay as
  // layout, and NUL becomes a space.
  for (const auto& c : CASES) EXPECT_EQ(as_html(c.pc), c.html) << c.pc;
}

TEST(HtmlText, ScriptStringsCannotEndTheirStringOrScript) {
  CodePageTable cp;
  ASSERT_EQ(load_code_page_table(&cp), 0);
  const std::string pc = "say \"hi\" \\ </script>\n\x82";
  std::string out;
  append_script_string(cp, pc.data(), pc.size(), &out);
  EXPECT_EQ(out, "say \\\"hi\\\" \\\\ \\u003c/script>\\u000aé");
}

TEST(HtmlText, DatesAreTheWallClockAsWritten) {
  // The last row lies before 1970 and must round down to the day before; rounding toward zero
  // would land on 1 January. The shown time drops its seconds without rounding, so 23:59:59 stays
  // 23:59.
  const struct {
    int64_t wall;
    const char* datetime;
    const char* shown;
    const char* month;
  } CASES[] = {
      {663690801, "1991-01-12T14:33:21", "1991-01-12 14:33", "1991-01"},
      {951868799, "2000-02-29T23:59:59", "2000-02-29 23:59", "2000-02"},
      {0, "1970-01-01T00:00:00", "1970-01-01 00:00", "1970-01"},
      {-3600, "1969-12-31T23:00:00", "1969-12-31 23:00", "1969-12"},
  };
  for (const auto& c : CASES) {
    std::string datetime, shown, month, day;
    append_html_datetime(c.wall, &datetime);
    append_html_date_time(c.wall, &shown);
    append_html_month(c.wall, &month);
    append_html_day(c.wall, &day);
    EXPECT_EQ(datetime, c.datetime);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(month, c.month);
    // The day is the first ten characters of the full form, such as 1991-01-12.
    EXPECT_EQ(day, std::string(c.datetime, 10));
  }
}

TEST(HtmlText, FolderNamesHoldNothingAPathOrUrlMeans) {
  EXPECT_EQ(html_folder_name("GARDEN"), "garden");
  EXPECT_EQ(html_folder_name("IBM-PRO_2"), "ibm-pro_2");
  // Each character that is not kept becomes one underscore, so nine characters in give nine out
  // and ../ cannot lead out of the archive.
  EXPECT_EQ(html_folder_name("../A B?#%"), "___a_b___");
  // An empty name would leave no folder of its own, so a fixed one stands in.
  EXPECT_EQ(html_folder_name(""), "forum");
}

}  // namespace
