#include "platform/faults.h"

#include <gtest/gtest.h>

#include <vector>

// A point names one call on one file: calls on other files, or of other
// kinds, never move it, and a clear starts every count again.
TEST(FaultPoints, CountPerFileAndKindWhateverTheOtherCallsDo) {
  fault_clear();
  fault_arm_point({"/x/A.MSG", Fault::Write, 3}, CallFault::FailOnce);
  std::vector<bool> a;
  int failed_elsewhere = 0;
  for (int i = 0; i < 5; ++i) {
    a.push_back(fault_hit(Fault::Write, "/x/A.MSG"));
    failed_elsewhere += fault_hit(Fault::Write, "/x/B.MSG");
    failed_elsewhere += fault_hit(Fault::Read, "/x/A.MSG");
    failed_elsewhere += fault_hit(Fault::Write, "/x/A.BAK");
  }
  EXPECT_EQ(a, (std::vector<bool>{false, false, true, false, false}));
  EXPECT_EQ(failed_elsewhere, 0);
  EXPECT_EQ(fault_next_point(Fault::Write, "/x/A.MSG").nth, 6);
  EXPECT_EQ(fault_next_point(Fault::Read, "/x/A.MSG").nth, 6);
  EXPECT_EQ(fault_next_point(Fault::Sync, "/x/A.MSG").nth, 1);
  EXPECT_EQ(fault_next_point(Fault::Write, "/x/C.MSG").nth, 1);
  EXPECT_EQ(fault_call_count(), 20);

  fault_clear();
  EXPECT_EQ(fault_next_point(Fault::Write, "/x/A.MSG").nth, 1);
  EXPECT_FALSE(fault_hit(Fault::Write, "/x/A.MSG"));
  EXPECT_EQ(fault_next_point(Fault::Write, "/x/A.MSG").nth, 2);
  EXPECT_EQ(fault_call_count(), 1);
  fault_clear();
}
