// The records of one message file and the reader that makes them. A capture
// file is read line by line; every message becomes one MessageEntry (where it
// lies in the file, its number, parent, marks and age) and every (section,
// subject) pair one ThreadEntry. Message text is never kept: the writer reads
// each message back by offset and length.
//
// All the state of one file's processing lives in one EngineState, which the
// pipeline creates per file and passes to every engine step.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/options.h"

// The writer takes a message back in one piece with 32-bit line arithmetic:
// a longer message makes the reader refuse the file (as exhausted memory).
constexpr int64_t MESSAGE_LENGTH_LIMIT = INT32_MAX - 1;

enum Disposition : uint8_t {
  DISP_UNDECIDED = 0,
  DISP_AGED_BY_MESSAGE = 1,
  DISP_AGED_BY_REQUEST = 2,
  DISP_AGED_BY_THREAD = 3,
  DISP_DUPLICATE = 4,
  DISP_NEWS_FLASH = 5,
  DISP_PRIVATE = 6,
  DISP_DELETED_BY_REQUEST = 7,
  DISP_HELD = 8,
  DISP_MARKED = 9,
  DISP_WRITTEN = 10,
};
inline bool is_aged(int d) { return d >= DISP_AGED_BY_MESSAGE && d <= DISP_AGED_BY_THREAD; }
inline bool is_deleted(int d) { return d >= DISP_DUPLICATE && d <= DISP_DELETED_BY_REQUEST; }

enum MessageMark : uint8_t {
  MSG_MARK_NONE = 0,
  MSG_MARK_MARKED = 1,          // "[***]"
  MSG_MARK_HOLD = 2,            // "H[***]"
  MSG_MARK_DELETE_REQUEST = 3,  // "[*D*]"
};

struct MessageEntry {
  int32_t number = 0;
  int32_t parent_number = -1;
  // Reading position (0-based) until the walk, then the output sequence
  // number (1 and up; 0 for a message that is not placed).
  int32_t sequence = 0;
  int32_t thread = -1;  // position in EngineState::threads
  int64_t offset = 0;   // of the header line
  int64_t length = 0;   // bytes of all its lines, header included
  float age = 0.0f;     // days, against EngineState::now
  // A Parent Index position (not an Index slot): the first reply of this
  // message, set when the walk places it; -1 for none.
  int32_t first_reply_slot = -1;
  // Bytes from the start of the message up to which every line after the
  // subject line ends in CR LF after a character the writer keeps: such lines
  // go out unchanged. 0 when the first of them does not.
  int32_t plain_length = 0;
  uint8_t disposition = DISP_UNDECIDED;
  uint8_t mark = MSG_MARK_NONE;
  bool not_in_section = false;
  bool from_user = false;
  bool to_user = false;
  bool receipt = false;  // the recipient line ended in " (X)"
  bool visited = false;
  bool written = false;
  bool is_private = false;
  // Whether its bytes may hold a NUL, or a "[*" that "Clean message" looks
  // for: the reader clears them for a message it saw holds none, and the
  // writer then spares itself the search.
  bool may_hold_nul = true;
  bool may_hold_mark = true;
};

// A message whose header block could not be read ("Error locating ..."): it
// gets no MessageEntry, but its bytes, from its header line up to the next
// header line, separator line or the end of the file, are carried into the
// new file unchanged.
struct UnindexedMessage {
  int32_t number = 0;
  int64_t offset = 0;
  int64_t length = 0;
};

struct ThreadEntry {
  int32_t ordinal = 0;         // 1 for the first thread created
  int32_t first_sequence = 0;  // output sequence of its first placed message
  float oldest_age = 0.0f;     // largest age of its messages
  float newest_age = 0.0f;     // smallest age of its messages
  int16_t section = 0;
  char subject[30] = {};  // at most 29 characters, case as first seen
};

// A placed message's link targets, looked up before the writing: the first
// message of its thread, and the parent's sequence number (0 for no link;
// NAVIGATION_SEARCH where several messages hold the parent's number).
struct NavigationTargets {
  int32_t thread_first = 0;
  int32_t parent = 0;
};
constexpr int32_t NAVIGATION_SEARCH = -1;

