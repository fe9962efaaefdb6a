// The request object of TW_REQUEST_TYPE_PORTAL_HISTORY: the portals and user
// names of earlier sign-ins, as the client library remembers them (at most
// five, in its order).
#ifndef SOURCE_TWREQUESTRESPONSEPORTALHISTORY_H
#define SOURCE_TWREQUESTRESPONSEPORTALHISTORY_H

#include <QSharedPointer>
#include <QVector>

#include "source/Login/LoginInfo.h"
#include "source/Requests/TWRequestResponse.h"

struct TalvoClientRequestPortalHistory_;

class TWRequestResponsePortalHistory : public TWRequestResponse {
    Q_OBJECT

  public:
    explicit TWRequestResponsePortalHistory(QObject *parent = nullptr);
    ~TWRequestResponsePortalHistory() override;

    // Replaces the entries by those of the library's record. Each entry text
    // is "portal=...&un=..." (pairs in any order); one without both values
    // is skipped. An empty history gives the deployment's default portal.
    void FillHistory(const TalvoClientRequestPortalHistory_ *record);
    // The entries, at DEBUG.
    void Print() const;

    // The portal offered when nothing has been remembered yet.
    static const char *DefaultPortal() { return "https://portal.talvo.com"; }

    QVector<QSharedPointer<LoginInfo>> history;
};

#endif
