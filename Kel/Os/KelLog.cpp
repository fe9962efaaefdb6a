/*
 * Delivers log records to registered listeners, which choose them by level and category. A
 * listener's per-level category sets are the source of truth; after a change, its own summary and
 * the global union of wanted bits are derived from them again. The union and the counts are
 * atomics, so a log call can drop an unwanted record before it takes the lock. One recursive lock
 * guards the tables and the configuration and stays held while callbacks run. Filter strings are
 * parsed into these sets and can be written back from them. Starts and stops are counted, and the
 * tables exist only between the first start and the last stop.
 */
#include "Kel/Os/KelLog.h"

#include <pthread.h>

#include <cstdarg>
#include <cstring>

#include "Kel/Os/KelLowLevelAllocator.h"
#include "Kel/Utils/KelAlgorithm.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Kel/Utils/KelVector.h"

// One bit per category for each level, set when at least one registered listener wants that pair.
// Written under the lock but read without it, so a reader may briefly see an older union. Static
// storage makes it zero, and so nothing wanted, before the first start.
std::atomic<KelUint64> kelLogWantedWords_[KEL_LOG_NUM_LEVELS][kelLogCategoryWords_];

namespace {

constexpr KelSizeT kWords = kelLogCategoryWords_;
constexpr KelUint64 kAllBits = ~static_cast<KelUint64>(0);
// Includes the terminator, so a formatted message keeps at most 1023 characters.
constexpr KelSizeT kFormatBufferSize = 1024;
constexpr KelSizeT kFilterBufferSize = 1024;
constexpr const char *kSystemThreadName = "[System thread]";

// Indexed by level, so the order must follow the level values. Filter strings are matched against
// these names too.
constexpr const char *kLevelNames[KEL_LOG_NUM_LEVELS] = {"FATAL", "ERROR",    "WARNING", "INFO", "DEBUG",
                                                         "SENT",  "RECEIVED", "ENTER",   "LEAVE"};

// Level 2 gives 0x04.
constexpr KelLogLevelSet LevelBit(KelUint level) { return static_cast<KelLogLevelSet>(1) << level; }

// Every word of the one recursive lock's state below is touched only under
// it, except the atomics, which are also read without it.
//
// The lock is a static recursive mutex so that it exists before the first
// start and after the last stop: a log call racing the module's start-up
// finds a valid lock (and nothing to deliver).
// A plain platform mutex rather than a KelMutex: the mutex module itself
// reports through this one.
pthread_mutex_t logLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
// Starts not yet matched by a stop. The tables below may be used only while this is above zero.
KelInt initCount = 0;
// Takes the place of the low-level allocator when not null; it can change only while the module is
// stopped.
KelAllocator *seamAllocator = nullptr;
KelAllocator *moduleAllocator = nullptr;  // while running

// Registered categories are always the indexes 0 .. count - 1: they are
// appended in order and never removed while the module runs. The tables are
// reserved for all 512 at start, so their storage never moves and names can
// be read without the lock once the count says they exist.
KelVector<const char *> names;
// Runs parallel to names: index i in both belongs to category i, so the two must keep the same
// length.
KelVector<const char *> descriptions;
// Stored with release after both table entries are in place, so a reader that sees the new count
// can also read the new entries.
std::atomic<KelInt> categoryCount{0};

// Holds plain pointers in registration order, which is also the order of delivery. The listeners
// belong to their callers.
KelVector<KelLogListener *> listeners;
// Copy of the size of listeners, kept so that a log call can see without the lock that nobody
// listens.
std::atomic<KelSizeT> listenerCount{0};

// Holds the lock for a scope. Code that already holds it may call public functions that lock
// again, as the filter parser does when it looks up a category.
class LogLock {
  public:
    LogLock() { pthread_mutex_lock(&logLock); }
    ~LogLock() { pthread_mutex_unlock(&logLock); }
    LogLock(const LogLock &) = delete;
    LogLock &operator=(const LogLock &) = delete;
};

// The function-local statics build the allocator once, on first use, even when several threads get
// here together.
KelAllocator *LowLevelAllocator() {
    static KelAllocator allocator;
    static const bool built = KelLowLevelAllocatorConstruct(&allocator) != nullptr;
    static_cast<void>(built);
    return &allocator;
}

// Prefers the allocator captured at start. Without one it follows the same choice as StartModule,
// because filter parsing can need a block while the module is stopped.
KelAllocator *ModuleAllocator() {
    if (moduleAllocator != nullptr) {
        return moduleAllocator;
    }
    return seamAllocator != nullptr ? seamAllocator : LowLevelAllocator();
}

// The acquire load pairs with the release store made when a category is registered.
KelInt CategoryCount() { return categoryCount.load(std::memory_order_acquire); }

KelBool IsRegistered(KelInt category) { return category >= 0 && category < CategoryCount(); }

// The registered categories' bits within word w.
KelUint64 RegisteredWord(KelSizeT w, KelInt count) {
    // With count 70, word 0 is full, word 1 starts at 64 and gives (1 << 6) - 1 = 0x3F, and word 2
    // gives 0.
    const KelSizeT first = w * 64;
    const KelSizeT n = static_cast<KelSizeT>(count);
    // A full word is handled apart because shifting a 64-bit value by 64 is undefined.
    if (n >= first + 64) {
        return kAllBits;
    }
    if (n <= first) {
        return 0;
    }
    return (static_cast<KelUint64>(1) << (n - first)) - 1;
}

// A listener's sets hold exactly kWords words from construction on.
KelUint64 *SetWords(KelLogCategorySet *set) { return KelVectorBegin(&set->items); }
// The pointer holds for kWords words, which the constructor made sure of, so the loops over it
// need no size check.
const KelUint64 *SetWords(const KelLogCategorySet *set) { return KelVectorBeginConst(&set->items); }

// A negative category turns into a huge unsigned value and fails the bound before words is read.
// Category 70 is bit 6 of word 1.
KelBool HasBit(const KelUint64 *words, KelInt category) {
    const KelUint c = static_cast<KelUint>(category);
    return c < static_cast<KelUint>(kelLogMaxCategories) && ((words[c / 64] >> (c % 64)) & 1) != 0;
}

// Accepts a set with no bits above the nine levels, or one with the full pattern that a
// complemented 64-bit set has there. A mixture means that a level which does not exist was named.
KelBool ValidLevelSet(KelLogLevelSet levels) {
    const KelLogLevelSet high = levels >> KEL_LOG_NUM_LEVELS;
    return high == 0 || high == (kAllBits >> KEL_LOG_NUM_LEVELS);
}

// A set's bits outside the registered categories, over the 512 possible, are
// either all clear or all set.
KelBool ValidCategorySet(const KelLogCategorySet *set) {
    const KelInt count = CategoryCount();
    // With 70 categories, word 0 has no outside bits and is skipped, word 1 is checked from bit 6
    // up and the later words as a whole.
    int expected = -1;  // unknown, 0 all clear, 1 all set
    for (KelSizeT w = 0; w < kWords; ++w) {
        const KelUint64 outside = ~RegisteredWord(w, count);
        if (outside == 0) {
            continue;
        }
        const KelUint64 bits = KelBitsetGetItemConst_(set, w) & outside;
        // The value -2 marks outside bits that are mixed within one word. A word that differs from
        // an earlier one, say all set after all clear, fails through expected.
        const int value = bits == 0 ? 0 : bits == outside ? 1 : -2;
        if (value == -2 || (expected >= 0 && value != expected)) {
            return false;
        }
        expected = value;
    }
    return true;
}

// Derives the listener's levels and categories from its per-level sets.
void RecomputeListener(KelLogListener *listener) {
    // Cleared first because the loop below only adds bits; a category removed from its last level
    // would otherwise stay in the summary.
    KelUint64 *categories = SetWords(&listener->categories);
    for (KelSizeT w = 0; w < kWords; ++w) {
        categories[w] = 0;
    }
    listener->levels = 0;
    for (KelUint level = 0; level < KEL_LOG_NUM_LEVELS; ++level) {
        const KelUint64 *words = SetWords(&listener->categoriesForLevel[level]);
        KelUint64 any = 0;
        for (KelSizeT w = 0; w < kWords; ++w) {
            categories[w] |= words[w];
            any |= words[w];
        }
        // A single bit is enough, even one for an index that no category has yet.
        if (any != 0) {
            listener->levels |= LevelBit(level);
        }
    }
}

// The wanted sets: for each level, the union over the registered listeners.
void RebuildWanted() {
    // Built from scratch, since a bit that one listener gives up may still be wanted by another
    // and cannot simply be cleared.
    const KelSizeT count = KelVectorSize(&listeners);
    for (KelUint level = 0; level < KEL_LOG_NUM_LEVELS; ++level) {
        for (KelSizeT w = 0; w < kWords; ++w) {
            KelUint64 bits = 0;
            for (KelSizeT i = 0; i < count; ++i) {
                bits |= SetWords(&(*KelVectorAtConst(&listeners, i))->categoriesForLevel[level])[w];
            }
            // Words are published one at a time, so a concurrent reader can meet new and old ones
            // together. KelLogDo_ looks at the listeners' own sets again under the lock before it
            // delivers.
            kelLogWantedWords_[level][w].store(bits, std::memory_order_relaxed);
        }
    }
}

// Must follow a change to a per-level set, before the lock is released. For a listener that is not
// registered only its own summary changes, as the union does not include it.
void Changed(KelLogListener *listener) {
    RecomputeListener(listener);
    RebuildWanted();
}

// How given bits meet the present ones; kClear removes just the given bits, not the whole set.
enum class SetOp { kReplace, kAdd, kClear };

// For a target of 0110 and words of 0011, replace gives 0011, add gives 0111 and clear gives 0100.
// The caller calls Changed afterwards.
void ApplyWords(KelLogListener *listener, KelUint level, const KelUint64 *words, SetOp op) {
    KelUint64 *target = SetWords(&listener->categoriesForLevel[level]);
    for (KelSizeT w = 0; w < kWords; ++w) {
        switch (op) {
            case SetOp::kReplace:
                target[w] = words[w];
                break;
            case SetOp::kAdd:
                target[w] |= words[w];
                break;
            case SetOp::kClear:
                target[w] &= ~words[w];
                break;
        }
    }
}

// For one category, each level follows levels (replace), or the category is
// added at or removed from each level in levels.
void ApplyLevels(KelLogListener *listener, KelLogLevelSet levels, KelInt category, SetOp op) {
    // The category serves as an index without a check, so callers pass only registered ones.
    const KelUint c = static_cast<KelUint>(category);
    const KelUint64 bit = static_cast<KelUint64>(1) << (c % 64);
    for (KelUint level = 0; level < KEL_LOG_NUM_LEVELS; ++level) {
        KelUint64 &word = SetWords(&listener->categoriesForLevel[level])[c / 64];
        const KelBool inSet = (levels & LevelBit(level)) != 0;
        // With levels 0x05, replace sets the bit at levels 0 and 2 and clears it at the other
        // seven, while add and clear leave those seven alone.
        if (!inSet && op != SetOp::kReplace) {
            continue;
        }
        if (inSet && op != SetOp::kClear) {
            word |= bit;
        } else {
            word &= ~bit;
        }
    }
}

KelBool ChangeCategoriesForLevel(KelLogListener *listener, const KelLogCategorySet *set, KelLogLevel level,
                                 SetOp op) {
    LogLock lock;
    // Checked before the first write, so a refused call leaves the listener as it was.
    if (level >= KEL_LOG_NUM_LEVELS || !ValidCategorySet(set)) {
        return false;
    }
    KelUint64 words[kWords];
    for (KelSizeT w = 0; w < kWords; ++w) {
        words[w] = KelBitsetGetItemConst_(set, w);
    }
    ApplyWords(listener, level, words, op);
    Changed(listener);
    return true;
}

// Changes one category across the levels, where ChangeCategoriesForLevel changes many categories
// at one level. Bits above the nine levels pass the check when all set and are then ignored.
KelBool ChangeLevelsForCategory(KelLogListener *listener, KelLogLevelSet levels, KelInt category, SetOp op) {
    LogLock lock;
    if (!ValidLevelSet(levels) || !IsRegistered(category)) {
        return false;
    }
    ApplyLevels(listener, levels, category, op);
    Changed(listener);
    return true;
}

// Under the lock. -1 when the limit is reached or a table cannot grow.
KelInt RegisterCategoryLocked(const char *name, const char *description) {
    // Registering a name again returns its first index and keeps the first description. The
    // comparison is case-sensitive. The tables store the pointers and not the text, so both
    // strings must stay valid while the module runs.
    const KelInt count = CategoryCount();
    for (KelInt i = 0; i < count; ++i) {
        if (strcmp(*KelVectorAtConst(&names, static_cast<KelSizeT>(i)), name) == 0) {
            return i;
        }
    }
    if (count >= kelLogMaxCategories) {
        return -1;
    }
    if (!KelVectorPushBack(&names, &name)) {
        return -1;
    }
    if (!KelVectorPushBack(&descriptions, &description)) {
        // Takes the name back out so that both tables keep the same length and the next category
        // gets matching entries.
        KelVectorPopBack(&names);
        return -1;
    }
    // Comes last: from here on readers without the lock may use index count.
    categoryCount.store(count + 1, std::memory_order_release);
    return count;
}

// Undoes a start, including one that failed halfway. The wanted bits and counts go to zero before
// the tables are destructed, so a lookup that begins afterwards finds no category. Listeners still
// registered are forgotten, not destructed.
void StopModule() {
    for (auto &level : kelLogWantedWords_) {
        for (auto &word : level) {
            word.store(0, std::memory_order_relaxed);
        }
    }
    listenerCount.store(0, std::memory_order_relaxed);
    categoryCount.store(0, std::memory_order_release);
    KelVectorDestruct(&listeners);
    KelVectorDestruct(&descriptions);
    KelVectorDestruct(&names);
    moduleAllocator = nullptr;
}

KelBool StartModule() {
    KelAllocator *allocator = seamAllocator != nullptr ? seamAllocator : LowLevelAllocator();
    // Set before anything can fail; StopModule resets it on the failure path.
    moduleAllocator = allocator;
    // The three vectors are constructed before the first step that can fail, because StopModule
    // destructs all of them.
    KelVectorConstructDefault(&names, allocator);
    KelVectorConstructDefault(&descriptions, allocator);
    KelVectorConstructDefault(&listeners, allocator);
    // The first registration lands at index 0, which has to equal kelLogCategoryUnknown, as
    // KelLogDo_ falls back to that index. The listener table is not reserved and grows as
    // listeners register.
    if (!KelVectorReserve(&names, static_cast<KelSizeT>(kelLogMaxCategories)) ||
        !KelVectorReserve(&descriptions, static_cast<KelSizeT>(kelLogMaxCategories)) ||
        RegisterCategoryLocked("KelUnknown", "Log records with an unknown or unregistered log category") !=
            kelLogCategoryUnknown) {
        StopModule();
        return false;
    }
    return true;
}

// The calling KelThread's name, given by the thread module as the thread
// starts (the log sits below threads, so it is told rather than asking).
thread_local const char *currentThreadName = nullptr;

// A null or empty name gives the system thread text, so the result is never null; KelLogDo_ relies
// on that.
const char *CurrentThreadName() {
    const char *name = currentThreadName;
    return name != nullptr && *name != '\0' ? name : kSystemThreadName;
}

// ---- filter strings ----

KelBool IsAll(const char *word) { return strcmp(word, "*") == 0 || KelStrCaseCmp(word, "all") == 0; }

// The levels a level word selects.
KelLogLevelSet SelectLevels(KelLogLevel level, KelBool exact, KelBool remove) {
    // With "=", "=warning" selects 0x04 and nothing more severe.
    if (exact) {
        return LevelBit(level);
    }
    switch (level) {
        // These levels come in pairs, for removal as well: "sent" selects both directions and
        // "-sent" removes both.
        case KEL_LOG_LEVEL_SENT:
        case KEL_LOG_LEVEL_RECEIVED:
            return LevelBit(KEL_LOG_LEVEL_SENT) | LevelBit(KEL_LOG_LEVEL_RECEIVED);
        case KEL_LOG_LEVEL_ENTER:
        case KEL_LOG_LEVEL_LEAVE:
            return LevelBit(KEL_LOG_LEVEL_ENTER) | LevelBit(KEL_LOG_LEVEL_LEAVE);
        // For warning (level 2), adding selects (1 << 3) - 1 = 0x07, which is fatal to warning,
        // while "-warning" removes 0x04 alone.
        default:
            // A plain level brings every more severe one along.
            return remove ? LevelBit(level) : LevelBit(level + 1) - 1;
    }
}

// Applies the words of text (writable; split in place). Under the lock.
KelBool ApplyFilter(KelLogListener *listener, char *text, KelBool additive) {
    static constexpr KelUint64 kAllCategories[kWords] = {kAllBits, kAllBits, kAllBits, kAllBits,
                                                         kAllBits, kAllBits, kAllBits, kAllBits};
    // Words take effect one after another; when one is not understood the result is false and the
    // words before it stay applied.
    KelSimpleLexer lexer;
    KelSimpleLexerConstruct(&lexer, text);
    KelBool first = true;
    // The first flag drops only after a whole word has been applied, so just the opening word can
    // replace the old configuration.
    for (char *token; (token = KelSimpleLexerGetToken(&lexer, " \t,", true, false)) != nullptr; first = false) {
        KelBool remove = false;
        KelBool add = false;
        KelBool exact = false;
        // Prefixes may be combined in any order: "-=error" sets both remove and exact.
        for (;; ++token) {
            if (*token == '!' || *token == '-') {
                remove = true;
            } else if (*token == '+') {
                add = true;
            } else if (*token == '=') {
                exact = true;
            } else {
                break;
            }
        }
        const char *categoryPart = nullptr;
        // Splits "debug@Net" into the level word "debug" and the category "Net". Without "@" the
        // word covers every category.
        if (char *at = strchr(token, '@'); at != nullptr) {
            *at = '\0';
            categoryPart = at + 1;
        }

        KelLogLevelSet levels;
        if (IsAll(token)) {
            // The level word "none" acts as a removal of all nine levels, so "none@Net" silences
            // just that category.
            levels = kelLogLevelSetAllNine;
        } else if (KelStrCaseCmp(token, "none") == 0) {
            levels = kelLogLevelSetAllNine;
            remove = true;
        } else {
            const KelLogLevel level = KelLogGetLevelByName(token);
            // Also reached by a bare "@Net", whose level word is empty.
            if (level == KEL_LOG_LEVEL_NONE) {
                return false;
            }
            levels = SelectLevels(level, exact, remove);
        }

        KelInt category = -1;  // -1: every category
        if (categoryPart != nullptr && !IsAll(categoryPart)) {
            if (KelStrCaseCmp(categoryPart, "none") == 0) {
                // The levels were chosen before this, so "warning@none" takes 0x07, not just 0x04,
                // away from every category.
                remove = true;
            } else {
                // Category names must match in case, unlike level words. An unregistered name
                // makes the filter fail.
                category = KelLogGetCategoryByName(categoryPart);
                if (category < 0) {
                    return false;
                }
            }
        }

        // A plain first word replaces the configuration; "+", "-" and "!" edit it.
        if (first && !additive && !add && !remove) {
            // So "info sent" starts from nothing and ends with both, while "+info" keeps what was
            // there.
            KelLogListenerClearAllLevelsAndCategories(listener);
        }
        const SetOp op = remove ? SetOp::kClear : SetOp::kAdd;
        // Covers all 512 possible indexes, so categories registered later are included as well.
        if (category < 0) {
            for (KelUint level = 0; level < KEL_LOG_NUM_LEVELS; ++level) {
                if ((levels & LevelBit(level)) != 0) {
                    ApplyWords(listener, level, kAllCategories, op);
                }
            }
        } else {
            ApplyLevels(listener, levels, category, op);
        }
        // Done after each word rather than at the end, so the derived sets still match when a
        // later word makes the function return early.
        Changed(listener);
    }
    return true;
}

// ---- filter text ----

struct FilterWord {
    // The spelling and the levels ApplyFilter selects for it. The two must agree, or written text
    // would read back as another configuration.
    const char *text;
    KelLogLevelSet levels;
};

// Tried in this order: the widest word that adds something comes first.
constexpr FilterWord kFilterWords[] = {
    {"all", 0x1FF},      {"debug", 0x1F},   {"info", 0x0F},     {"warning", 0x07},
    {"error", 0x03},     {"fatal", 0x01},   {"=error", 0x02},   {"=warning", 0x04},
    {"=info", 0x08},     {"=debug", 0x10},  {"sent", 0x60},     {"=sent", 0x20},
    {"=received", 0x40}, {"enter", 0x180},  {"=enter", 0x80},   {"=leave", 0x100},
};

// Appends one word (and "@category") at length, into what remains of the
// buffer; the length grows by the word's full length either way.
void AppendWord(char *buffer, KelSizeT size, KelSizeT *length, const char *word, const char *category) {
    // The length counts what the full text needs, even past the end of the buffer. With size 8,
    // "error" makes it 5; " sent" then makes it 10, though only " s" still fits before the
    // terminator.
    const char *separator = *length == 0 ? "" : " ";
    // Once the length reaches size nothing more is written, and size - *length cannot wrap around.
    if (*length < size) {
        KelSNPrintf(buffer + *length, size - *length, "%s%s%s%s", separator, word, category ? "@" : "",
                    category ? category : "");
    }
    *length += strlen(separator) + strlen(word) + (category ? 1 + strlen(category) : 0);
}

void AppendWords(char *buffer, KelSizeT size, KelSizeT *length, KelLogLevelSet wanted, KelLogLevelSet covered,
                 const char *category) {
    for (const FilterWord &word : kFilterWords) {
        // Takes a word only if it selects nothing unwanted and adds something new. For wanted
        // 0x67, "warning" covers 0x07, "error" and "fatal" then add nothing, and "sent" covers
        // 0x60, so the text is "warning sent".
        if ((word.levels & ~wanted) == 0 && (word.levels & ~covered) != 0) {
            AppendWord(buffer, size, length, word.text, category);
            covered |= word.levels;
        }
    }
}

}  // namespace

