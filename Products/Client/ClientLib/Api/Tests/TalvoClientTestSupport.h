// What the library's tests share: a private home made ready for the library,
// and a recorder of its out-events.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_API_TESTS_TALVOCLIENTTESTSUPPORT_H
#define PRODUCTS_CLIENT_CLIENTLIB_API_TESTS_TALVOCLIENTTESTSUPPORT_H

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "Products/Client/ClientLib/Config/AppCryptography.h"

namespace apptest {

// In a private home at root (entered keeping the proxy variables, the
// session bus address and SSL_CERT_FILE aside): no web proxy in the
// environment, settings in memory, secrets in the file store (no session
// bus), a fixed machine identity and a log folder. Returns the log folder,
// "" when it cannot be made.
inline std::string PrepareLibraryHome(const std::string &root) {
    for (const char *var : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "no_proxy"}) {
        unsetenv(var);
    }
    setenv("GSETTINGS_BACKEND", "memory", 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::ofstream(root + "/machine-id") << "00112233445566778899aabbccddeeff\n";
    AppCryptographySetMachineIdPath_((root + "/machine-id").c_str());
    AppCryptographyResetIdentity_();
    return mkdir((root + "/logs").c_str(), 0700) == 0 ? root + "/logs/" : std::string();
}

// The out-events the library raised, recorded from its callback on any thread.
struct OutEvent {
    uint32_t code;
    std::vector<uint8_t> data;
};

class OutEventRecorder {
  public:
    static void Callback(uint32_t code, const void *data, uint32_t length, void *self) {
        auto *r = static_cast<OutEventRecorder *>(self);
        std::lock_guard<std::mutex> lock(r->mutex_);
        OutEvent e{code, {}};
        if (data != nullptr) {
            e.data.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + length);
        }
        r->events_.push_back(std::move(e));
    }
    std::vector<OutEvent> Events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    // The codes among those of interest, in order.
    std::vector<uint32_t> Codes(const std::vector<uint32_t> &wanted) {
        std::vector<uint32_t> out;
        for (const OutEvent &e : Events()) {
            for (uint32_t w : wanted) {
                if (e.code == w) {
                    out.push_back(e.code);
                }
            }
        }
        return out;
    }
    bool Has(uint32_t code) { return Count(code) != 0; }
    size_t Count(uint32_t code) {
        size_t n = 0;
        for (const OutEvent &e : Events()) {
            n += e.code == code;
        }
        return n;
    }
    // The 32-bit values of one out-event, in order.
    std::vector<uint32_t> Values(uint32_t code) {
        std::vector<uint32_t> out;
        for (const OutEvent &e : Events()) {
            if (e.code == code && e.data.size() >= 4) {
                uint32_t v;
                memcpy(&v, e.data.data(), 4);
                out.push_back(v);
            }
        }
        return out;
    }
    // The first out-event of this code whose data is a T.
    template <typename T>
    T First(uint32_t code) {
        T value{};
        for (const OutEvent &e : Events()) {
            if (e.code == code && e.data.size() == sizeof value) {
                memcpy(&value, e.data.data(), sizeof value);
                break;
            }
        }
        return value;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
    }

  private:
    std::mutex mutex_;
    std::vector<OutEvent> events_;
};

}  // namespace apptest

#endif
