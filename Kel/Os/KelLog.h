// The log facility every module of the core reports through.
//
// A message has a level and a category and goes to every registered listener
// that wants that level for that category. Listeners are configured with
// filter strings ("warning", "info -warning", "=debug@KelMemory", ...) or set
// by set. A message nobody wants costs one unlocked bit test and is never
// formatted: callers log through the KEL_LOG_* macros (KelLogInline.h) or
// KelLogDoFormatted_, or test KelLogHasListener first.
//
// One recursive lock serialises every change and every delivery. Listener
// callbacks run under it, so a callback may log again (and must not wait for
// another thread that logs).
#ifndef KEL_OS_KELLOG_H
#define KEL_OS_KELLOG_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Utils/KelBitset.h"
#include "Kel/Utils/KelElementTraits.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelVector.h"

// ---- levels ----

// The numbers are stored in records and level sets.
enum KelLogLevel : KelUint {
    KEL_LOG_LEVEL_FATAL = 0,
    KEL_LOG_LEVEL_ERROR = 1,
    KEL_LOG_LEVEL_WARNING = 2,
    KEL_LOG_LEVEL_INFO = 3,
    KEL_LOG_LEVEL_DEBUG = 4,
    KEL_LOG_LEVEL_SENT = 5,
    KEL_LOG_LEVEL_RECEIVED = 6,
    KEL_LOG_LEVEL_ENTER = 7,
    KEL_LOG_LEVEL_LEAVE = 8,
    KEL_LOG_LEVEL_NONE = 9,  // no level: the answer for an unknown name
};

inline constexpr KelUint KEL_LOG_NUM_LEVELS = 9;

// "FATAL" ... "LEAVE"; null above LEAVE.
const char *KelLogLevelGetName(KelLogLevel level);
// Names match in any case; KEL_LOG_LEVEL_NONE for an unknown name.
KelLogLevel KelLogGetLevelByName(const char *name);
KelLogLevel KelLogLevelGetByName(const char *name);
// i itself below 9, else KEL_LOG_LEVEL_NONE.
KelLogLevel KelLogGetLevelByIndex(KelUint i);
KelUint KelLogGetNumberOfLevels(void);
KelUint KelLogLevelGetCount(void);

// Bit n for level n. A set is valid when its bits above the nine levels are
// all clear or all set (the set of all levels has every bit set).
using KelLogLevelSet = KelUint64;

inline constexpr KelLogLevelSet kelLogLevelSetAllNine = (static_cast<KelLogLevelSet>(1) << KEL_LOG_NUM_LEVELS) - 1;

inline KelLogLevelSet *KelLogLevelSetConstruct(KelLogLevelSet *set) {
    *set = 0;
    return set;
}
// Level changes and queries ignore (false) a level above LEAVE.
inline KelBool KelLogLevelSetAddLevel(KelLogLevelSet *set, KelLogLevel level) {
    if (level >= KEL_LOG_NUM_LEVELS) {
        return false;
    }
    *set |= static_cast<KelLogLevelSet>(1) << level;
    return true;
}
inline KelBool KelLogLevelSetRemoveLevel(KelLogLevelSet *set, KelLogLevel level) {
    if (level >= KEL_LOG_NUM_LEVELS) {
        return false;
    }
    *set &= ~(static_cast<KelLogLevelSet>(1) << level);
    return true;
}
inline KelLogLevelSet *KelLogLevelSetConstructWithLevel(KelLogLevelSet *set, KelLogLevel level) {
    KelLogLevelSetConstruct(set);
    KelLogLevelSetAddLevel(set, level);
    return set;
}
inline KelBool KelLogLevelSetHasLevel(const KelLogLevelSet *set, KelLogLevel level) {
    return level < KEL_LOG_NUM_LEVELS && ((*set >> level) & 1) != 0;
}
inline KelBool KelLogLevelSetIsEmpty(const KelLogLevelSet *set) { return *set == 0; }
inline void KelLogLevelSetAddAllLevels(KelLogLevelSet *set) { *set = ~static_cast<KelLogLevelSet>(0); }
inline void KelLogLevelSetRemoveAllLevels(KelLogLevelSet *set) { *set = 0; }
inline void KelLogLevelSetDestruct(KelLogLevelSet *) {}

