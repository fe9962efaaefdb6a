/*
 * Builds one certificate manager for each TWControllerOs and hands out shared pointers to it, so
 * callers share the manager without owning the holder.
 */
#include "source/Controller/TWControllerOs.h"

#include "source/linux/TWMacCertificateManager.h"

class TWControllerOsPrivate {
  public:
    QSharedPointer<TWInterfaceCertificateManager> certificateManager{new TWMacCertificateManager};
};

TWControllerOs::TWControllerOs() : d(new TWControllerOsPrivate) {}

TWControllerOs::~TWControllerOs() = default;

QSharedPointer<TWInterfaceCertificateManager> TWControllerOs::GetCertificateManager() const {
    return d->certificateManager;
}
