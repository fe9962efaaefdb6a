// The log category dialog: every registered log category against the nine
// log levels as a grid of check boxes that switches categories on and off
// for one log listener while the program runs, with a "Verbose" box for the
// listener's full-record flag. The grid (KelLogDialogGrid.h) reads the
// listener when the window is built; a Qt dialog shows it when the process
// runs a QApplication.
#ifndef KEL_UI_QT_KELLOGDIALOG_H
#define KEL_UI_QT_KELLOGDIALOG_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

struct KelLogDialogImplementation;
class QDialog;

struct KelLogDialog {
    KelString name;  // the window's title
    KelLogListener *listener;
    KelLogDialogImplementation *implementation;
    KelAllocator *allocator;
};

// No window is opened. Null when the name or the controller cannot be allocated.
KelLogDialog *KelLogDialogConstruct(KelLogDialog *dialog, const char *name, KelLogListener *listener,
                                    KelAllocator *allocator);
// Closes an open window first.
void KelLogDialogDestruct(KelLogDialog *dialog);
// Builds and shows the window unless one is open (from any thread: other
// threads post to the application's). Without a Qt application it does nothing.
void KelLogDialogShowDialog(KelLogDialog *dialog);
// The open window, or null; on the application's thread.
QDialog *KelLogDialogGetWindow_(KelLogDialog *dialog);

#endif
