// Writing one message and, after it, its replies: routed by disposition to the
// new message file, the archive or nowhere, read back with one positioning and
// one block read, rewritten line by line, followed by the reply notes. Reply
// chains of any length are written with an explicit stack, in the same order
// a depth-first recursion gives.
#pragma once

#include <cstdint>

#include "engine/message_index.h"

struct HostInput;
struct HostOutput;
struct ReadBack;

// `thread_top` is read and cleared once the message's text has been written.
// The rewriting follows st.options. `read_back`, when given, holds the texts
// read ahead in output order (read_back.h); a message it does not hold is
// read from `input` on its own.
void write_message(EngineState& st, HostInput* input, HostOutput* output, HostOutput* archive,
                   int32_t slot, int* thread_top, ReadBack* read_back = nullptr);

// Copies every unindexed message (EngineState::unindexed) to `output` as it
// stands in `input`, in reading order, through a fixed buffer; one that does
// not end its last line gets CR LF, so the separator after it stays a line of
// its own. 1 when one could not be read back or no buffer was had (reported
// and counted): the new file then lacks it.
int write_unindexed(EngineState& st, HostInput* input, HostOutput* output);
