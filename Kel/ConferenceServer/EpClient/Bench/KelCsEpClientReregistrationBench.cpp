// Endpoint clients getting back to their manager after it restarts: 100
// clients in one process registered with one fake manager on loopback; the
// manager drops every connection at once and forgets every session, so each
// client's next heartbeat is answered Rejoin and it joins again (ConnCheck,
// Join); in the second case the manager first answers every Join "contact
// lost" for 1.5 s, so the clients retry under their back-off. Measured: the
// wall time from the drop until the last client knows it joined again,
// beside one client alone under the same times (the anchor); the process's
// CPU time over that span; the threads each client adds; and how the
// attempts spread: each client's first message after the drop, and its
// join once the manager accepts again, by tick. The times are the clients' tables divided by 100 (a
// 100 ms tick, 80 ms for an acknowledgement), the same for both sides; the
// median of the repetitions.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Kel/ConferenceServer/EpClient/KelCsEpClient.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/Peers/KelTestFakeManager.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Utils/KelPseudoRandom.h"

namespace {

using Clock = std::chrono::steady_clock;
using keltest::FakeManager;

constexpr KelTime kScale = 100;
constexpr int kClients = 100;

struct Str {
    explicit Str(const std::string &t) { KelStringConstructCStrLen(&s, t.data(), t.size(), KelMallocAllocatorGet()); }
    ~Str() { KelStringDestruct(&s); }
    Str(const Str &) = delete;
    Str &operator=(const Str &) = delete;
    KelString s;
};

// The owner's side: commands accepted, nothing else done.
const KelCsEpClientCallbacks kOwner = {
    [](KelCsEpClient *, void *) {},
    [](KelCsEpClient *c, void *, KelCsEmcpRequest *r, const KelString *, const KelString *, KelUint8,
       const KelString *, const KelString *, const KelString *,
       const KelDataBuffer *) { KelCsEpClientJoinConfResponse(c, r, true); },
    [](KelCsEpClient *, void *) {},
    [](KelCsEpClient *c, void *, KelCsEmcpRequest *r, const KelString *, KelUint32,
       const KelDataBuffer *) { KelCsEpClientStartRingResponse(c, r, false); },
    [](KelCsEpClient *, void *) {},
    [](KelCsEpClient *c, void *, KelCsEmcpRequest *r, const KelString *,
       const KelDataBuffer *) { KelCsEpClientStartAlertResponse(c, r, false); },
    [](KelCsEpClient *, void *, KelCsEmcpParserStopAlertReasonType) {},
    [](KelCsEpClient *, void *, KelString *, KelString *, KelUint8 *, KelCsEmcpParserLastRingReasonType *, KelUint8 *,
       KelCsEmcpParserLastAlertReasonType *) {},
    [](KelCsEpClient *c, void *, KelCsEmcpRequest *r, const KelDataBuffer *) {
        KelCsEpClientAppMsgResponse(c, r, false, nullptr);
    },
    [](KelCsEpClient *, void *, void *, KelUint8) {},
    [](KelCsEpClient *, void *, void *, KelUint8, KelUint8) {},
    [](KelCsEpClient *, void *, KelCsEpClientStatus, KelCsEpClientState) {},
};

int ThreadCount() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    }
    return 0;
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string EndpointId(int i) { return "ep-" + std::to_string(i); }

struct Client {
    KelCsEpClient ep;
    KelPseudoRandomSimulator random;
    bool built = false;
    ~Client() {
        if (built) KelCsEpClientDestruct(&ep);
    }
};

KelCsEpClientState StateOf(KelCsEpClient *c) {
    KelCsEpClientState s;
    KelCsEpClientGetStatus(c, &s);
    return s;
}

