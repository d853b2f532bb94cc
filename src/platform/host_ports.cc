// An emulated timer channel 2 and speaker port: enough of the PC for the tone
// routine to program it exactly as on the real machine, and for tests to see
// what it wrote.
#include "platform/host_ports.h"

#include <cstddef>

namespace {

uint8_t port61 = 0x30;
uint8_t port42_latch = 0;
uint8_t port43_mode = 0;
uint32_t last_wait = 0;
std::vector<PortWrite> writes;
// A long run must not grow the log without bound.
constexpr size_t LOG_LIMIT = 100000;

}  // namespace

void port_out(uint16_t port, uint8_t value) {
  switch (port) {
    case 0x61:
      port61 = value;
      break;
    case 0x42:
      port42_latch = value;
      break;
    case 0x43:
      port43_mode = value;
      break;
    default:
      break;
  }
  if (writes.size() < LOG_LIMIT) writes.push_back({port, value});
}

uint8_t port_in(uint16_t port) {
  switch (port) {
    case 0x61:
      return port61;
    case 0x42:
      return port42_latch;
    case 0x43:
      return port43_mode;
    default:
      return 0xFF;
  }
}

const std::vector<PortWrite>& port_log() { return writes; }

void port_reset(uint8_t port61_value) {
  writes.clear();
  port61 = port61_value;
  port42_latch = 0;
  port43_mode = 0;
  last_wait = 0;
}

void port_note_wait(uint32_t steps) { last_wait = steps; }
uint32_t port_last_wait() { return last_wait; }
