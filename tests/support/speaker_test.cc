// The speaker tone's port programming and counting loop, and the sweeps.
#include "support/speaker.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/host_ports.h"

namespace {

// Keeps the order of the log, so for the timer's data port each tone yields its low byte and then
// its high byte.
std::vector<uint8_t> writes_to(uint16_t port) {
  std::vector<uint8_t> values;
  for (const PortWrite& w : port_log()) {
    if (w.port == port) values.push_back(w.value);
  }
  return values;
}

// The divisor goes out in two halves, 0x31 and then 0x0A: 10 * 256 + 49 = 2609. The speaker bits
// are set only after that, 0x30 | 0x03 = 0x33, and the old value is written back at the end.
TEST(SoundTone, ProgramsTheTimerThenGatesTheSpeakerAndRestoresIt) {
  port_reset(0x30);
  sound_tone(510, 1);
  const std::vector<PortWrite>& log = port_log();
  ASSERT_EQ(5u, log.size());
  const PortWrite expected[] = {
      {0x43, 0xB6}, {0x42, 0x31}, {0x42, 0x0A}, {0x61, 0x33}, {0x61, 0x30}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(expected[i].port, log[i].port) << "write " << i;
    EXPECT_EQ(expected[i].value, log[i].value) << "write " << i;
  }
  EXPECT_EQ(0x30, port_in(0x61));
}

// The division drops the remainder. Pitch 21 with 63380 puts the dividend between 1330980 and
// 1331000, and 510 goes into that 2609 times. A pitch of 20 would already need more than the 16
// bits of the divisor.
TEST(SoundTone, DivisorIsTheFixedDividendOverThePitch) {
  struct {
    int16_t pitch;
    uint16_t divisor;
  } const cases[] = {{510, 2609}, {1740, 764}, {3500, 380}, {4950, 268}, {21, 63380}};
  for (const auto& c : cases) {
    port_reset();
    sound_tone(c.pitch, 1);
    std::vector<uint8_t> data = writes_to(0x42);
    ASSERT_EQ(2u, data.size()) << c.pitch;
    EXPECT_EQ(c.divisor % 256, data[0]) << c.pitch;
    EXPECT_EQ(c.divisor / 256, data[1]) << c.pitch;
  }
}

TEST(SoundTone, LeavesTheOtherSpeakerPortBitsAsTheyWere) {
  // 0x03 has both speaker bits set beforehand and 0xFE has one of them, so restoring by clearing
  // the two bits would fail; the saved value has to be written back.
  for (uint8_t before : {uint8_t{0x00}, uint8_t{0x4C}, uint8_t{0x03}, uint8_t{0xFE}}) {
    port_reset(before);
    sound_tone(4950, 1);
    std::vector<uint8_t> speaker = writes_to(0x61);
    ASSERT_EQ(2u, speaker.size());
    EXPECT_EQ(before | 0x03, speaker[0]);
    EXPECT_EQ(before, speaker[1]);
    EXPECT_EQ(before, port_in(0x61));
  }
}

// The extra step means that a duration of 0 still waits once; 4 gives 4 * 250 + 1 = 1001.
TEST(SoundTone, CountsDurationTimes250PlusOneSteps) {
  struct {
    int16_t duration;
    uint32_t steps;
  } const cases[] = {{1, 251}, {0, 1}, {4, 1001}};
  for (const auto& c : cases) {
    port_reset();
    sound_tone(1000, c.duration);
    EXPECT_EQ(c.steps, port_last_wait()) << c.duration;
  }
}

// The first and last divisor programmed, and how many tones there were.
struct Sweep {
  int tones = 0;
  unsigned first = 0, last = 0;
};

Sweep observe_sweep() {
  Sweep s;
  std::vector<uint8_t> control = writes_to(0x43);
  std::vector<uint8_t> data = writes_to(0x42);
  // Each tone writes one control byte, so their number is the number of tones. The first and last
  // pairs of data bytes give the divisors at the two ends.
  s.tones = static_cast<int>(control.size());
  if (data.size() >= 2) {
    s.first = data[0] + 256u * data[1];
    s.last = data[data.size() - 2] + 256u * data[data.size() - 1];
  }
  return s;
}

// With both ends sounded, 124 tones agree with a step of 10: (1740 - 510) / 10 + 1. The divisors
// fall from 2609 to 764 as the pitch rises.
TEST(Sweeps, ClosingSweepRisesFrom510To1740) {
  port_reset(0x30);
  sound_closing_sweep();
  Sweep s = observe_sweep();
  EXPECT_EQ(124, s.tones);
  EXPECT_EQ(2609u, s.first);
  EXPECT_EQ(764u, s.last);
  EXPECT_EQ(0x30, port_in(0x61));
}

// Here 30 tones agree with a step of 50: (4950 - 3500) / 50 + 1.
TEST(Sweeps, FileDoneSweepRisesFrom3500To4950) {
  port_reset(0x30);
  sound_file_done_sweep();
  Sweep s = observe_sweep();
  EXPECT_EQ(30, s.tones);
  EXPECT_EQ(380u, s.first);
  EXPECT_EQ(268u, s.last);
  EXPECT_EQ(0x30, port_in(0x61));
}

}  // namespace
