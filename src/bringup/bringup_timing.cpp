/*
 * Gives the BringupTimingSet that RunBound<BringupTimingSet>::Current() returns.
 */
#include "bringup/bringup_timing.h"

#include "base/run_bound.h"

BringupTimingSet& BringupTiming() { return RunBound<BringupTimingSet>::Current(); }
