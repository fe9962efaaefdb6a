#include "Products/Client/ClientLib/Logic/AppLogicWindowShares.h"

#include <string.h>

#include "Kel/AppFramework/KelAppRemoteParticipant.h"
#include "Kel/AppFramework/KelAppRemoteSource.h"
#include "Kel/AppFramework/KelAppRenderer.h"
#include "Kel/Client/KelRemoteParticipant.h"
#include "Kel/Client/KelRemoteSource.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelUri.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Api/TalvoClientRequestRecords.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"
#include "Products/Client/ClientLib/Logic/AppLogicFramework.h"
#include "Products/Client/ClientLib/Logic/AppLogicViews.h"

namespace {

constexpr KelUint32 kMaxShares = 39;
constexpr KelSizeT kShareTextSize = 257;

// The fields both records share, wherever each keeps them.
struct SharesView_ {
    char (*ids)[kShareTextSize];
    char (*names)[kShareTextSize];
    uint32_t *numShares;
    uint32_t *currentShare;
    uint32_t *newShare;
    char *eventShareId;
};

template <typename Record>
SharesView_ SharesViewOf(Record *r) {
    return {r->shareIds, r->shareNames, &r->numShares, &r->currentShare, &r->newShare, r->eventShareId};
}

// The entry a number names (1 to 39), or empty.
void SharesRemember(const SharesView_ &v, uint32_t number, char *out) {
    out[0] = '\0';
    if (number >= 1 && number <= kMaxShares) {
        KelStrLCpy(out, v.ids[number], kShareTextSize);
    }
}

// The listing: the renderer's shares in the entries, where the two
// remembered addresses are now (the last share with each, -1 for none),
// every share hidden on the way when asked. The number of shares is set.
struct SharesListing_ {
    KelInt32 current = -1;
    KelInt32 next = -1;
    KelUint32 count = 0;
};

SharesListing_ SharesList(AppLogic_ *logic, AppFramework_ *block, const SharesView_ &v, const char *currentId,
                          const char *newId, bool hide, KelAppRemoteSourceList *list) {
    SharesListing_ found;
    KelAppRendererGetWindowShareList(&block->renderer, list);
    const KelSizeT size = KelAppRemoteSourceListSize(list);
    for (KelUint32 k = 0; k < size && k < kMaxShares; ++k) {
        KelAppRemoteSource *source = KelAppRemoteSourceListAt(list, k);
        char *id = v.ids[k + 1];
        char *name = v.names[k + 1];
        id[0] = name[0] = '\0';
        KelRemoteParticipant participant;
        KelRemoteSourceGetParticipant(source, &participant);
        KelString uri;
        KelStringConstructDefault(&uri, logic->allocator);
        const KelUri *u = KelRemoteParticipantGetUri(&participant);
        if (u != nullptr && KelUriAsString(u, &uri)) {
            KelStrLCpy(id, KelStringGetCStr(&uri), kShareTextSize);
            const char *participantName = KelRemoteParticipantGetName(&participant);
            KelStrLCpy(name, participantName != nullptr ? participantName : "", kShareTextSize);
        }
        KelStringDestruct(&uri);
        KelRemoteParticipantDestruct(&participant);
        if (currentId[0] != '\0' && strcmp(id, currentId) == 0) {
            found.current = static_cast<KelInt32>(k);
        }
        if (newId[0] != '\0' && strcmp(id, newId) == 0) {
            found.next = static_cast<KelInt32>(k);
        }
        if (hide) {
            KelAppRendererSetVideoMode(&block->renderer, source, kelAppVideoModeHidden);
        }
        ++found.count;
    }
    // Entries past the list keep nothing of an earlier one.
    for (KelUint32 k = found.count + 1; k <= kMaxShares; ++k) {
        v.ids[k][0] = v.names[k][0] = '\0';
    }
    *v.numShares = found.count;
    return found;
}

void SharesShow(AppFramework_ *block, KelAppRemoteSourceList *list, KelUint32 position) {
    if (position < KelAppRemoteSourceListSize(list)) {
        KelAppRendererSetVideoMode(&block->renderer, KelAppRemoteSourceListAt(list, position), kelAppVideoModeDocked);
    }
}

// The block of a conference being joined or joined; null otherwise.
AppFramework_ *SharesBlock(AppLogic_ *logic) {
    const KelUint32 state = logic->state.load();
    if (!logic->appObjectsReady.load() || (state != APP_STATE_JOINING && state != APP_STATE_JOINED)) {
        return nullptr;
    }
    return AppFrameworkOf(logic);
}

void SharesClear(const SharesView_ &v) { *v.numShares = *v.currentShare = *v.newShare = 0; }

// The receive limit again, for the number of shares now listed.
void SharesApplyReceiveLimit(AppLogic_ *logic, AppFramework_ *block) {
    const KelInt32 rate = block->maxRecvRate.load();
    SetRecvMaxKbps(logic, rate == -1 ? -1 : rate / 1000);
}

// Which share the user interface shows after an action; the public request
// and the private one differ only in the share-event and keep actions.
enum class SharesFlavour_ { Public, Private };

void SharesAct(AppFramework_ *block, KelAppRemoteSourceList *list, const SharesView_ &v, KelUint32 action,
               const SharesListing_ &at, bool currentIsEvent, SharesFlavour_ flavour) {
    const KelInt32 c = at.current;
    const KelInt32 n = static_cast<KelInt32>(at.count);
    switch (action) {
    case 0:
        if (flavour == SharesFlavour_::Public) {
            *v.currentShare = static_cast<uint32_t>(c + 1);
        } else if (c >= 0) {
            *v.currentShare = *v.newShare = static_cast<uint32_t>(c + 1);
        }
        return;
    case 1:
        if (at.next < 0) {
            *v.currentShare = *v.newShare = 0;
        } else {
            SharesShow(block, list, static_cast<KelUint32>(at.next));
            *v.newShare = 0;
            *v.currentShare = static_cast<uint32_t>(at.next + 1);
        }
        return;
    case 2:
        if (n == 0) {
            return;
        }
        if (c + 1 < n) {
            SharesShow(block, list, static_cast<KelUint32>(c + 1));
            *v.currentShare = static_cast<uint32_t>(c + 2);
        } else {
            *v.currentShare = 0;
        }
        return;
    case 3: {
        if (n == 0) {
            *v.currentShare = 0;
            return;
        }
        if (!currentIsEvent) {
            if (flavour == SharesFlavour_::Public) {
                *v.currentShare = static_cast<uint32_t>(c + 1);
            }
            return;
        }
        // The shown share ended: the public request shows the share now at
        // its place, the private one the share after the ended one.
        KelInt32 position = flavour == SharesFlavour_::Public ? static_cast<KelInt32>(*v.currentShare) - 1 : c + 1;
        if (position < 0 || position >= n) {
            position = 0;
        }
        SharesShow(block, list, static_cast<KelUint32>(position));
        *v.currentShare = static_cast<uint32_t>(position + 1);
        if (flavour == SharesFlavour_::Public) {
            v.eventShareId[0] = '\0';
        }
        return;
    }
    case 4:
        *v.currentShare = static_cast<uint32_t>(c + 1);
        return;
    default:
        return;
    }
}

KelUint32 SharesRequest(AppLogic_ *logic, const SharesView_ &v, KelUint32 action, bool act, SharesFlavour_ flavour) {
    AppFramework_ *block = SharesBlock(logic);
    if (block == nullptr) {
        SharesClear(v);
        return TALVO_CLIENT_REQUEST_RESULT_NOT_AVAILABLE;
    }
    char currentId[kShareTextSize];
    char newId[kShareTextSize];
    SharesRemember(v, *v.currentShare, currentId);
    SharesRemember(v, act ? *v.newShare : 0, newId);
    char eventId[kShareTextSize];
    KelStrLCpy(eventId, v.eventShareId, sizeof eventId);
    // No shown share is no ended one.
    const bool currentIsEvent = currentId[0] != '\0' && strcmp(currentId, eventId) == 0;
    const bool hide = act && (action == 1 || action == 2 || (action == 3 && currentIsEvent));
    KelAppRemoteSourceList list;
    if (KelAppRemoteSourceListConstruct(&list, logic->allocator) == nullptr) {
        SharesClear(v);
        return TALVO_CLIENT_REQUEST_RESULT_NOT_AVAILABLE;
    }
    const SharesListing_ at = SharesList(logic, block, v, currentId, newId, hide, &list);
    if (!act) {
        // Listing only: the shown share keeps its place when it is still shared.
        if (at.current >= 0) {
            *v.currentShare = *v.newShare = static_cast<uint32_t>(at.current + 1);
        }
    } else {
        SharesAct(block, &list, v, action, at, currentIsEvent, flavour);
    }
    KelAppRemoteSourceListDestruct(&list);
    SharesApplyReceiveLimit(logic, block);
    if (act && flavour == SharesFlavour_::Public) {
        const KelInt app = AppLogicCategory();
        KEL_LOG_DEBUG(app, "EXIT requestType: %i, numApp: %i, newApp: %i, currApp: %i", static_cast<int>(action),
                      static_cast<int>(*v.numShares), static_cast<int>(*v.newShare),
                      static_cast<int>(*v.currentShare));
        KEL_LOG_DEBUG(app, "Previous App: %s", currentId);
        KEL_LOG_DEBUG(app, "eventUri: %s", v.eventShareId);
        for (KelUint32 k = 1; k <= *v.numShares; ++k) {
            KEL_LOG_DEBUG(app, "%i) %s (%s)", static_cast<int>(k), v.ids[k], v.names[k]);
        }
    }
    return TALVO_CLIENT_REQUEST_RESULT_OK;
}

}  // namespace

KelUint32 AppLogicOnGuiGetWindowShares(AppLogic_ *logic, void *data, KelUint32) {
    auto *record = static_cast<TalvoClientRequestWindowShares_ *>(data);
    return SharesRequest(logic, SharesViewOf(record), 0, false, SharesFlavour_::Public);
}

KelUint32 AppLogicOnGuiSetWindowShares(AppLogic_ *logic, void *data, KelUint32) {
    auto *record = static_cast<TalvoClientRequestWindowShares_ *>(data);
    return SharesRequest(logic, SharesViewOf(record), record->action, true, SharesFlavour_::Public);
}

void AppLogicPrivateGetOrSetWindowShares(AppLogic_ *logic, const TalvoClientRequestPrivate_ *request) {
    auto *record = static_cast<TalvoClientPrivateRequestWindowShares_ *>(request->data);
    SharesRequest(logic, SharesViewOf(record), request->value, true, SharesFlavour_::Private);
}
