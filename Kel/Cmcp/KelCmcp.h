// The conference-control protocol's documents: start and stop of its module.
#ifndef KEL_CMCP_KELCMCP_H
#define KEL_CMCP_KELCMCP_H

#include "Kel/Utils/KelTypes.h"

// Reference counted: the first call runs the initialisers of the modules the
// documents build on; true on success.
KelBool KelCmcpInitialize(void);
// The last release runs the uninitialisers in reverse order.
void KelCmcpUninitialize(void);

#endif
