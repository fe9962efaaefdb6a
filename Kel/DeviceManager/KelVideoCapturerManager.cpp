#include "Kel/DeviceManager/KelVideoCapturerManager.h"

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Kel/Os/KelMallocAllocator.h"

namespace {

KelInt logCategory = -1;
KelVideoCapturerManagerInternal internal;
bool internalBuilt = false;

void Report(KelVideoCapturerManagerInternal *m, KelVideoCapturerManagerEvent event, KelVideoCapturer *camera) {
    for (KelVideoCapturerManager **h = m->handles.begin; h != m->handles.end; ++h) {
        if ((*h)->callback != nullptr) {
            (*h)->callback(*h, event, camera, (*h)->userData);
        }
    }
}

void DestroyCamera(KelVideoCapturerManagerInternal *m, KelVideoCapturer *camera) {
    KelVideoCapturerDestruct(camera);
    KelAllocatorDeallocate(m->allocator, camera, sizeof(KelVideoCapturer));
}

bool Matches(KelVideoCapturer *camera, const KelVideoCapturerDeviceInfo *info) {
    return KelStringEqual(&info->id, &camera->id) && KelStringEqual(&info->name, &camera->name);
}

bool AddCamera(KelVideoCapturerManagerInternal *m, const KelVideoCapturerDeviceInfo *info) {
    auto *camera = static_cast<KelVideoCapturer *>(KelAllocatorAllocate(m->allocator, sizeof(KelVideoCapturer)));
    if (camera == nullptr) {
        return false;
    }
    if (KelVideoCapturerConstruct(camera, &info->name, &info->id, &info->manufacturer, m->allocator) == nullptr) {
        KelAllocatorDeallocate(m->allocator, camera, sizeof(KelVideoCapturer));
        return false;
    }
    KelVideoCapturerSetPosition(camera, info->position);
    if (KelVectorSize(&m->cameras) == KelVectorCapacity(&m->cameras)) {
        const KelSizeT capacity = KelVectorCapacity(&m->cameras);
        if (!KelVectorReserve(&m->cameras, capacity == 0 ? 2 : capacity * 2)) {
            DestroyCamera(m, camera);
            return false;
        }
    }
    KelVectorPushBack(&m->cameras, &camera);
    Report(m, KEL_VIDEO_CAPTURER_MANAGER_ADDED, camera);
    return true;
}

void DestroyAllCameras(KelVideoCapturerManagerInternal *m) {
    KelMutexLocker lock(&m->listMutex);
    for (KelVideoCapturer **c = m->cameras.begin; c != m->cameras.end; ++c) {
        DestroyCamera(m, *c);
    }
    KelVectorEraseRange(&m->cameras, m->cameras.begin, m->cameras.end);
}

}  // namespace

KelInt KelVideoCapturerManagerGetLogCategory_(void) { return logCategory; }

KelBool KelVideoCapturerManagerInitialize(void) {
    logCategory = KelLogRegisterCategory("KelVideoCapturerManager", "Video Capturer Manager logging");
    if (logCategory == -1 || !KelVideoCapturerManagerInitialize_()) {
        return false;
    }
    if (!KelVideoCapturerInitialize()) {
        KelVideoCapturerManagerUninitialize_();
        return false;
    }
    KelVideoCapturerManagerInternal *m = &internal;
    m->allocator = KelMallocAllocatorGetDefault();
    m->handleCount = 0;
    m->implementation = nullptr;
    if (KelMutexConstruct(&m->listMutex) == nullptr) {
        KEL_LOG_WARNING(logCategory, "Failed to construct mutex of internal video capturer manager");
        KelVideoCapturerUninitialize();
        KelVideoCapturerManagerUninitialize_();
        return false;
    }
    if (KelMutexConstruct(&m->startStopMutex) == nullptr) {
        KEL_LOG_WARNING(logCategory, "Failed to construct start-stop mutex of internal video capturer manager");
        KelMutexDestruct(&m->listMutex);
        KelVideoCapturerUninitialize();
        KelVideoCapturerManagerUninitialize_();
        return false;
    }
    KelVectorConstructDefault(&m->handles, m->allocator);
    KelVectorConstructDefault(&m->cameras, m->allocator);
    if (KelVideoCapturerManagerConstruct_(m) == nullptr) {
        KEL_LOG_WARNING(logCategory, "Failed to construct platform specific video capturer manager");
        KelVectorDestruct(&m->cameras);
        KelVectorDestruct(&m->handles);
        KelMutexDestruct(&m->startStopMutex);
        KelMutexDestruct(&m->listMutex);
        KelVideoCapturerUninitialize();
        KelVideoCapturerManagerUninitialize_();
        return false;
    }
    internalBuilt = true;
    return true;
}

