// The TLS module: its init table (the conference-server utilities and what
// they bring in, then the log category "KelCsTls").
#ifndef KEL_CONFERENCESERVER_TLS_KELCSTLS_H
#define KEL_CONFERENCESERVER_TLS_KELCSTLS_H

#include "Kel/ConferenceServer/Tls/KelCsTlsLog.h"
#include "Kel/Utils/KelTypes.h"

KelBool KelCsTlsInitialize(void);
void KelCsTlsUninitialize(void);

#endif
