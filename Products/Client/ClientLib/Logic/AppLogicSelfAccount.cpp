#include "Products/Client/ClientLib/Logic/AppLogicSelfAccount.h"

#include <string.h>

#include <mutex>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Logic/AppLogicEmcp.h"

namespace {

// One logic runs at a time; the record is replaced as a whole.
std::mutex selfAccountMutex;
bool selfAccountDataValid = false;
TalvoClientAccountData_ selfAccountData;

// A guest sign-in's fields come from the user interface unterminated at
// their full size: each reader gets a terminated copy of its own.
template <KelSizeT N>
const char *GuestText(const char (&field)[N], char (&buffer)[N + 1]) {
    memcpy(buffer, field, N);
    buffer[N] = '\0';
    return buffer;
}

bool Guest(AppLogic_ *logic) { return logic != nullptr && logic->guestMode.load(); }

}  // namespace

void AppLogicStoreSelfAccountData(AppLogic_ *logic, const void *data, KelUint32 length) {
    if (logic == nullptr || data == nullptr || length != sizeof(TalvoClientAccountData_)) {
        KEL_LOG_WARNING(AppLogicCategory(), "Self account data of %u bytes is refused", static_cast<unsigned>(length));
        return;
    }
    std::lock_guard<std::mutex> lock(selfAccountMutex);
    memcpy(&selfAccountData, data, sizeof selfAccountData);
    selfAccountData.entityID[sizeof selfAccountData.entityID - 1] = '\0';
    selfAccountDataValid = true;
}

void AppLogicClearSelfAccountData(AppLogic_ *) {
    std::lock_guard<std::mutex> lock(selfAccountMutex);
    memset(&selfAccountData, 0, sizeof selfAccountData);
    selfAccountDataValid = false;
}

KelBool AppLogicGetSelfAccountData(AppLogic_ *logic, TalvoClientAccountData_ *account) {
    memset(account, 0, sizeof *account);
    std::lock_guard<std::mutex> lock(selfAccountMutex);
    if (logic == nullptr || !selfAccountDataValid) {
        return false;
    }
    memcpy(account, &selfAccountData, sizeof *account);
    return true;
}

void AppLogicGetUserEntityId(AppLogic_ *logic, char *buffer, KelSizeT size) {
    std::lock_guard<std::mutex> lock(selfAccountMutex);
    KelStrLCpy(buffer, logic != nullptr && selfAccountDataValid ? selfAccountData.entityID : "", size);
}

const char *AppLogicGetPortalAddress(AppLogic_ *logic) {
    if (Guest(logic)) {
        static thread_local char buffer[sizeof logic->lastSignIn.portalAddress + 1];
        return GuestText(logic->lastSignIn.portalAddress, buffer);
    }
    return AppConfigurationGetPortalAddress(&appConfig);
}

const char *AppLogicGetUserID(AppLogic_ *logic) {
    if (Guest(logic)) {
        static thread_local char buffer[sizeof logic->lastSignIn.userName + 1];
        return GuestText(logic->lastSignIn.userName, buffer);
    }
    return AppConfigurationGetUserID(&appConfig);
}

const char *AppLogicGetPortalAccessKey(AppLogic_ *logic) {
    if (Guest(logic)) {
        static thread_local char buffer[sizeof logic->lastSignIn.password + 1];
        return GuestText(logic->lastSignIn.password, buffer);
    }
    // Portal requests start on the cache's and the requests' threads while a
    // sign-in may be storing a new password on the event thread.
    static thread_local char key[257];
    AppConfigurationCopyPassword(&appConfig, key, sizeof key);
    return key;
}

void AppLogicGetCurrentDisplayName(AppLogic_ *logic, char *buffer, KelSizeT size) {
    if (buffer == nullptr || size == 0) {
        return;
    }
    buffer[0] = '\0';
    if (logic == nullptr || logic->managerStatus.load() != APP_MANAGER_STATUS_ACTIVE) {
        return;
    }
    char name[sizeof logic->currentDisplayName + 1];
    {
        std::lock_guard<std::mutex> lock(logic->displayNameMutex);
        memcpy(name, logic->currentDisplayName, sizeof logic->currentDisplayName);
    }
    name[sizeof logic->currentDisplayName] = '\0';
    KelStrLCpy(buffer, name[0] != '\0' ? name : AppLogicGetUserID(logic), size);
}