void KelVideoCapturerManagerUninitialize(void) {
    KelVideoCapturerManagerInternal *m = &internal;
    if (internalBuilt) {
        KelVideoCapturerManagerDestruct_(m);
        DestroyAllCameras(m);
        KelVectorDestruct(&m->cameras);
        KelVectorDestruct(&m->handles);
        KelMutexDestruct(&m->startStopMutex);
        KelMutexDestruct(&m->listMutex);
        internalBuilt = false;
    }
    KelVideoCapturerUninitialize();
    KelVideoCapturerManagerUninitialize_();
    logCategory = -1;
}

KelVideoCapturerManager *KelVideoCapturerManagerConstruct(KelVideoCapturerManager *handle) {
    handle->callback = nullptr;
    handle->userData = nullptr;
    handle->shared = nullptr;
    return handle;
}

KelVideoCapturerManager *KelVideoCapturerManagerDestruct(KelVideoCapturerManager *handle) {
    return KelVideoCapturerManagerConstruct(handle);
}

KelBool KelVideoCapturerManagerStart(KelVideoCapturerManager *handle, KelVideoCapturerManagerCallback callback,
                                     void *userData) {
    KelVideoCapturerManagerInternal *m = &internal;
    handle->callback = callback;
    handle->userData = userData;
    KelMutexLocker startStop(&m->startStopMutex);
    if (m->handleCount == 0 &&
        (!KelVideoCapturerManagerInternalProcessDeviceChange(m) || !KelVideoCapturerManagerStartDeviceDetector_(m))) {
        return false;
    }
    KelMutexLocker lock(&m->listMutex);
    if (!KelVectorPushBack(&m->handles, &handle)) {
        return false;
    }
    handle->shared = m;
    ++m->handleCount;
    if (callback != nullptr) {
        for (KelVideoCapturer **c = m->cameras.begin; c != m->cameras.end; ++c) {
            callback(handle, KEL_VIDEO_CAPTURER_MANAGER_ADDED, *c, userData);
        }
    }
    KEL_LOG_DEBUG(logCategory, "Video Capturer Manager %lu has been started",
                  static_cast<unsigned long>(KelVectorSize(&m->handles)));
    return true;
}

void KelVideoCapturerManagerStop(KelVideoCapturerManager *handle) {
    KelVideoCapturerManagerInternal *m = &internal;
    KelMutexLocker startStop(&m->startStopMutex);
    {
        KelMutexLocker lock(&m->listMutex);
        handle->shared = nullptr;
        if (handle->callback != nullptr) {
            for (KelSizeT i = KelVectorSize(&m->cameras); i-- > 0;) {
                handle->callback(handle, KEL_VIDEO_CAPTURER_MANAGER_REMOVED, *KelVectorAt(&m->cameras, i),
                                 handle->userData);
            }
        }
        unsigned long position = 1;
        KelVideoCapturerManager **h = m->handles.begin;
        for (; h != m->handles.end && *h != handle; ++h) {
            ++position;
        }
        if (h != m->handles.end) {
            KelVectorErase(&m->handles, h);
            --m->handleCount;
        } else {
            position = static_cast<unsigned long>(KelVectorSize(&m->handles));
        }
        KEL_LOG_DEBUG(logCategory, "Video Capturer Manager %lu has been stopped", position);
    }
    if (m->handleCount == 0) {
        KelVideoCapturerManagerStopDeviceDetector_(m);
        DestroyAllCameras(m);
    }
}

