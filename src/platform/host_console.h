// The console: formatted output to standard output, one key without echo, the
// terminal bell. Tests can capture the output instead of printing it.
#pragma once

#include <string>

int con_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Starts collecting console output in memory (nothing reaches stdout until
// console_capture_end(), which returns the collected text).
void console_capture_begin();
std::string console_capture_end();

// One key without echo: from the terminal in non-canonical no-echo mode when
// standard input is a terminal, otherwise one byte of standard input. End of
// input reads as 'n'.
int read_key();
// Test hook: keys come from this text (then 'n' for ever) instead of stdin.
void keyboard_feed_for_test(const std::string& keys);
void keyboard_reset();

// Rings the terminal bell once on the controlling terminal, if there is one;
// never writes to standard output.
void host_bell();
// Test hook: a muted bell rings nowhere (the test suite mutes it, so that a
// run from a terminal stays quiet).
void host_bell_mute(bool muted);
