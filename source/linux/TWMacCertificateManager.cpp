/*
 * Returns a constant; the path is neither read nor opened.
 */
#include "source/linux/TWMacCertificateManager.h"

int TWMacCertificateManager::FindDigitalSign(const QString &) { return 3; }
