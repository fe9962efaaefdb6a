// The log category "KelCsUtils" of the conference-server utilities.
#ifndef KEL_CONFERENCESERVER_UTILS_KELCSUTILSLOG_H
#define KEL_CONFERENCESERVER_UTILS_KELCSUTILSLOG_H

#include "Kel/Utils/KelTypes.h"

// -1 until the module's first initialisation registered it.
KelInt KelCsUtilsGetLog(void);
// Registers the category; entry of the module's init table.
KelBool KelCsUtilsLogInit(void);

#endif
