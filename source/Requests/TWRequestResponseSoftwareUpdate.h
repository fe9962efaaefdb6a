// The request object of TW_REQUEST_TYPE_SOFTWARE_UPDATE: the version check,
// the guest's version check, a download and its cancel, and their answers.
#ifndef SOURCE_TWREQUESTRESPONSESOFTWAREUPDATE_H
#define SOURCE_TWREQUESTRESPONSESOFTWAREUPDATE_H

#include <stdint.h>

#include <QString>

#include "source/Requests/TWRequestResponse.h"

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

    // Answers of a download (operation 2): 0 progress, 1 finished,
    // 2 cancelled, 3 failed, 4 stalled; the progress in percent; the
    // library's error and status of a failed or stalled one. The version
    // check's answer (operation 0) carries the error too.
    int32_t downloadState = 0;
    double progress = 0.0;
    int32_t error = 0;
    int32_t status = 0;
};

#endif
