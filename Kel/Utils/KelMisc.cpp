/*
 * Reports failed assertions and then aborts, and runs tables of paired start and stop functions.
 * Tables start in order and unwind in reverse, so an entry may rely on those before it. The Ex
 * pair adds a caller-owned counter, so that nested users share one start and one stop.
 */
#include "Kel/Utils/KelMisc.h"

#include <cstdio>
#include <cstdlib>

namespace {
KelAssertCallback assertCallback = nullptr;

// Runs the uninitialisers of entries [0, end) from the last to the first.
void UnwindEntries(const KelInitTableEntry *table, KelSizeT end) {
    while (end > 0) {
        --end;
        if (table[end].uninitialize) {
            table[end].uninitialize();
        }
    }
}
}  // namespace

void KelAssertSetCallback(KelAssertCallback callback) { assertCallback = callback; }

void KelDoAssert_(const char *expression, const char *function, const char *file, int line) {
    // A callback replaces the stderr message but not the abort: if it returns, the process still
    // ends below.
    if (assertCallback) {
        assertCallback(expression, function, file, line);
    } else if (!function || !*function) {
        fprintf(stderr, "Assertion failed: (%s), file %s, line %d.\n", expression, file, line);
    } else {
        fprintf(stderr, "Assertion failed: (%s), function %s, file %s, line %d.\n", expression, function, file, line);
    }
    fflush(stderr);
    abort();
}

KelBool KelInitTableInitialize(const KelInitTableEntry *table, KelSizeT count) {
    for (KelSizeT i = 0; i < count; ++i) {
        if (table[i].initialize && !table[i].initialize()) {
            // Entry i failed, so only entries 0 to i - 1 are undone; its own uninitialiser is not
            // run.
            UnwindEntries(table, i);
            return false;
        }
    }
    return true;
}

void KelInitTableUninitialize(const KelInitTableEntry *table, KelSizeT count) { UnwindEntries(table, count); }

KelBool KelInitTableInitializeEx(const KelInitTableEntry *table, KelSizeT count, KelInt *counter) {
    if (*counter > 0) {
        ++*counter;
        return true;
    }
    // On failure the counter keeps its value, so a later call runs the table again.
    if (!KelInitTableInitialize(table, count)) {
        return false;
    }
    *counter = 1;
    return true;
}

void KelInitTableUninitializeEx(const KelInitTableEntry *table, KelSizeT count, KelInt *initCount) {
    --*initCount;
    // A call without a matching initialise takes the counter from 0 to -1 and stops here.
    KEL_ASSERT(*initCount >= 0);
    if (*initCount == 0) {
        UnwindEntries(table, count);
    }
}
