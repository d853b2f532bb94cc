/*
 * Checks the walk that decides which messages are written and in what order. Most tests fill an
 * EngineState by hand through Walk: threads first, then messages that refer to them, then build()
 * for the sorted arrays and place() for the walk, which depends on those arrays. A table fixes the
 * outcome of each rule, and a plain recursion on random input serves as the reference for the
 * order. The LargeFile tests reach the same state through the reader, with 100000 and 200000
 * messages.
 */
#include "engine/placement.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/engine_test_util.h"
#include "engine/sorting.h"
#include "platform/host_console.h"
#include "support/dates.h"

namespace {

// A file's entries made by hand, in "Position" order so that the Thread Index
// follows the order in which the threads are made.
struct Walk {
  EngineState st;
  OptionSet options;

  Walk() {
    options.sort = SORT_POSITION;
    st.sort_order = SORT_POSITION;
    // The state points at this object's own options, so a copied Walk would still use the options
    // of the original. Tests change the options in place, before the walk.
    st.options = &options;
  }
  // Returns the index in st.threads, which message() takes as its thread. The ordinal is one
  // higher: the first thread has index 0, ordinal 1 and subject "t1".
  int32_t thread(float newest_age = 1.0f) {
    ThreadEntry t;
    t.ordinal = static_cast<int32_t>(st.threads.size()) + 1;
    t.section = 1;
    std::snprintf(t.subject, sizeof t.subject, "t%d", t.ordinal);
    t.oldest_age = t.newest_age = newest_age;
    st.threads.push_back(t);
    return static_cast<int32_t>(st.threads.size()) - 1;
  }
  void message(int32_t number, int32_t thread, int32_t parent = -1, float age = 1.0f,
               int mark = MSG_MARK_NONE) {
    MessageEntry e;
    e.number = number;
    // A parent of -1 means that the message answers nothing; 0 cannot serve for that, because news
    // flashes have the number 0 and may be answered.
    e.parent_number = parent;
    e.thread = thread;
    e.age = age;
    e.mark = static_cast<uint8_t>(mark);
    // Until the walk this is the position in st.messages, counted from 0. For a placed message the
    // walk replaces it with the place in the output, counted from 1.
    e.sequence = static_cast<int32_t>(st.messages.size());
    st.messages.push_back(e);
  }
  // Entries made by hand may share a number on purpose: all of them are kept,
  // as in a file where duplicate detection is off.
  void build() {
    st.detect_duplicates = false;
    ASSERT_EQ(build_sorted_arrays(st), 0);
  }
  void place() { place_all_messages(st); }
  // Finds the first entry with the number in file order. Tests in which messages share a number
  // read st.messages by index instead.
  const MessageEntry& numbered(int32_t number) const {
    for (const MessageEntry& e : st.messages) {
      if (e.number == number) return e;
    }
    // A reference has to be returned even when the number is missing, so a blank static entry
    // stands in and the test goes on with the failure recorded.
    static MessageEntry none;
    ADD_FAILURE() << "no message " << number;
    return none;
  }
  int32_t sequence_of(int32_t number) const { return numbered(number).sequence; }
};

TEST(Placement, RepliesFollowTheirParentDepthFirst) {
  Walk w;
  int32_t ta = w.thread(), tb = w.thread(), tc = w.thread();
  w.message(100, ta);       // A
  w.message(200, tb);       // B
  w.message(101, tc, 100);  // C answers A
  w.message(102, tc, 101);  // D answers C
  w.build();
  w.place();
  EXPECT_EQ(w.sequence_of(100), 1);
  EXPECT_EQ(w.sequence_of(101), 2);
  EXPECT_EQ(w.sequence_of(102), 3);
  EXPECT_EQ(w.sequence_of(200), 4);
  EXPECT_EQ(w.st.threads[ta].first_sequence, 1);
  EXPECT_EQ(w.st.threads[tb].first_sequence, 4);
  EXPECT_EQ(w.st.threads[tc].first_sequence, 0);  // all its messages placed as replies
  // The slot is an index into parent_index, which is ordered by parent number: 101 with parent 100
  // is at slot 0, 102 with parent 101 at slot 1. A message that nobody answers has -1.
  EXPECT_EQ(w.numbered(100).first_reply_slot, 0);
  EXPECT_EQ(w.numbered(101).first_reply_slot, 1);
  EXPECT_EQ(w.numbered(102).first_reply_slot, -1);
  for (const MessageEntry& e : w.st.messages) {
    EXPECT_TRUE(e.visited);
    EXPECT_EQ(e.disposition, DISP_WRITTEN);
  }
}

TEST(Placement, AReplyOfAnUnplacedParentIsPlacedAtItsOwnSlot) {
  Walk w;
  // A is 40 days old and over this limit; the other messages are 1 day old.
  w.options.message_age = 30.0f;
  int32_t ta = w.thread(40.0f), tb = w.thread(), tc = w.thread();
  w.message(100, ta, -1, 40.0f);  // A, aged
  w.message(200, tb);
  w.message(101, tc, 100);
  w.message(102, tc, 101);
  w.build();
  w.place();
  EXPECT_EQ(w.numbered(100).disposition, DISP_AGED_BY_MESSAGE);
  EXPECT_EQ(w.sequence_of(100), 0);
  // A message left out is not marked as visited and its replies are not looked up, so the slot
  // stays -1 although 101 answers it.
  EXPECT_FALSE(w.numbered(100).visited);
  EXPECT_EQ(w.numbered(100).first_reply_slot, -1);
  EXPECT_EQ(w.sequence_of(200), 1);
  // 101 waits for its own thread, after B, and takes 102 along as its reply. This time thread tc
  // has a first message of its own, at 2.
  EXPECT_EQ(w.sequence_of(101), 2);
  EXPECT_EQ(w.sequence_of(102), 3);
  EXPECT_EQ(w.st.threads[ta].first_sequence, 0);
  EXPECT_EQ(w.st.threads[tc].first_sequence, 2);
}

TEST(Placement, SiblingsInParentIndexOrderEachWithItsReplies) {
  Walk w;
  int32_t t = w.thread();
  int32_t other = w.thread();
  w.message(1, t);
  w.message(3, t, 1);
  w.message(2, other, 1);
  w.message(5, t, 3);
  w.message(4, other, 2);
  w.message(20, t, 21);  // answers a later message of its thread
  w.message(21, t);
  w.build();
  w.place();
  // Message 2 goes before 3 although 3 stands earlier in the file and in the earlier thread, and
  // 4, the reply to 2, comes before 3 as well. 20 is reached before 21, the message it answers, so
  // it takes its own slot; 21 then follows and finds its only reply already placed.
  const int32_t expected[][2] = {{1, 1}, {2, 2}, {4, 3}, {3, 4}, {5, 5}, {20, 6}, {21, 7}};
  for (const auto& pair : expected) EXPECT_EQ(w.sequence_of(pair[0]), pair[1]) << pair[0];
  EXPECT_EQ(w.st.threads[other].first_sequence, 0);
}

TEST(Placement, SelfRepliesAndCyclesArePlacedOnce) {
  Walk w;
  int32_t t = w.thread();
  // Message 5 answers itself, 6 and the first 7 answer each other, and the second 7 answers 5.
  // Each of the four has its parent in the file, so a walk that began only at messages without a
  // parent would place none of them.
  w.message(5, t, 5);
  w.message(6, t, 7);
  w.message(7, t, 6);
  w.message(7, t, 5);  // a second message with the same number
  w.build();
  w.place();
  // Collected by index, because a lookup by number could not tell the two messages numbered 7
  // apart.
  std::vector<int32_t> sequences;
  for (const MessageEntry& e : w.st.messages) sequences.push_back(e.sequence);
  // 5 first, then its reply (the second 7) and 7's reply 6, whose reply (the
  // first 7) follows it; every message once.
  EXPECT_EQ(sequences, (std::vector<int32_t>{1, 3, 4, 2}));
}

struct RuleCase {
  const char* name;
  int32_t number;
  int mark;
  bool is_private;
  float age;
  // Kept apart from the message's own age, so that a row can exceed one limit without the other: a
  // message of 40 days in a thread whose newest is 2 days old stays under a thread limit of 30.
  float thread_newest;
  int16_t news_flash;
  int16_t delete_private;
  float thread_age;
  float message_age;
  // With 0 the rules alone decide.
  int preset;  // disposition given before the walk (as by a transaction)
  int expected;
};

constexpr int N = MSG_MARK_NONE, M = MSG_MARK_MARKED, H = MSG_MARK_HOLD,
              D = MSG_MARK_DELETE_REQUEST;
constexpr float OFF = -1.0f;

// The rows pin down how marks and rules rank. Deleting news flashes takes marked ones too,
// recycling spares them, and a hold mark survives deletion. A delete-request mark saves a message
// from the news flash and private rules, but turns aging into deletion by request. The thread
// limit is tested before the message limit. A hold set by a request does not protect from aging,
// whereas a hold mark in the header does.
const RuleCase RULE_CASES[] = {
    {"news flash, recycle", 0, N, false, 1, 1, NEWS_RECYCLE, 0, OFF, OFF, 0, DISP_NEWS_FLASH},
    {"news flash, delete", 0, N, false, 1, 1, NEWS_DELETE, 0, OFF, OFF, 0, DISP_NEWS_FLASH},
    {"news flash, save", 0, N, false, 1, 1, NEWS_SAVE, 0, OFF, OFF, 0, DISP_WRITTEN},
    {"marked news flash, recycle", 0, M, false, 1, 1, NEWS_RECYCLE, 0, OFF, OFF, 0, DISP_MARKED},
    {"marked news flash, delete", 0, M, false, 1, 1, NEWS_DELETE, 0, OFF, OFF, 0, DISP_NEWS_FLASH},
    {"marked news flash, save", 0, M, false, 1, 1, NEWS_SAVE, 0, OFF, OFF, 0, DISP_MARKED},
    {"held news flash, delete", 0, H, false, 1, 1, NEWS_DELETE, 0, OFF, OFF, 0, DISP_HELD},
    {"delete-request news flash", 0, D, false, 1, 1, NEWS_DELETE, 0, OFF, OFF, 0, DISP_WRITTEN},
    {"saved news flash, aged", 0, N, false, 9, 9, NEWS_SAVE, 0, OFF, 5, 0, DISP_AGED_BY_MESSAGE},
    {"private, deleting", 7, N, true, 1, 1, 0, 1, OFF, OFF, 0, DISP_PRIVATE},
    {"private, keeping", 7, N, true, 1, 1, 0, 0, OFF, OFF, 0, DISP_WRITTEN},
    {"marked private", 7, M, true, 1, 1, 0, 1, OFF, OFF, 0, DISP_MARKED},
    {"held private", 7, H, true, 1, 1, 0, 1, OFF, OFF, 0, DISP_HELD},
    {"delete-request private", 7, D, true, 1, 1, 0, 1, OFF, OFF, 0, DISP_WRITTEN},
    {"private news flash, saved", 0, N, true, 1, 1, NEWS_SAVE, 1, OFF, OFF, 0, DISP_PRIVATE},
    {"thread aged", 7, N, false, 2, 2, 0, 0, 1, OFF, 0, DISP_AGED_BY_THREAD},
    {"marked, thread aged", 7, M, false, 2, 2, 0, 0, 1, OFF, 0, DISP_MARKED},
    {"held, thread aged", 7, H, false, 2, 2, 0, 0, 1, OFF, 0, DISP_HELD},
    {"delete request, thread aged", 7, D, false, 2, 2, 0, 0, 1, OFF, 0, DISP_DELETED_BY_REQUEST},
    {"thread within limit", 7, N, false, 40, 2, 0, 0, 30, OFF, 0, DISP_WRITTEN},
    {"thread age 0, newest now", 7, N, false, 0, 0, 0, 0, 0, OFF, 0, DISP_WRITTEN},
    {"thread age 0, newest older", 7, N, false, 0.01f, 0.01f, 0, 0, 0, OFF, 0, DISP_AGED_BY_THREAD},
    {"message aged", 7, N, false, 8, 1, 0, 0, OFF, 5, 0, DISP_AGED_BY_MESSAGE},
    {"marked, message aged", 7, M, false, 8, 1, 0, 0, OFF, 5, 0, DISP_MARKED},
    {"held, message aged", 7, H, false, 8, 1, 0, 0, OFF, 5, 0, DISP_HELD},
    {"delete request, message aged", 7, D, false, 8, 1, 0, 0, OFF, 5, 0, DISP_DELETED_BY_REQUEST},
    {"message age 0, older", 7, N, false, 0.5f, 0, 0, 0, OFF, 0, 0, DISP_AGED_BY_MESSAGE},
    {"message age 0, dated ahead", 7, N, false, -0.1f, 0, 0, 0, OFF, 0, 0, DISP_WRITTEN},
    {"message age 0, exactly now", 7, N, false, 0, 0, 0, 0, OFF, 0, 0, DISP_WRITTEN},
    {"both limits", 7, N, false, 50, 50, 0, 0, 10, 10, 0, DISP_AGED_BY_THREAD},
    {"limits off", 7, N, false, 5000, 5000, 0, 0, OFF, OFF, 0, DISP_WRITTEN},
    {"held by request, aged", 7, N, false, 40, 1, 0, 0, OFF, 30, DISP_HELD, DISP_AGED_BY_MESSAGE},
    {"held by request", 7, N, false, 1, 1, 0, 0, OFF, 30, DISP_HELD, DISP_HELD},
    {"released by request", 7, H, false, 1, 1, 0, 0, OFF, 30, DISP_WRITTEN, DISP_WRITTEN},
    {"aged by request", 7, N, false, 1, 1, 0, 0, OFF, OFF, DISP_AGED_BY_REQUEST,
     DISP_AGED_BY_REQUEST},
    {"deleted by request", 7, H, false, 1, 1, 0, 0, OFF, OFF, DISP_DELETED_BY_REQUEST,
     DISP_DELETED_BY_REQUEST},
    {"duplicate", 7, N, false, 1, 1, 0, 0, OFF, OFF, DISP_DUPLICATE, DISP_DUPLICATE},
};

TEST(Placement, DispositionRules) {
  for (const RuleCase& c : RULE_CASES) {
    SCOPED_TRACE(c.name);
    Walk w;
    w.options.news_flash = c.news_flash;
    w.options.delete_private_message = c.delete_private;
    w.options.thread_age = c.thread_age;
    w.options.message_age = c.message_age;
    int32_t t = w.thread(c.thread_newest);
    w.message(c.number, t, -1, c.age, c.mark);
    w.st.messages[0].is_private = c.is_private;
    // A reply that no rule touches: placed under the message or at its own slot.
    w.message(c.number + 1000, w.thread(-1.0f), c.number, -1.0f);
    w.build();
    // Sorting builds index arrays and leaves st.messages in file order, so entry 0 is still the
    // message of this row.
    w.st.messages[0].disposition = static_cast<uint8_t>(c.preset);
    w.place();
    const MessageEntry& e = w.st.messages[0];
    EXPECT_EQ(e.disposition, c.expected);
    // A message left out keeps sequence 0, its thread has no first sequence, and the reply moves
    // up to 1 at its own slot. Under a placed message the reply gets 2.
    const bool placed = !is_deleted(c.expected) && c.expected != DISP_AGED_BY_MESSAGE &&
                        c.expected != DISP_AGED_BY_THREAD;
    EXPECT_EQ(e.visited, placed);
    EXPECT_EQ(e.sequence, placed ? 1 : 0);
    EXPECT_EQ(w.st.messages[1].sequence, placed ? 2 : 1);
    EXPECT_EQ(w.st.threads[t].first_sequence, placed ? 1 : 0);
  }
}

TEST(Placement, ThreadAgeUsesTheNewestMessage) {
  struct Case {
    float thread_age;
    int expected[4];  // unmarked, marked, held, delete request
  };
  // The newest message is 2 days old. A limit of 30 therefore keeps the whole thread although its
  // oldest message is 40 days old, and a limit of 1 ages all of it, leaving just the marked and
  // held messages.
  const Case cases[] = {
      {30, {DISP_WRITTEN, DISP_MARKED, DISP_HELD, DISP_WRITTEN}},
      {1, {DISP_AGED_BY_THREAD, DISP_MARKED, DISP_HELD, DISP_DELETED_BY_REQUEST}},
  };
  for (const Case& c : cases) {
    Walk w;
    w.options.thread_age = c.thread_age;
    int32_t t = w.thread();
    const float ages[] = {10.5f, 40.0f, 2.0f, 10.5f};
    // The loop counter is also the mark, so the mark constants must keep the values 0 to 3 in the
    // order of the expected array.
    for (int i = 0; i < 4; ++i) w.message(10 + i, t, -1, ages[i], i);
    // message() does not update the ages of its thread, so they are set here to match the list
    // above.
    w.st.threads[t].oldest_age = 40.0f;
    w.st.threads[t].newest_age = 2.0f;
    w.build();
    w.place();
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(w.numbered(10 + i).disposition, c.expected[i]) << c.thread_age << " mark " << i;
    }
  }
}

