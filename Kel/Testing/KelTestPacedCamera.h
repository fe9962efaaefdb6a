// A scripted V4L2 camera (320x240 YUYV at 15 a second, or the size and
// painter given) installed as the platform's camera for the object's
// lifetime, with the thread that paces its pictures: what a program finds
// when it lists and opens cameras.
#ifndef KEL_TESTING_KELTESTPACEDCAMERA_H
#define KEL_TESTING_KELTESTPACEDCAMERA_H

#include <linux/videodev2.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "Kel/DeviceManager/Linux/KelVideoV4l2Device.h"
#include "Kel/Testing/KelTestV4l2Script.h"

namespace keltest {

class PacedCamera {
  public:
    using Painter = std::function<void(uint8_t *, uint32_t, uint32_t, uint32_t, int)>;
    PacedCamera(const char *card, const char *bus, uint32_t width = 320, uint32_t height = 240,
                Painter paint = nullptr) {
        ScriptNode node;
        node.paint = std::move(paint);
        node.file = "video0";
        node.card = card;
        node.bus = bus;
        node.formats = {{V4L2_PIX_FMT_YUYV, false, {{width, height, {Discrete(1, 15)}}}}};
        script_.Add(node);
        KelPlatformV4l2Install_(script_.Ops());
        KelVideoV4l2SetDeviceDirectory_(script_.Directory().c_str());
        pacer_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            while (!stop_) {
                script_.Produce(1);
                stopped_.wait_for(lock, std::chrono::milliseconds(66), [this] { return stop_; });
            }
        });
    }
    ~PacedCamera() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        stopped_.notify_all();
        pacer_.join();
        KelPlatformV4l2Install_(nullptr);
    }
    PacedCamera(const PacedCamera &) = delete;
    PacedCamera &operator=(const PacedCamera &) = delete;

  private:
    V4l2Script script_{true};
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stop_ = false;
    std::thread pacer_;
};

}  // namespace keltest

#endif
