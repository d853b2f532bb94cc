// The orders of the Index and of the slot arrays, and the two binary searches.
// Every comparison ends in compare_entries, whose last key is the reading
// position, so distinct messages never compare equal and any correct sort gives
// the same result. On the arrays the reading leaves (the Index in reading
// order, slot arrays rising) the sorts are linear: stable radix and counting
// sorts over integer keys, whose stability stands for the last key; anything
// else is sorted by the comparisons themselves.
#pragma once

#include <cstdint>

#include "engine/message_index.h"

// A-Z folded to a-z, then bytes compared (strcasecmp in the C locale).
int compare_subjects(const char* a, const char* b);

int compare_entries(const MessageEntry& a, const MessageEntry& b);
// On Index slots.
int compare_by_number(const EngineState& st, int32_t a, int32_t b);
int compare_by_parent(const EngineState& st, int32_t a, int32_t b);
int compare_thread_order(const EngineState& st, int32_t a, int32_t b);

// Sorts st.index with compare_entries.
void sort_index(EngineState& st);
// Sorts thread_index, message_index and parent_index with their comparisons
// (thread order uses st.sort_order).
void sort_slot_arrays(EngineState& st);

// First Message Index position holding `number`, or -1.
int32_t find_message(const EngineState& st, int32_t number);
// Fills st.message_numbers for find_message, once the Message Index stays as
// it is; left empty (and find_message as fast as before) without memory.
void index_message_numbers(EngineState& st);
// First Parent Index position whose message answers `parent_number`, or -1.
int32_t find_replies(const EngineState& st, int32_t parent_number);
