// The option keys with their value words and defaults, and the rules by which
// one profile section is laid over an OptionSet.
#include "config/options.h"

#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/profile_file.h"
#include "platform/ascii.h"

// The paired lists hold the same words and differ in the end value alone. That value serves both a
// key that is missing while defaults apply and a word the list does not know: an unknown word for
// Beep gives 1, for Navigation 0.
const ValueWord ON_OFF_DEFAULT_ON[] = {{"On", 1}, {"Off", 0}, {nullptr, 1}};
const ValueWord ON_OFF_DEFAULT_OFF[] = {{"On", 1}, {"Off", 0}, {nullptr, 0}};
const ValueWord YES_NO_DEFAULT_YES[] = {{"Yes", 1}, {"No", 0}, {nullptr, 1}};
const ValueWord YES_NO_DEFAULT_NO[] = {{"Yes", 1}, {"No", 0}, {nullptr, 0}};
const ValueWord NEWS_FLASH_WORDS[] = {{"Recycle", NEWS_RECYCLE},
                                      {"Save", NEWS_SAVE},
                                      {"Delete", NEWS_DELETE},
                                      {nullptr, NEWS_RECYCLE}};
const ValueWord THREAD_MARK_STYLE_WORDS[] = {{"None", MARK_NONE},
                                             {"Top", MARK_TOP},
                                             {"Between", MARK_BETWEEN},
                                             {"Both", MARK_BOTH},
                                             {nullptr, MARK_NONE}};
const ValueWord REPLY_STYLE_WORDS[] = {{"None", REPLY_NONE},         {"Count", REPLY_COUNT},
                                       {"List", REPLY_LIST},         {"Navigate", REPLY_NAVIGATE},
                                       {"Describe", REPLY_DESCRIBE}, {nullptr, REPLY_LIST}};
// The commas are part of the word, which is compared whole. Lookups go by value and not by
// position, so the entries need not follow the numbers of SortOrder.
const ValueWord SORT_WORDS[] = {{"Section,Name,Age", SORT_SECTION_NAME_AGE},
                                {"Section,Age", SORT_SECTION_AGE},
                                {"Name,Age", SORT_NAME_AGE},
                                {"Age", SORT_AGE},
                                {"Position", SORT_POSITION},
                                {nullptr, SORT_NAME_AGE}};

namespace {

constexpr OptionKey word_key(const char* key, const ValueWord* words, int16_t OptionSet::*field,
                             int8_t listing_position) {
  return {key, OptionKind::Word, words, field, nullptr, listing_position};
}

constexpr OptionKey age_key(const char* key, float OptionSet::*field, int8_t listing_position) {
  return {key, OptionKind::Age, nullptr, nullptr, field, listing_position};
}

}  // namespace

// Listing positions 1 to 17 are each used once across the table, so a newly listed key needs a
// place after 17 or the others renumbered. Description carries no field pointer because
// load_option_section writes that field directly by its kind.
const OptionKey OPTION_KEYS[] = {
    word_key("Sort", SORT_WORDS, &OptionSet::sort, 1),
    word_key("Beep", ON_OFF_DEFAULT_ON, &OptionSet::beep, 17),
    word_key("Save aged", YES_NO_DEFAULT_NO, &OptionSet::save_aged, 4),
    word_key("News flash", NEWS_FLASH_WORDS, &OptionSet::news_flash, 7),
    word_key("Reset message mark", YES_NO_DEFAULT_YES, &OptionSet::reset_message_mark, 8),
    word_key("Mark new message", YES_NO_DEFAULT_YES, &OptionSet::mark_new_message, 9),
    word_key("Mark new duplicate", YES_NO_DEFAULT_YES, &OptionSet::mark_new_duplicate, 10),
    word_key("Thread mark style", THREAD_MARK_STYLE_WORDS, &OptionSet::thread_mark_style, 13),
    word_key("Reply style", REPLY_STYLE_WORDS, &OptionSet::reply_style, 11),
    word_key("Navigation", ON_OFF_DEFAULT_OFF, &OptionSet::navigation, 12),
    word_key("Clean message", YES_NO_DEFAULT_YES, &OptionSet::clean_message, 14),
    age_key("Message age", &OptionSet::message_age, 2),
    age_key("Thread age", &OptionSet::thread_age, 3),
    {"Description", OptionKind::Text, nullptr, nullptr, nullptr, 0},
    word_key("Compare last processing", YES_NO_DEFAULT_NO, &OptionSet::compare_last_processing, 15),
    word_key("Save backup", YES_NO_DEFAULT_NO, &OptionSet::save_backup, 16),
    word_key("Verify", YES_NO_DEFAULT_NO, &OptionSet::verify, 0),
    word_key("Display functions", YES_NO_DEFAULT_NO, &OptionSet::display_functions, 0),
    word_key("Delete private message", YES_NO_DEFAULT_NO, &OptionSet::delete_private_message, 6),
    word_key("Process transaction file", YES_NO_DEFAULT_YES, &OptionSet::process_transaction_file,
             5),
    {nullptr, OptionKind::Text, nullptr, nullptr, nullptr, 0},
};

