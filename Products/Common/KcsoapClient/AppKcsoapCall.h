// Inside the portal SOAP client: the skeleton every SOAP operation follows
// (its strings, the exchange, the parsed answer and the fault rules).
#ifndef PRODUCTS_COMMON_KCSOAPCLIENT_APPKCSOAPCALL_H
#define PRODUCTS_COMMON_KCSOAPCLIENT_APPKCSOAPCALL_H

#include "Kel/Os/KelLog.h"
#include "Products/Common/KcsoapClient/AppKcsoapClient.h"
#include "Products/Common/KcsoapClient/AppKcsoapEnvelope.h"
#include "Products/Common/KcsoapClient/AppKcsoapText.h"

// What an answer's records may hold at once: two and a half times its text
// (in halves: 5) and a floor that every answer of a usual size stays under.
// A real answer's records take up to about two and a half times its text (a
// list of full entities); a document of empty elements the schema declares
// (each a record of a kilobyte or more) would take a hundred times as much,
// and fails instead. With the text itself, an answer then costs at most
// about four times its size at once.
inline constexpr KelSizeT kAppKcsoapAnswerCostHalves = 5;
inline constexpr KelSizeT kAppKcsoapAnswerCostFloor = 2 * 1024 * 1024;

// The allocator an answer is read with: the client's, refusing an
// allocation once the records would hold more than the limit. It lives as
// long as the records it made (they keep it to free themselves).
struct AppKcsoapAnswerBudget_ {
    KelAllocator base;  // first
    KelAllocator *inner;
    KelSizeT live;
    KelSizeT limit;
    bool refused;
};
AppKcsoapAnswerBudget_ *AppKcsoapAnswerBudgetConstruct(AppKcsoapAnswerBudget_ *budget, KelAllocator *inner,
                                                       KelSizeT limit);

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
    AppKcsoapAnswerBudget_ budget_{};  // what tree_ was read with
    KcsoapResponseBody *tree_ = nullptr;
    KelInt32 httpStatus_ = 0;
    AppKcsoapEnvelopeWriter_ writer_{};
    bool ready_ = false;
};

// The steps shared by the operations that map a refusal through the fault
// string. name is the operation's name in the log lines
// ("Generate<name>RequestHC", "Parse<name>Response").

// The ERROR lines of an unusable answer: what failed (when known), then the
// parse step; returns KCSOAP_ERROR_PARSE.
KelInt32 AppKcsoapParseFailed(const char *what, const char *name);

// Sends the written envelope. True with the parsed answer when the portal
// answered 200 with a readable body; otherwise *outcome holds the
// operation's return (the fault string refines *resultCode on a refusal).
bool AppKcsoapExchange(AppKcsoapCall_ *call, const char *name, const char *action, KelInt32 *resultCode,
                       KelInt32 *outcome, const KcsoapResponses **responses);

// As AppKcsoapExchange, but a refusal reads the full fault into *resultCode
// and *faultKind (replaceOk: a refusal never leaves resultCode at 1000).
bool AppKcsoapExchangeFull(AppKcsoapCall_ *call, const char *name, const char *action, KelInt32 *resultCode,
                           KelInt32 *faultKind, bool replaceOk, KelInt32 *outcome, const KcsoapResponses **responses);

// The answer element, or null after the log lines.
template <typename Param>
const Param *AppKcsoapElement(const KcsoapResponses *responses, const Param *(*get)(const KcsoapResponses *),
                              const char *getterName, const char *name) {
    const Param *param = get(responses);
    if (param == nullptr) {
        AppKcsoapParseFailed(getterName, name);
    }
    return param;
}

// An answer whose OK must read "OK": resultCode 1000 and 0, else 2001.
template <typename Param>
KelInt32 AppKcsoapOkRequired(const Param *param, const char *(*ok)(const Param *), const char *name,
                             KelInt32 *resultCode) {
    const char *text = ok(param);
    if (text == nullptr || text[0] != 'O' || text[1] != 'K' || text[2] != '\0') {
        return AppKcsoapParseFailed(nullptr, name);
    }
    *resultCode = APP_KCSOAP_RESULT_OK;
    return 0;
}

// The exchange and its answer element: the element, or null with *outcome
// holding the operation's return. faultKind null: the fault string rule on a
// refusal; otherwise the full fault rule.
template <typename Param>
const Param *AppKcsoapAnswer(AppKcsoapCall_ *call, const char *name, const char *action, KelInt32 *resultCode,
                             KelInt32 *faultKind, const Param *(*get)(const KcsoapResponses *), const char *getterName,
                             KelInt32 *outcome) {
    const KcsoapResponses *responses = nullptr;
    const bool answered = faultKind != nullptr ? AppKcsoapExchangeFull(call, name, action, resultCode, faultKind, false,
                                                                       outcome, &responses)
                                               : AppKcsoapExchange(call, name, action, resultCode, outcome, &responses);
    if (!answered) {
        return nullptr;
    }
    const Param *param = AppKcsoapElement(responses, get, getterName, name);
    *outcome = param != nullptr ? 0 : KCSOAP_ERROR_PARSE;
    return param;
}

// An operation whose answer element only has to arrive (ok null) or hold OK
// "OK"; the fault string rule on a refusal. resultCode 1000 and 0 on success.
template <typename Param>
KelInt32 AppKcsoapOkAnswer(AppKcsoapCall_ *call, const char *name, const char *action, KelInt32 *resultCode,
                           const Param *(*get)(const KcsoapResponses *), const char *getterName,
                           const char *(*ok)(const Param *)) {
    KelInt32 outcome = 0;
    const Param *param = AppKcsoapAnswer(call, name, action, resultCode, nullptr, get, getterName, &outcome);
    if (param == nullptr) {
        return outcome;
    }
    if (ok != nullptr) {
        return AppKcsoapOkRequired(param, ok, name, resultCode);
    }
    *resultCode = APP_KCSOAP_RESULT_OK;
    return 0;
}

#endif
