// The operating-system services object: holds the platform's certificate
// manager. Users build one where they need it and take a share of the
// manager, which lives on after the holder is gone.
#ifndef SOURCE_TWCONTROLLEROS_H
#define SOURCE_TWCONTROLLEROS_H

#include <QSharedPointer>

#include "source/Application/TWInterfaceCertificateManager.h"

class TWControllerOsPrivate;

class TWControllerOs {
  public:
    TWControllerOs();
    ~TWControllerOs();
    QSharedPointer<TWInterfaceCertificateManager> GetCertificateManager() const;

  private:
    QSharedPointer<TWControllerOsPrivate> d;
};

#endif
