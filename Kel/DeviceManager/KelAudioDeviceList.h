// The process-wide list behind the microphone and speaker managers: the
// device entries with the virtual "Same as system" entry at position 0, the
// started handles, the scan that turns a fresh device list into added and
// removed events, and the change thread that rescans when the back end
// reports a change.
//
// Locks: the start-stop mutex before the list mutex. Start, stop and rescan
// hold the start-stop mutex for their whole run; scans, queries and event
// reports hold the list mutex, and handle callbacks run with it held. The
// change thread takes only the list mutex (through the scan).
//
// Traits supplies the device type and its operations, the handle type, the
// back end's scan, default device and change watch, and the log texts.
#ifndef KEL_DEVICEMANAGER_KELAUDIODEVICELIST_H
#define KEL_DEVICEMANAGER_KELAUDIODEVICELIST_H

#include <unistd.h>

#include <atomic>

#include "Kel/DeviceManager/KelAudioDeviceInfo.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Utils/KelVector.h"

enum KelAudioDeviceListEvent : KelUint {
    KEL_AUDIO_DEVICE_LIST_ADDED = 0,
    KEL_AUDIO_DEVICE_LIST_REMOVED = 1,
    KEL_AUDIO_DEVICE_LIST_DEFAULT_CHANGED = 2,
};

template <typename Traits>
struct KelAudioDeviceList {
    using Device = typename Traits::Device;
    using Handle = typename Traits::Handle;

    KelMutex listMutex;
    KelMutex startStopMutex;
    KelAllocator *allocator;
    KelVector<Handle *> handles;  // started handles, in order of start
    KelVector<Device *> devices;
    KelThread changeThread;
    std::atomic<bool> changeRunning;
    std::atomic<KelInt32> changePending;  // 1: the back end reported a change not yet scanned
    std::atomic<KelUint> scans;           // device changes processed, for tests
};

template <typename Traits>
void KelAudioDeviceListReport_(KelAudioDeviceList<Traits> *list, KelAudioDeviceListEvent event,
                               typename Traits::Device *device) {
    for (typename Traits::Handle **h = list->handles.begin; h != list->handles.end; ++h) {
        if ((*h)->callback != nullptr) {
            (*h)->callback(*h, static_cast<typename Traits::Event>(event), device, (*h)->userData);
        }
    }
}

// Takes the entry at p out of the list, reports it removed and destroys it.
template <typename Traits>
void KelAudioDeviceListRemoveAt_(KelAudioDeviceList<Traits> *list, typename Traits::Device **p) {
    typename Traits::Device *device = *p;
    KelVectorErase(&list->devices, p);
    KelAudioDeviceListReport_(list, KEL_AUDIO_DEVICE_LIST_REMOVED, device);
    Traits::Destruct(device);
    KelAllocatorDeallocate(list->allocator, device, sizeof(typename Traits::Device));
}

template <typename Traits>
bool KelAudioDeviceListAdd_(KelAudioDeviceList<Traits> *list, const KelString *name, const KelString *id,
                            const KelString *manufacturer, KelBool isVirtual) {
    using Device = typename Traits::Device;
    auto *device = static_cast<Device *>(KelAllocatorAllocate(list->allocator, sizeof(Device)));
    if (device == nullptr) {
        return false;
    }
    if (!Traits::Construct(device, name, id, manufacturer, isVirtual, list->allocator)) {
        KelAllocatorDeallocate(list->allocator, device, sizeof(Device));
        return false;
    }
    if (!KelVectorPushBack(&list->devices, &device)) {
        Traits::Destruct(device);
        KelAllocatorDeallocate(list->allocator, device, sizeof(Device));
        return false;
    }
    KelAudioDeviceListReport_(list, KEL_AUDIO_DEVICE_LIST_ADDED, device);
    return true;
}

