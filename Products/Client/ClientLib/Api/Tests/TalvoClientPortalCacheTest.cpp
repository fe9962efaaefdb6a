// The portal data cache through the library's entry points: requests as
// private in-event 201100, answers as private out-event 201000, windows read
// with private requests 302100 and 302102. One test runs against the fake
// portal's 500-entry directory (fill, shifts both ways, retrieve, summary,
// the same search again without traffic, stop of all four caches and a new
// thread after it); the others answer the cache's portal searches
// themselves (the request hook), so stale answers, failures, a refresh
// replacing a shift, wrapping, pause and the identifier list are driven
// in a fixed order.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestThreads.h"
#include "Products/Client/ClientLib/Api/Tests/TalvoClientPortalRequestTestSupport.h"
#include "Products/Client/ClientLib/Api/TalvoClientPortalCacheRecords.h"
#include "Products/Client/ClientLib/Logic/AppPortalDataCache.h"

namespace {

constexpr uint32_t kCacheEvent = TALVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE;
constexpr uint32_t kStart = 1, kFill = 2, kRetrieve = 3, kRefresh = 4, kRange = 5, kStop = 7, kShift = 8;

// A cache's portal search as the hook saw it.
struct SentPage {
    uint32_t type, id, start, count;
    std::string text;
};

struct Hooked {
    std::mutex mutex;
    std::vector<SentPage> pages;
};

void Hook(AppLogic_ *, const void *record, KelUint32 length, void *data) {
    const auto *b = static_cast<const uint8_t *>(record);
    SentPage p{};
    memcpy(&p.type, b, 4);
    memcpy(&p.id, b + 4, 4);
    const size_t at = p.type == 14 ? 12 : 8;
    memcpy(&p.start, b + at, 4);
    memcpy(&p.count, b + at + 4, 4);
    p.text.assign(reinterpret_cast<const char *>(b + at + 16), strnlen(reinterpret_cast<const char *>(b + at + 16), 128));
    EXPECT_EQ(length, p.type == 14 ? 156u : 152u);
    auto *h = static_cast<Hooked *>(data);
    std::lock_guard<std::mutex> lock(h->mutex);
    h->pages.push_back(p);
}

class PortalCacheTest : public PortalRequestTest {
  protected:
    void TearDown() override {
        PortalDataCacheSetRequestHook_(nullptr, nullptr);
        PortalRequestTest::TearDown();
    }

    void UseHook() { PortalDataCacheSetRequestHook_(Hook, &hooked_); }

