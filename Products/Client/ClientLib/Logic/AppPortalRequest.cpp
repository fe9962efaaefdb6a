#include "Products/Client/ClientLib/Logic/AppPortalRequest.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Logic/AppMachineInformation.h"
#include "Products/Common/KcsoapClient/AppKcsoapClient.h"

namespace {

std::mutex passwordMutex;
char password[257];
std::atomic<KelUint32> connectUsingWebProxy{0};
std::atomic<KelUint32> hndlRequest{0};

// The request types are numbered below 128; each registers its kind once.
constexpr KelUint32 kKindCount = 128;
std::atomic<const TalvoClientSoapRequestKind_ *> kinds[kKindCount];

const TalvoClientSoapRequestKind_ *KindOf(KelUint32 type) { return type < kKindCount ? kinds[type].load() : nullptr; }

std::mutex threadsMutex;
TalvoClientSoapThread_ *liveThreads = nullptr;

void Unlist(TalvoClientSoapThread_ *thread) {
    std::lock_guard<std::mutex> lock(threadsMutex);
    for (TalvoClientSoapThread_ **p = &liveThreads; *p != nullptr; p = &(*p)->next) {
        if (*p == thread) {
            *p = thread->next;
            return;
        }
    }
}

void Release(TalvoClientSoapThread_ *thread) {
    KelAllocator *allocator = thread->logic->allocator;
    // Records may hold passwords: nothing of them stays in freed memory.
    if (thread->requestRecord != nullptr) {
        memset(thread->requestRecord, 0, thread->requestRecordSize);
        KelAllocatorDeallocate(allocator, thread->requestRecord, thread->requestRecordSize);
    }
    memset(static_cast<void *>(thread), 0, sizeof *thread);
    KelAllocatorDeallocate(allocator, thread, sizeof *thread);
}

KelInt32 KcSoapRequestThreadEntry(KelThread *, void *data) {
    auto *thread = static_cast<TalvoClientSoapThread_ *>(data);
    AppLogic_ *logic = thread->logic;
    if (const TalvoClientSoapRequestKind_ *kind = KindOf(thread->requestType); kind != nullptr) {
        kind->run(thread);
    } else {
        KEL_LOG_INFO(AppLogicCategory(), "Soap request %d is not handled", static_cast<int>(thread->requestType));
    }
    if (!AppLogicSendEventSoapDestructThread(&thread, sizeof thread, logic)) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "AppLogicSendEventSoapDestructThread() returned error!");
        // The record stays listed; the logic's stop joins and releases it.
    }
    return 0;
}

}  // namespace

void TalvoClientSoapInterfaceMakeSoapRequest(AppLogic_ *logic, const void *request, KelUint32 length,
                                             const char *portalAddress, const char *userName, const char *password_,
                                             TalvoClientSoapCompletion completion) {
    if (logic == nullptr || request == nullptr || length < 2 * sizeof(KelUint32)) {
        return;
    }
    const KelInt app = AppLogicCategory();
    KelUint32 type = 0;
    memcpy(&type, request, sizeof type);
    if (AppLogicIsTalvoPortalInterfaceDisabled(logic)) {
        KEL_LOG_WARNING(app, "SOAP interface to TalvoPortal is disabled. Ignoring SOAP request %d",
                        static_cast<int>(type));
        return;
    }
    switch (type) {
    case 33: case 35: case 36: case 37: case 38: case 52: case 64: case 65: case 66: case 67: case 68: case 71:
    case 76: case 77: case 78: case 79: case 80:
        // These act on the running conference.
        if (logic->state.load() != APP_STATE_JOINED) {
            KEL_LOG_WARNING(app, "Soap request %d is allowed only in connected state. Current state is %d",
                            static_cast<int>(type), static_cast<int>(logic->state.load()));
            return;
        }
        break;
    default:
        break;
    }
    const TalvoClientSoapRequestKind_ *kind = KindOf(type);
    if (kind == nullptr) {
        KEL_LOG_INFO(app, "Make Soap request for %d is not handled", static_cast<int>(type));
        return;
    }
    auto *thread = static_cast<TalvoClientSoapThread_ *>(KelAllocatorAllocate(logic->allocator, sizeof(TalvoClientSoapThread_)));
    if (thread == nullptr) {
        return;
    }
    memset(static_cast<void *>(thread), 0, sizeof *thread);
    thread->logic = logic;
    thread->completionCallback = completion;
    thread->requestType = type;
    KelStrLCpy(thread->portalAddress, portalAddress != nullptr ? portalAddress : "", sizeof thread->portalAddress);
    KelStrLCpy(thread->userName, userName != nullptr ? userName : "", sizeof thread->userName);
    KelStrLCpy(thread->userPassword, password_ != nullptr ? password_ : "", sizeof thread->userPassword);
    thread->requestRecord = kind->build(logic, request, length, &thread->requestRecordSize);
    if (thread->requestRecord == nullptr) {
        KEL_LOG_INFO(app, "Make Soap request for %d is not handled", static_cast<int>(type));
        Release(thread);
        return;
    }
    const KelUint32 number = ++hndlRequest;
    kind->setNumber(thread->requestRecord, number);
    char name[kelThreadNameSize];
    snprintf(name, sizeof name, "%s_%i", "TalvoClientKcsoapThread", static_cast<int>(number));
    const KelInt32 priority = (KelThreadGetPriorityMin() + KelThreadGetPriorityMax()) / 2;
    if (KelThreadConstruct(&thread->thread, name, priority, 0, KcSoapRequestThreadEntry, thread) == nullptr) {
        KEL_LOG_ERROR(app, "%s", "KelThreadConstruct() returned error!");
        Release(thread);
        return;
    }
    bool started = false;
    {
        // Listed and started as one step: the stop's join takes listed
        // threads from another thread and must see this one started.
        std::lock_guard<std::mutex> lock(threadsMutex);
        thread->next = liveThreads;
        liveThreads = thread;
        started = KelThreadStart(&thread->thread);
        if (!started) {
            liveThreads = thread->next;
        }
    }
    if (!started) {
        KelThreadDestruct(&thread->thread);
        KEL_LOG_ERROR(app, "%s", "KelThreadStart() returned error!");
        Release(thread);
    }
}