template <typename Traits>
void KelAudioDeviceListUpdateVirtual_(KelAudioDeviceList<Traits> *list) {
    const KelInt category = Traits::Category();
    if (KelVectorEmpty(&list->devices)) {
        return;
    }
    typename Traits::Device *v = *KelVectorAt(&list->devices, 0);
    if (!Traits::IsVirtual(v)) {
        KEL_LOG_WARNING(category, "%s at position 0 is not virtual: %s (%s)", Traits::kEntryWord,
                        KelStringGetCStr(Traits::Name(v)), KelStringGetCStr(Traits::Id(v)));
        return;
    }
    typename Traits::Device *r = Traits::GetDefaultDevice(list);
    if (r == nullptr) {
        KEL_LOG_WARNING(category, "%s", Traits::kNoDefaultText);
        return;
    }
    if (KelStringEqual(Traits::PhysicalId(v), Traits::PhysicalId(r))) {
        return;
    }
    if (Traits::Switch(v, r)) {
        KelAudioDeviceListReport_(list, KEL_AUDIO_DEVICE_LIST_DEFAULT_CHANGED, v);
    } else {
        Traits::LogSwitchFailure(v, r);
    }
}

// Processes a device change: reads the back end's list and reports what
// vanished and what is new. A list that cannot be read changes nothing.
template <typename Traits>
void KelAudioDeviceListProcessChange_(KelAudioDeviceList<Traits> *list) {
    using Device = typename Traits::Device;
    const KelInt category = Traits::Category();
    KelMutexLocker lock(&list->listMutex);
    list->scans.fetch_add(1);
    KelVector_KelAudioDeviceInfo found;
    KelVectorConstructDefault(&found, list->allocator);
    if (Traits::GetDeviceList(list, &found)) {
        for (Device **p = list->devices.begin; p != list->devices.end;) {
            bool present = Traits::IsVirtual(*p);
            for (KelAudioDeviceInfo *info = found.begin; !present && info != found.end; ++info) {
                present = KelStringEqual(&info->id, Traits::Id(*p));
            }
            if (present) {
                ++p;
                continue;
            }
            KEL_LOG_INFO(category, "%s removed: %s (%s)", Traits::kDeviceWord, KelStringGetCStr(Traits::Name(*p)),
                         KelStringGetCStr(Traits::Id(*p)));
            const KelSizeT at = static_cast<KelSizeT>(p - list->devices.begin);
            KelAudioDeviceListRemoveAt_(list, p);
            p = list->devices.begin + at;
        }
        if (KelVectorSize(&list->devices) == 1) {
            Device *last = *KelVectorAt(&list->devices, 0);
            if (Traits::IsVirtual(last)) {
                KEL_LOG_INFO(category, "%s removed: %s (physical id %s)", Traits::kVirtualWord,
                             KelStringGetCStr(Traits::Name(last)), KelStringGetCStr(Traits::PhysicalId(last)));
                KelAudioDeviceListRemoveAt_(list, list->devices.begin);
            } else {
                KEL_LOG_WARNING(category, "%s at position 0 is not virtual: %s (%s)", Traits::kEntryWord,
                                KelStringGetCStr(Traits::Name(last)), KelStringGetCStr(Traits::Id(last)));
            }
        }
        for (KelAudioDeviceInfo *info = found.begin; info != found.end; ++info) {
            bool listed = false;
            for (Device **p = list->devices.begin; !listed && p != list->devices.end; ++p) {
                listed = KelStringEqual(&info->id, Traits::Id(*p));
            }
            if (listed) {
                continue;
            }
            bool ok = true;
            if (KelVectorEmpty(&list->devices)) {
                ok = KelAudioDeviceListAdd_(list, &info->name, &info->id, &info->manufacturer, true);
            }
            ok = ok && KelAudioDeviceListAdd_(list, &info->name, &info->id, &info->manufacturer, false);
            if (ok) {
                KEL_LOG_INFO(category, "%s added: %s (%s)", Traits::kDeviceWord, KelStringGetCStr(&info->name),
                             KelStringGetCStr(&info->id));
            } else {
                KEL_LOG_WARNING(category, "Unable to add %s: %s (%s)", Traits::kDeviceWord,
                                KelStringGetCStr(&info->name), KelStringGetCStr(&info->id));
            }
        }
        KelAudioDeviceListUpdateVirtual_(list);
    }
    KelVectorDestruct(&found);
}

