#include "Kel/Ui/Qt/KelClientStatisticsDialog.h"

#include <atomic>
#include <new>

#include "Kel/Os/KelLog.h"
#include "Kel/Ui/KelUiLog.h"

// The window controller; the window itself comes with the Qt view.
struct KelClientStatisticsDialogImplementation {
    KelClientStatisticsDialog *dialog;
    void *window;  // null while no window is open
};

namespace {

std::atomic<bool> statisticsNoViewLogged{false};

}  // namespace

KelClientStatisticsDialog *KelClientStatisticsDialogConstruct(KelClientStatisticsDialog *dialog,
                                                              KelLocalParticipant *localParticipant,
                                                              KelAllocator *allocator) {
    void *block = KelAllocatorAllocate(allocator, sizeof(KelClientStatisticsDialogImplementation));
    if (block == nullptr) {
        return nullptr;
    }
    dialog->implementation = new (block) KelClientStatisticsDialogImplementation{dialog, nullptr};
    dialog->localParticipant = localParticipant;
    dialog->allocator = allocator;
    KelVectorConstructDefault(&dialog->localSources, allocator);
    KelVectorConstructDefault(&dialog->remoteParticipants, allocator);
    KelVectorConstructDefault(&dialog->remoteSources, allocator);
    return dialog;
}

void KelClientStatisticsDialogDestruct(KelClientStatisticsDialog *dialog) {
    KelClientStatisticsDialogHideDialog(dialog);
    dialog->implementation->~KelClientStatisticsDialogImplementation();
    KelAllocatorDeallocate(dialog->allocator, dialog->implementation, sizeof(KelClientStatisticsDialogImplementation));
    dialog->implementation = nullptr;
    KelVectorDestruct(&dialog->remoteSources);
    KelVectorDestruct(&dialog->remoteParticipants);
    KelVectorDestruct(&dialog->localSources);
}

void KelClientStatisticsDialogShowDialog(KelClientStatisticsDialog *dialog) {
    if (dialog->implementation->window != nullptr) {
        return;
    }
    if (!statisticsNoViewLogged.exchange(true)) {
        KEL_LOG_WARNING(KelUiGetLogCategory(), "Statistics dialog: no window system, not shown");
    }
}

void KelClientStatisticsDialogHideDialog(KelClientStatisticsDialog *dialog) { dialog->implementation->window = nullptr; }
