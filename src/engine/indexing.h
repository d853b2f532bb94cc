// The Index over the messages read, the duplicate pass and the slot arrays
// (Thread, Message and Parent Index), and the one sequence that builds and
// sorts them all, as the processing of a file, the mail export and the tests
// run it.
#pragma once

#include "engine/message_index.h"

// A console progress text, unless the state's progress is off.
void progress(const EngineState& st, const char* text);

// The Index in reading order; 1 for a fatal error (reported here).
int build_index(EngineState& st);
// On the sorted Index: the earlier copies of a number present twice become
// duplicates and hand their mark to the copy read last, which is marked new
// when `mark_new_duplicate` is on and it has no mark.
void mark_duplicates(EngineState& st, bool mark_new_duplicate);
// Deleted messages stay out of the slot arrays; 1 for a fatal error.
int build_slot_arrays(EngineState& st);

// The Index built and sorted in the options' sort order, duplicates marked,
// the slot arrays built and sorted: everything the placement walk needs. 1
// for a fatal error (reported here).
int arrange_messages(EngineState& st, bool mark_new_duplicate);