// ---- levels ----

const char *KelLogLevelGetName(KelLogLevel level) {
    // Null for a value outside the nine levels; KelLogRecordWrite_ prints an empty name for it.
    return level < KEL_LOG_NUM_LEVELS ? kLevelNames[level] : nullptr;
}

// Ignores case, and gives KEL_LOG_LEVEL_NONE for an unknown word.
KelLogLevel KelLogGetLevelByName(const char *name) {
    for (KelUint level = 0; level < KEL_LOG_NUM_LEVELS; ++level) {
        if (KelStrCaseCmp(name, kLevelNames[level]) == 0) {
            return static_cast<KelLogLevel>(level);
        }
    }
    return KEL_LOG_LEVEL_NONE;
}

KelLogLevel KelLogLevelGetByName(const char *name) { return KelLogGetLevelByName(name); }

KelLogLevel KelLogGetLevelByIndex(KelUint i) {
    return i < KEL_LOG_NUM_LEVELS ? static_cast<KelLogLevel>(i) : KEL_LOG_LEVEL_NONE;
}

KelUint KelLogGetNumberOfLevels(void) { return KEL_LOG_NUM_LEVELS; }

KelUint KelLogLevelGetCount(void) { return KEL_LOG_NUM_LEVELS; }

// ---- categories ----

