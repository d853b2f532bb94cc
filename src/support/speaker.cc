// The PC speaker: one short tone through timer channel 2, and the two rising
// sweeps built from such tones.
#include "support/speaker.h"

#include "platform/host_console.h"
#include "platform/host_ports.h"

namespace {

constexpr uint16_t TIMER_DATA_PORT = 0x42;
constexpr uint16_t TIMER_CONTROL_PORT = 0x43;
constexpr uint16_t SPEAKER_PORT = 0x61;
// Channel 2, low byte then high byte, mode 3 (square wave), binary.
constexpr uint8_t TIMER_CHANNEL2_SQUARE = 0xB6;
// Bit 0 gates channel 2, bit 1 connects it to the speaker.
constexpr uint8_t SPEAKER_ON_BITS = 0x03;
// Deliberately not the timer clock (1193182 Hz): the sweeps were tuned with
// this dividend, so the tones sound at about 0.9 times the pitch value.
constexpr int32_t PITCH_DIVIDEND = 1331000;
constexpr int32_t STEPS_PER_DURATION = 250;

}  // namespace

void sound_tone(int16_t pitch, int16_t duration) {
  if (pitch == 0) return;  // no divisor exists; no caller asks for it
  port_out(TIMER_CONTROL_PORT, TIMER_CHANNEL2_SQUARE);
  uint16_t divisor = static_cast<uint16_t>(PITCH_DIVIDEND / static_cast<int32_t>(pitch));
  port_out(TIMER_DATA_PORT, static_cast<uint8_t>(divisor % 256));
  port_out(TIMER_DATA_PORT, static_cast<uint8_t>(divisor / 256));

  uint8_t saved = port_in(SPEAKER_PORT);
  port_out(SPEAKER_PORT, static_cast<uint8_t>(saved | SPEAKER_ON_BITS));

  // The tone lasts as long as this loop takes; no clock is read.
  const int32_t limit = static_cast<int32_t>(duration) * STEPS_PER_DURATION;
  uint32_t steps = 0;
  volatile int32_t counter = 0;
  while (counter <= limit) {
    counter = counter + 1;
    ++steps;
  }
  port_note_wait(steps);

  port_out(SPEAKER_PORT, saved);
}

void sound_closing_sweep() {
  for (int pitch = 510; pitch <= 1740; pitch += 10) sound_tone(static_cast<int16_t>(pitch), 1);
  host_bell();
}

void sound_file_done_sweep() {
  for (int pitch = 3500; pitch <= 4950; pitch += 50) sound_tone(static_cast<int16_t>(pitch), 1);
  host_bell();
}
