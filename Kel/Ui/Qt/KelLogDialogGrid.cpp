/*
 * Holds the check box state of the log category grid and passes each change on to the log
 * listener. Build takes a copy of the listener's settings, and the click functions then change
 * copy and listener together, levels through GridSetLevel. Changes made to the listener elsewhere
 * stay unseen until the next Build.
 */
#include "Kel/Ui/Qt/KelLogDialogGrid.h"

#include <strings.h>

#include <algorithm>

namespace {

// A title's position is the level index given to KelLogGetLevelByIndex, so the order must match
// the log's own.
const char *const kGridLevelTitles[kelLogDialogLevels] = {"Fatal", "Error", "Warning", "Info", "Debug",
                                                      "Sent",  "Received", "Enter", "Leave"};

// Uses the category's registered index and not the row's position, which differ once the rows are
// sorted.
void GridSetLevel(KelLogDialogGrid *grid, KelLogDialogGridRow &row, int level, bool on) {
    KelLogListenerSetLevelAndCategory(grid->listener, KelLogGetLevelByIndex(static_cast<KelUint>(level)),
                                      KelLogGetCategoryByIndex(row.category), on);
    row.levels[level] = on;
}

}  // namespace

const char *KelLogDialogLevelTitle(int level) {
    return level >= 0 && level < kelLogDialogLevels ? kGridLevelTitles[level] : "";
}

void KelLogDialogGridBuild(KelLogDialogGrid *grid, KelLogListener *listener) {
    grid->listener = listener;
    grid->rows.clear();
    const KelInt count = KelLogGetNumberOfCategories();
    for (KelInt i = 0; i < count; ++i) {
        const char *name = KelLogCategoryGetName(KelLogGetCategoryByIndex(i));
        // The index i is kept in the row because sorting moves it: category 7 may end up in row 0,
        // and a click there must still reach 7.
        KelLogDialogGridRow row{name != nullptr ? name : "", i, false, {}};
        for (int level = 0; level < kelLogDialogLevels; ++level) {
            row.levels[level] =
                KelLogListenerHasLevelAndCategory(listener, KelLogGetLevelByIndex(static_cast<KelUint>(level)), i);
        }
        grid->rows.push_back(row);
    }
    std::stable_sort(grid->rows.begin(), grid->rows.end(), [](const KelLogDialogGridRow &a, const KelLogDialogGridRow &b) {
        return strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
    });
    // Starts off whatever the levels are, so the first click on a header switches its level on
    // even where it is on already.
    std::fill(grid->columnOn, grid->columnOn + kelLogDialogLevels, false);
    grid->verbose = listener->verbose;
}

void KelLogDialogGridClickLevel(KelLogDialogGrid *grid, size_t row, int level) {
    if (row < grid->rows.size() && level >= 0 && level < kelLogDialogLevels) {
        KelLogDialogGridRow &r = grid->rows[row];
        // The category cell is left alone, so it may stay unchecked while levels of its row are
        // on.
        GridSetLevel(grid, r, level, !r.levels[level]);
    }
}

void KelLogDialogGridClickCategory(KelLogDialogGrid *grid, size_t row) {
    if (row >= grid->rows.size()) {
        return;
    }
    KelLogDialogGridRow &r = grid->rows[row];
    // The levels take the new state and are not inverted: with only "Fatal" and "Error" on, the
    // first click sets all nine and the second clears all nine, so the earlier mix is lost.
    r.categoryOn = !r.categoryOn;
    for (int level = 0; level < kelLogDialogLevels; ++level) {
        GridSetLevel(grid, r, level, r.categoryOn);
    }
}

void KelLogDialogGridClickHeader(KelLogDialogGrid *grid, int level) {
    if (level < 0 || level >= kelLogDialogLevels) {
        return;
    }
    // Decided once before the loop, so a mixed column becomes uniform.
    const bool on = !grid->columnOn[level];
    for (KelLogDialogGridRow &r : grid->rows) {
        GridSetLevel(grid, r, level, on);
    }
    grid->columnOn[level] = on;
}

void KelLogDialogGridClickVerbose(KelLogDialogGrid *grid) {
    grid->verbose = !grid->verbose;
    grid->listener->verbose = grid->verbose;
}

std::string KelLogDialogGridDescription(const KelLogDialogGrid *grid, size_t row) {
    // An unknown row gives the same empty text as a category without a description.
    if (row >= grid->rows.size()) {
        return "";
    }
    const char *d = KelLogCategoryGetDescription(KelLogGetCategoryByIndex(grid->rows[row].category));
    return d != nullptr ? d : "";
}