// The plain recursion the walk must match, for files where every message is
// written (no rule applies).
void reference_place(EngineState& st, int32_t slot, int* pending, int32_t* next) {
  MessageEntry& e = entry_at_slot(st, slot);
  if (e.visited) return;
  e.disposition = DISP_WRITTEN;
  // The flag is raised when the thread index moves on to another thread, and the first message
  // placed after that clears it. Replies drawn in from other threads come later in the recursion,
  // so they never set the first sequence of their own thread.
  if (*pending) {
    st.threads[e.thread].first_sequence = *next;
    *pending = 0;
  }
  e.sequence = (*next)++;
  // Set before the replies are followed; otherwise a message that answers itself, or two that
  // answer each other, would recurse without end.
  e.visited = true;
  e.first_reply_slot = find_replies(st, e.number);
  // Replies to one number lie side by side in parent_index, so the loop stops at the first entry
  // with another parent. A slot of -1 skips it altogether.
  for (int32_t p = e.first_reply_slot;
       p >= 0 && p < static_cast<int32_t>(st.parent_index.size()) &&
       entry_at_slot(st, st.parent_index[p]).parent_number == e.number;
       ++p) {
    reference_place(st, st.parent_index[p], pending, next);
  }
}

TEST(Placement, MatchesTheRecursiveOrderOnRandomForests) {
  // The seed is fixed, so a failing round gives the same messages on every run.
  std::mt19937 random(4242);
  for (int round = 0; round < 20; ++round) {
    Walk w;
    for (int i = 0; i < 8; ++i) w.thread();
    for (int i = 0; i < 300; ++i) {
      // 300 messages share 250 possible numbers, so some numbers are bound to repeat, and the
      // random parents can also form loops and self-replies.
      int32_t number = 1 + static_cast<int32_t>(random() % 250);  // no news flashes
      int32_t parent = random() % 4 == 0 ? -1 : static_cast<int32_t>(random() % 250);
      w.message(number, static_cast<int32_t>(random() % 8), parent);
    }
    w.build();
    // Copied after sorting and before the walk, so both methods start from the same arrays. The
    // copy still points at the options in w, which outlive it.
    EngineState reference = w.st;
    w.place();
    int pending = 0;
    int32_t next = 1, previous = -1;
    for (int32_t slot : reference.thread_index) {
      int32_t thread = entry_at_slot(reference, slot).thread;
      // A change of thread raises the flag; starting from -1 makes the first slot count as a
      // change. This relies on the messages of a thread standing together in thread_index.
      if (thread != previous) pending = 1, previous = thread;
      reference_place(reference, slot, &pending, &next);
    }
    for (size_t i = 0; i < w.st.messages.size(); ++i) {
      ASSERT_EQ(w.st.messages[i].sequence, reference.messages[i].sequence) << round << " " << i;
      ASSERT_EQ(w.st.messages[i].first_reply_slot, reference.messages[i].first_reply_slot);
    }
    for (size_t i = 0; i < w.st.threads.size(); ++i) {
      ASSERT_EQ(w.st.threads[i].first_sequence, reference.threads[i].first_sequence);
    }
  }
}

