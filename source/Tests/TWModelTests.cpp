// The model base's lock between threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Kel/Testing/KelTestThreads.h"
#include "source/Widgets/TWModel.h"

namespace {

class Model : public TWModel {
  public:
    int size() override { return entries; }
    void clear() override { entries = 0; }
    int entries = 0;
};

TEST(TWModel, ALockHeldElsewhereIsWaitedForAndAReleasedOneIsFree) {
    Model model;
    model.Lock();
    model.entries = 3;
    model.Unlock();
    std::atomic<bool> locked{false};
    std::atomic<bool> release{false};
    {
        keltest::Threads threads([&release] { release = true; });
        // Taken at once from another thread once released here.
        threads.Start([&] {
            model.Lock();
            locked = true;
            while (!release) {
                std::this_thread::yield();
            }
            model.entries = 5;
            model.Unlock();
        });
        while (!locked) {
            std::this_thread::yield();
        }
        // Held there: this thread waits until the holder lets go.
        release = true;
        model.Lock();
        EXPECT_EQ(model.size(), 5);
        model.clear();
        model.Unlock();
        threads.Join();
    }
    EXPECT_EQ(model.size(), 0);
}

}  // namespace
