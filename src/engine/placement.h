// The placement walk: in Thread Index order, every message is placed directly
// ahead of its replies, depth first; on the way each message gets its
// disposition and the placed ones their output sequence numbers (1 and up).
// Reply chains of any length are walked with an explicit stack.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/message_index.h"

// With `placed_under`, its entry for each Index slot receives the Index slot
// of the message under which the walk placed it as a reply, or -1 (placed at
// its own Thread Index slot, or not placed): the reply trees as the walk
// made them, cycles broken. Every sequence is reset to 0 (not placed) first:
// until the walk they hold the reading positions.
// The rules of st.options decide which messages are not placed.
void place_all_messages(EngineState& st, std::vector<int32_t>* placed_under = nullptr);
