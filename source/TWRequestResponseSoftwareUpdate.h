// The request object of TW_REQUEST_TYPE_SOFTWARE_UPDATE: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSESOFTWAREUPDATE_H
#define SOURCE_TWREQUESTRESPONSESOFTWAREUPDATE_H

#include <stdint.h>

#include <QString>

#include "source/TWRequestResponse.h"

class TWRequestResponseSoftwareUpdate : public TWRequestResponse {
    Q_OBJECT

  public:
    explicit TWRequestResponseSoftwareUpdate(QObject *parent = nullptr);
    ~TWRequestResponseSoftwareUpdate() override;

    int32_t operation = 0;
    int32_t result = 0;
    QString version;
    QString downloadUrl;
    // Asked: where the download goes; answered: the download address's host.
    QString downloadPath;
    // Operation 1: the portal whose client version a guest is about to meet.
    QString guestPortal;
};

#endif
