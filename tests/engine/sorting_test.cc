/*
 * Checks the comparisons, sorts and searches of the sorting module on engine states built in
 * memory. Small tables first pin down the comparisons by sign and the resulting orders by message
 * number. Random states are then sorted twice, by the module and by a plain reference sort or
 * std::stable_sort using the module's own comparisons, and the arrays must match exactly. The
 * random tests therefore prove only that sorts and comparisons agree; whether the comparisons
 * themselves are right rests on the tables. Threads must be added before their messages, and the
 * sort order set before sorting.
 */
#include "engine/sorting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Builds an EngineState by hand; the Index is the identity, so a slot is a
// position in `messages`.
struct Built {
  EngineState st;

  // Returns the zero-based position that message() takes as its thread, while the stored ordinal
  // counts from 1. Both ages get the same value, so tests built on this cannot tell oldest from
  // newest.
  int32_t thread(int16_t section, const char* subject, float oldest_age = 0.0f) {
    ThreadEntry t;
    t.ordinal = static_cast<int32_t>(st.threads.size()) + 1;
    t.section = section;
    std::strncpy(t.subject, subject, 29);
    t.oldest_age = t.newest_age = oldest_age;
    st.threads.push_back(t);
    return static_cast<int32_t>(st.threads.size()) - 1;
  }
  // The thread must already exist, since its section decides whether the message counts as outside
  // a section. A negative parent keeps the slot out of parent_index, while a parent of 0 is
  // entered.
  int32_t message(int32_t number, int32_t thread, int32_t parent = -1) {
    MessageEntry e;
    e.number = number;
    e.parent_number = parent;
    e.thread = thread;
    e.not_in_section = st.threads[thread].section < 0;
    // Taken before the push, so it counts from 0 and is different for each message; this is what
    // separates two entries alike in section state and number.
    e.sequence = static_cast<int32_t>(st.messages.size());
    st.messages.push_back(e);
    int32_t slot = static_cast<int32_t>(st.messages.size()) - 1;
    st.index.push_back(slot);
    st.thread_index.push_back(slot);
    st.message_index.push_back(slot);
    if (parent >= 0) st.parent_index.push_back(slot);
    return slot;
  }
  std::vector<int32_t> numbers(const std::vector<int32_t>& slots) const {
    std::vector<int32_t> out;
    for (int32_t slot : slots) out.push_back(entry_at_slot(st, slot).number);
    return out;
  }
};

// The comparisons are held only to the sign of their result, so it is reduced to -1, 0 or 1 before
// being checked.
int sign(int v) { return (v > 0) - (v < 0); }

