/*
 * Keeps one process-wide table; a reset assigns the defaults back, so held references stay valid.
 */
#include "source/Controller/TWControllerTiming.h"

TWControllerTiming &TWControllerTimingGet() {
    static TWControllerTiming timing;
    return timing;
}

void TWControllerTimingReset() { TWControllerTimingGet() = TWControllerTiming(); }
