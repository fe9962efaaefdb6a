/*
 * Keeps one shared table of waits; a reset assigns the defaults in place, so references already
 * taken stay valid.
 */
#include "source/Login/TWLoginTiming.h"

TWLoginTiming &TWLoginTimingGet() {
    static TWLoginTiming timing;
    return timing;
}

void TWLoginTimingReset() { TWLoginTimingGet() = TWLoginTiming(); }
