// The statistics dialog of one local participant: what it sends and receives,
// refreshed once a second while its window is open. The dialog record and its
// rows need no window system; a window shows them when the process runs a Qt
// application.
#ifndef KEL_UI_QT_KELCLIENTSTATISTICSDIALOG_H
#define KEL_UI_QT_KELCLIENTSTATISTICSDIALOG_H

#include "Kel/Client/KelLocalParticipant.h"
#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelTypes.h"

struct KelClientStatisticsDialogImplementation;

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
// Opens the window unless one is open. Without a window system it logs once
// and does nothing.
void KelClientStatisticsDialogShowDialog(KelClientStatisticsDialog *dialog);
// Closes the open window, if any.
void KelClientStatisticsDialogHideDialog(KelClientStatisticsDialog *dialog);

#endif
