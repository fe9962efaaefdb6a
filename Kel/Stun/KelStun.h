// Start and stop of the STUN module: utilities, operating system, transports,
// the security kernel and the "KelStun" log category. Reference counted.
#ifndef KEL_STUN_KELSTUN_H
#define KEL_STUN_KELSTUN_H

#include "Kel/Utils/KelTypes.h"

KelBool KelStunInitialize(void);
void KelStunUninitialize(void);

#endif