void TalvoClientSoapInterfaceRegister_(KelUint32 type, const TalvoClientSoapRequestKind_ *kind) {
    if (type < kKindCount) {
        kinds[type] = kind;
    }
}

void TalvoClientSoapInterfaceThreadDestruct(TalvoClientSoapThread_ *thread) {
    if (thread == nullptr || thread->logic == nullptr || thread->logic->allocator == nullptr) {
        return;
    }
    Unlist(thread);
    KelThreadDestruct(&thread->thread);
    Release(thread);
}

void TalvoClientSoapInterfaceJoinAll_(void) {
    for (;;) {
        TalvoClientSoapThread_ *thread = nullptr;
        {
            std::lock_guard<std::mutex> lock(threadsMutex);
            thread = liveThreads;
            if (thread != nullptr) {
                liveThreads = thread->next;
            }
        }
        if (thread == nullptr) {
            return;
        }
        KelThreadDestruct(&thread->thread);
        Release(thread);
    }
}

void TalvoClientSoapInterfaceResetUserPassword(void) {
    std::lock_guard<std::mutex> lock(passwordMutex);
    memset(password, 0, sizeof password);
}

void TalvoClientSoapInterfaceSetUserPassword_(const char *text) {
    std::lock_guard<std::mutex> lock(passwordMutex);
    KelStrLCpy(password, text != nullptr ? text : "", sizeof password);
}

void TalvoClientSoapInterfaceGetUserPassword_(char *buffer, KelSizeT size) {
    std::lock_guard<std::mutex> lock(passwordMutex);
    KelStrLCpy(buffer, password, size);
}

void KcsoapResetSoapWebProxyUsageStatus(void) { connectUsingWebProxy = 0; }
KelUint32 KcsoapGetSoapWebProxyUsageStatus_(void) { return connectUsingWebProxy.load(); }
void KcsoapSetSoapWebProxyUsageStatus_(KelUint32 status) { connectUsingWebProxy = status; }
KelUint32 TalvoClientSoapInterfaceRequestCount_(void) { return hndlRequest.load(); }

void TalvoClientSoapInterfaceUpdateSupportedFeatures(const void *features) { AppKcsoapUpdateSupportedFeatures(features); }

KelInt32 DetermineClientType(void) { return 0; }

void TalvoClientSoapGetOsVersion(char *buffer) {
    const char *name = "Unknown OS";
    switch (TalvoClientMachineInformationGetOsVersion()) {
    case 1: name = "Windows XP"; break;
    case 2: name = "Windows 7"; break;
    case 3: name = "Windows 8"; break;
    case 4: name = "Windows 8.1"; break;
    case 5: name = "Windows Vista"; break;
    case 6: name = "Windows 2003"; break;
    case 7: name = "Windows 2000"; break;
    case 8: name = "Mac OS"; break;
    case 9: return;
    case 10: name = "iOS"; break;
    case 11: name = "Android"; break;
    case 12: name = "Windows 10"; break;
    case kTalvoClientOsLinux: name = "Linux"; break;
    default: break;
    }
    KelStrLCpy(buffer, name, 24);
}
