// The console: formatted output to standard output, one key without echo, the
// terminal bell, and one-line hints for Linux users on standard error. Tests
// can capture the output and the hints instead of printing them.
#pragma once

#include <string>

int con_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// con_printf("%d\r", count) without the formatting machinery: the progress
// count shown once per message.
void con_progress(int count);

// Sends the console to standard error instead (for commands whose standard
// output is their product, such as a mailbox), and tells whether the console
// is a terminal.
void console_to_standard_error(bool on);
bool console_is_terminal();

// Console text the person at the keyboard must see (the Verify prompt and its
// answer): to standard output as con_printf, and also to the terminal
// (/dev/tty) when standard output is not a terminal but standard input is.
int con_prompt_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Only the terminal copy of con_prompt_printf: what the person needs to see
// beside the prompt (the file it is about) when standard output goes elsewhere.
void con_terminal_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One hint line on standard error: "weftsort: ", the text, a line feed. Hints
// explain the Linux side of a console message; standard output never sees
// them.
void con_hint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Starts collecting console output and hints in memory (nothing reaches
// stdout or stderr until console_capture_end(), which returns the collected
// console text; console_captured_hints() returns and forgets the hints).
void console_capture_begin();
std::string console_capture_end();
std::string console_captured_hints();

// One key without echo: from the terminal in non-canonical no-echo mode when
// standard input is a terminal, otherwise one byte of standard input. End of
// input reads as 'n'. While it waits, a stop and continue (Ctrl-Z, fg) gives
// the terminal back in its own mode and then takes the no-echo mode again,
// showing `prompt` once more on the terminal.
int read_key(const char* prompt = "");
// Test hook: keys come from this text (then 'n' for ever) instead of stdin.
void keyboard_feed_for_test(const std::string& keys);
void keyboard_reset();

// Puts the terminal back in the mode it had before read_key changed it; does
// nothing when read_key is not waiting. Safe to call from a signal handler.
void host_console_restore();

// Rings the terminal bell once on the controlling terminal, if there is one;
// never writes to standard output.
void host_bell();
// Test hook: a muted bell rings nowhere (the test suite mutes it, so that a
// run from a terminal stays quiet).
void host_bell_mute(bool muted);
