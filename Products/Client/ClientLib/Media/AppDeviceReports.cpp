/*
 * Holds back the news of a lost device until a grace period shows whether it came back.
 * ReportDeviceChangeAndSelectionChange notes the loss in a slot table and starts a thread, which
 * waits, then reads and clears the slot to decide what to send;
 * UpdateDeviceRemovedDataWithDeviceAddedBack marks that slot in the meantime. The slots and the
 * list of thread records share one mutex. Once the end event is queued the record is the event
 * thread's to free in AppDeviceReportThreadEnded; AppDeviceReportsDestruct takes whatever is still
 * listed.
 */
#include "Products/Client/ClientLib/Media/AppDeviceReports.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Devices/DeviceDetail.h"
#include "Products/Client/ClientLib/Devices/DeviceSelectionManager.h"

namespace {

// Read from appConfig at the time of the call, so a changed report time counts for threads that
// have not yet begun their wait.
KelUint32 ConfiguredReportTime(void *) { return AppConfigurationGetLostDeviceReportTimer(&appConfig); }
KelUint32 ConfiguredSelectionMethod(void *) { return AppConfigurationGetDeviceSelectionMethod(&appConfig); }

// An index outside 0 to 29, such as -1 or 30, means nothing is selected. The name is written only
// with APP_SELECTED_NAMED, so the caller must look at the answer before using it.
KelUint32 SelectedFromDeviceSelection(KelUint32 type, char *name, KelSizeT size, void *data) {
    auto *reports = static_cast<AppDeviceReports_ *>(data);
    const KelInt32 index = DeviceSelectionManagerGetSelectedDeviceIndex(type);
    if (index < 0 || index >= 30) {
        return APP_SELECTED_NONE;
    }
    DeviceDetail_ d;
    if (DeviceDetailConstructDefault(&d, reports->allocator) == nullptr) {
        return APP_SELECTED_NO_NAME;
    }
    const bool named = DeviceSelectionManagerGetPhysicalDeviceDetailsAtIndex(type, static_cast<KelUint32>(index), &d);
    if (named) {
        // Copied out now because the text belongs to d, which is destructed before the return.
        KelStrLCpy(name, KelStringGetCStr(&d.name), size);
    }
    DeviceDetailDestruct(&d);
    return named ? APP_SELECTED_NAMED : APP_SELECTED_NO_NAME;
}

KelBool KioskFromDeviceSelection(KelUint32 type, const char *name, void *data) {
    auto *reports = static_cast<AppDeviceReports_ *>(data);
    DeviceDetail_ d;
    if (DeviceDetailConstructDefault(&d, reports->allocator) == nullptr) {
        return false;
    }
    // The name in d is compared only once the kiosk detail has been fetched. No kiosk device, or
    // no detail to put it in, counts as "not the kiosk device", and the kiosk report is then left
    // out.
    const bool same = DeviceSelectionManagerGetKioskDeviceDetail(type, &d) &&
                      DeviceSelectionManagerIsSameDeviceName(type, KelStringGetCStr(&d.name), name);
    DeviceDetailDestruct(&d);
    return same;
}

// The default device sources cast their data to AppDeviceReports_, so without a sourceData the
// reports themselves are passed. Whoever sets sourceData must also replace those sources, or the
// cast would read the wrong object.
void *SourceData(AppDeviceReports_ *r) { return r->sourceData != nullptr ? r->sourceData : r; }

// Waits until ms after the loss in 25 ms steps; false when the library
// stopped meanwhile.
bool WaitSinceLoss(AppDeviceReport_ *r, KelUint32 ms) {
    // Deadlines are counted from the loss and not from the last wake-up, so late wake-ups do not
    // add up. With 40 ms the targets are 25 and then 40, the last step being cut to the end; with
    // 0 ms there is no sleep at all.
    const KelTime end = r->lostAt + KelTimeMsecs(ms);
    for (KelTime next = r->lostAt;;) {
        // Looked at before the deadline, so a stopped library wins even when the time is already
        // up.
        if (!AppLogicLibraryStarted(r->owner->logic)) {
            return false;
        }
        if (next >= end) {
            return true;
        }
        next = std::min(next + KelTimeMsecs(kAppReportWaitStepMs), end);
        KelThreadSleepUntil(next);
    }
}

void SendSelectionChanged(AppLogic_ *logic, KelUint32 type, KelUint32 found, const char *lost, const char *selected) {
    // The library may have stopped between the end of the wait and this call, so the state is
    // checked again right before sending.
    if (!AppLogicLibraryStarted(logic)) {
        return;
    }
    TalvoClientOutEventDeviceSelectionChanged_ out{};
    out.deviceType = type;
    out.replacementFound = found;
    KelStrLCpy(out.previousName, lost, sizeof out.previousName);
    KelStrLCpy(out.selectedName, selected, sizeof out.selectedName);
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED, &out, sizeof out);
}

}  // namespace