TEST(Placement, AChainOf200000Replies) {
  Walk w;
  int32_t t = w.thread();
  const int32_t n = 200000;
  // The file holds the chain backwards, from 200000 down to 1, yet 1 must be placed first and the
  // others after it. The recursion above would need one nested call for each message here.
  for (int32_t i = n; i >= 1; --i) w.message(i, t, i - 1 > 0 ? i - 1 : -1);
  w.build();
  w.place();
  for (const MessageEntry& e : w.st.messages) ASSERT_EQ(e.sequence, e.number);
}

// Reads a generated file through the reader, sorts and walks it.
class LargeFile : public testing::Test {
 protected:
  void SetUp() override {
    st.options = &options;
    // A fixed current time keeps the ages independent of the day of the test; the generated dates
    // all lie in the month before it. A null result means that the date was read.
    ASSERT_EQ(parse_header_date("01-Jun-91  12:00:00", &st.now), nullptr);
  }
  void read_sort_walk(const std::string& text) {
    console_capture_begin();
    int state = feed_capture_text(st, dir.path, text);
    console_capture_end();
    ASSERT_EQ(state, 0);
    // The sort order is kept in the state separately from the options and has to be set before the
    // arrays are built.
    st.sort_order = options.sort;
    build_sorted_arrays(st);
    place_all_messages(st);
  }
  ScratchDir dir;
  DriveC drive{dir.path};
  OptionSet options;
  EngineState st;
};