struct RunTotals {
  int32_t aged_by_message = 0;
  int32_t aged_by_request = 0;
  int32_t aged_by_thread = 0;
  int32_t duplicates = 0;
  int32_t news_flashes = 0;
  int32_t deleted_private = 0;
  int32_t deleted_by_request = 0;
  int32_t held = 0;
  int32_t marked = 0;
  int32_t written_plain = 0;
  int32_t unindexed = 0;  // kept as they stood, counted as written
  int32_t errors = 0;
};

struct WriterState {
  int32_t handled_count = 0;
  int32_t marked_written = 0;
  int32_t held_written = 0;
  int32_t last_flagged_sequence = 0;
  int thread_break_flag = 0;
  bool read_failed = false;  // a message could not be read back: no replacement
};

enum ReaderState : int {
  AwaitHeader = 0,
  AwaitDate = 1,
  AwaitSubject = 2,
  AwaitFrom = 3,
  AwaitTo = 4,
  InBody = 5,
  EndMessage = 10,
};

// What the reader keeps while a message is open.
struct ReaderWork {
  int32_t number = 0;
  bool is_private = false;
  int16_t section = 0;
  uint8_t mark = MSG_MARK_NONE;
  int64_t offset = 0;
  int64_t length = 0;
  bool have_time = false;
  int64_t time = 0;
  int32_t parent_number = -1;
  // Fixed buffers: reading a line never needs memory of its own.
  char subject[30] = {};
  char sender_id[20] = {};
  char recipient_id[20] = {};
  bool receipt = false;
  // Whether every line after the subject line so far is plain (see
  // MessageEntry::plain_length), and the file offset where the last ends.
  bool plain_run = true;
  int64_t plain_end = 0;
  // Seen in the message's bytes so far (see MessageEntry::may_hold_nul), by
  // a reader that shows every byte of the message to note_message_bytes.
  bool bytes_noted = false;
  bool seen_nul = false;
  bool seen_mark = false;
  bool ended_in_bracket = false;  // the bytes noted last ended in '['

  // Kept for the mail export (EngineState::header_texts); the index needs
  // none of them. The section as the header line gives it ("S4/Patterns",
  // without the mark), the names before the user IDs, and the date's wall
  // clock (parse_header_date; only while texts are kept).
  char section_text[80] = {};
  char subject_text[160] = {};  // the whole subject, not clipped to 29
  char sender_name[80] = {};
  char recipient_name[80] = {};
  int64_t wall = 0;
};

// What the mail export needs of every message's header block beyond its
// MessageEntry, kept by the reading when asked for, by reading position: the
// texts of the header block, NUL-ended one after another in `pool` (section,
// subject, sender name, sender ID, recipient name, recipient ID), and the
// date as the reader converted it, with its wall clock.
struct HeaderTexts {
  static constexpr int64_t NO_TIME = INT64_MIN;  // the message ended before its date line
  enum Text { SECTION, SUBJECT, SENDER_NAME, SENDER_ID, RECIPIENT_NAME, RECIPIENT_ID };
  std::vector<size_t> at;     // where each message's texts begin in `pool`
  std::vector<int64_t> time;  // by message
  std::vector<int64_t> wall;  // by message; 0 without a time
  std::string pool;

  // The texts of the message at reading position `message`, the first of them.
  const char* record(size_t message) const { return pool.data() + at[message]; }
  // The text `which` of a message's texts.
  static const char* text(const char* record, Text which) {
    for (int i = 0; i < which; ++i) record += std::strlen(record) + 1;
    return record;
  }
};

// A thread's key: section and subject, with the case-folded subject's hash.
struct ThreadKey {
  uint32_t hash = 0;
  int16_t section = 0;
  uint8_t length = 0;  // of the subject, at most 29
  char subject[30] = {};
  char folded[29] = {};
};

struct EngineState {
  const OptionSet* options = nullptr;
  std::string user_id;  // the user's own CompuServe ID

  std::vector<MessageEntry> messages;       // reading order
  std::vector<ThreadEntry> threads;         // creation order
  std::vector<UnindexedMessage> unindexed;  // reading order
  bool unindexed_open = false;              // the last of them still takes lines
  // Positions in `threads`, found by section and case-folded subject (an
  // open-addressing table kept by find_or_create_thread): each entry holds
  // the thread's hash above its position, all ones for a free one.
  std::vector<uint64_t> thread_lookup;