namespace {

bool equal_ignoring_case(const char* a, const char* b) { return ascii_equal_ignoring_case(a, b); }

bool is_digit(char c) { return ascii_is_digit(c); }

int16_t list_default(const ValueWord* list) {
  while (list->word) ++list;
  return list->value;
}

// Leaves *field alone when the key is missing and defaults are off. Otherwise -1 stands for no
// age: it is the default, the result of "None" in upper or lower case, and the result of "#"
// without a number_text. With number_text "30", "#" gives 30. Text that is no number, such as
// "abc", gives 0 and not -1.
void load_age(const std::string* value, bool apply_defaults, const char* number_text,
              float* field) {
  if (!value) {
    if (apply_defaults) *field = -1.0f;
    return;
  }
  const char* text = value->c_str();
  if (*value == "#") text = (number_text && *number_text) ? number_text : "-1";
  *field = -1.0f;
  if (!equal_ignoring_case(text, "None")) *field = static_cast<float>(read_decimal(text));
}

}  // namespace

// A null text or an unknown word falls through to the end entry, so the result is always a value
// from the list. With NEWS_FLASH_WORDS, "save" gives NEWS_SAVE and "keep" gives NEWS_RECYCLE.
int16_t value_for_word(const ValueWord* list, const char* text) {
  for (; list->word; ++list) {
    if (text && equal_ignoring_case(list->word, text)) return list->value;
  }
  return list->value;
}

// The end entry is not matched, so a default is named through its ordinary entry: 2 in SORT_WORDS
// gives "Name,Age".
const char* word_for_value(const ValueWord* list, int16_t value) {
  for (; list->word; ++list) {
    if (list->value == value) return list->word;
  }
  return nullptr;
}

// Key names must match in case here, unlike the value words. Age and Text keys also give nullptr,
// as they have no word list.
const ValueWord* words_for_key(const char* key) {
  for (const OptionKey* k = OPTION_KEYS; k->key; ++k) {
    if (strcmp(k->key, key) == 0) return k->words;
  }
  return nullptr;
}

// Skips blanks, takes the sign off, finds where the number ends and converts just that range, so "
// -1.5e2x" gives -150. The sign is applied last, since from_chars accepts no leading plus.
double read_decimal(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Only plain decimal notation counts; the end of the longest prefix that
  // forms a number is found here, so "1e" reads as 1 and "abc" as 0.
  const char* start = p;
  const char* q = p;
  // Digits on both sides of the point count together, so ".5" and "5." are numbers while "." alone
  // gives 0.
  size_t digits = 0;
  while (is_digit(*q)) ++q, ++digits;
  if (*q == '.') {
    ++q;
    while (is_digit(*q)) ++q, ++digits;
  }
  if (digits == 0) return 0.0;
  const char* end = q;
  if (*q == 'e' || *q == 'E') {
    const char* e = q + 1;
    if (*e == '+' || *e == '-') ++e;
    if (is_digit(*e)) {
      while (is_digit(*e)) ++e;
      end = e;
    }
  }
  double result = 0.0;
  std::from_chars_result r = std::from_chars(start, end, result, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone here. Whether the text overflows or
    // underflows depends on all its digits, not only on the exponent's sign;
    // strtod, given just the numeric text (the program keeps the C locale),
    // gives the HUGE_VAL or the tiny result that atof would.
    result = std::strtod(std::string(start, end).c_str(), nullptr);
  }
  return negative ? -result : result;
}

const char* sort_name(int16_t sort) {
  const char* word = word_for_value(SORT_WORDS, sort);
  return word ? word : "";
}

// Sections can be layered: a call with apply_defaults sets every field, and a later call without
// it changes only the fields whose keys are present. A present key with an unknown word still
// takes the end value of its list, so "News flash=Maybe" turns an earlier Save back to Recycle.
void load_option_section(ProfileFile* profile, const std::string& section_name, bool apply_defaults,
                         OptionSet* options, const char* number_text) {
  for (const OptionKey* k = OPTION_KEYS; k->key; ++k) {
    const std::string* value = get_profile_value(profile, section_name, k->key);
    switch (k->kind) {
      case OptionKind::Word:
        if (value)
          options->*k->word_field = value_for_word(k->words, value->c_str());
        else if (apply_defaults)
          options->*k->word_field = list_default(k->words);
        break;
      case OptionKind::Age:
        load_age(value, apply_defaults, number_text, &(options->*k->age_field));
        break;
      case OptionKind::Text:
        // Only the pointer is kept, so the profile must outlive its use. With defaults on, a
        // missing key resets an earlier description to nullptr.
        if (value || apply_defaults) options->description = value;
        break;
    }
  }
}
