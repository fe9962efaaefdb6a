#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/Peers/KelTestCertificates.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/Peers/KelTestSquid.h"
#include "Products/Common/HttpPlugInSamples/CurlHttpPlugIn/KelCurlHttpStack.h"

namespace {

// The fake server of Kel/Testing/Peers, plain or with a certificate.
struct FakeServer {
    bool Start(const std::vector<std::string> &tls = {}) {
        const std::string python = keltest::FindPython3With("http.server ssl json");
        const std::string script = keltest::PeerScript("kel_fake_http_server.py");
        if (python.empty() || script.empty()) {
            return false;
        }
        std::vector<std::string> args = {python, script};
        args.insert(args.end(), tls.begin(), tls.end());
        std::string line;
        if (!peer.Launch(args, keltest::PeerOptions::Piped()) || !peer.ReadLine(&line) || line.rfind("port ", 0) != 0) {
            return false;
        }
        port = std::stoi(line.substr(5));
        return true;
    }
    std::string Url(const std::string &scheme, const std::string &host, const std::string &path) const {
        return scheme + "://" + host + ":" + std::to_string(port) + path;
    }
    // The record of the next request the server answered.
    std::string NextRecord() {
        std::string line;
        return peer.ReadLine(&line, std::chrono::seconds(30)) ? line : "";
    }
    keltest::Peer peer;
    int port = 0;
};

// Headers of a record, as text "Name: value" lines in the record's order.
bool RecordHas(const std::string &record, const std::string &jsonFragment) {
    return record.find(jsonFragment) != std::string::npos;
}

class CurlHttp : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelLogInitialize());
        ASSERT_TRUE(KelMallocAllocatorInitialize());
        stack = KelCurlHttpStackCreate(alloc.Get());
        ASSERT_NE(stack, nullptr);
        ASSERT_NE(KelHttpControlConstructDefault(&control, alloc.Get()), nullptr);
        ASSERT_NE(KelHttpRequestConstructDefault(&request, alloc.Get()), nullptr);
        ASSERT_NE(KelHttpResponseConstructDefault(&response, alloc.Get()), nullptr);
        KelCurlHttpSetTimeouts_(kelCurlHttpDefaultTimeouts);
        KelCurlHttpSetDefaultProxyAuth_(kelCurlAuthBasic);
    }
    void TearDown() override {
        KelHttpResponseDestruct(&response);
        KelHttpRequestDestruct(&request);
        KelHttpControlDestruct(&control);
        if (stack != nullptr) {
            KelCurlHttpStackDestroy(stack);
        }
        EXPECT_EQ(alloc.BlocksLive(), 0u);
        KelCurlHttpSetTimeouts_(kelCurlHttpDefaultTimeouts);
        KelMallocAllocatorUninitialize();
        KelLogUninitialize();
    }

    bool Send(const std::string &url) {
        KelString u;
        EXPECT_NE(KelStringConstructCStr(&u, url.c_str(), alloc.Get()), nullptr);
        KelHttpSession *session = KelHttpStackCreateSession(KelCurlHttpStackGetBase(stack), &u, alloc.Get());
        KelStringDestruct(&u);
        EXPECT_NE(session, nullptr);
        EXPECT_TRUE(KelHttpSessionConnect(session));
        const bool ok = KelHttpSessionSendRequest(session, &request, &control, &response);
        KelHttpSessionDisconnect(session);
        KelCurlHttpSessionDestroy(reinterpret_cast<KelCurlHttpSession *>(session));
        return ok;
    }
    void Reset() {
        KelHttpResponseDestruct(&response);
        ASSERT_NE(KelHttpResponseConstructDefault(&response, alloc.Get()), nullptr);
    }

    KelTestAllocator alloc;
    KelCurlHttpStack *stack = nullptr;
    KelHttpControl control;
    KelHttpRequest request;
    KelHttpResponse response;
};

#define START_SERVER(server, ...)                                                            \
    if (!(server).Start(__VA_ARGS__)) {                                                      \
        GTEST_SKIP() << "python3 or the fake server is missing (apt-get install python3)"; \
    }