KelInt KelLogRegisterCategory(const char *name, const char *description) {
    if (name == nullptr) {
        return -1;
    }
    LogLock lock;
    // Tested under the lock, since a stop on another thread could otherwise take the tables away
    // in between.
    if (initCount == 0) {
        return -1;
    }
    // With null replaced here, the description getter returns null only for an index that is not
    // registered.
    return RegisterCategoryLocked(name, description != nullptr ? description : "");
}

KelInt KelLogCategoryRegister(const char *name) { return KelLogRegisterCategory(name, ""); }

KelInt KelLogGetCategoryByName(const char *name) {
    if (name == nullptr) {
        return -1;
    }
    LogLock lock;
    // The count is zero while the module is stopped, so the loop does not touch the tables then.
    const KelInt count = CategoryCount();
    for (KelInt i = 0; i < count; ++i) {
        if (strcmp(*KelVectorAtConst(&names, static_cast<KelSizeT>(i)), name) == 0) {
            return i;
        }
    }
    return -1;
}

KelInt KelLogCategoryGetByName(const char *name) { return KelLogGetCategoryByName(name); }

// Returns the index itself if a category has it, and otherwise -1.
KelInt KelLogGetCategoryByIndex(KelInt i) {
    LogLock lock;
    return IsRegistered(i) ? i : -1;
}