  // The Index: positions in `messages`, sorted by compare_entries. An "Index
  // slot" is a position in this array.
  std::vector<int32_t> index;
  // Slot arrays (hold Index slots).
  std::vector<int32_t> thread_index;
  std::vector<int32_t> message_index;
  std::vector<int32_t> parent_index;
  // While the new file is written: the number of the message at each Message
  // Index position, so that a search by number reads one array.
  std::vector<int32_t> message_numbers;
  // While the new file is written: the targets of each placed message's
  // "Thread" and "Parent" links, by output sequence number - 1.
  std::vector<NavigationTargets> navigation;
  // By Parent Index position of each parent number's first reply: how far
  // the placement walk has dealt with that number's replies.
  std::vector<int32_t> reply_progress;

  int16_t sort_order = SORT_NAME_AGE;
  int64_t now = 0;
  // The length of the message file when it was opened (0: unknown): the
  // reading reserves its records for the messages the rest of the file
  // promises, rather than copying them at each doubling.
  int64_t input_length = 0;
  bool detect_duplicates = true;
  bool after_separator = false;

  ReaderWork reader;
  // Off when another tool shows its own progress: the reader then prints
  // nothing but its failures.
  bool show_progress = true;
  // Off for a reading that wants no subject threads (the mail export, which
  // links replies alone): every message's thread is left 0, a thread the
  // caller makes.
  bool make_threads = true;
  // When set, every message made also leaves its header texts here (the
  // mail export).
  HeaderTexts* header_texts = nullptr;
  WriterState writer;
  RunTotals totals;
  bool fatal = false;
  bool completed = false;
};

inline MessageEntry& entry_at_slot(EngineState& st, int32_t slot) {
  return st.messages[st.index[slot]];
}
inline const MessageEntry& entry_at_slot(const EngineState& st, int32_t slot) {
  return st.messages[st.index[slot]];
}

// True for "#: " followed by a decimal digit.
bool is_header_line(const char* line);
// The lines an earlier run wrote after a message (reply notes, start-of-thread
// lines) and the separator line after the last message of a run.
bool is_note_line(const char* line);
bool is_separator_line(const char* line);

// One line (or piece of a line) of the message file. `continuation` is true
// for the second and further pieces of a line longer than the reading limit:
// such a piece only adds its bytes to an open message (or to an unindexed one
// still taking lines). A message whose header block cannot be read is
// reported, counted as an error and recorded in EngineState::unindexed. Returns the next
// ReaderState, or a negative value for a fatal error (memory exhausted).
int read_message_line(EngineState& st, const char* line, int byte_count, int64_t offset,
                      bool is_header, int state, bool continuation);

// The thread of (section, subject), created when new; -1 when memory for a new
// one is exhausted (reported and counted here). Updates its ages.
int32_t find_or_create_thread(EngineState& st, int16_t section, const char* subject, float age);
ThreadKey thread_key(int16_t section, const char* subject);
int32_t find_or_create_thread(EngineState& st, const ThreadKey& key, float age);
// Room in the thread lookup for `threads` threads in all, made now rather
// than by doubling; only a reservation, nothing is reported when it fails.
void reserve_thread_lookup(EngineState& st, size_t threads);

// For a reader that shows every byte of the open message here, from its
// header line on (`first`: these begin it): what the writer would otherwise
// search its text for.
void note_message_bytes(ReaderWork& r, const char* bytes, size_t size, bool first);
// The same for bytes the caller has seen to hold neither a NUL nor a '['.
inline void note_clean_bytes(ReaderWork& r, const char* bytes, size_t size, bool first = false) {
  if (first) {
    r.bytes_noted = true;
    r.seen_nul = r.seen_mark = r.ended_in_bracket = false;
  }
  if (size == 0) return;
  if (r.ended_in_bracket && bytes[0] == '*') r.seen_mark = true;
  r.ended_in_bracket = false;
}

// What the end of a message asks before its MessageEntry is added: the
// allocation point, the room for another record, the length the writer can
// take. False when memory is exhausted (reported and counted here).
bool room_for_message(EngineState& st, int64_t length);
// Records a message whose header block could not be read, as the reader does
// when it finds one: the report ("Error locating `what` ..."), the record,
// and the record open for the lines that follow. AwaitHeader, or -1 when
// memory is exhausted (reported and counted here).
int keep_unindexed(EngineState& st, const char* what, const UnindexedMessage& record);
