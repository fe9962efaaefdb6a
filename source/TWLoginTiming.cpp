/*
 * Holds one program-wide timing record; resetting overwrites it in place, so references stay
 * valid.
 */
#include "source/TWLoginTiming.h"

TWLoginTiming &TWLoginTimingGet() {
    static TWLoginTiming timing;
    return timing;
}

void TWLoginTimingReset() { TWLoginTimingGet() = TWLoginTiming(); }