// Returns the pointer given at registration, not a copy.
const char *KelLogCategoryGetName(KelInt i) {
    return IsRegistered(i) ? *KelVectorAtConst(&names, static_cast<KelSizeT>(i)) : nullptr;
}

const char *KelLogCategoryGetDescription(KelInt i) {
    return IsRegistered(i) ? *KelVectorAtConst(&descriptions, static_cast<KelSizeT>(i)) : nullptr;
}

KelInt KelLogGetNumberOfCategories(void) { return CategoryCount(); }

KelInt KelLogCategoryGetCount(void) { return CategoryCount(); }

// ---- category sets ----

KelLogCategorySet *KelLogCategorySetConstruct(KelLogCategorySet *set, KelAllocator *allocator) {
    return KelBitsetConstruct(set, allocator);
}

KelLogCategorySet *KelLogCategorySetConstructWithCategory(KelLogCategorySet *set, KelInt category,
                                                          KelAllocator *allocator) {
    // Refused before the cast, which would turn -1 into a huge index; the functions below guard in
    // the same way.
    if (category < 0) {
        return nullptr;
    }
    return KelBitsetConstructWithOneValue(set, static_cast<KelSizeT>(category), allocator);
}

KelBool KelLogCategorySetAddCategory(KelLogCategorySet *set, KelInt category) {
    return category >= 0 && KelBitsetSet(set, static_cast<KelSizeT>(category));
}