// Only assigns fields: the mutex, the slots and the vector must already exist through the struct's
// own C++ construction. A caller may replace the four sources afterwards, before the first loss is
// reported.
AppDeviceReports_ *AppDeviceReportsConstruct(AppDeviceReports_ *reports, AppLogic_ *logic, KelAllocator *allocator) {
    if (reports == nullptr || logic == nullptr || allocator == nullptr) {
        return nullptr;
    }
    reports->logic = logic;
    reports->allocator = allocator;
    reports->reportTimeMs = ConfiguredReportTime;
    reports->selectionMethod = ConfiguredSelectionMethod;
    reports->selectedDevice = SelectedFromDeviceSelection;
    reports->isKioskDevice = KioskFromDeviceSelection;
    return reports;
}

void AppDeviceReportsDestruct(AppDeviceReports_ *reports) {
    if (reports == nullptr) {
        return;
    }
    // The list is moved out under the lock and the threads are waited for without it. A running
    // report thread takes the same mutex to read its slot, so waiting while holding it would
    // deadlock.
    std::vector<AppDeviceReport_ *> left;
    {
        std::lock_guard<std::mutex> lock(reports->deviceMutex);
        left.swap(reports->threads);
    }
    for (AppDeviceReport_ *r : left) {
        KelThreadDestruct(&r->thread);
        KelAllocatorDeallocate(reports->allocator, r, sizeof *r);
    }
}

KelBool ReportDeviceChangeAndSelectionChange(AppDeviceReports_ *reports, KelUint32 type, const char *name,
                                             KelBool selectionChanged) {
    const KelInt app = AppLogicCategory();
    const char *deviceName = name != nullptr ? name : "";
    {
        // The slot is filled before the thread exists, so a device that comes back at once already
        // finds something to mark. Slot and record cut the name at the same 128 bytes, which keeps
        // them equal when the thread compares them.
        std::lock_guard<std::mutex> lock(reports->deviceMutex);
        for (AppRemovedDevice_ &slot : reports->removed) {
            if (!slot.inUse) {
                slot.inUse = true;
                slot.type = type;
                KelStrLCpy(slot.name, deviceName, sizeof slot.name);
                slot.addedBack = false;
                break;
            }
        }
    }
    auto *r = static_cast<AppDeviceReport_ *>(KelAllocatorAllocate(reports->allocator, sizeof(AppDeviceReport_)));
    if (r == nullptr) {
        return false;
    }
    // The allocator gives raw memory and no constructor runs, so the record has to stay a plain
    // struct that may start as zero bytes.
    memset(r, 0, sizeof *r);
    r->owner = reports;
    r->type = type;
    KelStrLCpy(r->name, deviceName, sizeof r->name);
    r->selectionChanged = selectionChanged;
    r->lostAt = KelTimeGetCurrentMonotonicTime();
    char threadName[64];
    snprintf(threadName, sizeof threadName, "%s_%i", "DeviceSelectionChangeReportThread",
             static_cast<int>(reports->threadCount.load()));
    const KelInt32 priority = (KelThreadGetPriorityMin() + KelThreadGetPriorityMax()) / 2;
    if (KelThreadConstruct(&r->thread, threadName, priority, 0, ReportDeviceChangeAndSelectionChangeThreadEntry, r) ==
        nullptr) {
        KEL_LOG_ERROR(app, "%s", "KelThreadConstruct() returned error!");
        KelAllocatorDeallocate(reports->allocator, r, sizeof *r);
        return false;
    }
    // Listed before it runs: its end event may come at once.
    {
        std::lock_guard<std::mutex> lock(reports->deviceMutex);
        reports->threads.push_back(r);
    }
    if (!KelThreadStart(&r->thread)) {
        {
            std::lock_guard<std::mutex> lock(reports->deviceMutex);
            reports->threads.pop_back();
        }
        KelThreadDestruct(&r->thread);
        KEL_LOG_ERROR(app, "%s", "KelThreadStart() returned error!");
        KelAllocatorDeallocate(reports->allocator, r, sizeof *r);
        return false;
    }
    reports->threadCount.fetch_add(1);
    KEL_LOG_INFO(app, "%s started for %s", threadName, deviceName);
    return true;
}