    template <typename R>
    void Request(const R &r) {
        ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_PRIVATE_IN_EVENT_PORTAL_DATA_CACHE, &r, sizeof r));
    }
    void Start(uint32_t cache, uint32_t id, const char *text = "") {
        TalvoClientPrivatePortalDataCacheStart_ r{kStart, id, cache, {}};
        strncpy(r.searchString, text, sizeof r.searchString - 1);
        Request(r);
    }
    void Shift(uint32_t cache, uint32_t id, uint32_t direction, uint32_t n) {
        Request(TalvoClientPrivatePortalDataCacheShift_{kShift, id, cache, direction, n});
    }

    std::vector<std::vector<uint8_t>> Answers() { return recorder_.Events(kCacheEvent); }
    // Waits for the n-th answer (from 1) and returns it.
    std::vector<uint8_t> AnswerAt(size_t n) {
        EXPECT_TRUE(keltest::WaitFor([&] { return Answers().size() >= n; })) << "answer " << n;
        const auto all = Answers();
        return all.size() >= n ? all[n - 1] : std::vector<uint8_t>{};
    }
    SentPage PageAt(size_t n) {
        EXPECT_TRUE(keltest::WaitFor([&] {
            std::lock_guard<std::mutex> lock(hooked_.mutex);
            return hooked_.pages.size() >= n;
        })) << "page " << n;
        std::lock_guard<std::mutex> lock(hooked_.mutex);
        return hooked_.pages.size() >= n ? hooked_.pages[n - 1] : SentPage{};
    }
    size_t Pages() {
        std::lock_guard<std::mutex> lock(hooked_.mutex);
        return hooked_.pages.size();
    }

    // Answers a page request as the portal would: entities start.. of a
    // directory of total, "e<i>" named tag + "Name <i>".
    void AnswerPage(const SentPage &p, uint32_t total, uint32_t result = 1000, const std::string &tag = "",
                    uint32_t count = UINT32_MAX, const std::vector<std::string> &ids = {}) {
        uint32_t n = count != UINT32_MAX ? count : (total > p.start ? std::min(p.count, total - p.start) : 0);
        if (!ids.empty()) {
            n = static_cast<uint32_t>(ids.size());
        }
        std::vector<uint8_t> a(32 + 32 * sizeof(TalvoClientAccountData_), 0);
        const uint32_t head[8] = {p.type == 14 ? 13u : p.type, 0, 200, p.id, total, p.start, n, result};
        memcpy(a.data(), head, sizeof head);
        for (uint32_t i = 0; i < n && i < 32; ++i) {
            TalvoClientAccountData_ e{};
            const std::string id = ids.empty() ? "e" + std::to_string(p.start + i) : ids[i];
            const std::string name = tag + "Name " + std::to_string(p.start + i);
            memcpy(e.entityID, id.data(), id.size());
            memcpy(e.displayName, name.data(), name.size());
            e.EntityType = 1;
            e.canJoinMeeting = true;
            memcpy(a.data() + 32 + i * sizeof e, &e, sizeof e);
        }
        PortalDataCacheEventCallBack(logic_, 0, a.data(), static_cast<uint32_t>(a.size()));
    }

    static TalvoClientPrivateOutEventPortalDataCacheWindow_ Window(const std::vector<uint8_t> &a) {
        TalvoClientPrivateOutEventPortalDataCacheWindow_ w{};
        EXPECT_EQ(a.size(), sizeof w);
        memcpy(&w, a.data(), std::min(a.size(), sizeof w));
        return w;
    }
    // The window answers (start answers rearranged to the same order).
    static void ExpectWindow(const std::vector<uint8_t> &a, uint32_t type, uint32_t appId, uint32_t result,
                             TalvoClientPrivatePortalDataCacheFigures_ f) {
        TalvoClientPrivateOutEventPortalDataCacheWindow_ w = Window(a);
        if (type == kStart) {
            std::swap(w.cacheId, w.result);
        }
        EXPECT_EQ(w.requestType, type);
        EXPECT_EQ(w.appRequestId, appId);
        EXPECT_EQ(w.result, result);
        EXPECT_EQ(w.figures.capacity, f.capacity);
        EXPECT_EQ(w.figures.portalTotal, f.portalTotal);
        EXPECT_EQ(w.figures.cachedCount, f.cachedCount);
        EXPECT_EQ(w.figures.firstIndex, f.firstIndex);
        EXPECT_EQ(w.figures.lastIndex, f.lastIndex);
    }

    // Private request 302100; returns the entities' identifiers in order.
    std::vector<std::string> Read(uint32_t cache, uint32_t start, uint32_t n, TalvoClientPrivateRetrievePortalDataCache_ *out,
                                  bool excludeMyContacts = false, bool excludeMyRooms = false) {
        memset(static_cast<void *>(out), 0, sizeof *out);
        out->cacheId = cache;
        out->startIndex = start;
        out->numEntries = n;
        out->excludeMyContacts = excludeMyContacts;
        out->excludeMyRooms = excludeMyRooms;
        TalvoClientRequestPrivate_ tunnel{TALVO_CLIENT_PRIVATE_REQUEST_GET_PORTAL_DATA_CACHE, out, sizeof *out, 0};
        EXPECT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_PRIVATE, &tunnel, sizeof tunnel), 0u);
        std::vector<std::string> ids;
        for (uint32_t i = 0; i < out->numEntries && i < 50; ++i) {
            EXPECT_EQ(out->entries[i].portalIndex, std::stoul(std::string(out->entries[i].account.entityID + 1)));
            ids.emplace_back(out->entries[i].account.entityID);
        }
        return ids;
    }
    TalvoClientPrivateRetrievePortalDataCacheSummary_ Summary(uint32_t cache) {
        TalvoClientPrivateRetrievePortalDataCacheSummary_ s{};
        s.cacheId = cache;
        TalvoClientRequestPrivate_ tunnel{TALVO_CLIENT_PRIVATE_REQUEST_GET_PORTAL_DATA_CACHE_SUMMARY, &s, sizeof s, 0};
        EXPECT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_PRIVATE, &tunnel, sizeof tunnel), 0u);
        return s;
    }

    // Fills cache with a full first page of a directory of total (hooked).
    void FillHooked(uint32_t cache, uint32_t total, size_t *answers) {
        // Counted before the start: its page may come before this thread
        // looks again.
        const size_t before = Pages();
        Start(cache, 1);
        AnswerPage(PageAt(before + 1), total);
        *answers += 2;  // start, fill complete
        AnswerAt(*answers);
    }

    static std::vector<std::string> Ids(uint32_t from, uint32_t to) {
        std::vector<std::string> out;
        for (uint32_t i = from; i <= to; ++i) {
            out.push_back("e" + std::to_string(i));
        }
        return out;
    }

    Hooked hooked_;
};

