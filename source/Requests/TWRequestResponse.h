// The base of every request and response object between the windows and the
// client-library bridge: identifier, type, response code, error subcode,
// request and response time stamps and one integer payload. Created without
// a parent; whoever consumes it last deletes it.
#ifndef SOURCE_TWREQUESTRESPONSE_H
#define SOURCE_TWREQUESTRESPONSE_H

#include <QDateTime>
#include <QObject>

#include "source/Requests/TWRequestType.h"

class TWRequestResponse : public QObject {
    Q_OBJECT

  public:
    // Draws the next request identifier (TWApplication::GetNextID).
    explicit TWRequestResponse(TWRequestType_ type);
    ~TWRequestResponse() override;

    unsigned int GetRequestID() const { return requestId_; }
    void SetRequestID(unsigned int id) { requestId_ = id; }
    TWRequestType_ GetRequestType() const { return type_; }
    TWResponseType_ GetResponse() const { return response_; }
    void SetResponse(TWResponseType_ response) { response_ = response; }
    TWResponseErrorSubCode_ GetErrorSubcode() const { return errorSubcode_; }
    void SetErrorSubcode(TWResponseErrorSubCode_ subcode) { errorSubcode_ = subcode; }
    // The subcode and the failure response (2) at once.
    void SetErrorAndSubcode(TWResponseErrorSubCode_ subcode);
    QDateTime GetRequestTimeStamp() const { return requestTime_; }
    QDateTime GetResponseTimeStamp() const { return responseTime_; }
    void SetRequestTimeStamp() { requestTime_ = QDateTime::currentDateTime(); }
    void SetResponseTimeStamp() { responseTime_ = QDateTime::currentDateTime(); }
    int GetSimplePayload() const { return simplePayload_; }
    void SetSimplePayload(int value) { simplePayload_ = value; }

  private:
    unsigned int requestId_;
    TWRequestType_ type_;
    TWResponseType_ response_ = TW_RESPONSE_TYPE_NONE;
    TWResponseErrorSubCode_ errorSubcode_ = 0;
    QDateTime requestTime_;
    QDateTime responseTime_;
    int simplePayload_ = 0;
};

#endif