KelInt32 ReportDeviceChangeAndSelectionChangeThreadEntry(KelThread *, void *record) {
    auto *r = static_cast<AppDeviceReport_ *>(record);
    AppDeviceReports_ *reports = r->owner;
    AppLogic_ *logic = reports->logic;
    const KelInt app = AppLogicCategory();
    void *data = SourceData(reports);
    const KelUint32 wait = reports->reportTimeMs(data);
    KEL_LOG_INFO(app, "Waiting for %d ms for device to be added back before reporting device lost event",
                 static_cast<int>(wait));
    // On a stop no end event is queued. The record stays in the thread list, and
    // AppDeviceReportsDestruct waits for the thread and frees it.
    if (!WaitSinceLoss(r, wait)) {
        KEL_LOG_INFO(app, "%s", "Device change monitoring thread is existing as TalvoClient is stopped");
        return 0;
    }
    bool lost = false;
    {
        std::lock_guard<std::mutex> lock(reports->deviceMutex);
        // Slots are matched by type and name, not by thread, and all matches are cleared together.
        // If a headset goes, returns and goes again within the wait, one slot is marked as back
        // and the other is not: lost becomes true, this thread reports once, and the second thread
        // finds no slot left and stays silent.
        for (AppRemovedDevice_ &slot : reports->removed) {
            if (slot.inUse && slot.type == r->type && KelStrCaseCmp(slot.name, r->name) == 0) {
                lost = lost || !slot.addedBack;
                slot = AppRemovedDevice_{};
            }
        }
    }
    if (lost) {
        if (AppLogicLibraryStarted(logic)) {
            const KelUint32 type = r->type;
            AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_DEVICES_CHANGED, &type, sizeof type);
            KEL_LOG_INFO(app, "Sending devices changed report for %s", r->name);
        }
        LogicReportKioskDeviceStateChange(reports, r->type, TALVO_CLIENT_DEVICE_STATE_REMOVED, r->name);
    }
    // Under kiosk rule the selection report is left out; the kiosk state change above has already
    // covered the loss.
    if (lost && r->selectionChanged && reports->selectionMethod(data) != kAppSelectionMethodKiosk) {
        // Counts from the loss again, so only the remainder is added: after a 2000 ms report time
        // it goes on to 3000, and after 5000 ms the time is already up.
        if (!WaitSinceLoss(r, std::max(wait, kAppSelectionLookDelayMs))) {
            KEL_LOG_INFO(app, "%s", "Device change monitoring thread is existing as TalvoClient is stopped");
            return 0;
        }
        char selected[128] = {};
        switch (reports->selectedDevice(r->type, selected, sizeof selected, data)) {
        case APP_SELECTED_NAMED:
            // The device may have returned and been selected again after the loss was reported but
            // before this look; the selection then did not change in the end.
            if (KelStrCaseCmp(selected, r->name) == 0) {
                KEL_LOG_INFO(app,
                             "Ignoring device selection change because the same device %s is selected after "
                             "monitoring period",
                             r->name);
            } else {
                KEL_LOG_INFO(app, "Device selection changed from %s to %s", r->name, selected);
                SendSelectionChanged(logic, r->type, 1, r->name, selected);
            }
            break;
        case APP_SELECTED_NO_NAME:
            KEL_LOG_WARNING(app, "Failed to find newly selected %s in place of %s",
                            DeviceSelectionTalvoClientDeviceTypeToCStr(r->type), r->name);
            SendSelectionChanged(logic, r->type, 0, r->name, "");
            break;
        default:
            KEL_LOG_INFO(app, "ReportDeviceChangeAndSelectionChangeThread for %s sending device lost report",
                         r->name);
            SendSelectionChanged(logic, r->type, 0, r->name, "");
            break;
        }
    }
    // The payload is the pointer itself, not the record. From here on the event thread may free
    // the record, so nothing below may touch r.
    if (!OnEvent(EVENT_SOURCE_INTERNAL, kAppInternalEventDeviceReportThreadEnd, &r, sizeof r, logic)) {
        KEL_LOG_ERROR(app, "%s", "OnEvent() returned error!");
    }
    return 0;
}