KelBool KelVideoCapturerManagerRescan(void) {
    KelVideoCapturerManagerInternal *m = &internal;
    KelMutexLocker startStop(&m->startStopMutex);
    return m->handleCount == 0 || KelVideoCapturerManagerInternalProcessDeviceChange(m);
}

KelUint KelVideoCapturerManagerGetNumOfCapturers(KelVideoCapturerManager *handle) {
    KelVideoCapturerManagerInternal *m = handle->shared;
    if (m == nullptr) {
        return 0;
    }
    KelMutexLocker lock(&m->listMutex);
    return static_cast<KelUint>(KelVectorSize(&m->cameras));
}

KelVideoCapturer *KelVideoCapturerManagerGetCapturerAt(KelVideoCapturerManager *handle, KelUint index) {
    KelVideoCapturerManagerInternal *m = handle->shared;
    if (m == nullptr) {
        return nullptr;
    }
    KelMutexLocker lock(&m->listMutex);
    return index < KelVectorSize(&m->cameras) ? *KelVectorAt(&m->cameras, index) : nullptr;
}

KelVideoCapturer *KelVideoCapturerManagerGetDefaultDevice(KelVideoCapturerManager *handle) {
    KelVideoCapturerManagerInternal *m = handle->shared;
    if (m == nullptr) {
        return nullptr;
    }
    KelMutexLocker lock(&m->listMutex);
    return KelVideoCapturerManagerGetDefaultDevice_(m);
}

KelBool KelVideoCapturerManagerInternalProcessDeviceChange(KelVideoCapturerManagerInternal *m) {
    KelMutexLocker lock(&m->listMutex);
    KelVector_KelVideoCapturerDeviceInfo found;
    KelVectorConstructDefault(&found, m->allocator);
    if (!KelVideoCapturerManagerGetDeviceList_(m, &found)) {
        KelVectorDestruct(&found);
        return false;
    }
    for (KelVideoCapturer **p = m->cameras.begin; p != m->cameras.end;) {
        bool present = false;
        for (const KelVideoCapturerDeviceInfo *info = found.begin; !present && info != found.end; ++info) {
            present = Matches(*p, info);
        }
        if (present) {
            ++p;
            continue;
        }
        KelVideoCapturer *camera = *p;
        KEL_LOG_INFO(logCategory, "Video Capturer Device removed: %s (%s)", KelStringGetCStr(&camera->name),
                     KelStringGetCStr(&camera->id));
        const KelSizeT at = static_cast<KelSizeT>(p - m->cameras.begin);
        KelVectorErase(&m->cameras, p);
        Report(m, KEL_VIDEO_CAPTURER_MANAGER_REMOVED, camera);
        DestroyCamera(m, camera);
        p = m->cameras.begin + at;
    }
    for (const KelVideoCapturerDeviceInfo *info = found.begin; info != found.end; ++info) {
        bool listed = false;
        for (KelVideoCapturer **p = m->cameras.begin; !listed && p != m->cameras.end; ++p) {
            listed = Matches(*p, info);
        }
        if (listed) {
            continue;
        }
        if (AddCamera(m, info)) {
            KEL_LOG_INFO(logCategory, "Video Capturer Device added: %s (%s)", KelStringGetCStr(&info->name),
                         KelStringGetCStr(&info->id));
        } else {
            KEL_LOG_WARNING(logCategory, "Unable to add Video Capturer Device: %s (%s)", KelStringGetCStr(&info->name),
                            KelStringGetCStr(&info->id));
        }
    }
    KelVectorDestruct(&found);
    return true;
}