// ---- categories ----

// Categories are indexes 0 .. 511; -1 is the answer of a failed registration
// or lookup. Category 0 is "KelUnknown", which stands in for a message whose
// category is not registered.
inline constexpr KelInt kelLogMaxCategories = 512;
inline constexpr KelInt kelLogCategoryUnknown = 0;

// Returns the index of the name (exact, case-sensitive match), registering
// it when new; -1 when 512 are registered or the module is not running. The
// texts are kept by pointer and must live as long as the program.
KelInt KelLogRegisterCategory(const char *name, const char *description);
// Registers with the description "".
KelInt KelLogCategoryRegister(const char *name);
// The index with exactly that name, or -1.
KelInt KelLogGetCategoryByName(const char *name);
KelInt KelLogCategoryGetByName(const char *name);
// i when registered, else -1.
KelInt KelLogGetCategoryByIndex(KelInt i);
// Null when i is not registered.
const char *KelLogCategoryGetName(KelInt i);
const char *KelLogCategoryGetDescription(KelInt i);
KelInt KelLogGetNumberOfCategories(void);
KelInt KelLogCategoryGetCount(void);

// A set of category indexes.
using KelLogCategorySet = KelBitset;

KelLogCategorySet *KelLogCategorySetConstruct(KelLogCategorySet *set, KelAllocator *allocator);
// Null when the bit cannot be set (a negative category, or no memory).
KelLogCategorySet *KelLogCategorySetConstructWithCategory(KelLogCategorySet *set, KelInt category,
                                                          KelAllocator *allocator);
KelBool KelLogCategorySetAddCategory(KelLogCategorySet *set, KelInt category);
KelBool KelLogCategorySetRemoveCategory(KelLogCategorySet *set, KelInt category);
KelBool KelLogCategorySetHasCategory(const KelLogCategorySet *set, KelInt category);
KelBool KelLogCategorySetIsEmpty(const KelLogCategorySet *set);
// Makes the set all 512 possible categories, registered or not.
KelBool KelLogCategorySetAddAllCategories(KelLogCategorySet *set);
void KelLogCategorySetRemoveAllCategories(KelLogCategorySet *set);
void KelLogCategorySetDestruct(KelLogCategorySet *set);

// A category by name, for sorting; names compare without regard to case.
struct KelLogCategoryRef {
    const char *name;
    KelInt index;
};

KelLogCategoryRef *KelLogCategoryRefConstruct(KelLogCategoryRef *ref, const char *name, KelInt index);
KelLogCategoryRef *KelLogCategoryRefConstructCopy(KelLogCategoryRef *ref, const KelLogCategoryRef *other);
KelLogCategoryRef *KelLogCategoryRefAssign(KelLogCategoryRef *ref, const KelLogCategoryRef *other);
void KelLogCategoryRefDestruct(KelLogCategoryRef *ref);
void KelLogCategoryRefSwap(KelLogCategoryRef *a, KelLogCategoryRef *b);
KelBool KelLogCategoryRefEqual(const KelLogCategoryRef *a, const KelLogCategoryRef *b);
KelBool KelLogCategoryRefLess(const KelLogCategoryRef *a, const KelLogCategoryRef *b);
KEL_ELEMENT_TRAITS_ORDERED(KelLogCategoryRef);
KEL_VECTOR_INSTANCE(KelLogCategoryRef);  // the category list sorts these by name

// ---- records ----

// Everything is borrowed for the duration of one delivery.
struct KelLogRecord {
    KelLogLevel level;
    KelInt category;         // "KelUnknown" already substituted for an unregistered one
    const char *file;
    KelUint line;
    const char *function;
    const char *message;
    const char *threadName;  // the KelThread's name, or "[System thread]"
    KelTime time;            // wall time, nanoseconds since 1970
};

