// The web proxy's credentials as the client library keeps them (read for
// the proxy window, set from it) and the library's log filter and log
// settings. Records holding a password are wiped once the library has them.
#include <stddef.h>
#include <string.h>

#include <memory>

#include "Products/Client/ClientLib/Api/TalvoClient.h"
#include "source/Application/TWApplication.h"
#include "source/Bridge/TWRecordText.h"
#include "source/Requests/TWRequestResponseLogControl.h"
#include "source/Requests/TWRequestResponseWebProxy.h"
#include "source/Bridge/TWTalvoClientPlugIn.h"

static_assert(sizeof(TalvoClientRequestWebProxyCredentials_) == 129);
static_assert(offsetof(TalvoClientRequestWebProxyCredentials_, userName) == 1);
static_assert(offsetof(TalvoClientRequestWebProxyCredentials_, password) == 65);
static_assert(offsetof(TalvoClientRequestConfiguration_, webProxyUserName) == 21285);
static_assert(offsetof(TalvoClientRequestConfiguration_, webProxyPassword) == 21349);

namespace {

// Zeroes memory the compiler may not drop as dead.
void Wipe(void *data, size_t length) {
    volatile auto *bytes = static_cast<volatile unsigned char *>(data);
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = 0;
    }
}

}  // namespace

void TWTalvoClientPlugIn::HandleWebProxy(TWRequestResponse *request) {
    TW_LOG(TW_LOG_DEBUG, "Plug-in: HandleWebProxy");
    auto *proxy = qobject_cast<TWRequestResponseWebProxy *>(request);
    if (proxy == nullptr) {
        delete request;
        return;
    }
    if (proxy->m_Operation == 1) {
        HandleSetWebProxy(proxy);
    } else {
        HandleGetWebProxySettings(proxy);
    }
    emit SendPlugInResponse(proxy);
}

void TWTalvoClientPlugIn::HandleSetWebProxy(TWRequestResponseWebProxy *request) {
    TalvoClientRequestWebProxyCredentials_ record;
    memset(&record, 0, sizeof record);
    record.save = request->m_bRememberMe;
    TW_RECORD_PUT(record.userName, request->m_UserName);
    TW_RECORD_PUT(record.password, request->m_Password);
    const uint32_t result =
        TalvoClientSendRequest(TALVO_CLIENT_REQUEST_SET_WEBPROXY_USERNAME_PASSWORD, &record, sizeof record);
    Wipe(&record, sizeof record);
    if (result == TALVO_CLIENT_REQUEST_RESULT_OK) {
        request->SetResponse(TW_RESPONSE_TYPE_SUCCESS);
    } else {
        request->SetErrorAndSubcode(1);
    }
}

void TWTalvoClientPlugIn::HandleGetWebProxySettings(TWRequestResponseWebProxy *request) {
    TW_LOG(TW_LOG_DEBUG, "Plug-in: HandleWebProxy");
    auto record = std::make_unique<TalvoClientRequestConfiguration_>();
    memset(record.get(), 0, sizeof *record);
    if (TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_CONFIGURATION, record.get(), sizeof *record) !=
        TALVO_CLIENT_REQUEST_RESULT_OK) {
        TW_LOG(TW_LOG_ERROR, "Can't obtain configuration");
        request->SetResponse(TW_RESPONSE_TYPE_FAILURE);
    } else {
        request->m_UserName = TW_RECORD_GET(record->webProxyUserName);
        request->m_Password = TW_RECORD_GET(record->webProxyPassword);
        request->SetResponse(TW_RESPONSE_TYPE_SUCCESS);
    }
    Wipe(record.get(), sizeof *record);
}

void TWTalvoClientPlugIn::HandleLogControl(TWRequestResponseLogControl *request) {
    if (request == nullptr) {
        return;
    }
    if (request->operation == 0) {
        SetLogFilter(request);
    } else if (request->operation == 1) {
        TW_LOG(TW_LOG_DEBUG, "Showing the statistics window");
        TalvoClientSendEvent(TALVO_CLIENT_PRIVATE_IN_EVENT_SHOW_LOG_SETTINGS, nullptr, 0);
    }
    // Neither is answered.
    delete request;
}

void TWTalvoClientPlugIn::SetLogFilter(TWRequestResponseLogControl *request) {
    TW_LOG(TW_LOG_DEBUG, "Plug-in: Set log filter received");
    // The whole text and a terminating zero; the length leaves the zero out.
    QByteArray filter = request->filter.toUtf8();
    const uint32_t length = static_cast<uint32_t>(filter.size());
    if (TalvoClientSendRequest(TALVO_CLIENT_REQUEST_SET_LOG_LEVELS_AND_CATEGORIES, filter.data(), length) !=
        TALVO_CLIENT_REQUEST_RESULT_OK) {
        TW_LOG(TW_LOG_ERROR, "TALVO_CLIENT_PRIVATE_REQUEST_SET_LOG_LEVELS_AND_CATEGORIES returns error");
    }
}
