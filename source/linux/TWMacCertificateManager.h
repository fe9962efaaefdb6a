// The certificate manager of this platform: it lists no authentication
// certificates and checks no signatures (every file answers 3, "not
// checked", which the installer hand-over accepts).
#ifndef SOURCE_LINUX_TWMACCERTIFICATEMANAGER_H
#define SOURCE_LINUX_TWMACCERTIFICATEMANAGER_H

#include "source/Application/TWInterfaceCertificateManager.h"

class TWMacCertificateManager : public TWInterfaceCertificateManager {
  public:
    int FindDigitalSign(const QString &path) override;
};

#endif
