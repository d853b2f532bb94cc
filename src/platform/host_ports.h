// PC I/O ports emulated in-process: the timer channel 2 (42h data, 43h control)
// and the speaker control port 61h. Writes are logged so tests can see exactly
// what sound_tone programmed.
#pragma once

#include <cstdint>
#include <vector>

void port_out(uint16_t port, uint8_t value);
uint8_t port_in(uint16_t port);

struct PortWrite {
  uint16_t port;
  uint8_t value;
};
// The writes since the last reset, and the port state.
const std::vector<PortWrite>& port_log();
void port_reset(uint8_t port61_value = 0x30);
// Counting loops the emulated machine ran (sound_tone reports its count here).
void port_note_wait(uint32_t steps);
uint32_t port_last_wait();
