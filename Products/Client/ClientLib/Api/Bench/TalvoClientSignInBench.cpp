// A headless sign-in's round trip: private in-event 201000 (a type-8 portal
// request) to out-event 2302 (the endpoint linked), against the fake portal
// over HTTP and HTTPS: five SOAP posts (version, log-in, features, user
// name, link), each on a fresh easy handle. Anchors on the same portal and
// the same five requests as recorded from our sign-in: (a) five fresh
// `curl` processes, (b) one `curl --next` chain that reuses its connection.
// The manager's registration and binding, which follow 2302, are played by
// the logic's sign-in hook and kept out of the time.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/Peers/KelTestCertificates.h"
#include "Kel/Testing/Peers/KelTestFakePortal.h"
#include "Products/Client/ClientLib/Api/TalvoClient.h"
#include "Products/Client/ClientLib/Api/TalvoClientTesting.h"
#include "Products/Client/ClientLib/Api/Tests/TalvoClientTestSupport.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"
#include "Products/Client/ClientLib/Logic/AppPortalRequest.h"

namespace {

constexpr char kPassword[] = "s3cret-pw";

// Builds one action's answer as JSON. The fields text goes in unescaped, so it must already be
// valid list items: `["pak","PAK-1"]` gives `"fields":[["pak","PAK-1"]]`, and an empty text gives
// `"fields":[]`.
std::string Answer(const std::string &response, const std::string &fields) {
    return "{\"response\":\"" + response + "\",\"fields\":[" + fields + "]}";
}

// One fixed answer for each of the five actions, keyed by action name, so that repeated sign-ins
// get the same replies and their times can be compared.
std::string Scenario() {
    return "{\"actions\":{"
           "\"GetPortalVersionRequest\":" +
           Answer("GetPortalVersionResponse", R"(["portalVersion","3.2.1"])") +
           ",\"logIn\":" +
           Answer("LogInResponse", R"(["pak","PAK-1"],["vmaddress","km1@127.0.0.1:17993;transport=tls"],)"
                                   R"(["loctag","tag-1"])") +
           ",\"GetPortalFeaturesRequest\":" + Answer("GetPortalFeaturesResponse", "") +
           ",\"GetUserNameRequest\":" + Answer("GetUserNameResponse", R"(["realUserName","ann"])") +
           ",\"linkEndpoint\":" +
           Answer("LinkEndpointResponse",
                  R"(["Entity",[["entityID","e1"],["EntityType","Member"],["displayName","Ann"],["extension","7"]]])") +
           "}}";
}

// The library's out-events 2302 and 2303/2304, waited for from the bench's thread.
struct Events {
    // Guards both counters; Callback changes them and WaitFor reads them under it.
    std::mutex mutex;
    std::condition_variable cv;
    // Running totals that are not reset between sign-ins. SignInRig::SignIn compares them with its
    // own running number instead.
    unsigned linked = 0, ended = 0;

    // Static so that it fits the library's plain function pointer; the Events object comes back
    // through the user data given to TalvoClientStart.
    static void Callback(uint32_t code, const void *, uint32_t, void *self) {
        auto *e = static_cast<Events *>(self);
        std::lock_guard<std::mutex> lock(e->mutex);
        if (code == TALVO_CLIENT_OUT_EVENT_LINKED) {
            ++e->linked;
        } else if (code == TALVO_CLIENT_OUT_EVENT_SIGNED_IN || code == TALVO_CLIENT_OUT_EVENT_SIGNED_OUT) {
            // Signed in and signed out both count as the end, so a sign-in that falls back to
            // signed out still releases the waiting thread.
            ++e->ended;
        }
        e->cv.notify_all();
    }
    // The member pointer picks the counter. Because the test is "at least", an event that arrived
    // before the call still counts; false means that 30 seconds passed without it.
    bool WaitFor(unsigned Events::*count, unsigned value) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return this->*count >= value; });
    }
};

// The manager registers and binds as soon as the sign-in waits for it.
void PlayTheManager(AppLogic_ *logic, KelInt32 state, void *) {
    if (state == 7) {
        AppLogicSetManagerStatus(logic, 1);
    } else if (state == 10) {
        AppLogicSetManagerStatus(logic, 2);
    }
}