KelBool UpdateDeviceRemovedDataWithDeviceAddedBack(AppDeviceReports_ *reports, KelUint32 type, const char *name) {
    const char *deviceName = name != nullptr ? name : "";
    bool marked = false;
    {
        std::lock_guard<std::mutex> lock(reports->deviceMutex);
        for (AppRemovedDevice_ &slot : reports->removed) {
            // Only marks the slot and leaves clearing it to the waiting thread. A true result
            // tells the caller that this arrival is a return within the grace period, so no loss
            // will be reported for that slot.
            if (slot.inUse && slot.type == type && KelStrCaseCmp(slot.name, deviceName) == 0) {
                slot.addedBack = true;
                marked = true;
            }
        }
    }
    KEL_LOG_INFO(AppLogicCategory(), marked ? "%s %s is added back before reporting device lost event"
                                            : "%s %s is added back after reporting device lost event",
                 DeviceSelectionTalvoClientDeviceTypeToCStr(type), deviceName);
    return marked;
}

void LogicReportKioskDeviceStateChange(AppDeviceReports_ *reports, KelUint32 type, KelUint32 change,
                                       const char *name) {
    void *data = SourceData(reports);
    if (reports->selectionMethod(data) != kAppSelectionMethodKiosk || !reports->isKioskDevice(type, name, data)) {
        return;
    }
    KEL_LOG_INFO(AppLogicCategory(), "Sending kiosk device (%d) change (%d) report for %s", static_cast<int>(type),
                 static_cast<int>(change), name);
    TalvoClientPrivateOutEventKioskDeviceStateChanged_ out{};
    out.deviceType = type;
    out.change = change;
    KelStrLCpy(out.name, name, sizeof out.name);
    AppLogicSendOutEvent(reports->logic, TALVO_CLIENT_PRIVATE_OUT_EVENT_KIOSK_DEVICE_STATE_CHANGED, &out, sizeof out);
}

KelBool TalvoClientReportOSDefaultDeviceChange(AppLogic_ *logic, KelUint32 type, const char *name) {
    // The event carries the whole fixed-size record, 132 bytes, because the receiver refuses
    // anything shorter. A null name is sent as an empty one.
    AppOsDefaultDeviceChange_ change{};
    change.type = type;
    KelStrLCpy(change.name, name != nullptr ? name : "", sizeof change.name);
    if (!OnEvent(EVENT_SOURCE_CALLBACK, kAppCallbackEventOsDefaultDeviceSelectionChanged, &change, sizeof change,
                 logic)) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s",
                      "OnEvent() returned error for APP_CALLBACKEVENT_OS_DEFAULT_DEVICE_SELECTION_CHANGED!");
        return false;
    }
    return true;
}

void AppDeviceReportThreadEnded(AppDeviceReports_ *reports, AppDeviceReport_ *record) {
    {
        std::lock_guard<std::mutex> lock(reports->deviceMutex);
        // Only the pointer's value is compared, so a record that AppDeviceReportsDestruct has
        // already taken is neither read nor freed twice.
        auto it = std::find(reports->threads.begin(), reports->threads.end(), record);
        if (it == reports->threads.end()) {
            return;
        }
        reports->threads.erase(it);
    }
    // The thread may still be returning from its entry function, so it is destructed before the
    // memory that holds it is given back.
    KelThreadDestruct(&record->thread);
    KelAllocatorDeallocate(reports->allocator, record, sizeof *record);
}