inline KelLogLevel KelLogRecordGetLevel(const KelLogRecord *r) { return r->level; }
inline KelInt KelLogRecordGetCategory(const KelLogRecord *r) { return r->category; }
inline const char *KelLogRecordGetFile(const KelLogRecord *r) { return r->file; }
inline KelUint KelLogRecordGetLine(const KelLogRecord *r) { return r->line; }
inline const char *KelLogRecordGetFunction(const KelLogRecord *r) { return r->function; }
inline const char *KelLogRecordGetMessage(const KelLogRecord *r) { return r->message; }
inline const char *KelLogRecordGetThreadName(const KelLogRecord *r) { return r->threadName; }
inline KelTime KelLogRecordGetTime(const KelLogRecord *r) { return r->time; }

// The printf-like sink a listener's writer hands to KelLogRecordWrite_.
typedef void (*KelLogPrintFunc)(void *printUserData, const char *format, ...) KEL_PRINTF_FORMAT(2, 3);

// Writes a record as text through print. Not verbose: the message and a
// newline (nothing for an empty message). Verbose and singleLine:
// "time|LEVEL   |category       |thread         |message" (the function name
// instead of the message for ENTER and LEAVE). Verbose otherwise:
// "time: LEVEL: category: thread[: file:line][: function][: message]".
void KelLogRecordWrite_(const KelLogRecord *record, KelBool verbose, KelBool singleLine, KelLogPrintFunc print,
                        void *printUserData);

// ---- listeners ----

struct KelLogListener;

using KelLogListenerCallback = void (*)(KelLogListener *listener, const KelLogRecord *record);

struct KelLogListener {
    KelLogListenerCallback callback;
    KelLogCategorySet categoriesForLevel[KEL_LOG_NUM_LEVELS];  // the categories wanted at each level
    KelLogLevelSet levels;          // levels with at least one category wanted
    KelLogCategorySet categories;   // categories wanted at one level or more
    KelBool verbose;                // for the listener's writer: prefix records
    void *userData;
};

// Everything off, verbose true. The sets are built with room for all 512
// categories, so later changes never allocate; null when that room cannot
// be had (nothing to destruct then).
KelLogListener *KelLogListenerConstruct(KelLogListener *listener, KelLogListenerCallback callback, void *userData,
                                        KelAllocator *allocator);
void KelLogListenerDestruct(KelLogListener *listener);
KelAllocator *KelLogListenerGetAllocator(const KelLogListener *listener);
void *KelLogListenerGetUserData(const KelLogListener *listener);
KelBool KelLogListenerIsVerbose(const KelLogListener *listener);
void KelLogListenerSetVerbose(KelLogListener *listener, KelBool verbose);
void KelLogListenerVerbose(KelLogListener *listener, KelBool verbose);

// Registration. A listener registered twice receives every record twice.
// Register is false when the list cannot grow or the module is not running;
// Unregister removes the first occurrence, false when there is none.
KelBool KelLogRegisterListener(KelLogListener *listener);
KelBool KelLogUnregisterListener(KelLogListener *listener);

// Queries.
KelLogLevelSet KelLogListenerGetLevels(const KelLogListener *listener);
KelBool KelLogListenerGetCategories(const KelLogListener *listener, KelLogCategorySet *out);
KelBool KelLogListenerHasLevelAndCategory(const KelLogListener *listener, KelLogLevel level, KelInt category);
// A level above LEAVE gives an empty set and true.
KelBool KelLogListenerGetCategoriesForLevel(const KelLogListener *listener, KelLogLevel level,
                                            KelLogCategorySet *out);
KelLogLevelSet KelLogListenerGetLevelsForCategory(const KelLogListener *listener, KelInt category);

