// Host (Linux) paths outside the DOS drives, for what the program writes for
// today's tools (a mail export): a stream such as standard output written
// for another program, the names a directory holds, a small file read whole,
// a file removed. Each call counts once in the fault seam as its kind of
// call (Open, Write, Close, Read, Remove) and fails as the real call fails
// when the seam says so. Nothing here prints.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// A stream written for another program (the mbox of a mail export): each
// write goes to the kernel as it is, whole; nothing is buffered, and nothing
// is asked to reach the disk before the program ends, as the files the
// program replaces are. Standard output, or a new file (never one that
// exists); nullptr on failure.
struct NativeStream;
NativeStream* host_standard_output_stream();
NativeStream* host_create_stream_native(const char* host_path);
// 0 when all of it was written; 1 on failure, which also sticks to the
// stream for host_close_stream.
int host_write_stream(NativeStream* stream, const void* data, size_t size);
// Closes; 0 when every write and the close went well. nullptr gives 0.
int host_close_stream(NativeStream* stream);

// The names in the directory (not "." and ".."), in the order the directory
// gives them; 0 on success.
int host_list_directory_native(const char* host_path, std::vector<std::string>* names);
// The file's bytes, at most `limit` of them (a longer file gives its first
// `limit` + 1, so that the caller sees it is longer); 0 on success.
int host_read_file_native(const char* host_path, size_t limit, std::string* bytes);
// 0 when the file is gone (removed now, or missing).
int host_remove_native(const char* host_path);
