// The request object of TW_REQUEST_TYPE_FECC: the list of participants whose
// camera can be controlled from here; also the bridge's notice that this list
// changed.
#ifndef SOURCE_TWREQUESTRESPONSEFECC_H
#define SOURCE_TWREQUESTRESPONSEFECC_H

#include <stdint.h>

#include <QSharedPointer>
#include <QVector>

#include "source/Requests/TWRequestResponse.h"
#include "source/Requests/TWRequestResponseFeccDefs.h"

class TWRequestResponseFecc : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseFecc();
    ~TWRequestResponseFecc() override;

    // Replaces the list by the entries of the client library's far-end camera
    // list record (TalvoClientRequestFeccList_); at most its 24 entries are
    // read whatever count it claims.
    void SetFeccList(const void *record);

    QVector<QSharedPointer<TWRequestResponseFeccDefs::Fecc>> feccList;
    // 2: a request for the list; 0: the bridge's notice that the list changed.
    int32_t listMode = 2;
    // The number of entries the client library reported.
    int32_t feccCount = 0;
    int32_t value = 0;
};

#endif
