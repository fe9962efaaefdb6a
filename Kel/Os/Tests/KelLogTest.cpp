/*
 * Tests the log module: level names, the filter grammar, listener level sets, categories, start
 * and stop, delivery and record text. The KelLogTest fixture starts the module on a counting
 * allocator before each of its tests and stops it afterwards, so category indexes and allocation
 * counts begin the same way. The delivery tests give a Capture a filter string, register its
 * listener, log, and compare the records that the callback stored. A registered listener has to be
 * unregistered before its Capture goes out of scope, which happens before TearDown stops the
 * module.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Testing/KelTestAllocationFailures.h"
#include "Kel/Testing/KelTestAllocator.h"

namespace {

// Each constant is the bit at the level's number, so expected masks can be written as unions such
// as F | E | W, which is what the filter word "warning" yields.
constexpr KelLogLevelSet F = 1 << KEL_LOG_LEVEL_FATAL;
constexpr KelLogLevelSet E = 1 << KEL_LOG_LEVEL_ERROR;
constexpr KelLogLevelSet W = 1 << KEL_LOG_LEVEL_WARNING;
constexpr KelLogLevelSet I = 1 << KEL_LOG_LEVEL_INFO;
constexpr KelLogLevelSet D = 1 << KEL_LOG_LEVEL_DEBUG;
constexpr KelLogLevelSet S = 1 << KEL_LOG_LEVEL_SENT;
constexpr KelLogLevelSet R = 1 << KEL_LOG_LEVEL_RECEIVED;
constexpr KelLogLevelSet EN = 1 << KEL_LOG_LEVEL_ENTER;
constexpr KelLogLevelSet LV = 1 << KEL_LOG_LEVEL_LEAVE;
// Nine one bits, one for each level index from 0 to 8. Masks are compared with it exactly, so a
// stray higher bit would fail a test.
constexpr KelLogLevelSet ALL = 0x1FF;

constexpr KelInt kUnregistered = 100;  // an index below 512 that no one registers

// The strings are owned copies, so they can be checked after the callback has returned. A null
// pointer in the record is stored as an empty string, so the two cannot be told apart here.
struct Delivered {
    KelLogLevel level;
    KelInt category;
    std::string file;
    KelUint line;
    std::string function;
    std::string message;
    std::string thread;
    KelTime time;
};

// A listener that keeps copies of what it receives.
struct Capture {
    KelLogListener listener;
    std::vector<Delivered> records;
    std::function<void(const KelLogRecord *)> onRecord;

    // ASSERT macros return from the function and cannot be used in a constructor, so a failure
    // here is reported and the test goes on.
    explicit Capture(KelAllocator *allocator) {
        EXPECT_NE(KelLogListenerConstruct(&listener, Callback, this, allocator), nullptr);
    }
    ~Capture() { KelLogListenerDestruct(&listener); }
    // The listener holds this object's address as user data, and registration hands out the
    // listener's own address, so a Capture has to stay where it was built.
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;

    // With additive false, a first word that sets levels replaces the whole configuration unless
    // it starts with +. Words that only take levels away, such as -error or none@KelMemory, work
    // on what is there. With additive true nothing is cleared first: debug on top of =sent@KelNet
    // keeps S for KelNet.
    KelBool Filter(const char *filter, KelBool additive = false) {
        return KelLogListenerSetLevelsAndCategoriesFromString(&listener, filter, additive);
    }
    std::string Text() const {
        char buffer[1024];
        KelLogListenerGetLevelsAndCategoriesAsCStr(&listener, buffer, sizeof buffer);
        return buffer;
    }

    // The Capture comes back through the user data given at construction. The record is stored
    // before the hook runs, so if the hook logs again, the nested record lands after the one that
    // caused it. The vector has no lock: a test that logs from another thread must join it before
    // reading.
    static void Callback(KelLogListener *l, const KelLogRecord *r) {
        Capture *self = static_cast<Capture *>(KelLogListenerGetUserData(l));
        self->records.push_back({r->level, r->category, r->file ? r->file : "", r->line,
                                 r->function ? r->function : "", r->message ? r->message : "",
                                 r->threadName ? r->threadName : "", r->time});
        if (self->onRecord) {
            self->onRecord(r);
        }
    }
};

class KelLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Every category registered elsewhere would shift the indexes below.
        ASSERT_EQ(KelLogGetNumberOfCategories(), 0) << "the log module is still running from another test";
        // The allocator is set before the start so that the tables made by KelLogInitialize come
        // from alloc, where they can be counted or made to fail.
        KelLogSetAllocator_(alloc.Get());
        ASSERT_TRUE(KelLogInitialize());
        memory = KelLogRegisterCategory("KelMemory", "Memory allocation and deallocation");
        net = KelLogRegisterCategory("KelNet", "Network");
        // Index 0 belongs to the built-in KelUnknown, so the first two registrations get 1 and 2.
        // Masks uses these numbers directly.
        ASSERT_EQ(memory, 1);
        ASSERT_EQ(net, 2);
    }
    void TearDown() override {
        // Stop first, then take the allocator away, because the tables came from alloc and are
        // returned to it. As a member, alloc outlives this call.
        KelLogUninitialize();
        KelLogSetAllocator_(nullptr);
    }

    // The levels wanted for KelMemory, KelNet, KelUnknown and an unregistered index.
    static std::vector<KelLogLevelSet> Masks(const KelLogListener *l) {
        // Same order as the last four fields of FilterCase. The unregistered index shows whether a
        // word reached every index or just a named one: after "warning" it holds F | E | W, after
        // "sent@KelMemory" it holds 0.
        return {KelLogListenerGetLevelsForCategory(l, 1), KelLogListenerGetLevelsForCategory(l, 2),
                KelLogListenerGetLevelsForCategory(l, 0), KelLogListenerGetLevelsForCategory(l, kUnregistered)};
    }

    KelTestAllocator alloc;  // the module's tables and every listener
    KelInt memory = -1;
    KelInt net = -1;
};

// Names match whole, so "warn" finds nothing. NONE is the answer for an unknown name or an index
// past 8, and it has no name itself. Lookup by name exists under two spellings, and both are
// tried.
TEST_F(KelLogTest, LevelNamesMatchInAnyCase) {
    EXPECT_EQ(KelLogGetLevelByName("WARNING"), KEL_LOG_LEVEL_WARNING);
    EXPECT_EQ(KelLogLevelGetByName("warning"), KEL_LOG_LEVEL_WARNING);
    EXPECT_EQ(KelLogGetLevelByName("Received"), KEL_LOG_LEVEL_RECEIVED);
    EXPECT_EQ(KelLogGetLevelByName("warn"), KEL_LOG_LEVEL_NONE);
    EXPECT_STREQ(KelLogLevelGetName(KEL_LOG_LEVEL_LEAVE), "LEAVE");
    EXPECT_EQ(KelLogLevelGetName(KEL_LOG_LEVEL_NONE), nullptr);
    EXPECT_EQ(KelLogGetLevelByIndex(8), KEL_LOG_LEVEL_LEAVE);
    EXPECT_EQ(KelLogGetLevelByIndex(9), KEL_LOG_LEVEL_NONE);
    EXPECT_EQ(KelLogGetNumberOfLevels(), 9u);
}

// ---- filter grammar ----

struct FilterCase {
    const char *before;  // configuration to start from (null: nothing)
    const char *filter;
    KelBool additive;
    KelBool ok;
    // Expected levels afterwards, also for rows where ok is false; those show how much of a failed
    // filter took effect.
    KelLogLevelSet memory, net, unknown, unregistered;
};

// A plain level brings the more severe ones with it: warning means F | E | W. The word sent also
// covers R, and enter also covers LV. A leading = takes just the named level. A leading - or !
// removes without touching the more severe levels, so info -warning leaves F | E | I. Blanks, tabs
// and commas separate words.
TEST_F(KelLogTest, FilterGrammar) {
    // The row with a comma and a tab, traced: info gives every index F | E | W | I, debug@KelNet
    // adds D to KelNet, and -fatal@KelMemory leaves KelMemory with E | W | I.
    const FilterCase cases[] = {
        {nullptr, "warning", false, true, F | E | W, F | E | W, F | E | W, F | E | W},
        {nullptr, "WARNING", false, true, F | E | W, F | E | W, F | E | W, F | E | W},
        {nullptr, "info -warning", false, true, F | E | I, F | E | I, F | E | I, F | E | I},
        {"all", "=debug@KelMemory", false, true, D, 0, 0, 0},
        {"all", "none", false, true, 0, 0, 0, 0},
        {nullptr, "sent@KelMemory", false, true, S | R, 0, 0, 0},
        {nullptr, "Warning@KelMemory", false, true, F | E | W, 0, 0, 0},
        // Category names match only exactly; the configuration stays as it was.
        {"info", "warning@kelmemory", false, false, F | E | W | I, F | E | W | I, F | E | W | I, F | E | W | I},
        {"=sent@KelNet", "debug", true, true, ALL & ~(S | R | EN | LV), F | E | W | I | D | S,
         ALL & ~(S | R | EN | LV), ALL & ~(S | R | EN | LV)},
        {"info", "-error", false, true, F | W | I, F | W | I, F | W | I, F | W | I},
        {"all", "error", false, true, F | E, F | E, F | E, F | E},
        {"all", "fatal", false, true, F, F, F, F},
        {nullptr, "enter", false, true, EN | LV, EN | LV, EN | LV, EN | LV},
        {nullptr, "=leave", false, true, LV, LV, LV, LV},
        {"all", "-sent", false, true, ALL & ~(S | R), ALL & ~(S | R), ALL & ~(S | R), ALL & ~(S | R)},
        {"all", "!enter@KelNet", false, true, ALL, ALL & ~(EN | LV), ALL, ALL},
        {"=sent", "+warning", false, true, F | E | W | S, F | E | W | S, F | E | W | S, F | E | W | S},
        {"error@KelNet", "+=warning", false, true, W, F | E | W, W, W},
        {"debug", "!info@KelMemory", false, true, F | E | W | D, F | E | W | I | D, F | E | W | I | D,
         F | E | W | I | D},
        {"all", "none@KelMemory", false, true, 0, ALL, ALL, ALL},
        {nullptr, "*@KelMemory", false, true, ALL, 0, 0, 0},
        {nullptr, "ALL@*", false, true, ALL, ALL, ALL, ALL},
        {nullptr, "info,debug@KelNet\t-fatal@KelMemory", false, true, E | W | I, F | E | W | I | D, F | E | W | I,
         F | E | W | I},
        // Nothing to apply changes nothing.
        {"info", "", false, true, F | E | W | I, F | E | W | I, F | E | W | I, F | E | W | I},
        {"info", " ,\t, ", false, true, F | E | W | I, F | E | W | I, F | E | W | I, F | E | W | I},
        // Errors keep what the words before them did.
        {"all", "bogus", false, false, ALL, ALL, ALL, ALL},
        {"all", "info bogus debug", false, false, F | E | W | I, F | E | W | I, F | E | W | I, F | E | W | I},
        {"all", "warning info@NoSuch", false, false, F | E | W, F | E | W, F | E | W, F | E | W},
        {"all", "-", false, false, ALL, ALL, ALL, ALL},
        {"all", "@KelMemory", false, false, ALL, ALL, ALL, ALL},
    };
    for (const FilterCase &c : cases) {
        SCOPED_TRACE(std::string("before \"") + (c.before ? c.before : "") + "\" filter \"" + c.filter + "\"");
        // A new Capture wants nothing, so rows with a null before start from empty masks, and no
        // row can affect the next.
        Capture capture(alloc.Get());
        if (c.before) {
            ASSERT_TRUE(capture.Filter(c.before));
        }
        // Words apply from left to right up to the first bad one: info bogus debug keeps what info
        // did and never reaches debug. A word with an unknown category fails before the first-word
        // reset, so warning@kelmemory leaves the earlier info in place.
        EXPECT_EQ(capture.Filter(c.filter, c.additive), c.ok);
        EXPECT_EQ(Masks(&capture.listener), (std::vector<KelLogLevelSet>{c.memory, c.net, c.unknown, c.unregistered}));
        // The listener's summary follows every change.
        const KelLogLevelSet any = c.memory | c.net | c.unknown | c.unregistered;
        EXPECT_EQ(KelLogListenerGetLevels(&capture.listener), any);
    }
}

TEST_F(KelLogTest, LongFilterIsParsedWhole) {
    std::string filter;
    // Each pass adds 6 characters, so the loop ends at exactly 1,020 after 170 passes. The 15
    // added next make 1,035; a copy cut at 1,023 would end in "deb", which is no level.
    while (filter.size() < 1020) {
        filter += "error ";
    }
    filter += "debug@KelMemory";  // would be cut mid-word at 1,023 bytes
    ASSERT_GT(filter.size(), 1023u);
    Capture capture(alloc.Get());
    EXPECT_TRUE(capture.Filter(filter.c_str()));
    EXPECT_EQ(Masks(&capture.listener), (std::vector<KelLogLevelSet>{F | E | W | I | D, F | E, F | E, F | E}));

    // Without memory for the copy nothing is applied.
    ASSERT_TRUE(capture.Filter("none"));
    // The levels were emptied while memory was still available, so any word applied now would show
    // in the summary; the first "error" alone would make it F | E.
    alloc.FailNth(1);
    EXPECT_FALSE(capture.Filter(filter.c_str()));
    alloc.FailNone();
    EXPECT_EQ(KelLogListenerGetLevels(&capture.listener), 0u);
}

TEST_F(KelLogTest, FilterTextReadsBack) {
    // Registered last but sorted first, so the expected text can show that categories are ordered
    // by name and not by index.
    const KelInt audio = KelLogRegisterCategory("audio", "sorts before KelMemory without regard to case");
    ASSERT_EQ(audio, 3);
    const struct {
        const char *filter;
        const char *text;
    } cases[] = {
        {"none", ""},
        {"warning", "warning"},
        {"all", "all"},
        {"info@KelMemory", "info@KelMemory"},
        {"warning =debug@KelMemory", "warning =debug@KelMemory"},
        {"info -warning", "error =info"},
        {"=sent", "=sent"},
        {"sent@KelMemory", "sent@KelMemory"},
        {"=received enter@KelNet", "=received enter@KelNet"},
        {"debug@KelNet warning@KelMemory info@audio", "info@audio warning@KelMemory debug@KelNet"},
        {"debug -info@KelMemory", "warning =debug debug@audio debug@KelNet debug@KelUnknown"},
        {"=leave =warning", "=warning =leave"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.filter);
        Capture original(alloc.Get());
        ASSERT_TRUE(original.Filter(c.filter));
        EXPECT_EQ(original.Text(), c.text);
        // Read back without additive, the text gives the same configuration.
        Capture copy(alloc.Get());
        // An empty text applies no words and would not clear an earlier "all". For the none row
        // the copy is left as constructed, which already wants nothing.
        if (*c.text != '\0') {
            ASSERT_TRUE(copy.Filter("all"));  // a plain first word replaces it
        }
        ASSERT_TRUE(copy.Filter(c.text));
        for (KelInt category = 0; category < KelLogGetNumberOfCategories(); ++category) {
            EXPECT_EQ(KelLogListenerGetLevelsForCategory(&copy.listener, category),
                      KelLogListenerGetLevelsForCategory(&original.listener, category))
                << KelLogCategoryGetName(category);
        }
    }
}

TEST_F(KelLogTest, FilterTextReportsTheLengthItNeeds) {
    Capture capture(alloc.Get());
    ASSERT_TRUE(capture.Filter("warning =debug@KelMemory"));
    const std::string full = "warning =debug@KelMemory";
    // The result is the full length without the terminator, 7 + 1 + 16 = 24, whatever the buffer
    // size. A null buffer of size 0 is accepted, so a caller can ask for the length first and then
    // provide 25 bytes.
    EXPECT_EQ(KelLogListenerGetLevelsAndCategoriesAsCStr(&capture.listener, nullptr, 0), full.size());
    for (KelSizeT size : {1u, 5u, 8u, 12u, 24u, 25u}) {
        char buffer[32];
        // Filled with x so that a missing terminator would show in the comparison. At most size -
        // 1 characters are written: size 1 gives an empty string, 8 gives "warning", 24 loses the
        // final y and 25 holds everything.
        memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(KelLogListenerGetLevelsAndCategoriesAsCStr(&capture.listener, buffer, size), full.size());
        EXPECT_EQ(std::string(buffer), full.substr(0, size - 1)) << size;
    }
}

TEST_F(KelLogTest, FilterTextAppendsToString) {
    Capture capture(alloc.Get());
    ASSERT_TRUE(capture.Filter("warning =debug@KelMemory"));
    KelTestAllocator stringAlloc;
    KelString s;
    ASSERT_NE(KelStringConstructCStr(&s, "log=", stringAlloc.Get()), nullptr);
    // Growing fails: nothing appended.
    stringAlloc.FailNth(1, true);
    EXPECT_FALSE(KelLogListenerAppendLevelsAndCategoriesToString(&capture.listener, &s));
    EXPECT_STREQ(KelStringGetCStr(&s), "log=");
    stringAlloc.FailNone();
    EXPECT_TRUE(KelLogListenerAppendLevelsAndCategoriesToString(&capture.listener, &s));
    EXPECT_STREQ(KelStringGetCStr(&s), "log=warning =debug@KelMemory");
    // With room to spare it writes in place.
    ASSERT_TRUE(KelStringReserve(&s, 200));
    // Counted after the reserve, which may allocate itself. The next append brings the text to 28
    // + 24 = 52 characters, well within 200.
    const size_t allocations = stringAlloc.Allocations();
    EXPECT_TRUE(KelLogListenerAppendLevelsAndCategoriesToString(&capture.listener, &s));
    EXPECT_STREQ(KelStringGetCStr(&s), "log=warning =debug@KelMemorywarning =debug@KelMemory");
    EXPECT_EQ(stringAlloc.Allocations(), allocations);
    KelStringDestruct(&s);
}

// ---- listener sets ----

TEST_F(KelLogTest, ListenerChangesByLevelAndCategory) {
    Capture capture(alloc.Get());
    KelLogListener *l = &capture.listener;
    const size_t allocations = alloc.Allocations();

    // NONE and an unregistered index are refused. The summary checked below is exactly I, so
    // neither call left anything behind.
    EXPECT_FALSE(KelLogListenerSetLevelAndCategory(l, KEL_LOG_LEVEL_NONE, memory, true));
    EXPECT_FALSE(KelLogListenerSetLevelAndCategory(l, KEL_LOG_LEVEL_INFO, kUnregistered, true));
    EXPECT_TRUE(KelLogListenerSetLevelAndCategory(l, KEL_LOG_LEVEL_INFO, memory, true));
    EXPECT_TRUE(KelLogListenerHasLevelAndCategory(l, KEL_LOG_LEVEL_INFO, memory));
    EXPECT_FALSE(KelLogListenerHasLevelAndCategory(l, KEL_LOG_LEVEL_NONE, memory));
    EXPECT_EQ(KelLogListenerGetLevels(l), I);

    // Level sets: bits above the nine levels all clear or all set.
    EXPECT_FALSE(KelLogListenerSetLevelsForCategory(l, I | (1u << 20), net));
    EXPECT_FALSE(KelLogListenerSetLevelsForCategory(l, W, kUnregistered));
    // KelNet goes from F | E | S to F | E | W | S and, with E cleared, to F | W | S. Adding and
    // clearing leave the other bits alone, unlike the set call after them.
    EXPECT_TRUE(KelLogListenerSetLevelsForCategory(l, F | E | S, net));
    EXPECT_TRUE(KelLogListenerAddLevelsForCategory(l, W, net));
    EXPECT_TRUE(KelLogListenerClearLevelsForCategory(l, E, net));
    EXPECT_EQ(KelLogListenerGetLevelsForCategory(l, net), F | W | S);
    EXPECT_TRUE(KelLogListenerSetLevelsForCategory(l, W, net));  // replaces
    EXPECT_EQ(KelLogListenerGetLevelsForCategory(l, net), W);
    // Unlike the set with the lone bit 20 above, the full set is accepted. Only the nine level
    // bits are kept, so ALL is read back.
    KelLogLevelSet everything;
    KelLogLevelSetAddAllLevels(&everything);
    EXPECT_TRUE(KelLogListenerSetLevelsForCategory(l, everything, memory));
    EXPECT_EQ(KelLogListenerGetLevelsForCategory(l, memory), ALL);
    EXPECT_EQ(KelLogListenerGetLevels(l), ALL);

    // Changes work in the room reserved at construction.
    EXPECT_EQ(alloc.Allocations(), allocations);

    KelLogCategorySet categories;
    KelLogCategorySetConstruct(&categories, alloc.Get());
    EXPECT_TRUE(KelLogListenerGetCategories(l, &categories));
    EXPECT_TRUE(KelLogCategorySetHasCategory(&categories, memory));
    EXPECT_TRUE(KelLogCategorySetHasCategory(&categories, net));
    EXPECT_FALSE(KelLogCategorySetHasCategory(&categories, 0));

    EXPECT_TRUE(KelLogListenerClearAllLevelsAndCategories(l));
    EXPECT_EQ(KelLogListenerGetLevels(l), 0u);
    // The set still holds KelMemory and KelNet from the first call. Coming back empty shows that
    // the function overwrites its output and does not add to it.
    EXPECT_TRUE(KelLogListenerGetCategories(l, &categories));
    EXPECT_TRUE(KelLogCategorySetIsEmpty(&categories));
    KelLogCategorySetDestruct(&categories);
}

TEST_F(KelLogTest, ListenerChangesByCategorySet) {
    Capture capture(alloc.Get());
    KelLogListener *l = &capture.listener;
    KelLogCategorySet set, all, bad, out;
    ASSERT_NE(KelLogCategorySetConstructWithCategory(&set, memory, alloc.Get()), nullptr);
    ASSERT_TRUE(KelLogCategorySetAddCategory(&set, net));
    KelLogCategorySetConstruct(&all, alloc.Get());
    ASSERT_TRUE(KelLogCategorySetAddAllCategories(&all));
    // One valid index and one unregistered: a single bad member makes the whole call fail.
    KelLogCategorySetConstruct(&bad, alloc.Get());
    ASSERT_TRUE(KelLogCategorySetAddCategory(&bad, memory));
    ASSERT_TRUE(KelLogCategorySetAddCategory(&bad, kUnregistered));
    KelLogCategorySetConstruct(&out, alloc.Get());

    EXPECT_FALSE(KelLogListenerSetCategoriesForLevel(l, &set, KEL_LOG_LEVEL_NONE));
    EXPECT_FALSE(KelLogListenerSetCategoriesForLevel(l, &bad, KEL_LOG_LEVEL_INFO));
    EXPECT_TRUE(KelLogListenerSetCategoriesForLevel(l, &set, KEL_LOG_LEVEL_INFO));
    EXPECT_TRUE(KelLogListenerAddCategoriesForLevel(l, &all, KEL_LOG_LEVEL_ERROR));
    EXPECT_EQ(Masks(l), (std::vector<KelLogLevelSet>{E | I, E | I, E, E}));
    KelLogCategorySetRemoveCategory(&set, net);
    EXPECT_TRUE(KelLogListenerClearCategoriesForLevel(l, &set, KEL_LOG_LEVEL_ERROR));
    EXPECT_TRUE(KelLogListenerSetCategoriesForLevel(l, &set, KEL_LOG_LEVEL_INFO));  // replaces
    EXPECT_EQ(Masks(l), (std::vector<KelLogLevelSet>{I, E, E, E}));

    EXPECT_TRUE(KelLogListenerGetCategoriesForLevel(l, KEL_LOG_LEVEL_INFO, &out));
    EXPECT_TRUE(KelLogCategorySetHasCategory(&out, memory));
    EXPECT_FALSE(KelLogCategorySetHasCategory(&out, net));
    // NONE is not an error here: the call succeeds and empties out, which held KelMemory until
    // now.
    EXPECT_TRUE(KelLogListenerGetCategoriesForLevel(l, KEL_LOG_LEVEL_NONE, &out));
    EXPECT_TRUE(KelLogCategorySetIsEmpty(&out));
    // Clearing the whole info level drops it from the summary.
    EXPECT_TRUE(KelLogListenerClearCategoriesForLevel(l, &all, KEL_LOG_LEVEL_INFO));
    EXPECT_EQ(KelLogListenerGetLevels(l), E);

    for (KelLogCategorySet *s : {&set, &all, &bad, &out}) {
        KelLogCategorySetDestruct(s);
    }
}

TEST_F(KelLogTest, ListenerConstructionFailsCleanly) {
    KelTestAllocator failing;
    // The lambda returns false for a failed construction and true once one works. Only a
    // constructed listener is destructed; a failed construction returns null and is expected to
    // leave nothing for the caller to release.
    const size_t failures = keltest::FailEachAllocation(&failing, [&](size_t) {
        KelLogListener l;
        if (KelLogListenerConstruct(&l, nullptr, nullptr, failing.Get()) == nullptr) {
            return false;
        }
        KelLogListenerDestruct(&l);
        return true;
    });
    EXPECT_GE(failures, 10u);
    KelTestAllocator ok;
    KelLogListener l;
    ASSERT_EQ(KelLogListenerConstruct(&l, nullptr, nullptr, ok.Get()), &l);
    EXPECT_TRUE(KelLogListenerIsVerbose(&l));
    KelLogListenerVerbose(&l, false);
    EXPECT_FALSE(KelLogListenerIsVerbose(&l));
    EXPECT_EQ(KelLogListenerGetAllocator(&l), ok.Get());
    KelLogListenerDestruct(&l);
}

// ---- categories ----

TEST_F(KelLogTest, CategoryRegistration) {
    EXPECT_EQ(KelLogGetNumberOfCategories(), 3);
    EXPECT_STREQ(KelLogCategoryGetName(0), "KelUnknown");
    EXPECT_STREQ(KelLogCategoryGetDescription(0), "Log records with an unknown or unregistered log category");
    // A second registration under the same name answers with the first index, and the first
    // description stays.
    EXPECT_EQ(KelLogRegisterCategory("KelMemory", "another description"), memory);
    EXPECT_STREQ(KelLogCategoryGetDescription(memory), "Memory allocation and deallocation");
    EXPECT_EQ(KelLogCategoryRegister("kelmemory"), 3);  // names are case-sensitive
    EXPECT_STREQ(KelLogCategoryGetDescription(3), "");
    EXPECT_EQ(KelLogGetCategoryByName("KelNet"), net);
    EXPECT_EQ(KelLogCategoryGetByName("KELNET"), -1);
    EXPECT_EQ(KelLogGetCategoryByIndex(3), 3);
    EXPECT_EQ(KelLogGetCategoryByIndex(4), -1);
    EXPECT_EQ(KelLogGetCategoryByIndex(-1), -1);
    EXPECT_EQ(KelLogCategoryGetName(4), nullptr);

    // Static storage keeps the names in existence until TearDown has stopped the module, which
    // happens after this body's locals are gone.
    static char names[kelLogMaxCategories][24];
    // Indexes are handed out in turn, so the loop starts at the current count, 4 here, and expects
    // each name to get its own number. Then the table is full: a new name gets -1, while a known
    // one is still found.
    for (KelInt i = KelLogCategoryGetCount(); i < kelLogMaxCategories; ++i) {
        snprintf(names[i], sizeof names[i], "Category%d", i);
        ASSERT_EQ(KelLogCategoryRegister(names[i]), i);
    }
    EXPECT_EQ(KelLogCategoryRegister("OneTooMany"), -1);
    EXPECT_EQ(KelLogCategoryRegister("Category511"), 511);  // an existing name still answers
    EXPECT_EQ(KelLogGetNumberOfCategories(), kelLogMaxCategories);
}

TEST_F(KelLogTest, CategoryRefsCompareWithoutCase) {
    KelLogCategoryRef a, b, c;
    // In ASCII order K comes before a, so only a comparison without case puts audio ahead of
    // KelMemory. Equality looks at the names alone: indexes 3 and 7 differ, yet the refs are
    // equal.
    KelLogCategoryRefConstruct(&a, "audio", 3);
    KelLogCategoryRefConstruct(&b, "KelMemory", 1);
    KelLogCategoryRefConstruct(&c, "AUDIO", 7);
    EXPECT_TRUE(KelLogCategoryRefLess(&a, &b));
    EXPECT_FALSE(KelLogCategoryRefLess(&b, &a));
    EXPECT_TRUE(KelLogCategoryRefEqual(&a, &c));
    KelLogCategoryRefSwap(&a, &b);
    EXPECT_EQ(a.index, 1);
    EXPECT_EQ(b.index, 3);
}

// ---- init and stop ----

TEST_F(KelLogTest, InitializeCountsItsUsers) {
    // SetUp holds one start, so the count goes from 1 to 3 and back to 1, and the categories
    // survive. The third stop takes it to 0 and frees the tables; after that lookups find nothing
    // and registration gives -1.
    ASSERT_TRUE(KelLogInitialize());
    ASSERT_TRUE(KelLogInitialize());
    KelLogUninitialize();
    KelLogUninitialize();
    EXPECT_EQ(KelLogGetCategoryByName("KelMemory"), memory);  // still running
    KelLogUninitialize();
    EXPECT_EQ(KelLogGetNumberOfCategories(), 0);
    EXPECT_EQ(KelLogCategoryGetName(0), nullptr);
    EXPECT_EQ(KelLogRegisterCategory("Late", ""), -1);
    EXPECT_EQ(alloc.BlocksLive(), 0u);
    // The statement runs in a child process, so the count that drops below zero there is still 0
    // here, and the module can be started again.
    EXPECT_DEATH(KelLogUninitialize(), "Assertion failed: \\(initCount >= 0\\)");

    // A start whose tables cannot be allocated fails and leaves nothing.
    const size_t failures = keltest::FailEachAllocation(&alloc, [&](size_t n) {
        // The successful start is left running so that the stop in TearDown has a start to match.
        // Without it the count would go below zero there.
        if (KelLogInitialize()) {
            return true;  // kept for TearDown
        }
        EXPECT_EQ(KelLogGetNumberOfCategories(), 0) << n;
        return false;
    });
    EXPECT_EQ(failures, 2u);
    EXPECT_STREQ(KelLogCategoryGetName(0), "KelUnknown");
}

// ---- delivery ----

TEST_F(KelLogTest, DeliversToListenersThatWantTheMessage) {
    // info@KelMemory takes INFO and the more severe levels of that category, so the DEBUG message
    // is not wanted but the later ERROR is. debug@KelNet takes the WARNING and nothing logged
    // under KelMemory.
    Capture wantsInfo(alloc.Get()), wantsNet(alloc.Get());
    ASSERT_TRUE(wantsInfo.Filter("info@KelMemory"));
    ASSERT_TRUE(wantsNet.Filter("debug@KelNet"));
    ASSERT_TRUE(KelLogRegisterListener(&wantsInfo.listener));
    ASSERT_TRUE(KelLogRegisterListener(&wantsNet.listener));

    const KelTime before = KelTimeGetCurrentWallTime();
    KEL_LOG_INFO(memory, "%d blocks", 3);
    // The line of the KEL_LOG_INFO call directly above, so the two statements must stay adjacent.
    const KelUint line = __LINE__ - 1;
    KEL_LOG_DEBUG(memory, "not wanted");
    KEL_LOG_WARNING(net, "to net");
    const KelTime after = KelTimeGetCurrentWallTime();

    ASSERT_EQ(wantsInfo.records.size(), 1u);
    const Delivered &r = wantsInfo.records[0];
    EXPECT_EQ(r.level, KEL_LOG_LEVEL_INFO);
    EXPECT_EQ(r.category, memory);
    EXPECT_EQ(r.file, __FILE__);
    EXPECT_EQ(r.line, line);
    EXPECT_EQ(r.function, "TestBody");
    EXPECT_EQ(r.message, "3 blocks");
    // The thread running the tests was not started as a KelThread, and its records carry this
    // fixed name.
    EXPECT_EQ(r.thread, "[System thread]");
    EXPECT_GE(r.time, before);
    EXPECT_LE(r.time, after);
    ASSERT_EQ(wantsNet.records.size(), 1u);
    EXPECT_EQ(wantsNet.records[0].message, "to net");

    // A listener registered twice hears everything twice; unregistering
    // removes one occurrence at a time.
    ASSERT_TRUE(KelLogRegisterListener(&wantsInfo.listener));
    // One record is stored already and this message arrives twice, which makes 3. Two unregister
    // calls are then needed to silence the listener, and a third finds nothing and returns false.
    KEL_LOG_ERROR(memory, "twice");
    EXPECT_EQ(wantsInfo.records.size(), 3u);
    EXPECT_TRUE(KelLogUnregisterListener(&wantsInfo.listener));
    EXPECT_TRUE(KelLogUnregisterListener(&wantsInfo.listener));
    EXPECT_FALSE(KelLogUnregisterListener(&wantsInfo.listener));
    KEL_LOG_ERROR(memory, "nobody");
    EXPECT_EQ(wantsInfo.records.size(), 3u);
    EXPECT_FALSE(KelLogHasListener(KEL_LOG_LEVEL_ERROR, memory));
    EXPECT_TRUE(KelLogUnregisterListener(&wantsNet.listener));
}

TEST_F(KelLogTest, ArgumentsAreNotEvaluatedWhenNobodyListens) {
    Capture capture(alloc.Get());
    ASSERT_TRUE(capture.Filter("warning"));
    ASSERT_TRUE(KelLogRegisterListener(&capture.listener));
    // The macro checks for interest before it evaluates its arguments, so side effects such as
    // ++evaluated happen only if some listener wants the level and category.
    int evaluated = 0;
    KEL_LOG_DEBUG(memory, "%d", ++evaluated);
    EXPECT_EQ(evaluated, 0);
    KEL_LOG_WARNING(memory, "%d", ++evaluated);
    EXPECT_EQ(evaluated, 1);
    EXPECT_TRUE(KelLogUnregisterListener(&capture.listener));
}

TEST_F(KelLogTest, HasListenerLeavesOutEnterAndLeave) {
    Capture capture(alloc.Get());
    // The filter gives EN | LV as well as F | E | W | I. The plain query still denies ENTER and
    // LEAVE, while the one with the trailing underscore reports them, and the ENTER record is
    // delivered all the same.
    ASSERT_TRUE(capture.Filter("enter info"));
    ASSERT_TRUE(KelLogRegisterListener(&capture.listener));
    EXPECT_FALSE(KelLogHasListener(KEL_LOG_LEVEL_ENTER, memory));
    EXPECT_TRUE(KelLogHasListener_(KEL_LOG_LEVEL_ENTER, memory));
    EXPECT_FALSE(KelLogHasListener(KEL_LOG_LEVEL_LEAVE, memory));
    EXPECT_TRUE(KelLogHasListener_(KEL_LOG_LEVEL_LEAVE, memory));
    EXPECT_TRUE(KelLogHasListener(KEL_LOG_LEVEL_INFO, memory));
    EXPECT_FALSE(KelLogHasListener(KEL_LOG_LEVEL_DEBUG, memory));
    EXPECT_FALSE(KelLogHasListener(KEL_LOG_LEVEL_NONE, memory));
    EXPECT_FALSE(KelLogHasListener_(KEL_LOG_LEVEL_NONE, memory));

    KEL_LOG_ENTER(memory);
    ASSERT_EQ(capture.records.size(), 1u);
    EXPECT_EQ(capture.records[0].level, KEL_LOG_LEVEL_ENTER);
    EXPECT_EQ(capture.records[0].function, "TestBody");
    EXPECT_TRUE(KelLogUnregisterListener(&capture.listener));
}

TEST_F(KelLogTest, UnknownCategories) {
    // The listener called everything is filtered and registered only after the first check,
    // because one that takes all categories would change the outcome of that check.
    Capture everything(alloc.Get()), memoryOnly(alloc.Get()), unknownOnly(alloc.Get());
    ASSERT_TRUE(memoryOnly.Filter("info@KelMemory"));
    ASSERT_TRUE(unknownOnly.Filter("info@KelUnknown"));
    ASSERT_TRUE(KelLogRegisterListener(&memoryOnly.listener));
    ASSERT_TRUE(KelLogRegisterListener(&unknownOnly.listener));

    // No listener takes every category at INFO: the quick test drops it.
    KelLogDo_(KEL_LOG_LEVEL_INFO, kUnregistered, "f.cpp", 7, "Func", "lost");
    // Neither filter covers index 100, and the message is dropped before it is filed under
    // KelUnknown, so even unknownOnly hears nothing.
    EXPECT_TRUE(unknownOnly.records.empty());

    ASSERT_TRUE(everything.Filter("info"));
    ASSERT_TRUE(KelLogRegisterListener(&everything.listener));
    // A failed registration's -1 is dropped without the warning.
    KelLogDo_(KEL_LOG_LEVEL_INFO, -1, "f.cpp", 7, "Func", "dropped");
    KEL_LOG_ERROR(-1, "dropped");
    EXPECT_TRUE(everything.records.empty());

    // Now that a listener covers every index, the record is filed under KelUnknown and followed by
    // a warning that repeats the caller's file, line and function, so the call can be found. Both
    // reach everything and unknownOnly, two records each.
    KelLogDo_(KEL_LOG_LEVEL_INFO, kUnregistered, "f.cpp", 7, "Func", "stray");
    ASSERT_EQ(everything.records.size(), 2u);
    EXPECT_EQ(everything.records[0].category, kelLogCategoryUnknown);
    EXPECT_EQ(everything.records[0].message, "stray");
    EXPECT_EQ(everything.records[1].level, KEL_LOG_LEVEL_WARNING);
    EXPECT_EQ(everything.records[1].category, kelLogCategoryUnknown);
    EXPECT_EQ(everything.records[1].message, "Log called with unknown or uninitialized category");
    EXPECT_EQ(everything.records[1].file, "f.cpp");
    EXPECT_EQ(everything.records[1].line, 7u);
    EXPECT_EQ(everything.records[1].function, "Func");
    // Delivered under KelUnknown to those that want KelUnknown, not to others.
    ASSERT_EQ(unknownOnly.records.size(), 2u);
    EXPECT_EQ(unknownOnly.records[0].message, "stray");
    EXPECT_TRUE(memoryOnly.records.empty());

    for (Capture *c : {&everything, &memoryOnly, &unknownOnly}) {
        EXPECT_TRUE(KelLogUnregisterListener(&c->listener));
    }
}

TEST_F(KelLogTest, LongMessagesAreCutAndReported) {
    Capture capture(alloc.Get());
    ASSERT_TRUE(capture.Filter("info"));
    ASSERT_TRUE(KelLogRegisterListener(&capture.listener));
    // With its terminator this fills 1,024 bytes, the longest message that is passed on whole. One
    // more character is already too many.
    const std::string fits(1023, 'a');
    const std::string tooLong(1024, 'b');
    KEL_LOG_INFO(memory, "%s", fits.c_str());
    ASSERT_EQ(capture.records.size(), 1u);
    EXPECT_EQ(capture.records[0].message, fits);

    KEL_LOG_INFO(net, "%s", tooLong.c_str());
    const KelUint line = __LINE__ - 1;
    // One record from before, then the cut message and the warning about it. The warning keeps the
    // category and line of the call, so it points at the message that was too long.
    ASSERT_EQ(capture.records.size(), 3u);
    EXPECT_EQ(capture.records[1].message, tooLong.substr(0, 1023));
    EXPECT_EQ(capture.records[2].level, KEL_LOG_LEVEL_WARNING);
    EXPECT_EQ(capture.records[2].category, net);
    EXPECT_EQ(capture.records[2].message, "Formatted log message truncated");
    EXPECT_EQ(capture.records[2].line, line);
    EXPECT_EQ(capture.records[2].function, "TestBody");
    EXPECT_TRUE(KelLogUnregisterListener(&capture.listener));
}

TEST_F(KelLogTest, ListenerMayLogFromItsCallback) {
    Capture outer(alloc.Get()), other(alloc.Get());
    ASSERT_TRUE(outer.Filter("debug"));
    ASSERT_TRUE(other.Filter("debug@KelNet"));
    ASSERT_TRUE(KelLogRegisterListener(&outer.listener));
    ASSERT_TRUE(KelLogRegisterListener(&other.listener));
    const KelInt netCategory = net;
    // The level check ends the recursion: the nested DEBUG record comes back to this hook, fails
    // the check and logs nothing more. The category is copied to a local first because a lambda
    // cannot capture a member such as net by its plain name.
    outer.onRecord = [netCategory](const KelLogRecord *r) {
        if (r->level == KEL_LOG_LEVEL_INFO) {
            KEL_LOG_DEBUG(netCategory, "nested from %s", r->message);
        }
    };
    KEL_LOG_INFO(memory, "outer");
    // The order follows from Callback, which stores a record before it runs the hook. The other
    // listener wants only KelNet, so it sees the nested message but not the one that caused it.
    ASSERT_EQ(outer.records.size(), 2u);
    EXPECT_EQ(outer.records[0].message, "outer");
    EXPECT_EQ(outer.records[1].message, "nested from outer");
    ASSERT_EQ(other.records.size(), 1u);
    EXPECT_EQ(other.records[0].message, "nested from outer");
    outer.onRecord = nullptr;
    EXPECT_TRUE(KelLogUnregisterListener(&outer.listener));
    EXPECT_TRUE(KelLogUnregisterListener(&other.listener));
}

KelInt32 LogFromThread(KelThread *, void *data) {
    KEL_LOG_INFO(*static_cast<KelInt *>(data), "from a named thread");
    return 0;
}

TEST_F(KelLogTest, RecordCarriesTheKelThreadName) {
    // The malloc allocator is started before the thread module and stopped after it.
    ASSERT_TRUE(KelMallocAllocatorInitialize());
    ASSERT_TRUE(KelThreadInitialize());
    Capture capture(alloc.Get());
    ASSERT_TRUE(capture.Filter("info"));
    ASSERT_TRUE(KelLogRegisterListener(&capture.listener));
    KelThread thread;
    ASSERT_NE(KelThreadConstruct(&thread, "LogWorker", 0, 0, LogFromThread, &memory), nullptr);
    ASSERT_TRUE(KelThreadStart(&thread));
    // The join comes before the destruct and before records is read, since the worker is what
    // appends to that vector.
    KelThreadJoin(&thread);
    KelThreadDestruct(&thread);
    ASSERT_EQ(capture.records.size(), 1u);
    EXPECT_EQ(capture.records[0].thread, "LogWorker");
    EXPECT_TRUE(KelLogUnregisterListener(&capture.listener));
    KelThreadUninitialize();
    KelMallocAllocatorUninitialize();
}

// Logging and reconfiguring from two threads at once; run under
// ThreadSanitizer this shows the unlocked test is race-free.
TEST_F(KelLogTest, LoggingWhileReconfiguring) {
    Capture capture(alloc.Get());
    ASSERT_TRUE(KelLogRegisterListener(&capture.listener));
    std::atomic<bool> stop{false};
    const KelInt category = memory;
    std::thread logger([&] {
        while (!stop.load()) {
            KEL_LOG_INFO(category, "tick");
        }
    });
    for (int i = 0; i < 2000; ++i) {
        // The filter goes none, info, none and so on, ending with info at i = 1999. The logger may
        // meet either state at any message, so the number of records is not checked, only that
        // each one is intact. They are read after the join because the logger appends without a
        // lock.
        ASSERT_TRUE(capture.Filter(i % 2 ? "info" : "none"));
    }
    stop.store(true);
    logger.join();
    EXPECT_TRUE(KelLogUnregisterListener(&capture.listener));
    for (const Delivered &d : capture.records) {
        EXPECT_EQ(d.message, "tick");
    }
}

// ---- record text ----

void AppendPrinted(void *userData, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Printf-style sink for KelLogRecordWrite_, with the target string as user data. Output is
// appended, so the text comes out the same whether it is written in one call or several. A piece
// over 2,047 characters would be cut, far more than the texts here need.
void AppendPrinted(void *userData, const char *format, ...) {
    char buffer[2048];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    *static_cast<std::string *>(userData) += buffer;
}

TEST_F(KelLogTest, RecordText) {
    const KelInt longName = KelLogRegisterCategory("KelVeryLongCategoryName", "");
    // 2021-03-04 05:06:07.089 UTC plus 123 microseconds; the text is local time.
    const time_t seconds = 1614834367;
    // The microseconds must not show up: the text stops at milliseconds, hence the fixed .089 in
    // the expected stamp.
    const KelTime time = KelTimeSecs(seconds) + KelTimeMsecs(89) + KelTimeUsecs(123);
    struct tm local;
    // Converting with the machine's own time zone lets the test pass wherever it runs. tm_year
    // counts from 1900 and tm_mon from 0, hence the two additions below.
    ASSERT_NE(localtime_r(&seconds, &local), nullptr);
    char stamp[64];
    snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.089", local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    const std::string t = stamp;

    const struct {
        KelBool verbose, singleLine;
        KelLogLevel level;
        KelInt category;
        const char *file;
        KelUint line;
        const char *function;
        const char *message;
        const char *thread;
        std::string expected;
    } cases[] = {
        {false, false, KEL_LOG_LEVEL_INFO, memory, "a.cpp", 42, "Func", "hello", "T", "hello\n"},
        {false, true, KEL_LOG_LEVEL_INFO, memory, "a.cpp", 42, "Func", "", "T", ""},
        {true, true, KEL_LOG_LEVEL_INFO, memory, "a.cpp", 42, "Func", "hello", "worker",
         t + "|INFO    |KelMemory      |worker         |hello\n"},
        {true, true, KEL_LOG_LEVEL_RECEIVED, longName, "a.cpp", 42, "Func", "m", "[System thread]",
         t + "|RECEIVED|KelVeryLongCate|[System thread]|m\n"},
        {true, true, KEL_LOG_LEVEL_ENTER, memory, "a.cpp", 42, "Func", "ignored", "w",
         t + "|ENTER   |KelMemory      |w              |Func\n"},
        {true, true, KEL_LOG_LEVEL_DEBUG, net, "a.cpp", 42, "Func", nullptr, "w",
         t + "|DEBUG   |KelNet         |w              |\n"},
        {true, false, KEL_LOG_LEVEL_WARNING, memory, "a.cpp", 42, "Func", "hello", "worker",
         t + ": WARNING: KelMemory: worker: a.cpp:42: Func: hello\n"},
        {true, false, KEL_LOG_LEVEL_DEBUG, memory, "a.cpp", 0, "", "", "worker", t + ": DEBUG: KelMemory: worker\n"},
        {true, false, KEL_LOG_LEVEL_DEBUG, memory, "", 9, "Func", "m", "worker",
         t + ": DEBUG: KelMemory: worker: Func: m\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        const KelLogRecord record = {c.level, c.category, c.file, c.line, c.function, c.message, c.thread, time};
        std::string printed;
        KelLogRecordWrite_(&record, c.verbose, c.singleLine, AppendPrinted, &printed);
        EXPECT_EQ(printed, c.expected);
    }
}

TEST_F(KelLogTest, DeliveryWithoutALevelAsserts) {
    Capture capture(alloc.Get());
    ASSERT_TRUE(capture.Filter("all"));
    ASSERT_TRUE(KelLogRegisterListener(&capture.listener));
    // KelLogHasListener_ just answers false for NONE, but delivery asserts. Only the child process
    // dies, so the listener is still registered here and has to be removed.
    EXPECT_DEATH(KelLogDo_(KEL_LOG_LEVEL_NONE, memory, "f.cpp", 1, "Func", "m"),
                 "Assertion failed: \\(level < KEL_LOG_NUM_LEVELS\\)");
    EXPECT_TRUE(KelLogUnregisterListener(&capture.listener));
}

// The asserted condition is the constant KEL_FALSE, so reaching the function at all is the
// failure. The module need not be running, hence no fixture.
TEST(KelLogDeathTest, DummyFormattedAsserts) {
    EXPECT_DEATH(KelLogDummyFormatted_("%d", 1), "Assertion failed: \\(KEL_FALSE\\)");
}

}  // namespace
