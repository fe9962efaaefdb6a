// The hot path of logging: the unlocked "does anyone want this" test and the
// KEL_LOG_* macros built on it. Included by KelLog.h; include that instead.
#ifndef KEL_OS_KELLOGINLINE_H
#define KEL_OS_KELLOGINLINE_H

#include <atomic>

#include "Kel/Utils/KelTypes.h"

inline constexpr KelSizeT kelLogCategoryWords_ = 512 / 64;

// For each level, the union of what every registered listener wants, as 512
// category bits. Written under the log lock whenever a listener or its
// configuration changes; read without it by every log call.
extern std::atomic<KelUint64> kelLogWantedWords_[KEL_LOG_NUM_LEVELS][kelLogCategoryWords_];

// The unlocked test: false for no level and for a category outside 0 .. 511
// (-1 from a failed registration is dropped here). A stale answer during a
// configuration change skips one message or is corrected under the lock.
inline KelBool KelLogWanted_(KelLogLevel level, KelInt category) {
    const KelUint c = static_cast<KelUint>(category);
    if (level >= KEL_LOG_NUM_LEVELS || c >= 512) {
        return false;
    }
    return ((kelLogWantedWords_[level][c / 64].load(std::memory_order_relaxed) >> (c % 64)) & 1) != 0;
}

// The unlocked test's answer confirmed under the lock.
KelBool KelLogHasListenerLocked_(KelLogLevel level, KelInt category);

// True when some registered listener wants the level for the category.
inline KelBool KelLogHasListener_(KelLogLevel level, KelInt category) {
    return KelLogWanted_(level, category) && KelLogHasListenerLocked_(level, category);
}

// As KelLogHasListener_, but always false for ENTER, LEAVE and no level.
inline KelBool KelLogHasListener(KelLogLevel level, KelInt category) {
    if (level == KEL_LOG_LEVEL_ENTER || level == KEL_LOG_LEVEL_LEAVE) {
        return false;
    }
    return KelLogHasListener_(level, category);
}

// Logging macros: KEL_LOG_WARNING(category, "format", arguments...). The
// arguments are evaluated and formatted only when some listener wants the
// message. ENTER and LEAVE record the calling function.
#ifndef KEL_LOG_COMPILED_OUT
#define KEL_LOG_AT_(level, category, ...)                                                               \
    do {                                                                                                \
        const KelInt kelLogCategory_ = (category);                                                      \
        if (KelLogWanted_((level), kelLogCategory_)) {                                                  \
            KelLogDoFormatted_((level), kelLogCategory_, __FILE__, __LINE__, __func__, __VA_ARGS__);   \
        }                                                                                               \
    } while (0)
#else
#define KEL_LOG_AT_(level, category, ...)               \
    do {                                                \
        if (false) {                                    \
            static_cast<void>(level);                   \
            static_cast<void>(category);                \
            KelLogDummyFormatted_(__VA_ARGS__);         \
        }                                               \
    } while (0)
#endif

#define KEL_LOG_FATAL(category, ...) KEL_LOG_AT_(KEL_LOG_LEVEL_FATAL, category, __VA_ARGS__)
#define KEL_LOG_ERROR(category, ...) KEL_LOG_AT_(KEL_LOG_LEVEL_ERROR, category, __VA_ARGS__)
#define KEL_LOG_WARNING(category, ...) KEL_LOG_AT_(KEL_LOG_LEVEL_WARNING, category, __VA_ARGS__)
#define KEL_LOG_INFO(category, ...) KEL_LOG_AT_(KEL_LOG_LEVEL_INFO, category, __VA_ARGS__)
#define KEL_LOG_DEBUG(category, ...) KEL_LOG_AT_(KEL_LOG_LEVEL_DEBUG, category, __VA_ARGS__)
#define KEL_LOG_SENT(category, ...) KEL_LOG_AT_(KEL_LOG_LEVEL_SENT, category, __VA_ARGS__)
#define KEL_LOG_RECEIVED(category, ...) KEL_LOG_AT_(KEL_LOG_LEVEL_RECEIVED, category, __VA_ARGS__)
#define KEL_LOG_ENTER(category) KEL_LOG_AT_(KEL_LOG_LEVEL_ENTER, category, "%s", "")
#define KEL_LOG_LEAVE(category) KEL_LOG_AT_(KEL_LOG_LEVEL_LEAVE, category, "%s", "")

#endif