TEST_F(PortalCacheTest, FillsShiftsAndReadsTheFakePortalsDirectory) {
    ASSERT_TRUE(portal_.SetScenario(
        "{\"actions\":{\"SearchRequest\":{\"directory\":{\"response\":\"SearchResponse\",\"total\":500}}}}"));
    ASSERT_TRUE(AppConfigurationSetPortalVersion(&appConfig, "3.0.1"));
    Start(TALVO_CLIENT_PRIVATE_CACHE_ALL_CONTACTS, 7, "Ann");
    ExpectWindow(AnswerAt(1), kStart, 7, 1, {32, 500, 32, 0, 31});
    ExpectWindow(AnswerAt(2), kFill, 7, 1, {32, 500, 32, 0, 31});
    auto requests = portal_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Field("Filter/start"), "0");
    EXPECT_EQ(requests[0].Field("Filter/limit"), "32");
    EXPECT_EQ(requests[0].Field("Filter/query"), "Ann");

    TalvoClientPrivateRetrievePortalDataCache_ read;
    EXPECT_EQ(Read(0, 0, 100, &read), Ids(0, 31)) << "a window holds 32";
    EXPECT_EQ(read.status, 3u);
    EXPECT_EQ(read.portalTotal, 500u);

    // Forward 10: the window holds 10 to 41, and a read of 5 from 40 gets 40 and 41.
    Shift(0, 8, 1, 10);
    ExpectWindow(AnswerAt(3), kShift, 8, 1, {32, 500, 32, 10, 41});
    requests = portal_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Field("Filter/start"), "32");
    EXPECT_EQ(requests[0].Field("Filter/limit"), "10");
    EXPECT_EQ(Read(0, 40, 5, &read), Ids(40, 41));
    EXPECT_EQ(Read(0, 0, 3, &read), Ids(10, 12)) << "a start below the window reads from its first";
    EXPECT_EQ(read.startIndex, 10u);
    EXPECT_TRUE(Read(0, 42, 5, &read).empty()) << "a start past the window reads nothing";

    // Backward 5: 5 to 36, read in portal order across the ring's seam.
    Shift(0, 9, 2, 5);
    ExpectWindow(AnswerAt(4), kShift, 9, 1, {32, 500, 32, 5, 36});
    requests = portal_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Field("Filter/start"), "5");
    EXPECT_EQ(requests[0].Field("Filter/limit"), "5");
    EXPECT_EQ(Read(0, 0, 50, &read), Ids(5, 36));

    // The asynchronous read answers the same way.
    Request(TalvoClientPrivatePortalDataCacheRetrieve_{kRetrieve, 0, 11, 0, 0, 0, 0, 35, 9});
    const std::vector<uint8_t> r = AnswerAt(5);
    ASSERT_EQ(r.size(), sizeof(TalvoClientPrivateOutEventPortalDataCacheRetrieve_));
    TalvoClientPrivateOutEventPortalDataCacheRetrieve_ got;
    memcpy(&got, r.data(), sizeof got);
    EXPECT_EQ(got.requestType, kRetrieve);
    EXPECT_EQ(got.appRequestId, 11u);
    EXPECT_EQ(got.numEntries, 2u);
    EXPECT_STREQ(got.entries[0].account.entityID, "e35");
    EXPECT_STREQ(got.entries[1].account.entityID, "e36");
    EXPECT_EQ(got.status, 3u);

    const auto summary = Summary(0);
    EXPECT_EQ(summary.result, 1u);
    EXPECT_STREQ(summary.searchString, "Ann");
    EXPECT_EQ(summary.status, 3u);
    EXPECT_EQ(summary.figures.firstIndex, 5u);
    EXPECT_EQ(summary.figures.lastIndex, 36u);
    EXPECT_EQ(Summary(1).figures.capacity, 32u) << "no window: capacity and nothing else";
    EXPECT_EQ(Summary(4).result, 2u);

    // The same search in another case is answered at once, without the portal.
    Start(0, 12, "aNN");
    ExpectWindow(AnswerAt(6), kStart, 12, 1, {32, 500, 32, 5, 36});
    ExpectWindow(AnswerAt(7), kFill, 12, 1, {32, 500, 32, 5, 36});
    EXPECT_TRUE(portal_.Requests().empty());

    // Stopping every cache ends the thread; a later start makes a new one.
    for (uint32_t cache : {0u, 1u, 2u, 3u, 9u}) {
        Request(TalvoClientPrivatePortalDataCacheClear_{kStop, cache});
    }
    ASSERT_TRUE(keltest::WaitFor([&] { return Answers().size() >= 12; }));
    for (size_t i = 7; i < 12; ++i) {
        EXPECT_EQ(Answers()[i].size(), 12u);
        uint32_t stop[3];
        memcpy(stop, Answers()[i].data(), sizeof stop);
        EXPECT_EQ(stop[0], kStop);
        EXPECT_EQ(stop[2], 1u) << "stop answers success for cache " << stop[1];
    }
    ASSERT_TRUE(keltest::WaitFor([&] { return Count(APP_INTERNALEVENT_PORTALDATACACHE_THREADEND) >= 1; }));
    Drain();
    EXPECT_EQ(Summary(0).figures.cachedCount, 0u);
    Start(0, 13, "Ann");
    ExpectWindow(AnswerAt(13), kStart, 13, 1, {32, 500, 32, 0, 31});
    EXPECT_EQ(portal_.Requests().size(), 1u);
}

