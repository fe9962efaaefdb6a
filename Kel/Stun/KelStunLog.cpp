#include "Kel/Stun/KelStunLog.h"

#include "Kel/Os/KelLog.h"

KelInt kelStunLogCategory = -1;

KelBool KelStunLogInit(void) {
    kelStunLogCategory = KelLogRegisterCategory("KelStun", "Session Traversal Utilities for NAT (STUN)");
    return kelStunLogCategory != -1;
}
