// The log category dialog's grid, made without a window system: one row per
// registered log category (sorted by name without regard to case) with a
// category cell and one cell per log level, read from a log listener when
// built, and the clicks that switch the listener's categories and its
// full-record ("Verbose") flag. The Qt window (KelLogDialog.h) shows it.
#ifndef KEL_UI_QT_KELLOGDIALOGGRID_H
#define KEL_UI_QT_KELLOGDIALOGGRID_H

#include <string>
#include <vector>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr int kelLogDialogLevels = 9;

// Column titles of the nine level columns, "Fatal" to "Leave".
const char *KelLogDialogLevelTitle(int level);

struct KelLogDialogGridRow {
    std::string name;
    KelInt category;  // the category's index
    bool categoryOn;  // the category cell: starts unchecked
    bool levels[kelLogDialogLevels];
};

struct KelLogDialogGrid {
    KelLogListener *listener;
    std::vector<KelLogDialogGridRow> rows;
    bool columnOn[kelLogDialogLevels];  // what the next header click sets is the opposite
    bool verbose;
};

// Reads every registered category and the listener's levels for each.
void KelLogDialogGridBuild(KelLogDialogGrid *grid, KelLogListener *listener);
// A level cell: the level switches for the row's category.
void KelLogDialogGridClickLevel(KelLogDialogGrid *grid, size_t row, int level);
// A category cell: it toggles and all nine levels of the category follow it.
void KelLogDialogGridClickCategory(KelLogDialogGrid *grid, size_t row);
// A level header: the level switches on (then off, ...) for every category.
void KelLogDialogGridClickHeader(KelLogDialogGrid *grid, int level);
// The "Verbose" box: the listener's full-record flag toggles with it.
void KelLogDialogGridClickVerbose(KelLogDialogGrid *grid);
// The category's description (the category cell's tooltip).
std::string KelLogDialogGridDescription(const KelLogDialogGrid *grid, size_t row);

#endif
