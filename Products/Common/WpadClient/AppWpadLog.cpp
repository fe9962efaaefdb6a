#include "Products/Common/WpadClient/AppWpadLog.h"

#include <atomic>

#include "Kel/Os/KelLog.h"

namespace {

std::atomic<KelInt> wpadLog{-1};

}  // namespace

KelInt AppWpadGetLog(void) { return wpadLog.load(); }

void AppWpadLogInit(void) { wpadLog = KelLogRegisterCategory("AppWebProxy", "Web Proxy Discovery"); }
