// The watchdog: a process-wide registry of up to 50 named components, each of
// which must report that it is alive within its own expiry time. Alive
// reports and the enable flags are lock-free, so components report from any
// thread without blocking; registration, expiry-time changes and the expiry
// scan hold the registry mutex. Times are on the monotonic clock (the test
// clock drives it in tests).
#ifndef KEL_CONFERENCESERVER_UTILS_KELCSWATCHDOG_H
#define KEL_CONFERENCESERVER_UTILS_KELCSWATCHDOG_H

#include "Kel/Os/KelTime.h"
#include "Kel/Utils/KelStringVector.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr KelInt kelCsWatchdogComponentCount = 50;

// Reference counted; the first call builds the registry (off, every
// component free), the last frees it.
KelBool KelCsWatchdogInitialize(void);
void KelCsWatchdogUninitialize(void);

void KelCsWatchdogEnable(void);
void KelCsWatchdogDisable(void);

// The identifier (0 to 49) of a new component, disabled until
// KelCsWatchdogEnableComponent; -1 when all are taken or the registration
// failed (a failure forces every later expiry check to report expiry).
KelInt KelCsWatchdogRegisterComponent(const char *name, KelTime expireTime);
// Identifiers outside 0 to 49 are ignored by these.
void KelCsWatchdogUnregisterComponent(KelUint id);
void KelCsWatchdogEnableComponent(KelUint id);
void KelCsWatchdogDisableComponent(KelUint id);
void KelCsWatchdogChangeComponentExpireTime(KelUint id, KelTime expireTime);
// The component's alive report.
void KelCsWatchdogComponentOk(KelUint id);

// True when an enabled component of the running watchdog has not reported
// within its expiry time, or after a forced failure. The names of the expired
// components are put in the list when one is given (it is emptied first);
// without a list the answer is the same.
KelBool KelCsWatchdogGetExpired(KelVector_KelString *expired);

#endif
