/*
 * Keeps one static table, handed out by reference; a reset assigns defaults into it.
 */
#include "source/Toolbars/TWToolbarTiming.h"

TWToolbarTiming &TWToolbarTimingGet() {
    static TWToolbarTiming timing;
    return timing;
}

void TWToolbarTimingReset() { TWToolbarTimingGet() = TWToolbarTiming(); }