KelBool KelLogCategorySetRemoveCategory(KelLogCategorySet *set, KelInt category) {
    return category >= 0 && KelBitsetClear(set, static_cast<KelSizeT>(category));
}

KelBool KelLogCategorySetHasCategory(const KelLogCategorySet *set, KelInt category) {
    return category >= 0 && KelBitsetIsSet(set, static_cast<KelSizeT>(category));
}

KelBool KelLogCategorySetIsEmpty(const KelLogCategorySet *set) { return KelBitsetIsEmpty(set); }

// Sets unregistered indexes too. The bits outside the registered categories are then uniformly
// set, which ValidCategorySet accepts.
KelBool KelLogCategorySetAddAllCategories(KelLogCategorySet *set) {
    return KelBitsetSetRange(set, 0, static_cast<KelSizeT>(kelLogMaxCategories));
}

void KelLogCategorySetRemoveAllCategories(KelLogCategorySet *set) { KelBitsetClearAll(set); }

void KelLogCategorySetDestruct(KelLogCategorySet *set) { KelBitsetDestruct(set); }

// ---- category references ----

KelLogCategoryRef *KelLogCategoryRefConstruct(KelLogCategoryRef *ref, const char *name, KelInt index) {
    // Keeps the name pointer and owns nothing, which is why the destructor is empty and a copy is
    // a plain assignment.
    ref->name = name;
    ref->index = index;
    return ref;
}

KelLogCategoryRef *KelLogCategoryRefConstructCopy(KelLogCategoryRef *ref, const KelLogCategoryRef *other) {
    *ref = *other;
    return ref;
}

KelLogCategoryRef *KelLogCategoryRefAssign(KelLogCategoryRef *ref, const KelLogCategoryRef *other) {
    *ref = *other;
    return ref;
}

void KelLogCategoryRefDestruct(KelLogCategoryRef *) {}

void KelLogCategoryRefSwap(KelLogCategoryRef *a, KelLogCategoryRef *b) {
    const KelLogCategoryRef t = *a;
    *a = *b;
    *b = t;
}

// Compares names without regard to case and leaves the index out. Registration does tell case
// apart, so two different categories can compare equal here.
KelBool KelLogCategoryRefEqual(const KelLogCategoryRef *a, const KelLogCategoryRef *b) {
    return KelStrCaseCmp(a->name, b->name) == 0;
}

// Orders by the same comparison as KelLogCategoryRefEqual; the filter text is sorted with it.
KelBool KelLogCategoryRefLess(const KelLogCategoryRef *a, const KelLogCategoryRef *b) {
    return KelStrCaseCmp(a->name, b->name) < 0;
}

// ---- records ----