// Waits (polling) until done holds; false after limit.
template <typename Done>
bool Await(Done done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const Clock::time_point end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::string Spread(const std::map<int, int> &byTick) {
    std::string text;
    for (const auto &[tick, n] : byTick) {
        text += (text.empty() ? "" : ", ") + std::to_string(n) + " in tick " + std::to_string(tick);
    }
    return text;
}

// count clients; the manager answers Join with "contact lost" (retry later)
// for refusal after the drop.
void BM_EpReregistration(benchmark::State &state, int count, std::chrono::milliseconds refusal) {
    if (!KelCsEpClientInitialize()) return state.SkipWithError("endpoint client not initialised");
    KelCsEpClientTimes times = kelCsEpClientTimes;
    for (KelTime *t : {&times.tick, &times.joinLimit, &times.joinRestart, &times.longAuthWait,
                       &times.heartbeatDefault, &times.heartbeatFloor}) {
        *t /= kScale;
    }
    KelCsEmcpClientTimes emcpTimes = kelCsEmcpClientTimes;
    emcpTimes.ackTimeout /= kScale;
    emcpTimes.reconnectInterval /= kScale;
    const double tickMs = static_cast<double>(times.tick) / 1e6;
    for (auto _ : state) {
        KelSocketTimerLoop loop;
        if (KelSocketTimerLoopConstruct(&loop, "EpClient bench manager", KelThreadGetPriorityMax(),
                                        KelMallocAllocatorGet()) == nullptr) {
            return state.SkipWithError("timer loop not built");
        }
        double seconds = -1, cpu = 0, threadsPerClient = 0;
        std::map<int, int> firstByTick;   // ticks after the drop -> clients first heard from then
        std::map<int, int> joinedByTick;  // ticks after the manager accepts again -> clients joined then
        {
            FakeManager fake(KelSocketTimerLoopGetTimerManager(&loop));
            const int threadsBefore = ThreadCount();
            std::vector<std::unique_ptr<Client>> clients;
            // The manager's listener takes a burst of 100 connections (as a
            // server's would); at our transport's 64 the kernel drops SYNs
            // and those clients come a second later.
            bool ok = fake.Ok() && fake.Listen() && fake.WidenBacklog();
            Str id(fake.Id()), address(fake.Address()), name("Desk"), local("127.0.0.1:5000");
            const Clock::time_point started = Clock::now();  // the first client's ticks count from here
            for (int i = 0; ok && i < count; ++i) {
                clients.push_back(std::make_unique<Client>());
                Client &c = *clients.back();
                Str ep(EndpointId(i));
                c.built = KelCsEpClientConstruct(&c.ep, nullptr, &ep.s, &name.s, nullptr, nullptr, &local.s, 60,
                                                 nullptr, kelCsConnNoPrecedence, false, &kOwner, nullptr) != nullptr;
                if (!c.built) {
                    ok = false;
                    break;
                }
                c.ep.times = times;
                KelCsEmcpClientSetTimes_(&c.ep.emcpClient, &emcpTimes);
                KelPseudoRandomSimulatorConstruct(&c.random, 1234 + static_cast<KelUint32>(i), 0x330e);
                KelCsEpClientSetRandomSource_(&c.ep, KelPseudoRandomSimulatorGetBase(&c.random));
                ok = KelCsEpClientChangeKmAddress(&c.ep, &id.s, &address.s) && KelCsEpClientStart(&c.ep);
            }
            // Registered and running.
            ok = ok && Await([&] {
                     return std::all_of(clients.begin(), clients.end(), [](const std::unique_ptr<Client> &c) {
                         return StateOf(&c->ep) == KELCSEPCLIENT_State_WaitStartUpdating;
                     });
                 });
            for (int i = 0; ok && i < count; ++i) {
                fake.SendTo(EndpointId(i), [](KelString *o, KelUint n, const KelString *km) {
                    return KelCsEmcpStartUpdatesCommandConstruct(o, n, km);
                });
            }
            ok = ok && Await([&] {
                     return std::all_of(clients.begin(), clients.end(), [](const std::unique_ptr<Client> &c) {
                         return StateOf(&c->ep) == KELCSEPCLIENT_State_Running;
                     });
                 });
            if (ok) {
                threadsPerClient = static_cast<double>(ThreadCount() - threadsBefore) / count;
                // A tick of heartbeats, then the manager restarts half a tick
                // after one of the first client's ticks: one client alone
                // waits half a tick for its next heartbeat, its average.
                const auto tick = std::chrono::nanoseconds(times.tick);
                const auto ticks = (Clock::now() - started) / tick + 2;
                std::this_thread::sleep_until(started + ticks * tick + tick / 2);
                const size_t mark = fake.Count();
                const double cpuBefore = CpuSeconds();
                const Clock::time_point drop = Clock::now();
                const Clock::time_point accepting = drop + refusal;
                if (refusal.count() > 0) fake.joinReject = 2;  // contact lost: retry later
                for (int i = 0; i < count; ++i) fake.Forget(EndpointId(i));
                fake.DropAll();
                std::map<std::string, Clock::time_point> first;
                std::vector<Clock::time_point> registeredAt(static_cast<size_t>(count));
                int registered = 0;
                size_t seen = mark;
                ok = Await([&] {
                    const Clock::time_point now = Clock::now();
                    if (now >= accepting) fake.joinReject = 3;
                    const std::vector<FakeManager::Record> fresh = fake.Received(seen);
                    seen += fresh.size();
                    for (const FakeManager::Record &r : fresh) first.try_emplace(r.sender, r.at);
                    // Every client was running before the drop; waiting for
                    // StartUpdates again means it joined again.
                    for (int i = 0; i < count; ++i) {
                        auto &at = registeredAt[static_cast<size_t>(i)];
                        if (at == Clock::time_point{} &&
                            StateOf(&clients[static_cast<size_t>(i)]->ep) == KELCSEPCLIENT_State_WaitStartUpdating) {
                            at = now;
                            ++registered;
                        }
                    }
                    return registered == count;
                });
                fake.joinReject = 3;
                if (ok) {
                    const Clock::time_point last = *std::max_element(registeredAt.begin(), registeredAt.end());
                    seconds = std::chrono::duration<double>(last - drop).count();
                    cpu = CpuSeconds() - cpuBefore;
                    const auto byTick = [&](Clock::time_point at, Clock::time_point from) {
                        return static_cast<int>(std::chrono::duration<double, std::milli>(at - from).count() / tickMs);
                    };
                    for (const auto &[ep, at] : first) ++firstByTick[byTick(at, drop)];
                    for (const Clock::time_point at : registeredAt) ++joinedByTick[byTick(at, accepting)];
                }
            }
            clients.clear();
        }
        KelSocketTimerLoopDestruct(&loop);
        if (seconds < 0) {
            KelCsEpClientUninitialize();
            return state.SkipWithError("the clients did not register (again)");
        }
        state.SetIterationTime(seconds);
        state.counters["cpu_ms"] = cpu * 1000;
        state.counters["threads_per_client"] = threadsPerClient;
        std::printf("Endpoint clients re-registering after the manager's restart (tick %.0f ms, Join refused for "
                    "%lld ms): %d client%s, all joined again after %.1f ms, CPU %.1f ms, %.2f threads per client; "
                    "first attempts: %s; joined after the manager accepted again: %s\n",
                    tickMs, static_cast<long long>(refusal.count()), count, count == 1 ? "" : "s", seconds * 1000,
                    cpu * 1000, threadsPerClient, Spread(firstByTick).c_str(), Spread(joinedByTick).c_str());
    }
    KelCsEpClientUninitialize();
}

// BM_EpReregistration: the manager takes Joins at once; ...AfterRefusals:
// for 1.5 s (15 ticks) it answers "contact lost", so the clients' back-off
// has started before it accepts again.
const bool registered = [] {
    for (const auto &[name, refusal] : {std::pair{"BM_EpReregistration", 0}, {"BM_EpReregistrationAfterRefusals", 1500}}) {
        const std::chrono::milliseconds ms(refusal);
        benchmark::RegisterBenchmark((std::string(name) + "/ours_100_clients").c_str(), BM_EpReregistration, kClients,
                                     ms)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string(name) + "/anchor_one_client").c_str(), BM_EpReregistration, 1, ms)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