// Changes. Each is false for a level above LEAVE, an unregistered category,
// an invalid level set, or a category set that is not valid for the
// registered categories (its bits outside them, over the 512 possible, must
// be all clear or all set: a set of registered categories and the
// all-categories set both pass). Only the first 512 bits of a set count.
KelBool KelLogListenerSetLevelAndCategory(KelLogListener *listener, KelLogLevel level, KelInt category, KelBool on);
KelBool KelLogListenerSetCategoriesForLevel(KelLogListener *listener, const KelLogCategorySet *set,
                                            KelLogLevel level);
KelBool KelLogListenerAddCategoriesForLevel(KelLogListener *listener, const KelLogCategorySet *set,
                                            KelLogLevel level);
KelBool KelLogListenerClearCategoriesForLevel(KelLogListener *listener, const KelLogCategorySet *set,
                                              KelLogLevel level);
KelBool KelLogListenerSetLevelsForCategory(KelLogListener *listener, KelLogLevelSet levels, KelInt category);
KelBool KelLogListenerAddLevelsForCategory(KelLogListener *listener, KelLogLevelSet levels, KelInt category);
KelBool KelLogListenerClearLevelsForCategory(KelLogListener *listener, KelLogLevelSet levels, KelInt category);
KelBool KelLogListenerClearAllLevelsAndCategories(KelLogListener *listener);

// Applies a filter string: words separated by blanks, tabs or commas, each
// [modifiers]level[@category]. Modifiers: "!" or "-" remove, "+" add without
// resetting, "=" exactly this level. Levels: a name (any case), "*" or "all",
// "none" (everything off). A plain level adds every more severe level too
// (SENT/RECEIVED and ENTER/LEAVE go in pairs). Categories: an exact name,
// "*" or "all", "none". Unless additive, a first word without "+", "-" or
// "!" replaces the whole configuration. False at the first unknown level or
// category (the words before it stay applied).
KelBool KelLogListenerSetLevelsAndCategoriesFromString(KelLogListener *listener, const char *filter,
                                                       KelBool additive);
// Writes the filter text that reproduces the configuration, always
// terminated when size > 0; returns the length the whole text needs.
KelSizeT KelLogListenerGetLevelsAndCategoriesAsCStr(const KelLogListener *listener, char *buffer, KelSizeT size);
// Appends the same text; false (nothing appended) when the string cannot grow.
KelBool KelLogListenerAppendLevelsAndCategoriesToString(const KelLogListener *listener, KelString *string);

// ---- logging ----

// KelLogHasListener_(level, category): true when some registered listener
// wants the level for the category. KelLogHasListener: the same, but always
// false for ENTER, LEAVE and no level. Both are inline (KelLogInline.h).
// Builds a record and hands it to every listener that wants it.
void KelLogDo_(KelLogLevel level, KelInt category, const char *file, KelUint line, const char *function,
               const char *message);
// Formats (only when someone listens) into a 1,024-byte buffer and delivers;
// a message cut there is followed by the WARNING "Formatted log message
// truncated" in the same category.
void KelLogDoFormatted_(KelLogLevel level, KelInt category, const char *file, KelUint line, const char *function,
                        const char *format, ...) KEL_PRINTF_FORMAT(6, 7);
// Stands where logging is compiled out (KEL_LOG_COMPILED_OUT), keeping the
// format checks; calling it is an assertion failure.
void KelLogDummyFormatted_(const char *format, ...) KEL_PRINTF_FORMAT(1, 2);

// ---- module ----

// Counted start and stop (second entry of the Os init table). The first
// start builds the tables and registers "KelUnknown"; the last stop drops
// every category and registered listener.
KelBool KelLogInitialize(void);
void KelLogUninitialize(void);

// Test seam: the allocator of the module's own tables (null: the low-level
// heap allocator again). Only while the module is stopped.
void KelLogSetAllocator_(KelAllocator *allocator);

#include "Kel/Os/KelLogInline.h"

// Names the calling thread in its log records until it ends; the thread
// module calls it as each KelThread starts. The name must outlive the thread.
void KelLogSetThreadName_(const char *name);

#endif
