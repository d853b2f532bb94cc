// Writing one message and, after it, its replies: routed by disposition to the
// new message file, the archive or nowhere, read back with one positioning and
// one block read, rewritten line by line, followed by the reply notes. Reply
// chains of any length are written with an explicit stack, in the same order
// a depth-first recursion gives.
#pragma once

#include <cstdint>

#include "engine/message_index.h"

struct HostFile;

// `thread_top` is read and cleared once the message's text has been written.
void write_message(EngineState& st, HostFile* input, HostFile* output, HostFile* archive,
                   int32_t slot, int* thread_top, const OptionSet& options);