void KelLogRecordWrite_(const KelLogRecord *record, KelBool verbose, KelBool singleLine, KelLogPrintFunc print,
                        void *printUserData) {
    const char *message = record->message != nullptr ? record->message : "";
    if (!verbose) {
        // The short form is the bare message, and an empty message prints nothing, not even a line
        // end.
        if (*message != '\0') {
            print(printUserData, "%s\n", message);
        }
        return;
    }
    char timeText[64];
    KelGregorianTime gregorian;
    // A time that cannot be converted prints as empty text and the rest of the record still
    // appears.
    if (KelGregorianTimeConstruct(&gregorian, record->time) == nullptr ||
        KelGregorianTimeGetAsString(&gregorian, timeText, sizeof timeText) == nullptr) {
        timeText[0] = '\0';
    }
    const char *levelName = KelLogLevelGetName(record->level);
    const char *categoryName = KelLogCategoryGetName(record->category);
    const char *threadName = record->threadName != nullptr ? record->threadName : "";
    const char *function = record->function != nullptr ? record->function : "";
    const char *file = record->file != nullptr ? record->file : "";
    levelName = levelName != nullptr ? levelName : "";
    categoryName = categoryName != nullptr ? categoryName : "";

    if (singleLine) {
        // Enter and leave records show the function in the last column, where other levels show
        // the message.
        const KelBool call = record->level == KEL_LOG_LEVEL_ENTER || record->level == KEL_LOG_LEVEL_LEAVE;
        // The widths keep the columns aligned: 8 fits RECEIVED, the longest level name, while
        // category and thread are padded or cut to 15.
        print(printUserData, "%s|%-8s|%-15.15s|%-15.15s|%s\n", timeText, levelName, categoryName, threadName,
              call ? function : message);
        return;
    }
    // This form makes several print calls for one record, and the line end comes with the last
    // one. Empty parts are left out together with their separator.
    print(printUserData, "%s: %s: %s: %s", timeText, levelName, categoryName, threadName);
    if (*file != '\0' && record->line != 0) {
        print(printUserData, ": %s:%d", file, static_cast<int>(record->line));
    }
    if (*function != '\0') {
        print(printUserData, ": %s", function);
    }
    if (*message != '\0') {
        print(printUserData, ": %s", message);
    }
    print(printUserData, "\n");
}

// ---- listeners ----

KelLogListener *KelLogListenerConstruct(KelLogListener *listener, KelLogListenerCallback callback, void *userData,
                                        KelAllocator *allocator) {
    // A new listener wants nothing, so it must be both configured and registered before it gets
    // records. A null callback is allowed; delivery skips such a listener.
    listener->callback = callback;
    listener->levels = 0;
    listener->verbose = true;
    listener->userData = userData;
    // All ten sets get their 512 bits now, so no change can fail halfway.
    KelLogCategorySet *sets[KEL_LOG_NUM_LEVELS + 1];
    for (KelUint level = 0; level < KEL_LOG_NUM_LEVELS; ++level) {
        sets[level] = &listener->categoriesForLevel[level];
    }
    sets[KEL_LOG_NUM_LEVELS] = &listener->categories;
    for (KelSizeT i = 0; i <= KEL_LOG_NUM_LEVELS; ++i) {
        KelBitsetConstruct(sets[i], allocator);
        // Asking for the last word makes the set grow to its full size, and null means that it
        // could not.
        if (KelBitsetGetItem_(sets[i], kWords - 1) == nullptr) {
            // Includes set i itself, which was constructed but could not grow; later sets have not
            // been constructed yet.
            for (KelSizeT j = 0; j <= i; ++j) {
                KelBitsetDestruct(sets[j]);
            }
            return nullptr;
        }
    }
    return listener;
}

// Unregister the listener first: the module keeps only its pointer and would go on using the
// destructed sets.
void KelLogListenerDestruct(KelLogListener *listener) {
    for (KelLogCategorySet &set : listener->categoriesForLevel) {
        KelBitsetDestruct(&set);
    }
    KelBitsetDestruct(&listener->categories);
    listener->levels = 0;
}

// Taken from the summary set, since the constructor gives all ten sets the same allocator.
KelAllocator *KelLogListenerGetAllocator(const KelLogListener *listener) {
    return KelBitsetGetAllocator(&listener->categories);
}

void *KelLogListenerGetUserData(const KelLogListener *listener) { return listener->userData; }

KelBool KelLogListenerIsVerbose(const KelLogListener *listener) {
    LogLock lock;
    return listener->verbose;
}

void KelLogListenerSetVerbose(KelLogListener *listener, KelBool verbose) {
    LogLock lock;
    listener->verbose = verbose;
}

void KelLogListenerVerbose(KelLogListener *listener, KelBool verbose) { KelLogListenerSetVerbose(listener, verbose); }

// Fails while the module is stopped. A listener registered twice is called twice per record and
// has to be unregistered twice.
KelBool KelLogRegisterListener(KelLogListener *listener) {
    LogLock lock;
    if (initCount == 0 || !KelVectorPushBack(&listeners, &listener)) {
        return false;
    }
    listenerCount.store(KelVectorSize(&listeners), std::memory_order_relaxed);
    // The listener may have been configured before it was registered, so its bits join the union
    // now.
    RebuildWanted();
    return true;
}

KelBool KelLogUnregisterListener(KelLogListener *listener) {
    // Waits for a delivery running on another thread, because the lock is held throughout
    // callbacks.
    LogLock lock;
    KelLogListener **first = KelVectorBegin(&listeners);
    KelLogListener **last = KelVectorEnd(&listeners);
    KelLogListener **found = KelAlgorithmFind_(first, last, &listener);
    if (found == last) {
        return false;
    }
    KelVectorErase(&listeners, found);
    listenerCount.store(KelVectorSize(&listeners), std::memory_order_relaxed);
    RebuildWanted();
    return true;
}

KelLogLevelSet KelLogListenerGetLevels(const KelLogListener *listener) {
    LogLock lock;
    return listener->levels;
}

// Gives the caller a copy, made under the lock so that it cannot mix two configurations; false
// when the copy fails.
KelBool KelLogListenerGetCategories(const KelLogListener *listener, KelLogCategorySet *out) {
    LogLock lock;
    return KelBitsetAssign(out, &listener->categories) != nullptr;
}

// The category need not be registered: after the filter "all", the result is true for each index
// from 0 to 511.
KelBool KelLogListenerHasLevelAndCategory(const KelLogListener *listener, KelLogLevel level, KelInt category) {
    LogLock lock;
    return level < KEL_LOG_NUM_LEVELS && HasBit(SetWords(&listener->categoriesForLevel[level]), category);
}

KelBool KelLogListenerGetCategoriesForLevel(const KelLogListener *listener, KelLogLevel level,
                                            KelLogCategorySet *out) {
    if (level >= KEL_LOG_NUM_LEVELS) {
        // A level outside the range yields an empty set and counts as success.
        KelBitsetClearAll(out);
        return true;
    }
    LogLock lock;
    return KelBitsetAssign(out, &listener->categoriesForLevel[level]) != nullptr;
}

