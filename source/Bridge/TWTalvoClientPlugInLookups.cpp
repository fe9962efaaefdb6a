// The bridge's look-ups: the current conference's account in a portal search
// result and whether portal certificates must be validated.
#include <stddef.h>

#include <vector>

#include "Products/Client/ClientLib/Api/TalvoClient.h"
#include "source/Application/TWApplication.h"
#include "source/Bridge/TWRecordText.h"
#include "source/Bridge/TWTalvoClientPlugIn.h"

static_assert(sizeof(TalvoClientAccountData_) == 1164);
static_assert(offsetof(TalvoClientAccountData_, displayName) == 393);
static_assert(sizeof(TalvoClientRequestConfiguration_) == 22816);

const TalvoClientAccountData_ *TWTalvoClientPlugIn::FindActiveConferenceAccount(
    const TalvoClientOutEventPortalServiceSearch_ *search, const QString &entityId, const QString &name) {
    if (search == nullptr) {
        return nullptr;
    }
    // The record holds 32 entries at most, whatever its count says.
    const uint32_t count = qMin<uint32_t>(search->count, sizeof(search->entries) / sizeof(search->entries[0]));
    for (uint32_t i = 0; i < count; ++i) {
        const TalvoClientAccountData_ &entry = search->entries[i];
        if (TW_RECORD_GET(entry.entityID) != entityId) {
            continue;
        }
        if (name.isEmpty() || TW_RECORD_GET(entry.displayName) == name) {
            return &entry;
        }
    }
    return nullptr;
}

void TWTalvoClientPlugIn::SetCurrentConferenceSettings(const QString &conferenceId, const QString &conferenceName) {
    std::lock_guard<std::mutex> lock(conferenceLock_);
    currentConferenceId_ = conferenceId;
    currentConferenceName_ = conferenceName;
}

QString TWTalvoClientPlugIn::GetCurrentConferenceId() const {
    std::lock_guard<std::mutex> lock(conferenceLock_);
    return currentConferenceId_;
}

QString TWTalvoClientPlugIn::GetCurrentConferenceName() const {
    std::lock_guard<std::mutex> lock(conferenceLock_);
    return currentConferenceName_;
}

bool TWTalvoClientPlugIn::IsValidationOfServerCertificateNecessary() {
    // 22,816 bytes: on the heap, not the caller's stack.
    std::vector<TalvoClientRequestConfiguration_> record(1);
    if (TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_CONFIGURATION, record.data(), sizeof(record[0])) !=
        TALVO_CLIENT_REQUEST_RESULT_OK) {
        TW_LOG(TW_LOG_WARNING, "Error TALVO_CLIENT_PRIVATE_REQUEST_GET_CONFIGURATION_EX  ");
        return true;
    }
    return TW_RECORD_GET(record[0].verifyCertPortalAccounts).isEmpty();
}
