// Option keys, their value words and defaults, and applying one profile
// section to an OptionSet.
#pragma once

#include <cstdint>
#include <string>

struct ValueWord {
  const char* word;  // nullptr in the end entry, whose value is the default
  int16_t value;
};

extern const ValueWord ON_OFF_DEFAULT_ON[];
extern const ValueWord ON_OFF_DEFAULT_OFF[];
extern const ValueWord YES_NO_DEFAULT_YES[];
extern const ValueWord YES_NO_DEFAULT_NO[];
extern const ValueWord NEWS_FLASH_WORDS[];
extern const ValueWord THREAD_MARK_STYLE_WORDS[];
extern const ValueWord REPLY_STYLE_WORDS[];
extern const ValueWord SORT_WORDS[];

int16_t value_for_word(const ValueWord* list, const char* text);
// nullptr when no entry has the value.
const char* word_for_value(const ValueWord* list, int16_t value);

enum SortOrder : int16_t {
  SORT_SECTION_NAME_AGE = 1,
  SORT_NAME_AGE = 2,
  SORT_POSITION = 3,
  SORT_AGE = 4,
  SORT_SECTION_AGE = 5,
};
enum NewsFlash : int16_t { NEWS_RECYCLE = 0, NEWS_DELETE = 1, NEWS_SAVE = 2 };
enum ThreadMarkStyle : int16_t { MARK_NONE = 0, MARK_TOP = 1, MARK_BETWEEN = 2, MARK_BOTH = 3 };
enum ReplyStyle : int16_t {
  REPLY_NONE = 1,
  REPLY_COUNT = 2,
  REPLY_LIST = 3,
  REPLY_NAVIGATE = 4,
  REPLY_DESCRIBE = 5,
};

struct OptionSet {
  int16_t sort = SORT_NAME_AGE;
  int16_t beep = 1;
  int16_t save_aged = 0;
  int16_t news_flash = NEWS_RECYCLE;
  int16_t reset_message_mark = 1;
  int16_t mark_new_message = 1;
  int16_t mark_new_duplicate = 1;
  int16_t thread_mark_style = MARK_NONE;
  int16_t reply_style = REPLY_LIST;
  int16_t navigation = 0;
  int16_t clean_message = 1;
  float message_age = -1.0f;
  float thread_age = -1.0f;
  const std::string* description = nullptr;  // held by the profile
  int16_t compare_last_processing = 0;
  int16_t save_backup = 0;
  int16_t verify = 0;
  int16_t display_functions = 0;
  int16_t delete_private_message = 0;
  int16_t process_transaction_file = 1;
};

// One key of the option table: its name, what kind of value it holds and the
// OptionSet field that holds it, and its place in the settings listing.
enum class OptionKind : int8_t {
  Word,  // a value word of `words`, kept in `word_field`
  Age,   // a number of days or "None", kept in `age_field`
  Text,  // the description, kept by reference
};
struct OptionKey {
  const char* key;
  OptionKind kind;
  const ValueWord* words;          // Word keys only
  int16_t OptionSet::*word_field;  // Word keys only
  float OptionSet::*age_field;     // Age keys only
  int8_t listing_position;         // 1-based line of the settings listing; 0 = not listed
};
// Every key of the OptionSet in field order, ending with an entry whose key is
// nullptr. Loading, defaults and the settings listing all walk this table.
extern const OptionKey OPTION_KEYS[];
// The list of a key with a value-word list, or nullptr.
const ValueWord* words_for_key(const char* key);
// The word the settings show for a Sort value; "" for one outside the list.
const char* sort_name(int16_t sort);

struct ProfileFile;

// Applies the keys of the named section of `profile` (a missing section has
// none). number_text replaces an age value of exactly "#" (nullptr or "" means
// "-1").
void load_option_section(ProfileFile* profile, const std::string& section_name, bool apply_defaults,
                         OptionSet* options, const char* number_text);

// atof in the C locale manner: leading blanks skipped, longest numeric prefix.
double read_decimal(const char* text);