// Reads the per-level sets the other way round, collecting one category's bit from each level. An
// index outside 0 to 511 gives 0.
KelLogLevelSet KelLogListenerGetLevelsForCategory(const KelLogListener *listener, KelInt category) {
    LogLock lock;
    KelLogLevelSet levels = 0;
    for (KelUint level = 0; level < KEL_LOG_NUM_LEVELS; ++level) {
        if (HasBit(SetWords(&listener->categoriesForLevel[level]), category)) {
            levels |= LevelBit(level);
        }
    }
    return levels;
}

KelBool KelLogListenerSetLevelAndCategory(KelLogListener *listener, KelLogLevel level, KelInt category, KelBool on) {
    LogLock lock;
    if (level >= KEL_LOG_NUM_LEVELS || !IsRegistered(category)) {
        return false;
    }
    // Passing a single level with add or clear leaves the category's other levels untouched.
    ApplyLevels(listener, LevelBit(level), category, on ? SetOp::kAdd : SetOp::kClear);
    Changed(listener);
    return true;
}

KelBool KelLogListenerSetCategoriesForLevel(KelLogListener *listener, const KelLogCategorySet *set,
                                            KelLogLevel level) {
    return ChangeCategoriesForLevel(listener, set, level, SetOp::kReplace);
}

KelBool KelLogListenerAddCategoriesForLevel(KelLogListener *listener, const KelLogCategorySet *set,
                                            KelLogLevel level) {
    return ChangeCategoriesForLevel(listener, set, level, SetOp::kAdd);
}

KelBool KelLogListenerClearCategoriesForLevel(KelLogListener *listener, const KelLogCategorySet *set,
                                              KelLogLevel level) {
    return ChangeCategoriesForLevel(listener, set, level, SetOp::kClear);
}

// Levels not named are cleared for the category, so passing 0 removes it everywhere.
KelBool KelLogListenerSetLevelsForCategory(KelLogListener *listener, KelLogLevelSet levels, KelInt category) {
    return ChangeLevelsForCategory(listener, levels, category, SetOp::kReplace);
}

KelBool KelLogListenerAddLevelsForCategory(KelLogListener *listener, KelLogLevelSet levels, KelInt category) {
    return ChangeLevelsForCategory(listener, levels, category, SetOp::kAdd);
}

KelBool KelLogListenerClearLevelsForCategory(KelLogListener *listener, KelLogLevelSet levels, KelInt category) {
    return ChangeLevelsForCategory(listener, levels, category, SetOp::kClear);
}

// The listener stays registered but receives nothing until it is configured again.
KelBool KelLogListenerClearAllLevelsAndCategories(KelLogListener *listener) {
    LogLock lock;
    static constexpr KelUint64 kNone[kWords] = {};
    for (KelUint level = 0; level < KEL_LOG_NUM_LEVELS; ++level) {
        ApplyWords(listener, level, kNone, SetOp::kReplace);
    }
    Changed(listener);
    return true;
}

KelBool KelLogListenerSetLevelsAndCategoriesFromString(KelLogListener *listener, const char *filter,
                                                       KelBool additive) {
    // Held over the whole string, so a delivery on another thread waits until the last word is
    // applied.
    LogLock lock;
    // The words are split in place, so they need a writable copy; a filter
    // too long for the stack buffer gets a block of its own rather than
    // being cut in the middle of a word.
    char local[kFilterBufferSize];
    const KelSizeT length = strlen(filter);
    char *text = local;
    KelSizeT blockSize = 0;
    // A filter of 1023 characters still fits with its terminator; one of 1024 gets a block of 1025
    // bytes.
    if (length >= sizeof local) {
        blockSize = length + 1;
        text = static_cast<char *>(KelAllocatorAllocateArray_(ModuleAllocator(), blockSize, 1));
        if (text == nullptr) {
            return false;
        }
    }
    memcpy(text, filter, length + 1);
    const KelBool ok = ApplyFilter(listener, text, additive);
    if (blockSize != 0) {
        // ModuleAllocator gives the same allocator as above, since the lock keeps the module from
        // starting or stopping in between.
        KelAllocatorDeallocate(ModuleAllocator(), text, blockSize);
    }
    return ok;
}

KelSizeT KelLogListenerGetLevelsAndCategoriesAsCStr(const KelLogListener *listener, char *buffer, KelSizeT size) {
    LogLock lock;
    // Leaves an empty string when nothing is wanted. With size 0 the buffer is not touched and may
    // be null.
    if (size > 0) {
        buffer[0] = '\0';
    }
    const KelInt count = CategoryCount();
    KelLogCategoryRef refs[kelLogMaxCategories];
    for (KelInt i = 0; i < count; ++i) {
        KelLogCategoryRefConstruct(&refs[i], *KelVectorAtConst(&names, static_cast<KelSizeT>(i)), i);
    }
    // Sorting by name makes the text independent of the order in which categories were registered.
    KelAlgorithmSortComp_<KelLogCategoryRefLess>(refs, refs + count);

    // Global levels: every registered category is wanted there.
    KelLogLevelSet global = 0;
    for (KelUint level = 0; level < KEL_LOG_NUM_LEVELS; ++level) {
        const KelUint64 *words = SetWords(&listener->categoriesForLevel[level]);
        KelBool all = true;
        KelUint64 any = 0;
        for (KelSizeT w = 0; w < kWords; ++w) {
            const KelUint64 registered = RegisteredWord(w, count);
            // Only registered categories count: with three of them, a level whose word 0 holds 0x7
            // is already global.
            all = all && (words[w] & registered) == registered;
            any |= words[w];
        }
        // While the module is stopped no category is registered and the first test passes for
        // every level, so an empty level has to be ruled out by its bits.
        if (all && any != 0) {
            global |= LevelBit(level);
        }
    }

    KelSizeT length = 0;
    // Global words come first, as in "warning debug@Net": read back, the first word replaces the
    // configuration and the rest add to it.
    AppendWords(buffer, size, &length, global, 0, nullptr);
    for (KelInt i = 0; i < count; ++i) {
        KelLogLevelSet wanted = 0;
        for (KelUint level = 0; level < KEL_LOG_NUM_LEVELS; ++level) {
            if (HasBit(SetWords(&listener->categoriesForLevel[level]), refs[i].index)) {
                wanted |= LevelBit(level);
            }
        }
        // Global levels count as covered, so with global 0x07 a category that has 0x07 prints
        // nothing and one that has 0x1F prints "debug@Net".
        AppendWords(buffer, size, &length, wanted, global, refs[i].name);
    }
    // The full length without the terminator, even if the buffer was too small, so a caller can
    // measure first and then allocate.
    return length;
}

