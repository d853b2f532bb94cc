// The placement walk. Each message is placed ahead of its replies, depth first
// through the Parent Index. The depth-first descent keeps its own stack of
// pending reply positions, so a reply chain of any length costs heap, not
// call-stack, space; the order is that of the plain recursion.
//
// Messages may share a number (news flashes #0 kept, copies kept in a file
// that holds EasyPlex mail), and each of them walks the replies to that
// number. A reply once dealt with (placed, or ruled out) is dealt with for
// good, so every walk of a number's replies starts where the walks before it
// got to: each reply is looked at once, and the order is still that of the
// plain recursion.
//
// Where a number's replies begin in the Parent Index is found for every
// message at once, by one merge of the Message Index with the Parent Index
// (both sorted by that number), instead of a binary search per message.
#include "engine/placement.h"

#include <cstdint>
#include <new>
#include <vector>

#include "engine/sorting.h"

namespace {

// The disposition that keeps a message from being placed, or 0.
int rule_disposition(const EngineState& st, const MessageEntry& e, const OptionSet& options) {
  const int mark = e.mark;
  if (e.number == 0) {
    if (mark == MSG_MARK_NONE && options.news_flash != NEWS_SAVE) return DISP_NEWS_FLASH;
    if (mark == MSG_MARK_MARKED && options.news_flash == NEWS_DELETE) return DISP_NEWS_FLASH;
  }
  if (e.is_private && options.delete_private_message && mark == MSG_MARK_NONE) {
    return DISP_PRIVATE;
  }
  if (options.thread_age >= 0.0f && st.threads[e.thread].newest_age > options.thread_age) {
    if (mark == MSG_MARK_NONE) return DISP_AGED_BY_THREAD;
    if (mark == MSG_MARK_DELETE_REQUEST) return DISP_DELETED_BY_REQUEST;
  }
  if (options.message_age >= 0.0f && e.age > options.message_age) {
    if (mark == MSG_MARK_NONE) return DISP_AGED_BY_MESSAGE;
    if (mark == MSG_MARK_DELETE_REQUEST) return DISP_DELETED_BY_REQUEST;
  }
  return DISP_UNDECIDED;
}

int written_disposition(int mark) {
  switch (mark) {
    case MSG_MARK_MARKED:
      return DISP_MARKED;
    case MSG_MARK_HOLD:
      return DISP_HELD;
    default:
      return DISP_WRITTEN;
  }
}

// What the walk looks up as it goes: by Index slot, the first Parent Index
// position of the replies to the slot's number (-1: none), or UNKNOWN for a
// slot the merge did not see (then searched for). Empty when there was no
// memory for it.
constexpr int32_t UNKNOWN = -2;
struct WalkTables {
  std::vector<int32_t> first_reply;
};

int32_t first_reply_of(const EngineState& st, const WalkTables& tables, int32_t slot) {
  if (!tables.first_reply.empty()) {
    int32_t first = tables.first_reply[slot];
    if (first != UNKNOWN) return first;
  }
  return find_replies(st, entry_at_slot(st, slot).number);
}

// find_replies for every message of the Message Index, by merging it with the
// Parent Index; left empty when either is out of order (the search then
// stands) or memory is short.
void find_all_first_replies(const EngineState& st, WalkTables* tables) {
  std::vector<int32_t>& first = tables->first_reply;
  try {
    first.assign(st.index.size(), UNKNOWN);
  } catch (const std::bad_alloc&) {
    first.clear();
    return;
  }
  const std::vector<int32_t>& parents = st.parent_index;
  const size_t count = parents.size();
  size_t p = 0;
  int32_t parent_number = count > 0 ? entry_at_slot(st, parents[0]).parent_number : 0;
  bool in_order = true;
  // The next Parent Index position, checking the order on the way.
  auto advance = [&]() {
    if (++p >= count) return;
    int32_t next = entry_at_slot(st, parents[p]).parent_number;
    if (next < parent_number) in_order = false;
    parent_number = next;
  };
  int32_t previous_number = INT32_MIN;
  for (int32_t slot : st.message_index) {
    const int32_t number = entry_at_slot(st, slot).number;
    if (number < previous_number) in_order = false;
    previous_number = number;
    while (p < count && parent_number < number) advance();
    first[slot] = p < count && parent_number == number ? static_cast<int32_t>(p) : -1;
  }
  while (p < count) advance();
  if (!in_order) first.clear();
}

// Decides the message at `slot` and, when it is placed, numbers it. Returns
// its first Parent Index reply position, or -1 when it was not placed or has
// no replies.
int32_t place_one(EngineState& st, const WalkTables& tables, int32_t slot, int* pending_new_thread,
                  int32_t* next_sequence, const OptionSet& options) {
  MessageEntry& e = entry_at_slot(st, slot);
  if (e.visited || is_deleted(e.disposition)) return -1;
  if (int d = rule_disposition(st, e, options)) {
    e.disposition = static_cast<uint8_t>(d);
    return -1;
  }
  if (e.disposition == DISP_UNDECIDED)
    e.disposition = static_cast<uint8_t>(written_disposition(e.mark));
  if (*pending_new_thread) {
    st.threads[e.thread].first_sequence = *next_sequence;
    *pending_new_thread = 0;
  }
  e.sequence = (*next_sequence)++;
  e.visited = true;
  e.first_reply_slot = first_reply_of(st, tables, slot);
  return e.first_reply_slot;
}

struct PendingReplies {
  int32_t parent_slot;
  int32_t parent_number;
  int32_t first;     // Parent Index position of the number's first reply
  int32_t position;  // next Parent Index position to look at
};

// Where the walks of the replies starting at `first` have got to; nullptr
// when there was no memory for the record (every walk then starts at the
// first reply, which gives the same order, only slower).
int32_t* reply_progress(EngineState& st, int32_t first) {
  std::vector<int32_t>& progress = st.reply_progress;
  if (progress.size() != st.parent_index.size()) {
    try {
      progress.assign(st.parent_index.size(), 0);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  return &progress[first];
}

// Places one message and, depth first, its replies; `stack` is the walk's
// own, empty between calls (kept to save an allocation a message).
void place_message(EngineState& st, const WalkTables& tables, int32_t slot, int* pending_new_thread,
                   int32_t* next_sequence, const OptionSet& options,
                   std::vector<int32_t>* placed_under, std::vector<PendingReplies>& stack) {
  int32_t first = place_one(st, tables, slot, pending_new_thread, next_sequence, options);
  if (first < 0) return;
  const int32_t parents = static_cast<int32_t>(st.parent_index.size());
  stack.push_back({slot, entry_at_slot(st, slot).number, first, first});
  while (!stack.empty()) {
    PendingReplies& top = stack.back();
    int32_t* progress = reply_progress(st, top.first);
    if (progress != nullptr && *progress > top.position) top.position = *progress;
    if (top.position >= parents ||
        entry_at_slot(st, st.parent_index[top.position]).parent_number != top.parent_number) {
      stack.pop_back();
      continue;
    }
    int32_t reply_slot = st.parent_index[top.position++];
    if (progress != nullptr) *progress = top.position;
    int32_t parent_slot = top.parent_slot;
    bool was_visited = entry_at_slot(st, reply_slot).visited;
    int32_t reply_first =
        place_one(st, tables, reply_slot, pending_new_thread, next_sequence, options);
    if (placed_under && !was_visited && entry_at_slot(st, reply_slot).visited)
      (*placed_under)[reply_slot] = parent_slot;
    if (reply_first >= 0)
      stack.push_back({reply_slot, entry_at_slot(st, reply_slot).number, reply_first, reply_first});
  }
}

}  // namespace

void place_all_messages(EngineState& st, std::vector<int32_t>* placed_under) {
  const OptionSet& options = *st.options;
  for (MessageEntry& e : st.messages) e.sequence = 0;
  if (placed_under) placed_under->assign(st.index.size(), -1);
  int pending_new_thread = 0;
  int32_t next_sequence = 1;
  int32_t previous_thread = -1;
  WalkTables tables;
  find_all_first_replies(st, &tables);
  std::vector<PendingReplies> stack;
  for (int32_t slot : st.thread_index) {
    int32_t thread = entry_at_slot(st, slot).thread;
    if (thread != previous_thread) {
      pending_new_thread = 1;
      previous_thread = thread;
    }
    place_message(st, tables, slot, &pending_new_thread, &next_sequence, options, placed_under,
                  stack);
  }
}
