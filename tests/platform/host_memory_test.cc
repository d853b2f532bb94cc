// Buffers made ready by a helper, taken by whoever asks first.
#include "platform/host_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Sizes no other part of the program asks for.
constexpr size_t SIZE = 3 * 4096 + 7;
constexpr size_t OTHER = 5 * 4096;

TEST(HostMemory, ReadyBuffersAreTakenBeforeNewOnes) {
  host_buffers_prepare(SIZE, 3);
  host_buffers_prepare(OTHER, 1);
  ASSERT_EQ(3, host_buffers_ready_settled(SIZE));
  ASSERT_EQ(1, host_buffers_ready_settled(OTHER));

  std::vector<std::unique_ptr<char[]>> taken;
  for (int i = 0; i < 5; ++i) {
    taken.push_back(host_buffer_take(SIZE));
    ASSERT_NE(nullptr, taken.back());
    memset(taken.back().get(), 'x', SIZE);  // every byte is the taker's
    EXPECT_EQ(i < 3 ? 2 - i : 0, host_buffers_ready_settled(SIZE));
  }
  EXPECT_EQ(1, host_buffers_ready_settled(OTHER));  // other sizes stay for their takers
}

TEST(HostMemory, AskingAgainMakesOnlyWhatIsMissing) {
  host_buffers_prepare(SIZE, 2);
  host_buffers_prepare(SIZE, 2);  // on the way already: nothing more
  EXPECT_EQ(2, host_buffers_ready_settled(SIZE));
  host_buffers_prepare(SIZE, 1);
  EXPECT_EQ(2, host_buffers_ready_settled(SIZE));

  auto one = host_buffer_take(SIZE);
  host_buffers_prepare(SIZE, 2);  // tops the pool up again
  EXPECT_EQ(2, host_buffers_ready_settled(SIZE));

  host_buffers_prepare(0, 4);  // nothing to make
  EXPECT_EQ(0, host_buffers_ready_settled(0));
}

}  // namespace
