#include "Kel/Os/KelOs.h"

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelMemory.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelPoolAllocator.h"
#include "Kel/Os/KelProcessor.h"
#include "Kel/Os/KelQueue.h"
#include "Kel/Os/KelRandom.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelUtils.h"

namespace {

constexpr KelInitTableEntry osInitTable[] = {
    {KelUtilsInitialize, KelUtilsUninitialize},
    {KelLogInitialize, KelLogUninitialize},
    {KelTimeInitialize, nullptr},
    {KelMutexInitialize, nullptr},
    {KelMemoryInitialize, KelMemoryUninitialize},
    {KelProcessorInitialize, KelProcessorUninitialize},
    {KelMallocAllocatorInitialize, KelMallocAllocatorUninitialize},
    {KelThreadInitialize, KelThreadUninitialize},
    {KelPoolAllocatorInitialize, KelPoolAllocatorUninitialize},
    {KelRandomInitialize, KelRandomUninitialize},
    {KelTimerManagerInitialize, KelTimerManagerUninitialize},
    {KelQueueInitialize, KelQueueUninitialize},
};
static_assert(sizeof(osInitTable) / sizeof(osInitTable[0]) == 12);

KelInt osInitCount = 0;

}  // namespace

KelBool KelOsInitialize(void) {
    return KelInitTableInitializeEx(osInitTable, sizeof(osInitTable) / sizeof(osInitTable[0]), &osInitCount);
}

void KelOsUninitialize(void) {
    KelInitTableUninitializeEx(osInitTable, sizeof(osInitTable) / sizeof(osInitTable[0]), &osInitCount);
}