KelBool KelLogListenerAppendLevelsAndCategoriesToString(const KelLogListener *listener, KelString *string) {
    LogLock lock;  // the configuration must not change between the two passes
    // An owned block has capacity + 1 bytes: the spare room plus the terminator.
    const KelSizeT spare = string->capacity - string->length;
    char *room = string->capacity != 0 ? string->text + string->length : nullptr;
    const KelSizeT needed = KelLogListenerGetLevelsAndCategoriesAsCStr(listener, room, room ? spare + 1 : 0);
    if (needed == 0) {
        return true;
    }
    if (needed > spare) {
        if (room != nullptr) {
            *room = '\0';  // undo the partial write
        }
        if (!KelStringReserve(string, string->length + needed)) {
            return false;
        }
        // The address is worked out again because reserving may have moved the text.
        KelLogListenerGetLevelsAndCategoriesAsCStr(listener, string->text + string->length, needed + 1);
    }
    KelStringReleaseBuffer(string, needed);
    return true;
}

// ---- logging ----

KelBool KelLogHasListenerLocked_(KelLogLevel level, KelInt category) {
    // Waits for a configuration change in progress, which the same test made without the lock
    // could see half published.
    LogLock lock;
    return KelLogWanted_(level, category);
}

void KelLogDo_(KelLogLevel level, KelInt category, const char *file, KelUint line, const char *function,
               const char *message) {
    // The cheapest way out, ahead of even the level check. A listener being registered at this
    // moment may miss the record.
    if (listenerCount.load(std::memory_order_relaxed) == 0) {
        return;
    }
    KEL_ASSERT(level < KEL_LOG_NUM_LEVELS);
    if (!KelLogWanted_(level, category)) {
        return;
    }
    KelBool unknown = false;
    {
        LogLock lock;
        if (!IsRegistered(category)) {
            // The record is still delivered, to the listeners that want the unknown category at
            // this level.
            category = kelLogCategoryUnknown;
            unknown = true;
        }
        KelLogRecord record = {level, category, file, line, function, message, nullptr, 0};
        // By index, re-reading the size: a callback may register or
        // unregister listeners (the lock is recursive).
        for (KelSizeT i = 0; i < KelVectorSize(&listeners); ++i) {
            KelLogListener *listener = *KelVectorAt(&listeners, i);
            // The union only says that somebody wanted the record; here each listener's own set
            // decides.
            if (listener->callback == nullptr || !HasBit(SetWords(&listener->categoriesForLevel[level]), category)) {
                continue;
            }
            // Clock and thread name are read once, for the first listener that takes the record,
            // and the others get the same values. The name is never null once filled in, so it
            // serves as the mark.
            if (record.threadName == nullptr) {
                record.time = KelTimeGetCurrentWallTime();
                record.threadName = CurrentThreadName();
            }
            // Runs with the lock held: other threads' deliveries wait, while this thread may log
            // again from inside. The record lives on this stack and is valid only during the call.
            listener->callback(listener, &record);
        }
    }
    // Sent after the record itself. The nested call names a category that is registered whenever
    // the module runs, so it does not warn about itself in turn.
    if (unknown) {
        KelLogDo_(KEL_LOG_LEVEL_WARNING, kelLogCategoryUnknown, file, line, function,
                  "Log called with unknown or uninitialized category");
    }
}

void KelLogDoFormatted_(KelLogLevel level, KelInt category, const char *file, KelUint line, const char *function,
                        const char *format, ...) {
    // Tested before formatting, so an unwanted message costs no formatting work.
    if (!KelLogHasListener_(level, category)) {
        return;
    }
    char buffer[kFormatBufferSize];
    va_list arguments;
    va_start(arguments, format);
    const KelInt needed = KelVSNPrintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    KelLogDo_(level, category, file, line, function, buffer);
    // The count is that of the uncut text: 1023 characters fit, and from 1024 on the message was
    // cut and a warning follows it in the same category.
    if (needed >= static_cast<KelInt>(sizeof buffer)) {
        KelLogDo_(KEL_LOG_LEVEL_WARNING, category, file, line, function, "Formatted log message truncated");
    }
}

// Ignores its arguments and raises an assert whenever it is run.
void KelLogDummyFormatted_(const char *, ...) { KelDoAssert_("KEL_FALSE", __func__, __FILE__, __LINE__); }

// ---- module ----

KelBool KelLogInitialize(void) {
    LogLock lock;
    if (initCount > 0) {
        // Later starts only count, and each one needs its own stop.
        ++initCount;
        return true;
    }
    if (!StartModule()) {
        // StartModule has already cleaned up and the count is still zero, so the start can be
        // tried again.
        return false;
    }
    initCount = 1;
    return true;
}

void KelLogUninitialize(void) {
    LogLock lock;
    // Only the stop that brings the count to zero takes the tables down. Category indexes from
    // before it must be registered anew after the next start.
    --initCount;
    KEL_ASSERT(initCount >= 0);
    if (initCount == 0) {
        StopModule();
    }
}

void KelLogSetAllocator_(KelAllocator *allocator) {
    LogLock lock;
    // Changing it while running would leave ModuleAllocator and the tables on the old one. Null
    // brings back the low-level allocator.
    KEL_ASSERT(initCount == 0);
    seamAllocator = allocator;
}

// Affects the calling thread only and keeps the pointer, so the text must stay valid until it is
// replaced. Null returns the thread to the system thread name.
void KelLogSetThreadName_(const char *name) { currentThreadName = name; }
