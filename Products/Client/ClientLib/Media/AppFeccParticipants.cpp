// The participant map of the conference data context and the participant
// details filled from it.
#include <stdio.h>
#include <string.h>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Logic/AppLogicAutoLogin.h"
#include "Products/Client/ClientLib/Media/AppFecc.h"

namespace {

constexpr KelUint32 kParticipantMapFeature = 15;

// The participants of the conference data as entries (the mutex held).
std::vector<AppFeccParticipantEntry_> MapReadParticipants(AppFecc_ *f) {
    const KelInt app = AppLogicCategory();
    std::vector<AppFeccParticipantEntry_> out;
    KelVector_KelCsConfDataParserParticipantType list;
    KelVectorConstructDefault(&list, f->logic->allocator);
    if (!KelCsConfClientParticipantGetList(&f->confClient, &list) || KelVectorSize(&list) == 0) {
        KEL_LOG_INFO(app, "%s", "UpdateParticipantMap - KelCsConfClientParticipantGetList error");
    }
    KEL_LOG_INFO(app, "UpdateParticipantMap - participant number =  %lu",
                 static_cast<unsigned long>(KelVectorSize(&list)));
    for (KelUint i = 0; i < KelVectorSize(&list); ++i) {
        KelUint infoType = 0;
        const char *altId = nullptr, *endpointId = nullptr, *userId = nullptr, *uri = nullptr;
        const KelUint *type = nullptr, *clearance = nullptr, *job = nullptr;
        const KelBool *video = nullptr, *share = nullptr, *audio = nullptr;
        AppFeccParticipantEntry_ e;
        e.readable = KelCsConfClientParticipantListGetInfo(&list, i, &infoType, &altId, &endpointId, &userId, &type,
                                                           &clearance, &job, &video, &share, &audio, &uri) &&
                     userId != nullptr && uri != nullptr;
        if (e.readable) {
            e.identifier = userId;
            e.uri = uri;
            e.hasType = type != nullptr;
            e.type = type != nullptr ? *type : 0;
            e.hasValue = clearance != nullptr;
            e.value = clearance != nullptr ? *clearance : 0;
            e.flags[0] = video != nullptr && *video;
            e.flags[1] = share != nullptr && *share;
            e.flags[2] = audio != nullptr && *audio;
        }
        out.push_back(std::move(e));
    }
    KelVectorDestruct(&list);
    return out;
}

// The details of uri's entry (both mutexes held); false when it is not in
// the map or cannot be read.
bool FillParticipantsDetailsFromUri(AppFecc_ *f, const char *uri, TalvoClientRequestParticipantDetails_ *details,
                                    bool keepKinds) {
    const auto at = f->indexMap.find(uri);
    if (at == f->indexMap.end()) {
        return false;
    }
    const AppFeccParticipantEntry_ &e = f->mapParticipants[at->second];
    if (!e.readable) {
        KEL_LOG_WARNING(AppLogicCategory(), "%s",
                        "FillParticipantsDetailsFromUri - KelCsConfClientParticipantListGetInfo error");
        return false;
    }
    const std::string identifier = e.identifier.substr(0, 128);
    if (identifier.find("SID:") != std::string::npos) {
        // "SID:first:second": the tokens after the first.
        std::vector<std::string> tokens;
        size_t start = 0;
        for (;;) {
            const size_t colon = identifier.find(':', start);
            tokens.push_back(identifier.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
        KelStrLCpy(details->meetingControlId, tokens.size() > 1 ? tokens[1].c_str() : "",
                   sizeof details->meetingControlId);
        KelStrLCpy(details->secondId, tokens.size() > 2 ? tokens[2].c_str() : "", sizeof details->secondId);
    } else {
        KelStrLCpy(details->meetingControlId, identifier.c_str(), sizeof details->meetingControlId);
        details->secondId[0] = '\0';
    }
    KelUint32 kind = 0;
    if (e.hasType && e.type >= 1 && e.type <= 4) {
        kind = keepKinds && (e.type == 2 || e.type == 3) ? e.type : 1;
    }
    details->kind = kind;
    details->role = e.hasValue && e.value >= 1 && e.value <= 3 ? e.value : 0;
    for (int i = 0; i < 3; ++i) {
        details->flags[i] = e.flags[i];
    }
    return true;
}

// A guest's display name gets the guest tag once: "Ann" becomes "Ann Guest".
void MapTagGuest(AppFecc_ *f, const char *uri, const TalvoClientRequestParticipantDetails_ *details) {
    char tag[sizeof f->logic->guestTag];
    {
        std::lock_guard<std::mutex> lock(f->logic->guestTagMutex);
        if (!f->logic->guestTagEnabled || f->logic->guestTag[0] == '\0') {
            return;
        }
        memcpy(tag, f->logic->guestTag, sizeof tag);
    }
    const std::string name(details->name, strnlen(details->name, sizeof details->name));
    const std::string suffix = std::string(" ") + tag;
    if (name == tag || (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)) {
        return;
    }
    struct {
        char uri[257];
        char name[128];
    } record{};
    static_assert(sizeof record == 385);
    snprintf(record.uri, sizeof record.uri, "%s", uri);
    snprintf(record.name, sizeof record.name, "%s%s", name.c_str(), suffix.c_str());
    f->queueGuiEvent(TALVO_CLIENT_IN_EVENT_SET_DISPLAY_NAME, &record, sizeof record, f->logic);
}

}  // namespace

void UpdateParticipantMap(AppFecc_ *f) {
    std::lock_guard<std::recursive_mutex> lock(f->mutex);
    if (!f->valid) {
        KEL_LOG_WARNING(AppLogicCategory(), "%s", "UpdateParticipantMap can not be done now");
        return;
    }
    if (!LogicIsPortalFeaturesEnabled(f->logic, kParticipantMapFeature)) {
        return;
    }
    std::vector<AppFeccParticipantEntry_> participants = MapReadParticipants(f);
    std::lock_guard<std::mutex> map(f->mapMutex);
    f->propertyMap.clear();
    f->indexMap.clear();
    f->mapParticipants = std::move(participants);
    for (KelSizeT i = 0; i < f->mapParticipants.size(); ++i) {
        const AppFeccParticipantEntry_ &e = f->mapParticipants[i];
        if (!e.readable) {
            KEL_LOG_WARNING(AppLogicCategory(), "%s", "UpdateParticipantMap - KelCsConfClientParticipantListGetInfo error");
            continue;
        }
        f->propertyMap[e.identifier] = {e.identifier, e.uri};
        f->indexMap[e.uri] = i;
    }
}

KelBool GetParticipantUri(AppFecc_ *f, const char *identifier, char *uri, KelSizeT size) {
    if (identifier == nullptr || uri == nullptr || size == 0) {
        return false;
    }
    // Copied out under the mutex: a rebuild frees the map's own text.
    std::lock_guard<std::mutex> map(f->mapMutex);
    const auto at = f->propertyMap.find(identifier);
    if (at == f->propertyMap.end()) {
        return false;
    }
    KelStrLCpy(uri, at->second.second.c_str(), size);
    return true;
}

void AppFeccFillParticipantsUri(TalvoClientRequestParticipants_ *) {}

KelBool AppFeccFillParticipantsDetailsFromUri(AppFecc_ *f, const char *uri,
                                              TalvoClientRequestParticipantDetails_ *details, bool keepKinds) {
    if (uri == nullptr || details == nullptr) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(f->mutex);
    if (!f->valid) {
        KEL_LOG_INFO(AppLogicCategory(), "%s", "AppFeccFillParticipantsDetailsFromUri can not be done now");
        return false;
    }
    if (!LogicIsPortalFeaturesEnabled(f->logic, kParticipantMapFeature)) {
        return false;
    }
    bool empty;
    {
        std::lock_guard<std::mutex> map(f->mapMutex);
        empty = f->indexMap.empty();
    }
    if (empty) {
        UpdateParticipantMap(f);
        std::lock_guard<std::mutex> map(f->mapMutex);
        if (f->indexMap.empty()) {
            KEL_LOG_INFO(AppLogicCategory(), "%s", "AppFeccFillParticipantsDetailsFromUri returns as no map ready");
            return false;
        }
    }
    bool filled;
    {
        std::lock_guard<std::mutex> map(f->mapMutex);
        filled = FillParticipantsDetailsFromUri(f, uri, details, keepKinds);
    }
    if (filled && details->kind == 1) {
        MapTagGuest(f, uri, details);
    }
    return filled;
}

void ParticipantListChanged(KelCsConfClient *, void *data, KelBool, const KelVector_KelCsConfDataParserParticipantType *) {
    UpdateParticipantMap(static_cast<AppFecc_ *>(data));
}