TEST_F(PortalCacheTest, StaleAndFailedAnswersAndTheMyContactsTotal) {
    UseHook();
    size_t answers = 0;
    Start(TALVO_CLIENT_PRIVATE_CACHE_MY_CONTACTS, 3, "x");
    SentPage first = PageAt(1);
    EXPECT_EQ(first.type, 16u);
    EXPECT_EQ(first.text, "x");
    SentPage stale = first;
    stale.id += 7;
    AnswerPage(stale, 5);  // not the window's request: nothing changes
    AnswerPage(first, 40, 1000, "", 20);
    // A short page ends the fill; my contacts then report what they hold.
    ExpectWindow(AnswerAt(++answers), kStart, 3, 1, {32, 40, 20, 0, 19});
    ExpectWindow(AnswerAt(++answers), kFill, 3, 1, {32, 20, 20, 0, 19});
    EXPECT_EQ(Pages(), 1u);

    // A failed search answers failure and marks the window failed; a
    // refresh of a failed window is taken.
    Start(TALVO_CLIENT_PRIVATE_CACHE_MY_ROOMS, 4, "");
    const SentPage rooms = PageAt(2);
    EXPECT_EQ(rooms.type, 14u);
    AnswerPage(rooms, 0, 1001);
    ExpectWindow(AnswerAt(++answers), kStart, 4, 2, {});
    ExpectWindow(AnswerAt(++answers), kFill, 4, 2, {});
    EXPECT_EQ(Summary(2).status, 4u);
    Request(TalvoClientPrivatePortalDataCacheRefresh_{kRefresh, 5, 2});
    AnswerPage(PageAt(3), 3);
    ExpectWindow(AnswerAt(++answers), kRefresh, 5, 1, {32, 3, 3, 0, 2});
    EXPECT_EQ(Summary(2).status, 3u);

    // Refused: refresh while the first page is out, unknown cache ids.
    Start(TALVO_CLIENT_PRIVATE_CACHE_ALL_CONTACTS, 6, "");
    PageAt(4);
    Request(TalvoClientPrivatePortalDataCacheRefresh_{kRefresh, 7, 0});
    ExpectWindow(AnswerAt(++answers), kRefresh, 7, 2, {});
    Request(TalvoClientPrivatePortalDataCacheRefresh_{kRefresh, 8, 3});
    ExpectWindow(AnswerAt(++answers), kRefresh, 8, 2, {});
    // A record shorter than its type's is refused before the cache.
    const uint32_t shortStart[3] = {kStart, 9, 0};
    ASSERT_TRUE(TalvoClientSendEvent(TALVO_CLIENT_PRIVATE_IN_EVENT_PORTAL_DATA_CACHE, shortStart, sizeof shortStart));
    Request(TalvoClientPrivatePortalDataCacheClear_{kStop, 9});
    const auto stop = AnswerAt(++answers);
    ASSERT_EQ(stop.size(), 12u);
    EXPECT_EQ(stop[0], kStop);
    EXPECT_EQ(Pages(), 4u);
}

