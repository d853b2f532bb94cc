/*
 * Checks how option texts become values, from single words and numbers up to whole profile
 * sections loaded into an OptionSet. The ValueWords tests fix the word lists, the lookups in both
 * directions and the table that ties a key to its list; the ReadDecimal tests fix the number
 * parsing that the age options depend on. The LoadOptions tests write a profile to a scratch
 * directory, open it into the shared `profile` and load sections from it. They depend on the flag
 * passed to load_option_section: true fills absent keys with defaults, false leaves their fields
 * alone.
 */
#include "config/options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "config/profile_file.h"
#include "test_support.h"

namespace {

// A list ends with an entry whose word is null, and the value of that entry is the list's default.
// The order matters as well as the pairs, so a reordered list fails here.
TEST(ValueWords, ListsInStoredOrderWithTheirDefaults) {
  struct Case {
    const ValueWord* list;
    std::vector<std::pair<std::string, int16_t>> words;
    int16_t fallback;
  } cases[] = {
      {ON_OFF_DEFAULT_ON, {{"On", 1}, {"Off", 0}}, 1},
      {ON_OFF_DEFAULT_OFF, {{"On", 1}, {"Off", 0}}, 0},
      {YES_NO_DEFAULT_YES, {{"Yes", 1}, {"No", 0}}, 1},
      {YES_NO_DEFAULT_NO, {{"Yes", 1}, {"No", 0}}, 0},
      {NEWS_FLASH_WORDS, {{"Recycle", 0}, {"Save", 2}, {"Delete", 1}}, 0},
      {THREAD_MARK_STYLE_WORDS, {{"None", 0}, {"Top", 1}, {"Between", 2}, {"Both", 3}}, 0},
      {REPLY_STYLE_WORDS,
       {{"None", 1}, {"Count", 2}, {"List", 3}, {"Navigate", 4}, {"Describe", 5}},
       3},
      {SORT_WORDS,
       {{"Section,Name,Age", 1}, {"Section,Age", 5}, {"Name,Age", 2}, {"Age", 4}, {"Position", 3}},
       2},
  };
  for (const Case& c : cases) {
    size_t i = 0;
    for (; c.list[i].word; ++i) {
      // Stops before c.words is indexed past its end if a list has grown; the comparison after the
      // loop catches a list that has shrunk.
      ASSERT_LT(i, c.words.size());
      EXPECT_EQ(c.list[i].word, c.words[i].first);
      EXPECT_EQ(c.list[i].value, c.words[i].second);
    }
    EXPECT_EQ(i, c.words.size());
    EXPECT_EQ(c.list[i].value, c.fallback) << c.words[0].first;
  }
}

// A text that matches no word gives the list's default, so several rows expect a default and not a
// match. "Section, Age" has an extra blank and "Age " a trailing one, and both give 2, the default
// of SORT_WORDS; "Nav" is a mere prefix of "Navigate" and gives 3.
TEST(ValueWords, LookupsIgnoreAsciiCaseOnlyAndTakeWholeWords) {
  struct Case {
    const ValueWord* list;
    const char* text;
    int16_t value;
  } cases[] = {
      {SORT_WORDS, "age", 4},
      {SORT_WORDS, "SECTION,AGE", 5},
      {SORT_WORDS, "Section, Age", 2},
      {SORT_WORDS, "Age ", 2},
      {REPLY_STYLE_WORDS, "Nav", 3},
      {REPLY_STYLE_WORDS, "none", 1},
      {YES_NO_DEFAULT_YES, "Maybe", 1},
      {YES_NO_DEFAULT_NO, "", 0},
      {ON_OFF_DEFAULT_ON, "oFF", 0},
      {NEWS_FLASH_WORDS, "delete", 1},
      {THREAD_MARK_STYLE_WORDS, "BOTH", 3},
      {YES_NO_DEFAULT_YES, "N\x8eo", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(value_for_word(c.list, c.text), c.value) << c.text;
}

// The reverse lookup has no fallback: a value that no word carries gives null, which a caller must
// check before using the text.
TEST(ValueWords, WordForValue) {
  EXPECT_STREQ(word_for_value(SORT_WORDS, 2), "Name,Age");
  EXPECT_STREQ(word_for_value(SORT_WORDS, 5), "Section,Age");
  EXPECT_STREQ(word_for_value(REPLY_STYLE_WORDS, 1), "None");
  EXPECT_STREQ(word_for_value(NEWS_FLASH_WORDS, 2), "Save");
  EXPECT_EQ(word_for_value(SORT_WORDS, 0), nullptr);
  EXPECT_EQ(word_for_value(YES_NO_DEFAULT_NO, 7), nullptr);
}

// Key names are matched with case, unlike the words in the lists, so "sort" finds nothing.
// "Message age" gives null because its value is a number or "None" and has no word list.
TEST(ValueWords, KeysAndTheirLists) {
  EXPECT_EQ(words_for_key("Sort"), SORT_WORDS);
  EXPECT_EQ(words_for_key("Beep"), ON_OFF_DEFAULT_ON);
  EXPECT_EQ(words_for_key("Navigation"), ON_OFF_DEFAULT_OFF);
  EXPECT_EQ(words_for_key("Process transaction file"), YES_NO_DEFAULT_YES);
  EXPECT_EQ(words_for_key("Message age"), nullptr);
  EXPECT_EQ(words_for_key("sort"), nullptr);
  int count = 0;
  while (OPTION_KEYS[count].key) ++count;
  // A new option changes this count. The table ends at a null key, and the 20 entries match the 20
  // lines of the profile in EveryKeyReachesItsField.
  EXPECT_EQ(count, 20);
}

// Parsing takes the longest numeric start and ignores the rest, giving 0 when there is none. An
// exponent without digits is dropped, so "1e" is 1 and "3e+" is 3. Hexadecimal and "inf" are not
// accepted: "0x10" stops after the first 0.
TEST(ReadDecimal, LikeAtof) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {{"30", 30.0}, {"7.5", 7.5},  {"  \t12", 12.0}, {"-3", -3.0},    {"+4.25", 4.25},
               {".5", 0.5},  {"5.", 5.0},   {"1e2", 100.0},   {"2E-1x", 0.2},  {"1e", 1.0},
               {"3e+", 3.0}, {"", 0.0},     {"abc", 0.0},     {"12abc", 12.0}, {"-", 0.0},
               {".", 0.0},   {"0x10", 0.0}, {"inf", 0.0},     {"1,5", 1.0},    {" 45 days", 45.0}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(read_decimal(c.text), c.value) << c.text;
}

TEST(ReadDecimal, OutOfRangeFollowsTheWholeNumber) {
  // Many leading zeros underflow without a negative exponent; many digits
  // overflow despite one.
  const std::string tiny = "0." + std::string(400, '0') + "1";
  // This is 1e390, above the largest double (about 1.8e308) even after the exponent is applied.
  // The other text is 1e-401, below the smallest one.
  const std::string huge = "1" + std::string(400, '0') + "e-10";
  EXPECT_EQ(read_decimal(tiny.c_str()), 0.0);
  EXPECT_EQ(read_decimal(huge.c_str()), HUGE_VAL);
  EXPECT_EQ(read_decimal("-1e400"), -HUGE_VAL);
  EXPECT_EQ(read_decimal("1e-400"), 0.0);
}

// Options read from a profile in a scratch directory.
struct LoadOptions : ::testing::Test {
  ScratchDir dir;
  // Declared after `dir` because members are initialised in order and the drive needs the
  // directory's path.
  DriveC drive{dir.path};
  void use(const std::string& contents) {
    write_file(dir.file("WEFTSORT.INI"), contents);
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_EQ(open_profile(&profile, "WEFTSORT.INI", nullptr), 0);
  }
  // The profile is shared by the whole program, so each test has to leave it closed for the next
  // one.
  void TearDown() override { close_profile(&profile); }
};

TEST_F(LoadOptions, EmptyProfileGivesEveryDefault) {
  use("");
  OptionSet o;
  // 9 is no valid choice for the word options and no default for the ages, so a field that the
  // load skips stays 9 and fails its check.
  o.sort = 9;
  o.beep = 9;
  o.save_aged = 9;
  o.news_flash = 9;
  o.reset_message_mark = 9;
  o.mark_new_message = 9;
  o.mark_new_duplicate = 9;
  o.thread_mark_style = 9;
  o.reply_style = 9;
  o.navigation = 9;
  o.clean_message = 9;
  o.message_age = 9;
  o.thread_age = 9;
  static const std::string stale = "stale";
  // The default description is a null pointer, so the field starts at a real string to show that
  // the load resets it.
  o.description = &stale;
  o.compare_last_processing = 9;
  o.save_backup = 9;
  o.verify = 9;
  o.display_functions = 9;
  o.delete_private_message = 9;
  o.process_transaction_file = 9;
  // The profile is empty and the section does not exist, yet with the flag true the defaults must
  // still be stored.
  load_option_section(&profile, "Weftsort defaults", true, &o, nullptr);
  EXPECT_EQ(o.sort, SORT_NAME_AGE);
  EXPECT_EQ(o.beep, 1);
  EXPECT_EQ(o.save_aged, 0);
  EXPECT_EQ(o.news_flash, NEWS_RECYCLE);
  EXPECT_EQ(o.reset_message_mark, 1);
  EXPECT_EQ(o.mark_new_message, 1);
  EXPECT_EQ(o.mark_new_duplicate, 1);
  EXPECT_EQ(o.thread_mark_style, MARK_NONE);
  EXPECT_EQ(o.reply_style, REPLY_LIST);
  EXPECT_EQ(o.navigation, 0);
  EXPECT_EQ(o.clean_message, 1);
  EXPECT_EQ(o.message_age, -1.0f);
  EXPECT_EQ(o.thread_age, -1.0f);
  EXPECT_EQ(o.description, nullptr);
  EXPECT_EQ(o.compare_last_processing, 0);
  EXPECT_EQ(o.save_backup, 0);
  EXPECT_EQ(o.verify, 0);
  EXPECT_EQ(o.display_functions, 0);
  EXPECT_EQ(o.delete_private_message, 0);
  EXPECT_EQ(o.process_transaction_file, 1);
}

// Each value here differs from that option's default, so a key that is not read, or is read under
// another name, shows up as a default.
TEST_F(LoadOptions, EveryKeyReachesItsField) {
  use("[Weftsort defaults]\n"
      "Sort=Position\nBeep=Off\nSave aged=Yes\nNews flash=Save\nReset message mark=No\n"
      "Mark new message=No\nMark new duplicate=No\nThread mark style=Between\n"
      "Reply style=Describe\nNavigation=On\nClean message=No\nMessage age=30\n"
      "Thread age=7.5\nDescription=My forum\nCompare last processing=Yes\nSave backup=Yes\n"
      "Verify=Yes\nDisplay functions=Yes\nDelete private message=Yes\n"
      "Process transaction file=No\n");
  OptionSet o;
  load_option_section(&profile, "Weftsort defaults", true, &o, nullptr);
  EXPECT_EQ(o.sort, SORT_POSITION);
  EXPECT_EQ(o.beep, 0);
  EXPECT_EQ(o.save_aged, 1);
  EXPECT_EQ(o.news_flash, NEWS_SAVE);
  EXPECT_EQ(o.reset_message_mark, 0);
  EXPECT_EQ(o.mark_new_message, 0);
  EXPECT_EQ(o.mark_new_duplicate, 0);
  EXPECT_EQ(o.thread_mark_style, MARK_BETWEEN);
  EXPECT_EQ(o.reply_style, REPLY_DESCRIBE);
  EXPECT_EQ(o.navigation, 1);
  EXPECT_EQ(o.clean_message, 0);
  EXPECT_EQ(o.message_age, 30.0f);
  EXPECT_EQ(o.thread_age, 7.5f);
  ASSERT_NE(o.description, nullptr);
  EXPECT_EQ(*o.description, "My forum");
  EXPECT_EQ(o.compare_last_processing, 1);
  EXPECT_EQ(o.save_backup, 1);
  EXPECT_EQ(o.verify, 1);
  EXPECT_EQ(o.display_functions, 1);
  EXPECT_EQ(o.delete_private_message, 1);
  EXPECT_EQ(o.process_transaction_file, 0);
}

// Models settings layered section upon section: the defaults first, then each option's own section
// over them. A key that is present but has a bad value still overwrites the field, as Verify=Maybe
// turns the earlier Yes into 0.
TEST_F(LoadOptions, LaterSectionsChangeOnlyTheirKeys) {
  use("[Weftsort defaults]\nVerify=Yes\nSort=Age\nDescription=Defaults\nNavigation=On\n"
      "[Option A]\nVerify=Maybe\nReply style=Nav\n"
      "[Option B]\nDescription=\nSort = Position\nNavigation= Off\n");
  OptionSet o;
  load_option_section(&profile, "Weftsort defaults", true, &o, nullptr);
  load_option_section(&profile, "Option A", false, &o, nullptr);
  EXPECT_EQ(o.verify, 0);  // an unknown word gives the list's default
  EXPECT_EQ(o.reply_style, REPLY_LIST);
  EXPECT_EQ(o.sort, SORT_AGE);
  ASSERT_NE(o.description, nullptr);
  EXPECT_EQ(*o.description, "Defaults");
  load_option_section(&profile, "Option B", false, &o, nullptr);
  ASSERT_NE(o.description, nullptr);
  // A key with nothing after the '=' gives an empty string, which is not the same as the null
  // pointer of an absent description.
  EXPECT_EQ(*o.description, "");
  EXPECT_EQ(o.sort, SORT_AGE);  // "Sort " is another key
  EXPECT_EQ(o.navigation, 0);   // " Off" matches no word
  // A section that does not exist, loaded with the flag false, changes nothing.
  load_option_section(&profile, "No such section", false, &o, nullptr);
  EXPECT_EQ(o.sort, SORT_AGE);
}

// -1 stands for no age limit set, as "None" gives it in any case. A value of exactly "#" takes its
// number from number_text: "45" gives 45, while a null, empty or "none" text gives -1. Other text
// goes through the decimal parser, so "##" and " None" give 0 and not -1.
TEST_F(LoadOptions, Ages) {
  struct Case {
    const char* value;  // nullptr: no key
    bool defaults;
    const char* number_text;
    float expected;
  } cases[] = {
      {"None", true, nullptr, -1.0f},  {"NONE", true, nullptr, -1.0f},
      {nullptr, true, nullptr, -1.0f}, {nullptr, false, nullptr, 99.0f},
      {"30", false, nullptr, 30.0f},   {"7.5", false, nullptr, 7.5f},
      {"", false, nullptr, 0.0f},      {"abc", false, nullptr, 0.0f},
      {"#", false, "45", 45.0f},       {"#", true, nullptr, -1.0f},
      {"#", false, "", -1.0f},         {"#", false, "none", -1.0f},
      {"#", false, "x", 0.0f},         {"##", false, "45", 0.0f},
      {"-2", false, nullptr, -2.0f},   {" None", false, nullptr, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(no key)");
    std::string ini = "[S]\n";
    if (c.value) ini += std::string("Message age=") + c.value + "\nThread age=" + c.value + "\n";
    use(ini);
    OptionSet o;
    // 99 appears in no row's text, so finding it afterwards means the load left the field alone,
    // as expected for an absent key with the flag false.
    o.message_age = 99.0f;
    o.thread_age = 99.0f;
    load_option_section(&profile, "S", c.defaults, &o, c.number_text);
    EXPECT_EQ(o.message_age, c.expected);
    EXPECT_EQ(o.thread_age, c.expected);
    // The next pass opens the shared profile again, so this one has to be closed first; TearDown
    // closes it once more after the last pass.
    close_profile(&profile);
  }
}

}  // namespace
