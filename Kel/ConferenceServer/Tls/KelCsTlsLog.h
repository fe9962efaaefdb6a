// The log category "KelCsTls" of the TLS module.
#ifndef KEL_CONFERENCESERVER_TLS_KELCSTLSLOG_H
#define KEL_CONFERENCESERVER_TLS_KELCSTLSLOG_H

#include "Kel/Utils/KelTypes.h"

// -1 until the module's first initialisation registered it.
KelInt KelCsTlsGetLog(void);
KelBool KelCsTlsLogInit(void);

#endif
