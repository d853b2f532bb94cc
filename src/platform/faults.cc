// The fault seam. A handful of counters; tests arm one kind at a time.
#include "platform/faults.h"

namespace {

struct Arm {
  int countdown = 0;  // calls left before the failing one; 0 = disarmed
  bool repeat = false;
  bool tripped = false;
};

constexpr int KINDS = 7;
Arm arms[KINDS];

}  // namespace

void fault_arm(Fault kind, int nth, bool repeat) {
  Arm& a = arms[static_cast<int>(kind)];
  a.countdown = nth > 0 ? nth : 0;
  a.repeat = repeat;
  a.tripped = false;
}

void fault_clear() {
  for (Arm& a : arms) a = Arm{};
}

bool fault_hit(Fault kind) {
  Arm& a = arms[static_cast<int>(kind)];
  if (a.tripped) return a.repeat;
  if (a.countdown == 0) return false;
  if (--a.countdown > 0) return false;
  a.tripped = true;
  return true;
}

bool fault_alloc_fails(const char* /*what*/) { return fault_hit(Fault::Alloc); }
