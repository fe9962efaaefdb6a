// Inside the portal SOAP client: the skeleton every SOAP operation follows
// (its strings, the exchange, the parsed answer and the fault rules).
#ifndef PRODUCTS_COMMON_KCSOAPCLIENT_APPKCSOAPCALL_H
#define PRODUCTS_COMMON_KCSOAPCLIENT_APPKCSOAPCALL_H

#include "Kel/Os/KelLog.h"
#include "Products/Common/KcsoapClient/AppKcsoapClient.h"
#include "Products/Common/KcsoapClient/AppKcsoapEnvelope.h"
#include "Products/Common/KcsoapClient/AppKcsoapText.h"

// One SOAP operation's strings and parsed answer, released on every path.
class AppKcsoapCall_ {
  public:
    AppKcsoapCall_(AppKcsoap_ *client, AppKcsoapRequestHead_ *head);
    ~AppKcsoapCall_();
    AppKcsoapCall_(const AppKcsoapCall_ &) = delete;
    AppKcsoapCall_ &operator=(const AppKcsoapCall_ &) = delete;

    // False (logged) when the two strings could not be made.
    bool Ready() const { return ready_; }
    AppKcsoapEnvelopeWriter_ *Writer() { return &writer_; }
    // The exchange; stores pluginStatus and httpStatus in the head and
    // returns the plug-in status (non-zero: failed exchange).
    KelInt32 Post(const char *action, KelString *redirectUrl = nullptr);
    KelInt32 HttpStatus() const { return httpStatus_; }
    // For a failed exchange: the HTTP status when one other than 200 came,
    // else the result (a 200 whose exchange failed is no answer to report).
    KelInt32 FailedExchangeCode(KelInt32 result) const {
        return httpStatus_ != 0 && httpStatus_ != 200 ? httpStatus_ : result;
    }
    // The parsed answer's body, or null (logged) when it does not parse.
    const KcsoapResponses *Parse();
    const KcsoapResponseBody *Tree() const { return tree_; }
    // A refused exchange: pluginStatus 0xffff and the log line; returns the HTTP status.
    // (The client-version and access-key operations log the line without "!".)
    KelInt32 Refused(bool exclamation = true);
    // The fault rules of a refused exchange.
    void FaultString(KelInt32 *resultCode);
    void FullFault(KelInt32 *resultCode, KelInt32 *faultKind);
    const char *ResponseText() const { return KelStringGetCStr(&response_); }

  private:
    AppKcsoap_ *client_;
    AppKcsoapRequestHead_ *head_;
    KelString envelope_{};
    KelString response_{};
    KcsoapResponseBody *tree_ = nullptr;
    KelInt32 httpStatus_ = 0;
    AppKcsoapEnvelopeWriter_ writer_{};
    bool ready_ = false;
};

#endif
