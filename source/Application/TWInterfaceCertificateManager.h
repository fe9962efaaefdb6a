// The platform's certificate services: the user's authentication
// certificates and the digital-signature check of a file.
#ifndef SOURCE_TWINTERFACECERTIFICATEMANAGER_H
#define SOURCE_TWINTERFACECERTIFICATEMANAGER_H

#include <QSharedPointer>
#include <QString>
#include <QStringList>

class TWInterfaceCertificateManager {
  public:
    virtual ~TWInterfaceCertificateManager() = default;
    // 0 signed, 3 not checked on this platform; anything else: not signed.
    virtual int FindDigitalSign(const QString &path) = 0;
    // A new list; empty unless the platform lists certificates.
    virtual QSharedPointer<QStringList> GetAuthenticationCertificates() {
        return QSharedPointer<QStringList>::create();
    }
};

#endif