// The change thread: rescans when the back end reported a change, then
// waits 250 ms, so a burst of notifications collapses into one more scan.
template <typename Traits>
KelInt32 KelAudioDeviceListChangeThread_(KelThread *, void *userData) {
    auto *list = static_cast<KelAudioDeviceList<Traits> *>(userData);
    while (list->changeRunning.load()) {
        KelInt32 expected = 1;
        if (list->changePending.compare_exchange_strong(expected, 0)) {
            KelAudioDeviceListProcessChange_(list);
            for (int i = 0; i < 25 && list->changeRunning.load(); ++i) {
                usleep(10000);
            }
        } else {
            usleep(10000);
        }
    }
    return 0;
}

template <typename Traits>
bool KelAudioDeviceListConstruct(KelAudioDeviceList<Traits> *list) {
    const KelInt category = Traits::Category();
    list->allocator = KelMallocAllocatorGetDefault();
    if (KelMutexConstruct(&list->listMutex) == nullptr) {
        KEL_LOG_WARNING(category, "Failed to construct mutex of internal %s", Traits::kManagerText);
        return false;
    }
    if (KelMutexConstruct(&list->startStopMutex) == nullptr) {
        KEL_LOG_WARNING(category, "Failed to construct start-stop mutex of internal %s", Traits::kManagerText);
        KelMutexDestruct(&list->listMutex);
        return false;
    }
    KelVectorConstructDefault(&list->handles, list->allocator);
    KelVectorConstructDefault(&list->devices, list->allocator);
    list->changePending.store(0);
    list->scans.store(0);
    list->changeRunning.store(true);
    bool ok = KelThreadConstruct(&list->changeThread, Traits::kThreadName, KelThreadGetPriorityMax(), 0,
                                 KelAudioDeviceListChangeThread_<Traits>, list) != nullptr;
    if (!ok) {
        KEL_LOG_ERROR(category, "Failed to construct device operation thread");
    } else if (!KelThreadStart(&list->changeThread)) {
        KEL_LOG_ERROR(category, "Failed to start device operation thread");
        KelThreadDestruct(&list->changeThread);
        ok = false;
    }
    if (!ok) {
        KEL_LOG_WARNING(category, "Failed to construct platform specific %s", Traits::kManagerText);
        KelVectorDestruct(&list->devices);
        KelVectorDestruct(&list->handles);
        KelMutexDestruct(&list->startStopMutex);
        KelMutexDestruct(&list->listMutex);
    }
    return ok;
}

template <typename Traits>
void KelAudioDeviceListDestruct(KelAudioDeviceList<Traits> *list) {
    list->changeRunning.store(false);
    KelThreadJoin(&list->changeThread);
    KelThreadDestruct(&list->changeThread);
    for (typename Traits::Device **p = list->devices.begin; p != list->devices.end; ++p) {
        Traits::Destruct(*p);
        KelAllocatorDeallocate(list->allocator, *p, sizeof(typename Traits::Device));
    }
    KelVectorDestruct(&list->devices);
    KelVectorDestruct(&list->handles);
    KelMutexDestruct(&list->startStopMutex);
    KelMutexDestruct(&list->listMutex);
}

template <typename Traits>
bool KelAudioDeviceListStart(KelAudioDeviceList<Traits> *list, typename Traits::Handle *handle) {
    KelMutexLocker startStop(&list->startStopMutex);
    if (KelVectorEmpty(&list->handles)) {
        KelAudioDeviceListProcessChange_(list);
        if (!Traits::StartDetector(list)) {
            return false;
        }
    }
    KelMutexLocker lock(&list->listMutex);
    handle->shared = list;
    if (!KelVectorPushBack(&list->handles, &handle)) {
        handle->shared = nullptr;
        return false;
    }
    if (handle->callback != nullptr) {
        for (typename Traits::Device **p = list->devices.begin; p != list->devices.end; ++p) {
            handle->callback(handle, static_cast<typename Traits::Event>(KEL_AUDIO_DEVICE_LIST_ADDED), *p,
                             handle->userData);
        }
    }
    KEL_LOG_DEBUG(Traits::Category(), "%s %lu has been started", Traits::kHandleWord,
                  static_cast<unsigned long>(KelVectorSize(&list->handles)));
    return true;
}