TEST_F(PortalCacheTest, ShiftsWrapAndARefreshReplacesARunningShift) {
    UseHook();
    size_t answers = 0;
    FillHooked(0, 500, &answers);
    // Forward 41: a full page and then 9 more; the window holds 41 to 72
    // from slot 9.
    Shift(0, 20, 1, 41);
    SentPage p = PageAt(2);
    EXPECT_EQ(p.start, 32u);
    EXPECT_EQ(p.count, 32u);
    AnswerPage(p, 500);
    p = PageAt(3);
    EXPECT_EQ(p.start, 64u);
    EXPECT_EQ(p.count, 9u);
    // The same direction again while it runs: no answer at all.
    Shift(0, 21, 1, 5);
    Drain();  // queued to the cache before the page's answer
    AnswerPage(p, 500);
    ExpectWindow(AnswerAt(++answers), kShift, 20, 1, {32, 500, 32, 41, 72});
    // Backward 10 from slot 9 wraps to slot 31.
    Shift(0, 22, 2, 10);
    p = PageAt(4);
    EXPECT_EQ(p.start, 31u);
    EXPECT_EQ(p.count, 10u);
    AnswerPage(p, 500);
    ExpectWindow(AnswerAt(++answers), kShift, 22, 1, {32, 500, 32, 31, 62});
    TalvoClientPrivateRetrievePortalDataCache_ read;
    EXPECT_EQ(Read(0, 0, 50, &read), Ids(31, 62));

    // A refresh replaces a running shift: the shift's answer is dropped and
    // only the refresh is answered, with the portal's new names.
    Shift(0, 23, 1, 10);
    const SentPage shift = PageAt(5);
    Request(TalvoClientPrivatePortalDataCacheRefresh_{kRefresh, 24, 0});
    const SentPage refresh = PageAt(6);
    EXPECT_EQ(refresh.start, 0u);
    AnswerPage(shift, 500);
    AnswerPage(refresh, 500, 1000, "new ");
    ExpectWindow(AnswerAt(++answers), kRefresh, 24, 1, {32, 500, 32, 0, 31});
    Read(0, 0, 1, &read);
    EXPECT_STREQ(read.entries[0].account.displayName, "new Name 0");

    // A range refresh of 100 from the first index is cut to the window and
    // answered once, as a range refresh.
    Request(TalvoClientPrivatePortalDataCacheRangeRefresh_{kRange, 25, 0, 0, 100});
    p = PageAt(7);
    EXPECT_EQ(p.start, 0u);
    EXPECT_EQ(p.count, 32u);
    AnswerPage(p, 500, 1000, "v3 ");
    ExpectWindow(AnswerAt(++answers), kRange, 25, 1, {32, 500, 32, 0, 31});
    Read(0, 31, 1, &read);
    EXPECT_STREQ(read.entries[0].account.displayName, "v3 Name 31");

    struct Refusal {
        const char *name;
        uint32_t direction, count, result;
    };
    // The window is 0 to 31 of 500 now.
    for (const Refusal &c : {Refusal{"backward at the first index", 2, 5, 3}, Refusal{"nothing to move", 1, 0, 2}}) {
        SCOPED_TRACE(c.name);
        Shift(0, 30, c.direction, c.count);
        ExpectWindow(AnswerAt(++answers), kShift, 30, c.result, {});
    }
    Shift(3, 31, 1, 5);
    ExpectWindow(AnswerAt(++answers), kShift, 31, 2, {});
    EXPECT_EQ(Pages(), 7u);
}