TEST_F(LargeFile, HundredThousandMessages) {
  std::string text;
  const int32_t n = 100000;
  char buffer[200];
  for (int32_t i = 1; i <= n; ++i) {
    const char* mark = i % 7 == 0 ? " [***]" : (i % 11 == 0 ? " H[***]" : "");
    // Every third message answers the one with half its number, for example 9 answers 4, so a
    // parent always comes earlier in the file.
    int parent = i % 3 == 0 ? i / 2 : -1;
    std::snprintf(buffer, sizeof buffer, "#: %d S%d/Section%s\r\n    %02d-May-91  10:%02d:00\r\n",
                  i, i % 9, mark, 1 + i % 28, i % 60);
    text += buffer;
    if (parent > 0) {
      std::snprintf(buffer, sizeof buffer, "Sb: #%d-Topic %d\r\n", parent, i % 500);
    } else {
      std::snprintf(buffer, sizeof buffer, "Sb: Topic %d\r\n", i % 500);
    }
    text += buffer;
    text += "Fm: A Sender 111,1\r\nTo: All\r\n\r\nA line of text.\r\n";
  }
  read_sort_walk(text);
  ASSERT_EQ(st.messages.size(), static_cast<size_t>(n));
  EXPECT_EQ(st.totals.errors, 0);
  // 500 and 9 have no common factor, so every pairing of topic and section turns up within 4500
  // messages. It also shows that the "#4-" before a reply's subject does not split off a thread.
  EXPECT_EQ(st.threads.size(), 500u * 9u);
  // The last entry must end exactly where the text does, which shows that its offset and length
  // are counted in bytes of the file, line ends included.
  EXPECT_EQ(st.messages.back().offset + st.messages.back().length,
            static_cast<int64_t>(text.size()));
  // Index 0 stays unused. With n entries, all between 1 and n and none repeated, every place is
  // taken exactly once.
  std::vector<bool> seen(n + 1, false);
  for (const MessageEntry& e : st.messages) {
    ASSERT_GE(e.sequence, 1);
    ASSERT_LE(e.sequence, n);
    ASSERT_FALSE(seen[e.sequence]);
    seen[e.sequence] = true;
  }
}

TEST_F(LargeFile, AReplyChainOf200000Messages) {
  std::string text;
  const int32_t n = 200000;
  char buffer[200];
  for (int32_t i = 1; i <= n; ++i) {
    // Message 1 answers #0, which is not in the file, so it is placed at its own slot and the rest
    // of the chain follows from it. The subject and section are the same throughout, which gives a
    // single thread.
    std::snprintf(
        buffer, sizeof buffer,
        "#: %d S2/Chain\r\n    01-May-91  10:00:00\r\nSb: #%d-Chain\r\nFm: A 1\r\nTo: B 2\r\n"
        "x\r\n",
        i, i - 1);
    text += buffer;
  }
  read_sort_walk(text);
  ASSERT_EQ(st.messages.size(), static_cast<size_t>(n));
  EXPECT_EQ(st.totals.errors, 0);
  ASSERT_EQ(st.threads.size(), 1u);
  for (const MessageEntry& e : st.messages) ASSERT_EQ(e.sequence, e.number);
  EXPECT_EQ(st.threads[0].first_sequence, 1);
}

}  // namespace