template <typename Traits>
void KelAudioDeviceListStop(KelAudioDeviceList<Traits> *list, typename Traits::Handle *handle) {
    KelMutexLocker startStop(&list->startStopMutex);
    bool last;
    {
        KelMutexLocker lock(&list->listMutex);
        handle->shared = nullptr;
        if (handle->callback != nullptr) {
            for (typename Traits::Device **p = list->devices.end; p != list->devices.begin;) {
                --p;
                handle->callback(handle, static_cast<typename Traits::Event>(KEL_AUDIO_DEVICE_LIST_REMOVED), *p,
                                 handle->userData);
            }
        }
        unsigned long position = 1;
        typename Traits::Handle **h = list->handles.begin;
        for (; h != list->handles.end && *h != handle; ++h) {
            ++position;
        }
        if (h != list->handles.end) {
            KelVectorErase(&list->handles, h);
        } else {
            position = static_cast<unsigned long>(KelVectorSize(&list->handles));
        }
        KEL_LOG_DEBUG(Traits::Category(), "%s %lu has been stopped", Traits::kHandleWord, position);
        last = KelVectorEmpty(&list->handles);
    }
    if (last) {
        Traits::StopDetector(list);
        KelMutexLocker lock(&list->listMutex);
        for (typename Traits::Device **p = list->devices.begin; p != list->devices.end; ++p) {
            Traits::Destruct(*p);
            KelAllocatorDeallocate(list->allocator, *p, sizeof(typename Traits::Device));
        }
        KelVectorClear(&list->devices);
    }
}

template <typename Traits>
bool KelAudioDeviceListRescan(KelAudioDeviceList<Traits> *list) {
    KelMutexLocker startStop(&list->startStopMutex);
    if (KelVectorEmpty(&list->handles)) {
        KelAudioDeviceListProcessChange_(list);
    }
    return true;
}

template <typename Traits>
KelUint KelAudioDeviceListCount(typename Traits::Handle *handle) {
    KelAudioDeviceList<Traits> *list = handle->shared;
    if (list == nullptr) {
        return 0;
    }
    KelMutexLocker lock(&list->listMutex);
    return static_cast<KelUint>(KelVectorSize(&list->devices));
}

template <typename Traits>
typename Traits::Device *KelAudioDeviceListAt(typename Traits::Handle *handle, KelUint index) {
    KelAudioDeviceList<Traits> *list = handle->shared;
    if (list == nullptr) {
        return nullptr;
    }
    KelMutexLocker lock(&list->listMutex);
    return index < KelVectorSize(&list->devices) ? *KelVectorAt(&list->devices, index) : nullptr;
}

template <typename Traits>
typename Traits::Device *KelAudioDeviceListDefault(typename Traits::Handle *handle) {
    KelAudioDeviceList<Traits> *list = handle->shared;
    if (list == nullptr) {
        return nullptr;
    }
    KelMutexLocker lock(&list->listMutex);
    return Traits::GetDefaultDevice(list);
}

// The first real entry whose id is the given one.
template <typename Traits>
typename Traits::Device *KelAudioDeviceListFind(KelAudioDeviceList<Traits> *list, const char *id) {
    for (typename Traits::Device **p = list->devices.begin; p != list->devices.end; ++p) {
        if (!Traits::IsVirtual(*p) && KelStringEqualCStr(Traits::Id(*p), id)) {
            return *p;
        }
    }
    return nullptr;
}

#endif
