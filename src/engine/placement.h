// The placement walk: in Thread Index order, every message is placed directly
// ahead of its replies, depth first; on the way each message gets its
// disposition and the placed ones their output sequence numbers (1 and up).
// Reply chains of any length are walked with an explicit stack.
#pragma once

#include <cstdint>

#include "engine/message_index.h"

void place_all_messages(EngineState& st, const OptionSet& options);
// Places one message and, depth first, its replies.
void place_message(EngineState& st, int32_t slot, int* pending_new_thread, int32_t* next_sequence,
                   const OptionSet& options);
