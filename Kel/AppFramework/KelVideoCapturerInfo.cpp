/*
 * Builds and tears down the capturer's record of one video input: a rate tracker, a deinterlacer
 * and, through the shared slot helper, a local source of video type. Construction is all or
 * nothing, and the source can be replaced later without rebuilding the rest.
 */
#include "Kel/AppFramework/KelVideoCapturerInfo.h"

#include "Kel/AppFramework/KelAppLocalSourceSlot.h"
#include "Kel/Os/KelTime.h"

KelVideoCapturerInfo *KelVideoCapturerInfoConstruct(KelVideoCapturerInfo *info, KelAppCapturer *capturer,
                                                    const char *name, KelLocalParticipant *participant,
                                                    KelAllocator *allocator) {
    *info = KelVideoCapturerInfo{};
    info->capturer = capturer;
    info->previewPeriod = 1;
    if (KelRateTrackerConstruct(&info->rateTracker, KelTimeSecs(1), allocator) == nullptr) {
        return nullptr;
    }
    if (KelDeinterlacerConstruct(&info->deinterlacer, allocator) == nullptr) {
        KelRateTrackerDestruct(&info->rateTracker);
        return nullptr;
    }
    // Relies on the record having been cleared at the top, so that hasLocalSource is false on
    // entry. On failure the two parts already built are undone in reverse order.
    if (!KelVideoCapturerInfoSetLocalSource(info, name, participant, allocator)) {
        KelDeinterlacerDestruct(&info->deinterlacer);
        KelRateTrackerDestruct(&info->rateTracker);
        return nullptr;
    }
    return info;
}

void KelVideoCapturerInfoDestruct(KelVideoCapturerInfo *info) {
    // The kept image exists only while its flag is set, so an unset flag means there is nothing to
    // destroy.
    if (info->hasKeptImage) {
        KelYuv420ImageDestruct(&info->keptImage);
        info->hasKeptImage = false;
    }
    // Null for the participant asks for no new source, so this call only releases the current one.
    KelVideoCapturerInfoSetLocalSource(info, nullptr, nullptr, nullptr);
    KelDeinterlacerDestruct(&info->deinterlacer);
    KelRateTrackerDestruct(&info->rateTracker);
}

KelBool KelVideoCapturerInfoSetLocalSource(KelVideoCapturerInfo *info, const char *name,
                                           KelLocalParticipant *participant, KelAllocator *allocator) {
    return KelAppLocalSourceSlotReplace(&info->localSource, &info->hasLocalSource, KEL_SOURCETYPE_VIDEO, name, info,
                                        participant, allocator);
}