TEST(CompareSubjects, FoldsOnlyAsciiLetters) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // The punctuation cases show that folding goes to lower case: '_' (0x5F) sorts before 'a'
  // (0x61), but would sort after 'A' (0x41). The bytes above 0x7F must compare as unsigned and
  // unfolded, or "\x80" would come before "z".
  const Case cases[] = {
      {"modem", "MODEM", 0}, {"Modem", "modems", -1}, {"abc", "ab", 1}, {"", "", 0},
      {"_x", "Ax", -1},      {"[", "b", -1},          {"`", "A", -1},   {"^", "Z", -1},
      {"\\", "a", -1},       {"]", "_", -1},          {"Z", "[", 1},    {"{", "[", 1},
      {"\x8E", "\x84", 1},   {"\x80", "z", 1},        {"", "a", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sign(compare_subjects(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
    // The swapped call must give the opposite sign, as a sort relies on both directions agreeing.
    EXPECT_EQ(sign(compare_subjects(c.b, c.a)), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(CompareEntries, SectionlessFirstThenNumberThenReadingPosition) {
  struct Side {
    bool not_in_section;
    int32_t number;
    int32_t sequence;
  };
  struct Case {
    Side a, b;
    int expected;
  };
  // The last case would overflow if the numbers were compared by subtraction. The one with -5 and
  // 3 has its sequences the other way round, so the number has to decide first.
  const Case cases[] = {
      {{true, 900, 5}, {false, 1, 0}, -1},
      {{false, 1, 0}, {true, 900, 5}, 1},
      {{false, -5, 9}, {false, 3, 0}, -1},
      {{false, 500, 7}, {false, 500, 3}, 1},
      {{true, 0, 2}, {true, 0, 1}, 1},
      {{false, 8, 4}, {false, 8, 4}, 0},
      {{false, INT32_MIN, 1}, {false, INT32_MAX, 0}, -1},
  };
  for (const Case& c : cases) {
    MessageEntry a, b;
    a.not_in_section = c.a.not_in_section, a.number = c.a.number, a.sequence = c.a.sequence;
    b.not_in_section = c.b.not_in_section, b.number = c.b.number, b.sequence = c.b.sequence;
    EXPECT_EQ(sign(compare_entries(a, b)), c.expected) << c.a.number << " vs " << c.b.number;
  }
}

TEST(SortIndex, OrdersByEntriesWithTheReadingPositionLast) {
  Built b;
  int32_t t = b.thread(1, "x");
  int32_t news = b.thread(-1, "news");
  for (int32_t n : {300, 500, 12, 500, 7}) b.message(n, t);
  b.message(900, news);
  b.message(0, news);
  sort_index(b.st);
  std::vector<int32_t> numbers;
  // After sort_index the Index is no longer the identity, so the numbers are fetched through the
  // positions it holds.
  for (int32_t position : b.st.index) numbers.push_back(b.st.messages[position].number);
  // 0 and 900 lead because their thread has section -1, although 900 is the highest number.
  EXPECT_EQ(numbers, (std::vector<int32_t>{0, 900, 7, 12, 300, 500, 500}));
  EXPECT_EQ(b.st.index[5], 1);  // the copy read first comes first
  EXPECT_EQ(b.st.index[6], 3);
}

// Threads and messages chosen so that each order gives a different result:
// sections below zero, equal subjects across sections, equal oldest ages, and
// subjects whose order depends on folding to lower case.
Built thread_order_fixture() {
  Built b;
  int32_t modem2 = b.thread(2, "modem", 10.0f);  // ordinal 1
  int32_t modem5 = b.thread(5, "MODEM", 40.0f);  // 2
  int32_t zeta = b.thread(-1, "zeta", 1.0f);     // 3
  int32_t under = b.thread(1, "_under", 20.0f);  // 4
  int32_t apple = b.thread(1, "Apple", 10.0f);   // 5
  int32_t zebra = b.thread(1, "Zebra", 30.0f);   // 6
  int32_t alpha = b.thread(-2, "alpha", 0.0f);   // 7
  b.message(50, modem2);
  b.message(20, modem5);
  b.message(70, zeta);
  b.message(30, modem2);
  b.message(10, under);
  b.message(60, apple);
  b.message(40, modem5);
  b.message(5, apple);
  b.message(15, zebra);
  b.message(99, alpha);
  return b;
}

TEST(CompareThreadOrder, EverySortOrder) {
  struct Case {
    int16_t sort_order;
    std::vector<int32_t> expected;
  };
  // Equal keys merge threads: by name, both modem threads interleave by number as 20, 30, 40, 50,
  // and by age the two threads aged 10 give 5, 30, 50, 60. Higher ages come first. Message 99
  // precedes 70 throughout, despite its thread's later ordinal and lower age. Orders 0 and 9 give
  // the same result as SORT_NAME_AGE.
  const Case cases[] = {
      {SORT_SECTION_NAME_AGE, {99, 70, 10, 5, 60, 15, 30, 50, 20, 40}},
      {SORT_NAME_AGE, {99, 70, 10, 5, 60, 20, 30, 40, 50, 15}},
      {SORT_POSITION, {99, 70, 30, 50, 20, 40, 10, 5, 60, 15}},
      {SORT_AGE, {99, 70, 20, 40, 15, 10, 5, 30, 50, 60}},
      {SORT_SECTION_AGE, {99, 70, 15, 10, 5, 60, 30, 50, 20, 40}},
      {0, {99, 70, 10, 5, 60, 20, 30, 40, 50, 15}},
      {9, {99, 70, 10, 5, 60, 20, 30, 40, 50, 15}},
  };
  for (const Case& c : cases) {
    // Sorting rearranges the arrays in place, so each order starts from a new fixture.
    Built b = thread_order_fixture();
    b.st.sort_order = c.sort_order;
    sort_slot_arrays(b.st);
    EXPECT_EQ(b.numbers(b.st.thread_index), c.expected) << "sort order " << c.sort_order;
  }
}

TEST(SortSlotArrays, NumberAndParentOrders) {
  Built b;
  int32_t t = b.thread(1, "x");
  int32_t news = b.thread(-1, "news");
  b.message(40, t, 8);
  b.message(9, t, 2);
  b.message(40, news, 8);
  b.message(7, t);
  b.message(12, t, 8);
  b.message(3, t, 4);
  sort_slot_arrays(b.st);
  EXPECT_EQ(b.numbers(b.st.message_index), (std::vector<int32_t>{3, 7, 9, 12, 40, 40}));
  EXPECT_EQ(b.st.message_index[4], 2);  // equal numbers: outside a section first
  std::vector<int32_t> parents;
  for (int32_t slot : b.st.parent_index) parents.push_back(entry_at_slot(b.st, slot).parent_number);
  EXPECT_EQ(parents, (std::vector<int32_t>{2, 4, 8, 8, 8}));
  // Among the three replies to 8, the 40 in the news thread comes first, before 12, because being
  // outside a section outranks the number. Message 7 has no parent and is absent.
  EXPECT_EQ(b.numbers(b.st.parent_index), (std::vector<int32_t>{9, 3, 40, 12, 40}));
}

TEST(Searches, FirstPositionOrMinusOne) {
  Built b;
  int32_t t = b.thread(1, "x");
  const int32_t numbers[] = {9, 7, 5, 7, 7, 11};
  const int32_t parents[] = {8, 2, 8, 8, 4, 8};
  for (int i = 0; i < 6; ++i) b.message(numbers[i], t, parents[i]);
  sort_slot_arrays(b.st);
  struct Case {
    int32_t key;
    int32_t message_position;
    int32_t reply_position;
  };
  // Sorted, the numbers are 5, 7, 7, 7, 9, 11 and the parents 2, 4, 8, 8, 8, 8, so 7 is found at 1
  // and 8 at 2, the first of their runs. Keys 6, 0 and 12 miss between, below and above the
  // values.
  const Case cases[] = {{5, 0, -1}, {7, 1, -1}, {9, 4, -1},  {11, 5, -1}, {2, -1, 0},
                        {4, -1, 1}, {8, -1, 2}, {6, -1, -1}, {0, -1, -1}, {12, -1, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(find_message(b.st, c.key), c.message_position) << c.key;
    EXPECT_EQ(find_replies(b.st, c.key), c.reply_position) << c.key;
  }
  EngineState empty;
  EXPECT_EQ(find_message(empty, 1), -1);
  EXPECT_EQ(find_replies(empty, 1), -1);
}

// The gap-sequence Shell sort with byte-for-byte swaps that the orders were
// first defined with; any correct sort must agree with it.
template <typename Compare>
void reference_shell_sort(std::vector<int32_t>& a, Compare compare) {
  const int n = static_cast<int>(a.size());
  int h = 1;
  while (h <= n) h = 3 * h + 1;
  // The loop above overshoots, and the first division steps back to the largest gap not above n:
  // for 600 entries h reaches 1093, then the gaps are 364, 121, 40, 13, 4, 1. With no entries h
  // becomes 0 and nothing runs.
  for (h /= 3; h > 0; h /= 3) {
    for (int i = h; i < n; ++i) {
      for (int j = i - h; j >= 0 && compare(a[j], a[j + h]) > 0; j -= h) std::swap(a[j], a[j + h]);
    }
  }
}

// sort_slot_arrays on `b` gives the slot arrays the reference Shell sort
// gives under the present comparisons.
void expect_sorted_as_the_shell_sort(Built& b) {
  // Copied before sorting, so that both sorts start from the same arrangement.
  Built reference = b;
  sort_slot_arrays(b.st);
  const EngineState& rs = reference.st;
  reference_shell_sort(reference.st.thread_index,
                       [&](int32_t x, int32_t y) { return compare_thread_order(rs, x, y); });
  reference_shell_sort(reference.st.message_index,
                       [&](int32_t x, int32_t y) { return compare_by_number(rs, x, y); });
  reference_shell_sort(reference.st.parent_index,
                       [&](int32_t x, int32_t y) { return compare_by_parent(rs, x, y); });
  EXPECT_EQ(b.st.thread_index, reference.st.thread_index) << "order " << b.st.sort_order;
  EXPECT_EQ(b.st.message_index, reference.st.message_index) << "order " << b.st.sort_order;
  EXPECT_EQ(b.st.parent_index, reference.st.parent_index) << "order " << b.st.sort_order;
}

TEST(SortSlotArrays, AgreesWithTheShellSortOnRandomFiles) {
  std::mt19937 random(12345);
  for (int16_t order = 1; order <= 5; ++order) {
    Built b;
    for (int i = 0; i < 40; ++i) {
      const char* subjects[] = {"a", "A", "b", "_", "[x", "Z"};
      // The remainder is cast to int before the subtraction because random() is unsigned and 0 - 1
      // would wrap. Sections run from -1 to 3.
      b.thread(static_cast<int16_t>(static_cast<int>(random() % 5) - 1), subjects[random() % 6],
               static_cast<float>(random() % 4));
    }
    for (int i = 0; i < 600; ++i) {
      int32_t thread = static_cast<int32_t>(random() % 40);
      // 600 messages share 200 possible numbers, so duplicates are certain. Parents run from -10
      // to 39, which leaves some messages out of parent_index.
      b.message(static_cast<int32_t>(random() % 200), thread,
                static_cast<int32_t>(random() % 50) - 10);
    }
    b.st.sort_order = order;
    expect_sorted_as_the_shell_sort(b);
  }
}

}  // namespace

// As above, on files whose Index is in order (as the reading leaves it), so
// that the orders come from the keys and the linear sorts: subjects that
// differ only late, in letter case or in bytes beyond ASCII, sections below
// zero, equal and negative ages, numbers out of reading order.
TEST(SortSlotArrays, KeyedSortsAgreeWithTheShellSort) {
  std::mt19937 random(777);
  const char* subjects[] = {"topic 12 of the forum",
                            "Topic 12 of the forum",
                            "topic 12 of the forum!",
                            "topic 1 of the forum",
                            "topic 123456789012345678901234",
                            "topic 123456789012345678901235",
                            "\x8Etopic",
                            "[topic",
                            "",
                            "Z"};
  // 0.0f and -0.0f compare equal though their bits differ, so a key made from an age must not
  // separate them.
  const float ages[] = {0.0f, -0.0f, 3.5f, -2.0f, 1e30f, 3.5f};
  // Goes one past each end of the orders 1 to 5 used in the random test above.
  for (int16_t order = 0; order <= 6; ++order) {
    Built b;
    for (int i = 0; i < 60; ++i)
      b.thread(static_cast<int16_t>(static_cast<int>(random() % 6) - 2), subjects[random() % 10],
               ages[random() % 6]);
    for (int i = 0; i < 900; ++i) {
      // Every seventh number falls between -500 and -101, the others between 0 and 399, so
      // negative numbers turn up throughout the reading order.
      int32_t number = static_cast<int32_t>(random() % 400) - (i % 7 == 0 ? 500 : 0);
      b.message(number, static_cast<int32_t>(random() % 60),
                static_cast<int32_t>(random() % 60) - 10);
    }
    b.st.sort_order = order;
    // Must come before the slot arrays are rebuilt: a slot is a position in the Index, so sorting
    // it changes which message a slot stands for, and the parent entries made by message() would
    // point at others.
    sort_index(b.st);
    // The slot arrays as arrange_messages makes them: every slot, rising.
    b.st.thread_index.clear(), b.st.message_index.clear(), b.st.parent_index.clear();
    for (int32_t slot = 0; slot < static_cast<int32_t>(b.st.index.size()); ++slot) {
      b.st.thread_index.push_back(slot);
      b.st.message_index.push_back(slot);
      if (entry_at_slot(b.st, slot).parent_number >= 0) b.st.parent_index.push_back(slot);
    }
    expect_sorted_as_the_shell_sort(b);
  }
}

TEST(SortIndex, NumbersOutOfReadingOrderSortStably) {
  std::mt19937 random(99);
  Built b;
  int32_t t = b.thread(1, "x");
  int32_t news = b.thread(-1, "news");
  for (int i = 0; i < 5000; ++i)
    b.message(static_cast<int32_t>(random() % 3000) * (i % 3 == 0 ? -70000 : 1),
              random() % 5 == 0 ? news : t);
  // Taken while the Index is still in reading order, so the stable sort starts from the same input
  // as sort_index.
  std::vector<int32_t> expected = b.st.index;
  std::stable_sort(expected.begin(), expected.end(), [&](int32_t x, int32_t y) {
    return compare_entries(b.st.messages[x], b.st.messages[y]) < 0;
  });
  sort_index(b.st);
  EXPECT_EQ(b.st.index, expected);
}