TEST_F(PortalCacheTest, ShiftsOfAWholeListAndPauseAndResume) {
    UseHook();
    size_t answers = 0;
    FillHooked(1, 20, &answers);  // my contacts: every result held
    Shift(1, 40, 1, 5);
    ExpectWindow(AnswerAt(++answers), kShift, 40, 3, {});
    // Pause of a complete window is answered success; resume of a window
    // that is not paused, failure.
    Request(TalvoClientPrivatePortalDataCachePause_{10, 1, 41});
    Request(TalvoClientPrivatePortalDataCachePause_{11, 1, 42});
    Request(TalvoClientPrivatePortalDataCachePause_{10, 2, 43});  // no window
    const uint32_t expected[3][4] = {{10, 1, 1, 41}, {11, 1, 2, 42}, {10, 2, 2, 43}};
    for (const auto &e : expected) {
        const auto a = AnswerAt(++answers);
        ASSERT_EQ(a.size(), 16u);
        uint32_t got[4];
        memcpy(got, a.data(), sizeof got);
        EXPECT_EQ(std::vector<uint32_t>(got, got + 4), std::vector<uint32_t>(e, e + 4));
    }
    // Pause while the first page is out: the page still completes the fill.
    Start(0, 44, "p");
    const SentPage p = PageAt(2);
    Request(TalvoClientPrivatePortalDataCachePause_{10, 0, 45});
    AnswerAt(++answers);
    EXPECT_EQ(Summary(0).status, 1u) << "pausing shows as idle in the summary";
    AnswerPage(p, 100);
    ExpectWindow(AnswerAt(++answers), kStart, 44, 1, {32, 100, 32, 0, 31});
    ExpectWindow(AnswerAt(++answers), kFill, 44, 1, {32, 100, 32, 0, 31});
}

// A reader on another thread (302100 and 302102, as the user interface
// reads while it scrolls) meets only whole windows while the cache thread
// builds shifts in its shadow and swaps them in, while every cache stops
// and the windows are released, and after a new thread has filled again.
TEST_F(PortalCacheTest, ReadersOnAnotherThreadSeeWholeWindowsThroughShiftsAndStop) {
    UseHook();
    size_t answers = 0;
    FillHooked(0, 500, &answers);

    std::atomic<bool> stop{false};
    std::atomic<long long> reads{0}, whole{0}, empty{0};
    keltest::Threads reader([&] { stop = true; });
    reader.Start([&] {
        TalvoClientPrivateRetrievePortalDataCache_ read;
        while (!stop) {
            const std::vector<std::string> ids = Read(0, 0, 50, &read);
            if (ids.empty()) {
                EXPECT_EQ(read.cachedCount, 0u) << "a window that holds entries reads them";
                ++empty;
            } else {
                // 32 consecutive results, the first the window's first.
                EXPECT_EQ(ids.size(), 32u);
                EXPECT_EQ(read.cachedCount, 32u);
                EXPECT_EQ(read.portalTotal, 500u);
                EXPECT_EQ(ids, Ids(read.startIndex, read.startIndex + 31));
                ++whole;
            }
            const auto s = Summary(0);
            EXPECT_EQ(s.result, 1u);
            if (s.figures.cachedCount != 0) {
                EXPECT_EQ(s.figures.lastIndex, s.figures.firstIndex + 31) << "first and last of one window";
            }
            ++reads;
        }
    });
    // Waits until the reader has read twice more (so once wholly after now).
    const auto readsOn = [&] {
        const long long from = reads.load();
        ASSERT_TRUE(keltest::WaitFor([&] { return reads.load() >= from + 2; }, [&] { return reads.load(); }));
    };

    // Forward 40 (a full page and 8 more), backward 13 (one page): the
    // window moves on 27 a round, over the ring's seam again and again.
    uint32_t first = 0;
    uint32_t appId = 100;
    size_t sent = Pages();  // counted here: a page may come before the test looks
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        Shift(0, ++appId, 1, 40);
        SentPage p = PageAt(++sent);
        EXPECT_EQ(p.start, first + 32);
        EXPECT_EQ(p.count, 32u);
        readsOn();
        AnswerPage(p, 500);
        p = PageAt(++sent);
        EXPECT_EQ(p.start, first + 64);
        EXPECT_EQ(p.count, 8u);
        readsOn();
        AnswerPage(p, 500);
        first += 40;
        ExpectWindow(AnswerAt(++answers), kShift, appId, 1, {32, 500, 32, first, first + 31});
        readsOn();
        Shift(0, ++appId, 2, 13);
        p = PageAt(++sent);
        EXPECT_EQ(p.start, first - 13);
        EXPECT_EQ(p.count, 13u);
        AnswerPage(p, 500);
        first -= 13;
        ExpectWindow(AnswerAt(++answers), kShift, appId, 1, {32, 500, 32, first, first + 31});
        readsOn();
    }

    // Every cache stops: the thread ends and the windows go under the reader.
    for (uint32_t cache : {0u, 1u, 2u, 3u}) {
        Request(TalvoClientPrivatePortalDataCacheClear_{kStop, cache});
    }
    answers += 4;
    AnswerAt(answers);
    ASSERT_TRUE(keltest::WaitFor([&] { return Count(APP_INTERNALEVENT_PORTALDATACACHE_THREADEND) >= 1; }));
    Drain();
    const long long emptyBefore = empty.load();
    ASSERT_TRUE(keltest::WaitFor([&] { return empty.load() > emptyBefore; }, [&] { return reads.load(); }));

    // A new thread fills again and the reader sees its window.
    const long long wholeBefore = whole.load();
    FillHooked(0, 500, &answers);
    ASSERT_TRUE(keltest::WaitFor([&] { return whole.load() > wholeBefore; }, [&] { return reads.load(); }));
    stop = true;
    reader.Join();
    EXPECT_GT(whole.load(), 0);
}

