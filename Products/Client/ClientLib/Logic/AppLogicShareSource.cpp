/*
 * Takes the external source back from the participant, if there still is one, then destructs and
 * frees it.
 */
#include "Products/Client/ClientLib/Logic/AppLogicShareSource.h"

#include "Kel/Client/KelLocalSource.h"
#include "Products/Client/ClientLib/Logic/AppLogicFramework.h"

KelBool AppLogicReleaseApplicationSource(AppLogic_ *logic) {
    auto *source = static_cast<KelLocalSource *>(logic->appShareSource);
    if (source == nullptr) {
        return false;
    }
    AppFramework_ *block = AppFrameworkOf(logic);
    if (block != nullptr && block->participant != nullptr) {
        KelLocalParticipantRemoveLocalSource_(KelAppParticipantGetLocalParticipant(&block->participant), source);
    }
    KelLocalSourceDestruct(source);
    KelAllocatorDeallocate(logic->allocator, source, sizeof(KelLocalSource));
    // Cleared so that a second call returns false instead of freeing twice, and a later Share can
    // build a new source.
    logic->appShareSource = nullptr;
    return true;
}