TEST_F(CurlHttp, PostsTheSoapRequestWithItsExactHeaders) {
    FakeServer server;
    START_SERVER(server);
    ASSERT_TRUE(KelHttpControlSetProp(&control, KelHttpControlStringSoapAction, "urn:Talvo#SignIn"));
    ASSERT_TRUE(KelHttpControlSetProp(&control, KelHttpControlStringUserAgent, "TalvoDesktop/1.0"));
    ASSERT_TRUE(KelHttpControlSetProp(&control, KelHttpControlStringUserPass, "ann:s3cret"));
    ASSERT_TRUE(KelHttpRequestSetBodyCStr(&request, "<Envelope>\x01\xff</Envelope>"));
    EXPECT_TRUE(Send(server.Url("http", "127.0.0.1", "/soap")));
    EXPECT_EQ(KelHttpResponseGetHttpStatusCode(&response), 200);
    EXPECT_EQ(KelHttpResponseGetPluginStatusCode(&response), 0);
    EXPECT_STREQ(KelHttpResponseGetBodyCStr(&response), "ok");
    const std::string record = server.NextRecord();
    EXPECT_TRUE(RecordHas(record, R"("method": "POST")")) << record;
    EXPECT_TRUE(RecordHas(record, R"("SOAPAction": "\"urn:Talvo#SignIn\"")")) << record;
    EXPECT_TRUE(RecordHas(record, R"("Content-Type": "text/xml;charset=UTF-8")")) << record;
    EXPECT_TRUE(RecordHas(record, R"("User-Agent": "TalvoDesktop/1.0")")) << record;
    EXPECT_TRUE(RecordHas(record, R"("Authorization": "Basic YW5uOnMzY3JldA==")")) << record;
    EXPECT_TRUE(RecordHas(record, R"("body": "<Envelope>\u0001\u00ff</Envelope>")")) << record;
}

TEST_F(CurlHttp, EmptyUserPassSendsNoCredentials) {
    FakeServer server;
    START_SERVER(server);
    ASSERT_TRUE(KelHttpControlSetProp(&control, KelHttpControlStringUserPass, ""));
    EXPECT_TRUE(Send(server.Url("http", "127.0.0.1", "/soap")));
    const std::string record = server.NextRecord();
    EXPECT_FALSE(RecordHas(record, "Authorization")) << record;
    EXPECT_FALSE(RecordHas(record, "SOAPAction")) << record;
    EXPECT_FALSE(RecordHas(record, "User-Agent")) << record;
}

TEST_F(CurlHttp, StatusesOtherThan200Fail) {
    FakeServer server;
    START_SERVER(server);
    keltest::LogCapture log("error@KelCurlHttp");
    ASSERT_TRUE(KelHttpRequestSetBodyCStr(&request, "<Login><Password>hunter2</Password></Login>"));
    struct Case {
        int status;
        const char *redirect;
    };
    for (const Case c : {Case{302, "http://127.0.0.1:1/moved"}, Case{404, ""}, Case{500, ""}}) {
        SCOPED_TRACE(c.status);
        Reset();
        EXPECT_FALSE(Send(server.Url("http", "127.0.0.1", "/status/" + std::to_string(c.status))));
        EXPECT_EQ(KelHttpResponseGetHttpStatusCode(&response), c.status);
        EXPECT_EQ(KelHttpResponseGetPluginStatusCode(&response), 0);
        EXPECT_STREQ(KelHttpResponseGetRedirectURLCStr(&response), c.redirect);
        server.NextRecord();
    }
    // The 500 is logged with the request and the answer, the password masked.
    EXPECT_EQ(log.Messages("ERROR"),
              (std::vector<std::string>{"on request: <Login><Password>***</Password></Login> ",
                                        "server returned: status 500 "}));
}

TEST_F(CurlHttp, FailuresOfTheTransferItself) {
    FakeServer server;
    START_SERVER(server);
    KelCurlHttpSetTimeouts_({kelCurlHttpDefaultTimeouts.connect, KelTimeMsecs(300)});
    EXPECT_FALSE(Send(server.Url("http", "127.0.0.1", "/delay/3000")));
    EXPECT_EQ(KelHttpResponseGetPluginStatusCode(&response), 28);  // time-out
    EXPECT_EQ(KelHttpResponseGetHttpStatusCode(&response), 0);
    KelCurlHttpSetTimeouts_(kelCurlHttpDefaultTimeouts);

    Reset();
    EXPECT_FALSE(Send(server.Url("http", "127.0.0.1", "/close-after-headers")));  // a 200 cut short
    EXPECT_EQ(KelHttpResponseGetHttpStatusCode(&response), 200);
    EXPECT_EQ(KelHttpResponseGetPluginStatusCode(&response), 0);

    Reset();
    EXPECT_FALSE(Send(server.Url("http", "127.0.0.1", "/bytes/" + std::to_string(kelHttpResponseBodyLimit + 1))));
    EXPECT_LE(KelHttpResponseGetBody(&response)->length, kelHttpResponseBodyLimit);
    Reset();
    EXPECT_TRUE(Send(server.Url("http", "127.0.0.1", "/bytes/" + std::to_string(kelHttpResponseBodyLimit))));

    Reset();
    server.peer.Terminate();  // nobody listens any more
    EXPECT_FALSE(Send(server.Url("http", "127.0.0.1", "/soap")));
    EXPECT_EQ(KelHttpResponseGetHttpStatusCode(&response), 0);
}

struct Progress {
    int calls = 0;
    KelInt64 lastNow = 0;
    KelInt64 cancelAfter = -1;
};

int CountProgress(void *data, KelInt64, KelInt64 downloadNow, KelInt64, KelInt64) {
    auto *p = static_cast<Progress *>(data);
    ++p->calls;
    p->lastNow = downloadNow;
    return p->cancelAfter >= 0 && downloadNow > p->cancelAfter ? 1 : 0;
}

TEST_F(CurlHttp, DownloadsToTheFileWithProgressAndCancel) {
    FakeServer server;
    START_SERVER(server);
    FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    Progress progress;
    ASSERT_TRUE(KelHttpControlSetProp(&control, KelHttpControlStringFileDownload, KelHttpControlStringValueTrue));
    control.downloadTarget = file;
    control.progressCallback = CountProgress;
    control.progressData = &progress;
    EXPECT_TRUE(Send(server.Url("http", "127.0.0.1", "/bytes/300000")));
    std::fflush(file);
    EXPECT_EQ(std::ftell(file), 300000);
    EXPECT_GT(progress.calls, 0);
    EXPECT_EQ(progress.lastNow, 300000);
    EXPECT_STREQ(KelHttpResponseGetBodyCStr(&response), "");  // the answer went to the file
    EXPECT_TRUE(RecordHas(server.NextRecord(), R"("method": "GET")"));

    Reset();
    progress = Progress{};
    progress.cancelAfter = 0;
    EXPECT_FALSE(Send(server.Url("http", "127.0.0.1", "/bytes/8000000")));
    std::fclose(file);
}

class CurlHttps : public CurlHttp {
  protected:
    void SetUp() override {
        CurlHttp::SetUp();
        std::string why;
        made = certs.Make(&why);
        if (!made) {
            GTEST_SKIP() << why;
        }
    }
    keltest::TestCertificates certs;
    bool made = false;
};

TEST_F(CurlHttps, VerifiesTheServerWhenAsked) {
    struct Case {
        const char *name;
        const char *cert;  // the server's certificate
        const char *host;
        const char *verify;
        bool ok;
    };
    const Case cases[] = {
        {"trusted, right host", "localhost", "localhost", "True", true},
        {"trusted, IP address", "localhost", "127.0.0.1", "True", true},
        {"trusted, wrong host", "wrong", "localhost", "True", false},
        {"unknown CA", "selfsigned", "localhost", "True", false},
        {"unknown CA, not verified", "selfsigned", "localhost", "False", true},
        {"expired", "expired", "localhost", "True", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server;
        ASSERT_TRUE(server.Start({"--cert", certs.Cert(c.cert), "--key", certs.Key()}));
        KelHttpControlDestruct(&control);
        ASSERT_NE(KelHttpControlConstructDefault(&control, alloc.Get()), nullptr);
        ASSERT_TRUE(KelHttpControlSetProp(&control, KelHttpControlStringConnection, KelHttpControlStringValueSecure));
        ASSERT_TRUE(KelHttpControlSetProp(&control, KelHttpControlStringCertificate, certs.Ca().c_str()));
        ASSERT_TRUE(KelHttpControlSetProp(&control, KelHttpControlStringVerifyPeer, c.verify));
        Reset();
        EXPECT_EQ(Send(server.Url("https", c.host, "/soap")), c.ok);
        EXPECT_EQ(KelHttpResponseGetHttpStatusCode(&response), c.ok ? 200 : 0);
        EXPECT_EQ(KelHttpResponseGetPluginStatusCode(&response), c.ok ? 0 : 60);  // libcurl's peer-certificate error
    }
}

}  // namespace

namespace {

class CurlHttpProxy : public CurlHttp {
  protected:
    bool StartSquid(keltest::TestSquid::Options options) {
        std::string why;
        if (!squid.Start(options, &why)) {
            skipWhy = why;
            return false;
        }
        return true;
    }
    void ThroughProxy(const char *credentials) {
        KelHttpControlDestruct(&control);
        ASSERT_NE(KelHttpControlConstructDefault(&control, alloc.Get()), nullptr);
        ASSERT_TRUE(KelHttpControlSetProp(&control, KelHttpControlStringWebProxyAddress, "127.0.0.1"));
        ASSERT_TRUE(KelHttpControlSetProp(&control, KelHttpControlStringWebProxyPort,
                                          std::to_string(squid.Port()).c_str()));
        ASSERT_TRUE(KelHttpControlSetProp(&control, KelHttpControlStringWebProxyAuthInfo, credentials));
    }
    keltest::TestSquid squid;
    std::string skipWhy;
};

TEST_F(CurlHttpProxy, RetriesWithTheOtherMethodAndKeepsTheOneThatWorked) {
    FakeServer server;
    START_SERVER(server);
    if (!StartSquid({.basic = false, .ntlm = true})) {
        GTEST_SKIP() << skipWhy;
    }
    keltest::LogCapture log("info@KelCurlHttp");
    ThroughProxy("ann:s3cret");
    EXPECT_TRUE(Send(server.Url("http", "127.0.0.1", "/soap")));  // Basic refused, NTLM taken
    EXPECT_EQ(KelCurlHttpGetDefaultProxyAuth(), kelCurlAuthNtlm);
    EXPECT_EQ(log.Count("Default authentication method changed: CURLAUTH_NTLM"), 1u);
    EXPECT_STREQ(KelHttpResponseGetBodyCStr(&response), "ok");  // the refusal's page is not kept
    log.Clear();
    Reset();
    EXPECT_TRUE(Send(server.Url("http", "127.0.0.1", "/soap")));
    EXPECT_EQ(log.Count(".... Trying proxy with  = 8"), 1u);  // the next send starts with NTLM
    EXPECT_EQ(log.Count(".... Retrying proxy with  = 1"), 0u);
}

TEST_F(CurlHttpProxy, HttpsThroughTheTunnelRetriesAfterTheRefusedConnect) {
    keltest::TestCertificates certs;
    std::string why;
    if (!certs.Make(&why)) {
        GTEST_SKIP() << why;
    }
    FakeServer server;
    START_SERVER(server, {"--cert", certs.Cert("localhost"), "--key", certs.Key()});
    if (!StartSquid({.basic = false, .ntlm = true})) {
        GTEST_SKIP() << skipWhy;
    }
    ThroughProxy("ann:s3cret");
    ASSERT_TRUE(KelHttpControlSetProp(&control, KelHttpControlStringConnection, KelHttpControlStringValueSecure));
    ASSERT_TRUE(KelHttpControlSetProp(&control, KelHttpControlStringCertificate, certs.Ca().c_str()));
    ASSERT_TRUE(KelHttpControlSetProp(&control, KelHttpControlStringVerifyPeer, KelHttpControlStringValueTrue));
    EXPECT_TRUE(Send(server.Url("https", "127.0.0.1", "/soap")));
    EXPECT_EQ(KelCurlHttpGetDefaultProxyAuth(), kelCurlAuthNtlm);
}

TEST_F(CurlHttpProxy, BothMethodsRefusedGive407) {
    FakeServer server;
    START_SERVER(server);
    if (!StartSquid({.basic = true, .ntlm = false})) {
        GTEST_SKIP() << skipWhy;
    }
    ThroughProxy("ann:wrong");
    EXPECT_FALSE(Send(server.Url("http", "127.0.0.1", "/soap")));
    EXPECT_EQ(KelHttpResponseGetHttpStatusCode(&response), 407);
    EXPECT_EQ(KelCurlHttpGetDefaultProxyAuth(), kelCurlAuthBasic);
    Reset();
    ThroughProxy("ann:s3cret");
    EXPECT_TRUE(Send(server.Url("http", "127.0.0.1", "/soap")));  // Basic with the right password
    EXPECT_EQ(KelCurlHttpGetDefaultProxyAuth(), kelCurlAuthBasic);
}

}  // namespace