// The client stops while a running cache is still sent portal answers from
// another thread: they find no cache once its queue is gone.
TEST_F(PortalCacheTest, AnswersDuringTheClientsStopFindNoCache) {
    UseHook();
    size_t answers = 0;
    FillHooked(0, 500, &answers);
    const SentPage stale{12, 9999, 0, 32, ""};  // no window's request: dropped by the cache
    std::atomic<bool> stop{false};
    std::atomic<long long> sent{0};
    keltest::Threads portal([&] { stop = true; });
    portal.Start([&] {
        while (!stop) {
            AnswerPage(stale, 500);
            ++sent;
        }
    });
    ASSERT_TRUE(keltest::WaitFor([&] { return sent.load() >= 20; }, [&] { return sent.load(); }));
    EXPECT_TRUE(TalvoClientStop());
    const long long after = sent.load();
    ASSERT_TRUE(keltest::WaitFor([&] { return sent.load() >= after + 20; }, [&] { return sent.load(); }));
    stop = true;
    portal.Join();
}

TEST_F(PortalCacheTest, TheIdentifierListMarksAllContactsResults) {
    UseHook();
    size_t answers = 0;
    Start(TALVO_CLIENT_PRIVATE_CACHE_MY_CONTACTS_ENTITY_ID, 0);
    const SentPage ids = PageAt(1);
    EXPECT_EQ(ids.type, 17u);
    AnswerPage(ids, 2, 1000, "", UINT32_MAX, {"e1", "e3"});
    // Contacts added and removed through the library's own requests.
    TalvoClientPrivatePortalDataCacheManage_ add{9, 0, 3, 1, "e5", {}};
    Request(add);
    Request(add);  // already there: nothing changes
    TalvoClientPrivatePortalDataCacheManage_ remove{9, 0, 3, 2, "e3", {}};
    Request(remove);
    TalvoClientPrivatePortalDataCacheManage_ absent{9, 0, 3, 2, "e9", {}};
    Request(absent);
    FillHooked(0, 10, &answers);
    TalvoClientPrivateRetrievePortalDataCache_ read;
    EXPECT_EQ(Read(0, 0, 10, &read), Ids(0, 9));
    EXPECT_TRUE(read.entries[1].account.isInMyContacts);
    EXPECT_FALSE(read.entries[3].account.isInMyContacts);
    EXPECT_TRUE(read.entries[5].account.isInMyContacts);
    EXPECT_EQ(Read(0, 0, 10, &read, true), (std::vector<std::string>{"e0", "e2", "e3", "e4", "e6", "e7", "e8", "e9"}));
    // Without a signed-in entity the my-rooms filter is off.
    EXPECT_EQ(Read(0, 2, 3, &read, false, true), Ids(2, 4));
    EXPECT_EQ(Pages(), 2u) << "the list was complete after one short page";
}

}  // namespace
