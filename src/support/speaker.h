// The PC speaker through timer channel 2 and port 61h, and the two rising
// sweeps the program sounds.
#pragma once

#include <cstdint>

void sound_tone(int16_t pitch, int16_t duration);

// 510, 520, ... 1740 (124 tones): the end of a run with operation beep on.
void sound_closing_sweep();
// 3500, 3550, ... 4950 (30 tones): after each file with Beep on.
void sound_file_done_sweep();
