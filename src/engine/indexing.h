// Building and sorting the Index over the messages read, the duplicate pass
// and the slot arrays (Thread, Message and Parent Index): one sequence, which
// the processing of a file, the mail export and the tests all run.
#pragma once

#include "engine/message_index.h"

// The Index in reading order, sorted in the options' sort order; on it, the
// earlier copies of a number present twice become duplicates and hand their
// mark to the copy read last, which is marked new when `mark_new_duplicate`
// is on and it has no mark; then the slot arrays without the deleted
// messages, sorted: everything the placement walk needs. Progress texts
// unless st.show_progress is off. 1 for a fatal error (reported here).
int arrange_messages(EngineState& st, bool mark_new_duplicate);
