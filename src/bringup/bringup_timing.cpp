#include "bringup/bringup_timing.h"

BringupTimingSet& BringupTiming() {
  static BringupTimingSet timing;
  return timing;
}