// One library (it is one per process) and two portals, plain and TLS.
struct SignInRig {
    keltest::TestCertificates certificates;
    keltest::FakePortal plain, tls;
    Events events;
    // log keeps a pointer into logFolder, so that string must stay unchanged while log is in use.
    std::string root, logFolder;
    TalvoClientLogParameters log{};
    AppLogic_ *logic = nullptr;
    bool ok = false;
    unsigned signIns = 0;

    // Any early return leaves ok false, which the benchmarks test before they use the rig.
    SignInRig() {
        char folder[] = "/tmp/kel-signin-bench-XXXXXX";
        std::string why;
        if (mkdtemp(folder) == nullptr || !certificates.Make(&why) || !plain.Start(&why) ||
            !plain.SetScenario(Scenario()) || !tls.Start(&why, &certificates) || !tls.SetScenario(Scenario())) {
            return;
        }
        root = folder;
        // Set before the library starts, since it derives its configuration folder from
        // XDG_CONFIG_HOME or HOME. This keeps the bench away from the user's own settings.
        for (const char *var : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
            setenv(var, root.c_str(), 1);
        }
        logFolder = apptest::PrepareLibraryHome(root);
        // SSL_CERT_FILE is where OpenSSL looks for its trust anchors; pointing it at the test
        // authority lets the TLS portal's certificate verify. The temporary stream closes at the
        // end of the statement, so the file is complete before the library starts.
        std::ifstream in(certificates.Ca());
        std::ofstream(root + "/anchors.pem") << in.rdbuf();
        setenv("SSL_CERT_FILE", (root + "/anchors.pem").c_str(), 1);
        // The zero size limit selects the library's default of 50000000.
        log = TalvoClientLogParameters{"error@App", 0, logFolder.c_str(), "Bench_"};
        if (logFolder.empty() ||
            !TalvoClientStart(Events::Callback, &events, &log, nullptr, nullptr, nullptr, nullptr, false)) {
            return;
        }
        logic = TalvoClientPrivateGetLogic_();
        // Both hooks go in after the start and before the first sign-in, so no sign-in runs
        // without them.
        logic->emcpStartHook = [](AppLogic_ *, const AppEmcpClientStartData_ *, void *) -> KelBool { return true; };
        logic->signInStateHook = PlayTheManager;
        // One untimed sign-in per portal, so that first-use costs stay out of the measurements and
        // a broken setup shows before any timing.
        ok = SignIn(false, nullptr) && SignIn(true, nullptr);
        // Called for its effect: taking the requests empties the portal's record. Without this,
        // RecordedRequests would find the warm-up's five requests beside its own five.
        plain.Requests();
        tls.Requests();
    }
    // The library stops before the members go, because its callback points at events. After an
    // early return in the constructor both calls find nothing started.
    ~SignInRig() {
        TalvoClientStop();
        TalvoClientUninitialize();
    }

    // One sign-in; *took the time from the in-event to 2302. True when it
    // went through to its end.
    keltest::FakePortal &Portal(bool secure) { return secure ? tls : plain; }

