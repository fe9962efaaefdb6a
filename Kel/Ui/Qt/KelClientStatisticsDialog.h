// The statistics dialog of one local participant: what it sends and receives,
// refreshed once a second while its window is open. The rows are made without
// a window system (KelClientStatisticsRows.h); a Qt dialog shows them when the
// process runs a QApplication.
#ifndef KEL_UI_QT_KELCLIENTSTATISTICSDIALOG_H
#define KEL_UI_QT_KELCLIENTSTATISTICSDIALOG_H

#include "Kel/Client/KelLocalParticipant.h"
#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelTypes.h"

struct KelClientStatisticsDialogImplementation;
class QDialog;

struct KelClientStatisticsDialog {
    KelLocalParticipant *localParticipant;
    KelClientStatisticsDialogImplementation *implementation;
    KelVector_KelLocalSource localSources;              // refresh scratch
    KelVector_KelRemoteParticipant remoteParticipants;  // refresh scratch
    KelVector_KelRemoteSource remoteSources;            // refresh scratch
    KelAllocator *allocator;
};

// No window is opened. Null when the controller cannot be allocated.
KelClientStatisticsDialog *KelClientStatisticsDialogConstruct(KelClientStatisticsDialog *dialog,
                                                              KelLocalParticipant *localParticipant,
                                                              KelAllocator *allocator);
// Closes an open window first.
void KelClientStatisticsDialogDestruct(KelClientStatisticsDialog *dialog);
// Opens the window unless one is open (from any thread: other threads post to
// the application's). Without a Qt application it logs once and does nothing.
void KelClientStatisticsDialogShowDialog(KelClientStatisticsDialog *dialog);
// Closes the open window, if any.
void KelClientStatisticsDialogHideDialog(KelClientStatisticsDialog *dialog);
struct KelClientStatisticsSnapshot;
// One refresh of the dialog's rows (what the window shows each second).
void KelClientStatisticsDialogCollect_(KelClientStatisticsDialog *dialog, KelClientStatisticsSnapshot *snapshot);
// The open window, or null; on the application's thread.
QDialog *KelClientStatisticsDialogGetWindow_(KelClientStatisticsDialog *dialog);

#endif
