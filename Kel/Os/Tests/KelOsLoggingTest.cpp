// What the Os modules write to the log: their categories, and the exact
// level, category, function and text of their key lines, caught by a
// capturing listener.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Os/KelCondition.h"
#include "Kel/Os/KelFile.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLowLevelAllocator.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelMemory.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Os/KelQueue.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestSanitizer.h"

namespace {

// One delivered record as "LEVEL|category|function|message".
std::string Line(const KelLogRecord *r) {
    return std::string(KelLogLevelGetName(r->level)) + "|" + KelLogCategoryGetName(r->category) + "|" +
           r->function + "|" + r->message;
}

std::string Format(const char *format, ...) KEL_PRINTF_FORMAT(1, 2);
std::string Format(const char *format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// A registered listener that keeps every record it is given as a Line.
struct Capture {
    KelLogListener listener;
    std::vector<std::string> lines;

    Capture(const char *filter, KelAllocator *allocator) {
        EXPECT_NE(KelLogListenerConstruct(&listener, Callback, this, allocator), nullptr);
        EXPECT_TRUE(KelLogListenerSetLevelsAndCategoriesFromString(&listener, filter, false)) << filter;
        EXPECT_TRUE(KelLogRegisterListener(&listener));
    }
    ~Capture() {
        KelLogUnregisterListener(&listener);
        KelLogListenerDestruct(&listener);
    }
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;

    static void Callback(KelLogListener *l, const KelLogRecord *r) {
        static_cast<Capture *>(KelLogListenerGetUserData(l))->lines.push_back(Line(r));
    }
};

std::string Description(const char *category) {
    const char *text = KelLogCategoryGetDescription(KelLogGetCategoryByName(category));
    return text ? text : "(not registered)";
}

// Far above anything the heap (or a sanitizer's allocator) hands out.
constexpr KelSizeT kHugeSize = kelSizeTMax - 4095;

int allocationAttempts = 0;
KelBool RetryTwice(KelSizeT) { return ++allocationAttempts < 3; }

// The memory module starts the log module for its category, warns when an
// allocation finally fails, and stops the log module with its last user.
TEST(KelOsLoggingTest, MemoryWarnsWhenAnAllocationFails) {
    ASSERT_TRUE(KelMemoryInitialize());
    EXPECT_EQ(Description("KelMemory"), "Memory allocation and deallocation");

    // Under a sanitizer a request this large only returns null when the
    // allocator may return null, which is set for the child alone.
    {
        KelTestAllocatorMayReturnNull mayReturnNull;
        EXPECT_EXIT(
            {
                KelAllocator heap;
                KelLowLevelAllocatorConstruct(&heap);
                Capture capture("=warning@KelMemory", &heap);
                KelMemoryRegisterOutOfMemoryCallback(RetryTwice);
                void *block = KelMemoryAllocate(kHugeSize);
                fprintf(stderr, "block=%s attempts=%d\n", block ? "set" : "null", allocationAttempts);
                for (const std::string &line : capture.lines) {
                    fprintf(stderr, "[%s]\n", line.c_str());
                }
                fflush(stderr);
                _exit(0);
            },
            ::testing::ExitedWithCode(0),
            Format("block=null attempts=3\n\\[WARNING\\|KelMemory\\|KelMemoryAllocate\\|Allocation of %lu bytes "
                   "failed\\]\n$",
                   static_cast<unsigned long>(kHugeSize)));
    }

    KelMemoryUninitialize();
    EXPECT_EQ(KelLogGetNumberOfCategories(), 0);  // the log module stopped with it
}

// Every Os module that registers a category fails its start when the log
// module has no room left, and the modules that start the log module for
// themselves give their reference back.
TEST(KelOsLoggingTest, StartsFailWhenTheCategoryCannotBeRegistered) {
    static char names[kelLogMaxCategories][24];
    ASSERT_TRUE(KelLogInitialize());
    for (KelInt i = KelLogGetNumberOfCategories(); i < kelLogMaxCategories; ++i) {
        snprintf(names[i], sizeof names[i], "Filler%d", i);
        ASSERT_EQ(KelLogRegisterCategory(names[i], ""), i);
    }
    EXPECT_FALSE(KelMemoryInitialize());
    EXPECT_FALSE(KelFileInitialize());
    EXPECT_FALSE(KelMutexInitialize());
    EXPECT_FALSE(KelQueueInitialize());
    KelLogUninitialize();
    EXPECT_EQ(KelLogRegisterCategory("AfterStop", ""), -1);  // no reference was left behind
}

// The traced condition operations write one DEBUG line in "KelMutex" before
// they act, named after themselves; the untraced forms write nothing.
TEST(KelOsLoggingTest, ConditionTracesNameTheOperationAndItsWaiters) {
    ASSERT_TRUE(KelOsInitialize());
    EXPECT_EQ(Description("KelMutex"), "Mutexes, semaphores, and condition variables");
    KelTestAllocator allocator;
    {
        Capture capture("=debug@KelMutex", allocator.Get());
        KelMutex mutex;
        KelCondition condition;
        ASSERT_NE(KelMutexConstruct(&mutex), nullptr);
        ASSERT_NE(KelConditionConstruct(&condition, &mutex), nullptr);
        void *const x = &condition;

        // A waiter that is woken once it is seen waiting.
        bool woken = false;
        KelMutexLock(&mutex);
        std::thread waker([&] {
            for (;;) {
                KelMutexLock(&mutex);
                if (KelConditionGetNumWaiting(&condition) == 1) {
                    woken = true;
                    KelConditionNotify(&condition);
                    KelMutexUnlock(&mutex);
                    return;
                }
                KelMutexUnlock(&mutex);
                std::this_thread::yield();
            }
        });
        while (!woken) {
            KelConditionWait(&condition);
        }
        KelMutexUnlock(&mutex);
        waker.join();
        // A spurious wake-up would add a second wait line before the notify.
        ASSERT_GE(capture.lines.size(), 2u);
        EXPECT_EQ(capture.lines.front(), Format("DEBUG|KelMutex|KelConditionWait|x=%p, waiterCount=0", x));
        EXPECT_EQ(capture.lines.back(), Format("DEBUG|KelMutex|KelConditionNotify|x=%p, waiterCount=1", x));

        capture.lines.clear();
        KelConditionNotifyAll(&condition);
        KelConditionNotify_(&condition);
        KelConditionNotifyAll_(&condition);
        EXPECT_EQ(capture.lines,
                  std::vector<std::string>{Format("DEBUG|KelMutex|KelConditionNotifyAll|x=%p, waiterCount=0", x)});
        KelConditionDestruct(&condition);
        KelMutexDestruct(&mutex);
    }
    KelOsUninitialize();
}

// The traced queue operations write their DEBUG line in "KelQueue" after
// the operation, with its outcome; the untraced forms write nothing there.
TEST(KelOsLoggingTest, QueueTracesEachOperationWithItsOutcome) {
    ASSERT_TRUE(KelOsInitialize());
    EXPECT_EQ(Description("KelQueue"), "Queue management");
    KelTestAllocator allocator;
    {
        Capture capture("=debug@KelQueue", allocator.Get());
        KelQueue queue;
        ASSERT_NE(KelQueueConstruct(&queue, 1, allocator.Get()), nullptr);
        int a = 0;
        int b = 0;
        void *const q = &queue;
        void *const pa = &a;
        void *const pb = &b;
        void *const none = nullptr;
        void *item = nullptr;

        EXPECT_TRUE(KelQueueTryPush(&queue, pa));
        EXPECT_FALSE(KelQueueTryPush(&queue, pb));
        EXPECT_TRUE(KelQueuePeek(&queue, &item));
        EXPECT_EQ(KelQueuePop(&queue, &item), KEL_QUEUE_POP_OK);
        EXPECT_EQ(KelQueueTryPop(&queue, &item), KEL_QUEUE_POP_EMPTY);
        EXPECT_FALSE(KelQueuePeek(&queue, &item));
        EXPECT_TRUE(KelQueuePush(&queue, pb));
        // Untraced forms.
        EXPECT_FALSE(KelQueueTryPush_(&queue, pa));
        EXPECT_TRUE(KelQueuePeek_(&queue, &item));
        EXPECT_EQ(KelQueueTryPop_(&queue, &item), KEL_QUEUE_POP_OK);
        EXPECT_TRUE(KelQueuePush_(&queue, pb));
        KelQueueStop(&queue);
        EXPECT_FALSE(KelQueuePush(&queue, pa));
        EXPECT_EQ(KelQueueTryPop(&queue, &item), KEL_QUEUE_POP_STOPPED);
        EXPECT_EQ(KelQueuePop(&queue, &item), KEL_QUEUE_POP_STOPPED_AND_EMPTY);

        const std::vector<std::string> expected = {
            Format("DEBUG|KelQueue|KelQueueTryPush|Trying to push item %p onto queue %p: success", pa, q),
            Format("DEBUG|KelQueue|KelQueueTryPush|Trying to push item %p onto queue %p: error", pb, q),
            Format("DEBUG|KelQueue|KelQueuePeek|Peeking at item from queue %p: ok; *item=%p", q, pa),
            Format("DEBUG|KelQueue|KelQueuePop|Popping item from queue %p: OK; *item=%p", q, pa),
            Format("DEBUG|KelQueue|KelQueueTryPop|Trying to pop item from queue %p: Empty; *item=%p", q, none),
            Format("DEBUG|KelQueue|KelQueuePeek|Peeking at item from queue %p: no item; *item=%p", q, none),
            Format("DEBUG|KelQueue|KelQueuePush|Pushing item %p onto queue %p: success", pb, q),
            Format("DEBUG|KelQueue|KelQueueStop|Stopping queue %p", q),
            Format("DEBUG|KelQueue|KelQueuePush|Pushing item %p onto queue %p: error", pa, q),
            Format("DEBUG|KelQueue|KelQueueTryPop|Trying to pop item from queue %p: Stopped; *item=%p", q, pb),
            Format("DEBUG|KelQueue|KelQueuePop|Popping item from queue %p: Stopped and empty; *item=%p", q,
                   none),
        };
        EXPECT_EQ(capture.lines, expected);
        KelQueueDestruct(&queue);
    }
    KelOsUninitialize();
}

// The file module registers its category with the log module its caller
// runs and logs every error at ERROR there. It keeps no reference of the log
// module: its stop leaves the log module to its caller, which stops it.
TEST(KelOsLoggingTest, FileLogsItsErrors) {
    EXPECT_FALSE(KelFileInitialize());  // no log module to register with
    ASSERT_TRUE(KelLogInitialize());
    ASSERT_TRUE(KelFileInitialize());
    ASSERT_TRUE(KelFileInitialize());
    EXPECT_EQ(Description("KelFile"), "File input and output");
    char path[] = "/tmp/KelOsLoggingTestXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    KelTestAllocator allocator;
    {
        Capture capture("=error@KelFile", allocator.Get());
        KelFile file;
        void *const f = &file;
        EXPECT_EQ(KelFileConstruct(&file, path, KEL_FILE_MODE_APPEND), nullptr);
        char byte;
        EXPECT_EQ(KelFileRead(&file, &byte, 1), 0u);
        ASSERT_EQ(KelFileConstruct(&file, path, KEL_FILE_MODE_READ), &file);
        EXPECT_FALSE(KelFileSetPosition(&file, -1));
        EXPECT_TRUE(KelFileClose(&file));

        const std::vector<std::string> expected = {
            Format("ERROR|KelFile|DoFileOpen|Error opening file %s: %s", path, strerror(EINVAL)),
            Format("ERROR|KelFile|KelFileRead|Attempt to read from closed file %p", f),
            Format("ERROR|KelFile|KelFileSetPosition|Attempt to set position of file %p to invalid pos -1", f),
        };
        EXPECT_EQ(capture.lines, expected);
    }
    unlink(path);
    KelFileUninitialize();
    KelFileUninitialize();
    const KelInt fileIndex = KelLogGetCategoryByName("KelFile");
    EXPECT_GE(fileIndex, 0);  // the log module runs on for its caller
    KelLogUninitialize();
    EXPECT_EQ(KelLogGetNumberOfCategories(), 0);  // the caller's stop was the last

    // Started again, the log module may give the old index to another name:
    // the file module's errors never land in that category.
    ASSERT_TRUE(KelLogInitialize());
    ASSERT_EQ(KelLogRegisterCategory("NotTheFileModule", ""), fileIndex);
    {
        Capture capture("=error@NotTheFileModule", allocator.Get());
        KelFile file;
        char byte;
        EXPECT_EQ(KelFileConstruct(&file, "/nonexistent/KelOsLoggingTest", KEL_FILE_MODE_READ), nullptr);
        EXPECT_EQ(KelFileRead(&file, &byte, 1), 0u);
        EXPECT_EQ(capture.lines, std::vector<std::string>{});
    }
    KelLogUninitialize();
}

}  // namespace