    // The running number is both the request id and the count to wait for: the warm-ups are 1 and
    // 2, so the next sign-in waits until linked reaches 3. This holds as long as sign-ins run one
    // at a time.
    bool SignIn(bool secure, double *took) {
        TalvoClientPrivateSoapInEventLogin_ in;
        memset(&in, 0, sizeof in);
        in.requestType = TALVO_CLIENT_PRIVATE_SOAP_LOGIN;
        in.requestId = ++signIns;
        strcpy(in.portalAddress, Portal(secure).Base().c_str());
        strcpy(in.userName, "ann");
        strcpy(in.password, kPassword);
        // The clock starts once the event is filled in, so building it is not measured.
        const auto start = std::chrono::steady_clock::now();
        if (!TalvoClientSendEvent(TALVO_CLIENT_PRIVATE_IN_EVENT_KCSOAP, &in, sizeof in) ||
            !events.WaitFor(&Events::linked, signIns)) {
            return false;
        }
        // Read before the wait for the end, which keeps registration and binding out of the time.
        if (took != nullptr) {
            *took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        // Waiting for the end keeps the tail of this sign-in from overlapping the next one.
        return events.WaitFor(&Events::ended, signIns);
    }
};

SignInRig &Rig() {
    // Built on the first call from a running benchmark, not while the benchmarks are being
    // registered, and shared by all of them.
    static SignInRig rig;
    return rig;
}

void SignInOurs(benchmark::State &state, bool secure) {
    SignInRig &rig = Rig();
    if (!rig.ok) {
        state.SkipWithError("the library or the fake portal did not start");
        return;
    }
    for (auto _ : state) {
        double took = 0;
        if (!rig.SignIn(secure, &took)) {
            state.SkipWithError("the sign-in did not reach its end");
            break;
        }
        // Reports the time up to the link in place of the loop's own time, which would include the
        // wait for the end.
        state.SetIterationTime(took);
    }
    // Empties the record of the loop's requests, up to 20 times five, before another benchmark
    // counts its own.
    rig.Portal(secure).Requests();
}

// The five requests of one sign-in as the portal received them, each as
// curl's arguments (the body from a file).
std::vector<std::vector<std::string>> RecordedRequests(SignInRig &rig, bool secure) {
    // A failed sign-in returns the empty list, which the caller's check for five requests turns
    // into a skipped benchmark.
    std::vector<std::vector<std::string>> out;
    if (!rig.SignIn(secure, nullptr)) {
        return out;
    }
    const std::string folder = rig.root + (secure ? "/https" : "/http");
    mkdir(folder.c_str(), 0700);
    const std::vector<keltest::PortalRequest> requests = rig.Portal(secure).Requests();
    for (size_t i = 0; i < requests.size(); ++i) {
        const keltest::PortalRequest &r = requests[i];
        const std::string body = folder + "/body" + std::to_string(i);
        std::ofstream(body, std::ios::binary) << r.body;
        std::vector<std::string> args = {"-s", "-o", "/dev/null", "--cacert", rig.certificates.Ca()};
        // A header is passed on only when the portal saw it, so curl sends no empty ones.
        for (const char *header : {"Authorization", "SOAPAction", "Content-Type", "User-Agent"}) {
            if (r.HasHeader(header)) {
                args.insert(args.end(), {"-H", std::string(header) + ": " + r.Header(header)});
            }
        }
        args.insert(args.end(), {"--data-binary", "@" + body, rig.Portal(secure).Base() + r.path});
        out.push_back(args);
    }
    return out;
}

void SignInCurl(benchmark::State &state, bool secure, bool chained) {
    SignInRig &rig = Rig();
    const std::string curl = KelTestFindProgram("curl");
    const std::vector<std::vector<std::string>> requests = rig.ok ? RecordedRequests(rig, secure)
                                                                  : std::vector<std::vector<std::string>>{};
    if (curl.empty() || requests.size() != 5) {
        state.SkipWithError("curl, the fake portal or the recorded sign-in is missing");
        return;
    }
    std::vector<std::vector<std::string>> runs;
    if (chained) {
        // One process with four `--next` words. curl starts each part with fresh request options,
        // so every part repeats its headers, body and certificate file.
        std::vector<std::string> argv = {curl};
        for (size_t i = 0; i < requests.size(); ++i) {
            if (i > 0) {
                argv.push_back("--next");
            }
            argv.insert(argv.end(), requests[i].begin(), requests[i].end());
        }
        runs.push_back(argv);
    } else {
        // Five command lines, so process start and connection set-up are paid five times.
        for (const std::vector<std::string> &r : requests) {
            std::vector<std::string> argv = {curl};
            argv.insert(argv.end(), r.begin(), r.end());
            runs.push_back(argv);
        }
    }
    for (auto _ : state) {
        for (const std::vector<std::string> &argv : runs) {
            if (keltest::RunToEnd(argv, "").status != 0) {
                state.SkipWithError("curl failed");
                return;
            }
        }
    }
    rig.Portal(secure).Requests();
}

// Its constructor runs before main and registers six benchmarks, three for each scheme, with names
// such as BM_TalvoClientSignInHttps/anchor_curl_next.
struct SignInRegistered {
    SignInRegistered() {
        for (const bool secure : {false, true}) {
            // Real time: the portal and the anchors' work happen in other processes.
            const std::string base = std::string("BM_TalvoClientSignIn") + (secure ? "Https" : "Http");
            benchmark::RegisterBenchmark((base + "/ours").c_str(), SignInOurs, secure)
                ->Iterations(20)
                ->UseManualTime();
            benchmark::RegisterBenchmark((base + "/anchor_curl").c_str(), SignInCurl, secure, false)
                ->Iterations(20)
                ->UseRealTime();
            benchmark::RegisterBenchmark((base + "/anchor_curl_next").c_str(), SignInCurl, secure, true)
                ->Iterations(20)
                ->UseRealTime();
        }
    }
} signInRegistered;

}  // namespace
