// The conference data context bound to the logic's conferences through the
// logic's conference hooks and the local participant's generic data.
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "Products/Client/ClientLib/Logic/AppLogicConferenceHooks.h"
#include "Products/Client/ClientLib/Media/AppFecc.h"

namespace {

std::atomic<AppFecc_ *> boundFecc{nullptr};

void FeccBoundGenericData(KelLocalParticipant *, const char *sender, const char *id, const char *data, void *) {
    if (AppFecc_ *f = boundFecc.load()) {
        AppFeccGenericDataReceived(f, sender, id, data);
    }
}

// The display name of the remote participant whose URI is uri.
KelBool FeccBoundParticipantName(const char *uri, char *name, void *data) {
    auto *f = static_cast<AppFecc_ *>(data);
    std::lock_guard<std::recursive_mutex> lock(f->mutex);
    if (!f->valid || f->localParticipant == nullptr) {
        return false;
    }
    KelAllocator *allocator = f->logic->allocator;
    KelVector_KelRemoteParticipant participants;
    KelVectorConstructDefault(&participants, allocator);
    KelLocalParticipantGetRemoteParticipants(f->localParticipant, &participants);
    bool found = false;
    for (KelSizeT i = 0; i < KelVectorSize(&participants) && !found; ++i) {
        const KelRemoteParticipant *p = KelVectorAt(&participants, i);
        const KelUri *u = KelRemoteParticipantGetUri(p);
        KelString text;
        KelStringConstructDefault(&text, allocator);
        if (u != nullptr && KelUriAsString(u, &text) && strcmp(KelStringGetCStr(&text), uri) == 0) {
            const char *n = KelRemoteParticipantGetName(p);
            if (n != nullptr && n[0] != '\0') {
                snprintf(name, 128, "%s", n);
                found = true;
            }
        }
        KelStringDestruct(&text);
    }
    KelVectorDestruct(&participants);
    return found;
}

void FeccParticipantBuilt(AppLogic_ *logic, KelLocalParticipant *participant, const char *localUri, void *data) {
    auto *f = static_cast<AppFecc_ *>(data);
    if (AppFeccConfClientInit(f, logic, participant, localUri)) {
        KelLocalParticipantRegisterGenericDataReceivedCallback(participant, FeccBoundGenericData);
    }
}

void FeccParticipantEnding(AppLogic_ *, void *data) { AppFeccEventSubscribeNotifyUninit(static_cast<AppFecc_ *>(data)); }

}  // namespace

void AppFeccBind(AppFecc_ *fecc) {
    if (fecc == nullptr) {
        AppLogicSetConferenceHooks(nullptr);
        boundFecc = nullptr;
        return;
    }
    fecc->participantName = FeccBoundParticipantName;
    fecc->participantNameData = fecc;
    boundFecc = fecc;
    const AppLogicConferenceHooks_ hooks{FeccParticipantBuilt, FeccParticipantEnding, fecc};
    AppLogicSetConferenceHooks(&hooks);
}
