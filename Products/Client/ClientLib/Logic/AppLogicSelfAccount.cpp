#include "Products/Client/ClientLib/Logic/AppLogicSelfAccount.h"

#include <string.h>

#include <mutex>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"

namespace {

// One logic runs at a time; the record is replaced as a whole.
std::mutex selfAccountMutex;
bool selfAccountDataValid = false;
TalvoClientAccountData_ selfAccountData;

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
