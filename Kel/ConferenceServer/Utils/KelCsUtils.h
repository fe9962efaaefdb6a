// The conference-server utilities module: its init table (core utilities,
// operating-system layer, transports, OpenSSL set-up, watchdog), its log
// category "KelCsUtils" and the build's version tag.
#ifndef KEL_CONFERENCESERVER_UTILS_KELCSUTILS_H
#define KEL_CONFERENCESERVER_UTILS_KELCSUTILS_H

#include "Kel/ConferenceServer/Utils/KelCsUtilsLog.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

// Reference counted; the first successful call registers the category and
// builds the version tag.
KelBool KelCsUtilsInitialize(void);
void KelCsUtilsUninitialize(void);
// The version tag the endpoint sends when the application names none; valid
// while the module is initialised.
const KelString *KelCsUtilsGetVersion(void);

#endif
