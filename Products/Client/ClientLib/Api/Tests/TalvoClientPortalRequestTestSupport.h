// The portal request tests' shared fixture: a running library on a private
// home whose configured portal is the fake portal, a recorder of the
// private out-events 200900 and of the internal events the event thread saw.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_API_TESTS_TALVOCLIENTPORTALREQUESTTESTSUPPORT_H
#define PRODUCTS_CLIENT_CLIENTLIB_API_TESTS_TALVOCLIENTPORTALREQUESTTESTSUPPORT_H

#include <gtest/gtest.h>

#include <string.h>

#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Kel/Testing/KelTestPrivateHome.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Testing/Peers/KelTestFakePortal.h"
#include "Products/Client/ClientLib/Api/Tests/TalvoClientTestSupport.h"
#include "Products/Client/ClientLib/Api/TalvoClient.h"
#include "Products/Client/ClientLib/Api/TalvoClientTesting.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Config/AppCryptography.h"
#include "Products/Client/ClientLib/Logic/AppPortalRequest.h"

namespace {


struct Answer20 {
    uint32_t type;
    int32_t pluginError;
    int32_t httpStatus;
    uint32_t requestId;
    uint32_t result;
};
static_assert(sizeof(Answer20) == 20);

class Recorder {
  public:
    static void Callback(uint32_t code, const void *data, uint32_t length, void *self) {
        auto *r = static_cast<Recorder *>(self);
        const auto *bytes = static_cast<const uint8_t *>(data);
        std::lock_guard<std::mutex> lock(r->mutex_);
        if (code != TALVO_CLIENT_PRIVATE_OUT_EVENT_KCSOAP) {
            r->others_.push_back({code, std::vector<uint8_t>(bytes, bytes + (data != nullptr ? length : 0))});
            return;
        }
        r->answers_.emplace_back(bytes, bytes + length);
    }
    // The private out-events 200900.
    std::vector<std::vector<uint8_t>> Answers() {
        std::lock_guard<std::mutex> lock(mutex_);
        return answers_;
    }
    // The data of every other out-event of this code, in order.
    std::vector<std::vector<uint8_t>> Events(uint32_t code) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::vector<uint8_t>> out;
        for (const auto &e : others_) {
            if (e.first == code) {
                out.push_back(e.second);
            }
        }
        return out;
    }

  private:
    std::mutex mutex_;
    std::vector<std::vector<uint8_t>> answers_;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> others_;
};

// The internal events the event thread saw (the sign-outs among them).
struct Seen {
    std::mutex mutex;
    std::vector<std::pair<uint32_t, uint32_t>> events;  // code, first u32 of the data
};

inline void Collect(AppLogic_ *, const AppLogicEvent_ *event, void *data) {
    auto *seen = static_cast<Seen *>(data);
    uint32_t first = 0;
    if (event->data != nullptr && event->length >= 4) {
        memcpy(&first, event->data, 4);
    }
    std::lock_guard<std::mutex> lock(seen->mutex);
    seen->events.emplace_back(event->code, first);
}

inline std::string Ok(const std::string &element) {
    return "{\"response\":" + keltest::PortalJson(element) + ",\"fields\":[[\"OK\",\"OK\"]]}";
}

// {type, request identifier, identifier[129], PIN[17]} (the PIN only where the type has one).
inline std::vector<uint8_t> Record(uint32_t type, uint32_t requestId, const char *id, const char *pin = nullptr) {
    std::vector<uint8_t> out(8 + 129 + (pin != nullptr ? 17 : 0), 0);
    memcpy(out.data(), &type, 4);
    memcpy(out.data() + 4, &requestId, 4);
    memcpy(out.data() + 8, id, strlen(id));
    if (pin != nullptr) {
        memcpy(out.data() + 137, pin, strlen(pin));
    }
    return out;
}

class PortalRequestTest : public ::testing::Test, protected keltest::PrivateHome {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(EnterPrivateHome("kel-portal-req", {"SSL_CERT_FILE", "DBUS_SESSION_BUS_ADDRESS", "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "no_proxy"}));
        logFolder_ = apptest::PrepareLibraryHome(root_);
        ASSERT_FALSE(logFolder_.empty());
        log_ = TalvoClientLogParameters{"error@App", 0, logFolder_.c_str(), "Test_"};
        std::string why;
        ASSERT_TRUE(portal_.Start(&why)) << why;
        std::ofstream(root_ + "/anchors.pem") << "";
        setenv("SSL_CERT_FILE", (root_ + "/anchors.pem").c_str(), 1);
        ASSERT_TRUE(TalvoClientStart(Recorder::Callback, &recorder_, &log_, nullptr, nullptr, nullptr, nullptr, false));
        logic_ = TalvoClientPrivateGetLogic_();
        // The start's credential report (answered at once) is through before
        // the events are collected.
        ASSERT_TRUE(keltest::WaitFor([this] { return logic_->credentialReport == nullptr; }));
        logic_->eventHookData = &seen_;
        logic_->eventHook = Collect;
        ASSERT_TRUE(AppConfigurationSetPortalAddress(&appConfig, portal_.Base().c_str()));
        ASSERT_TRUE(AppConfigurationSetUserID(&appConfig, "ann"));
        TalvoClientSoapInterfaceSetUserPassword_("pw-1");
    }

    void TearDown() override {
        // The event thread reads the hook until the stop has joined it.
        TalvoClientStop();
        if (logic_ != nullptr) {
            logic_->eventHook = nullptr;
        }
        TalvoClientUninitialize();
        TalvoClientSoapInterfaceResetUserPassword();
        AppCryptographySetMachineIdPath_("/etc/machine-id");
        AppCryptographyResetIdentity_();
        LeavePrivateHome();
    }

    // Sends the record and waits until the event thread has handled the
    // event behind it and no request thread is left.
    void Send(const std::vector<uint8_t> &record) {
        ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_PRIVATE_IN_EVENT_KCSOAP, record.data(),
                                         static_cast<uint32_t>(record.size())));
    }
    void WaitForThreadEnds(size_t count) {
        ASSERT_TRUE(keltest::WaitFor([&] { return Count(APP_INTERNALEVENT_KCSOAPTHREADEND) >= count; }));
    }
    // The portal heard these operations in this order on this path, the last
    // with these fields.
    void ExpectRequests(const std::vector<std::string> &elements, const std::string &path,
                        const std::vector<std::pair<std::string, std::string>> &fields) {
        const std::vector<keltest::PortalRequest> requests = portal_.Requests();
        ASSERT_EQ(requests.size(), elements.size());
        for (size_t i = 0; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].request, elements[i]);
            EXPECT_EQ(requests[i].path, path);
        }
        for (const auto &[name, value] : fields) {
            EXPECT_EQ(requests.back().Field(name), value) << name;
        }
    }
    size_t Count(uint32_t code) {
        std::lock_guard<std::mutex> lock(seen_.mutex);
        size_t n = 0;
        for (const auto &e : seen_.events) {
            n += e.first == code ? 1 : 0;
        }
        return n;
    }
    // Waits until the event thread has handled everything queued before now.
    void Drain() {
        ASSERT_TRUE(TalvoClientSendEvent(5002, nullptr, 0));
        ASSERT_TRUE(keltest::WaitFor([&] { return Count(5002) > drained_; }));
        ++drained_;
    }

    keltest::FakePortal portal_;
    std::string logFolder_;
    TalvoClientLogParameters log_{};
    Recorder recorder_;
    Seen seen_;
    size_t drained_ = 0;
    AppLogic_ *logic_ = nullptr;
};

}  // namespace

#endif
