#include "Products/Common/HttpStack/KelHttpStack.h"

#include <cstring>

const char *const KelHttpControlStringConnection = "Connection";
const char *const KelHttpControlStringCertificate = "Certificate";
const char *const KelHttpControlStringVerifyPeer = "VerifyPeer";
const char *const KelHttpControlStringUserAgent = "User-Agent";
const char *const KelHttpControlStringFileDownload = "FileDownload";
const char *const KelHttpControlStringSoapAction = "SoapAction";
const char *const KelHttpControlStringUserPass = "UserPass";
const char *const KelHttpControlStringWebProxyAddress = "WebProxyAddress";
const char *const KelHttpControlStringWebProxyPort = "WebProxyPort";
const char *const KelHttpControlStringWebProxyAuthInfo = "WebProxyAuthInfo";
const char *const KelHttpControlStringUserName = "UserName";
const char *const KelHttpControlStringPassword = "Password";
const char *const KelHttpControlStringCac = "Cac";
const char *const KelHttpControlStringCacCertificate = "CacCertificate";
const char *const KelHttpControlStringValueTrue = "True";
const char *const KelHttpControlStringValueFalse = "False";
const char *const KelHttpControlStringValueSecure = "Secure";
const char *const KelHttpControlStringValueNonSecure = "NonSecure";

KelHttpStack *KelHttpStackConstructBase(KelHttpStack *stack, const KelHttpStackPlugIn *plugIn) {
    stack->plugIn = plugIn;
    return stack;
}

void KelHttpStackDestruct(KelHttpStack *) {}

KelHttpSession *KelHttpStackCreateSession(KelHttpStack *stack, const KelString *url, KelAllocator *allocator) {
    return stack->plugIn->createSession(stack, url, allocator);
}

void KelHttpStackDestroySession(KelHttpStack *stack, KelHttpSession *session) {
    if (session != nullptr) {
        stack->plugIn->destroySession(stack, session);
    }
}

KelHttpSession *KelHttpSessionConstructBase(KelHttpSession *session, const KelHttpSessionPlugIn *plugIn) {
    session->plugIn = plugIn;
    return session;
}

KelBool KelHttpSessionConnect(KelHttpSession *session) { return session->plugIn->connect(session); }

void KelHttpSessionDisconnect(KelHttpSession *session) { session->plugIn->disconnect(session); }

KelBool KelHttpSessionSendRequest(KelHttpSession *session, KelHttpRequest *request, KelHttpControl *control,
                                  KelHttpResponse *response) {
    return session->plugIn->sendRequest(session, request, control, response);
}

KelHttpRequest *KelHttpRequestConstructDefault(KelHttpRequest *request, KelAllocator *allocator) {
    return KelStringConstructDefault(&request->body, allocator) != nullptr ? request : nullptr;
}

void KelHttpRequestDestruct(KelHttpRequest *request) { KelStringDestruct(&request->body); }

KelBool KelHttpRequestSetBody(KelHttpRequest *request, const KelString *body) {
    return KelStringAssign(&request->body, body) != nullptr;
}

KelBool KelHttpRequestSetBodyCStr(KelHttpRequest *request, const char *body) {
    return KelStringAssignCStr(&request->body, body) != nullptr;
}

const char *KelHttpRequestGetBodyCStr(const KelHttpRequest *request) { return KelStringGetCStr(&request->body); }

KelAllocator *KelHttpRequestGetAllocator(const KelHttpRequest *request) { return request->body.allocator; }

KelHttpResponse *KelHttpResponseConstructDefault(KelHttpResponse *response, KelAllocator *allocator) {
    if (KelStringConstructDefault(&response->body, allocator) == nullptr) {
        return nullptr;
    }
    if (KelStringConstructDefault(&response->redirectUrl, allocator) == nullptr) {
        KelStringDestruct(&response->body);
        return nullptr;
    }
    if (KelStringConstructDefault(&response->contentType, allocator) == nullptr) {
        KelStringDestruct(&response->redirectUrl);
        KelStringDestruct(&response->body);
        return nullptr;
    }
    response->httpStatusCode = 0;
    response->pluginStatusCode = 0;
    return response;
}

void KelHttpResponseDestruct(KelHttpResponse *response) {
    KelStringDestruct(&response->contentType);
    KelStringDestruct(&response->redirectUrl);
    KelStringDestruct(&response->body);
}

void KelHttpResponseSetHttpStatusCode(KelHttpResponse *response, KelInt status) { response->httpStatusCode = status; }

KelInt KelHttpResponseGetHttpStatusCode(const KelHttpResponse *response) { return response->httpStatusCode; }

void KelHttpResponseSetPluginStatusCode(KelHttpResponse *response, KelInt status) {
    response->pluginStatusCode = status;
}

KelInt KelHttpResponseGetPluginStatusCode(const KelHttpResponse *response) { return response->pluginStatusCode; }

KelBool KelHttpResponseSetRedirectURL(KelHttpResponse *response, const char *url) {
    return KelStringAssignCStr(&response->redirectUrl, url != nullptr ? url : "") != nullptr;
}

KelString *KelHttpResponseGetRedirectURL(KelHttpResponse *response) { return &response->redirectUrl; }

const char *KelHttpResponseGetRedirectURLCStr(const KelHttpResponse *response) {
    return KelStringGetCStr(&response->redirectUrl);
}

KelBool KelHttpResponseSetContentType(KelHttpResponse *response, const char *type) {
    return KelStringAssignCStr(&response->contentType, type != nullptr ? type : "") != nullptr;
}

const char *KelHttpResponseGetContentTypeCStr(const KelHttpResponse *response) {
    return KelStringGetCStr(&response->contentType);
}

KelString *KelHttpResponseGetBody(KelHttpResponse *response) { return &response->body; }

const char *KelHttpResponseGetBodyCStr(const KelHttpResponse *response) { return KelStringGetCStr(&response->body); }

KelBool KelHttpResponseAppendBody(KelHttpResponse *response, const char *bytes, KelSizeT length) {
    if (length > kelHttpResponseBodyLimit - response->body.length) {
        return false;
    }
    // Room grows by doubling, but never past the limit: an answer near the
    // limit would otherwise hold twice its size, or not, by where its
    // pieces happened to fall.
    const KelSizeT needed = response->body.length + length;
    if (needed > response->body.capacity) {
        KelSizeT target = response->body.length * 2 > needed ? response->body.length * 2 : needed;
        target = target < kelHttpResponseBodyLimit ? target : kelHttpResponseBodyLimit;
        // An empty string reserves exactly what it is asked (a longer one
        // would double its length again).
        KelString grown;
        if (KelStringConstructDefault(&grown, response->body.allocator) == nullptr) {
            return false;
        }
        if (!KelStringReserve(&grown, target) ||
            KelStringAppendCStrLen(&grown, KelStringGetCStr(&response->body), response->body.length) == nullptr) {
            KelStringDestruct(&grown);
            return false;
        }
        KelStringSwap(&grown, &response->body);
        KelStringDestruct(&grown);
    }
    return length == 0 || KelStringAppendCStrLen(&response->body, bytes, length) != nullptr;
}

KelHttpControl *KelHttpControlConstructDefault(KelHttpControl *control, KelAllocator *allocator) {
    if (KelUnorderedConstruct(&control->properties, KelStringHash, 0, allocator, allocator) == nullptr) {
        return nullptr;
    }
    control->progressCallback = nullptr;
    control->progressData = nullptr;
    control->downloadTarget = nullptr;
    return control;
}

void KelHttpControlDestruct(KelHttpControl *control) { KelUnorderedDestruct(&control->properties); }

KelBool KelHttpControlSetProp(KelHttpControl *control, const char *name, const char *value) {
    if (name == nullptr || value == nullptr) {
        return false;
    }
    KelAllocator *allocator = KelUnorderedGetNodeAllocator(&control->properties);
    KelPair_KelString__KelString property;
    if (KelStringConstructCStr(&property.first, name, allocator) == nullptr) {
        return false;
    }
    if (KelStringConstructCStr(&property.second, value, allocator) == nullptr) {
        KelStringDestruct(&property.first);
        return false;
    }
    auto inserted = KelUnorderedInsert(&control->properties, &property);
    KelStringDestruct(&property.second);
    KelStringDestruct(&property.first);
    return inserted.first.node != nullptr && inserted.second;
}

const char *KelHttpControlGetValCStr(KelHttpControl *control, const char *name) {
    KelString key;
    // A key on the caller's text: a view, never written or freed.
    key.allocator = nullptr;
    key.text = const_cast<char *>(name);
    key.length = std::strlen(name);
    key.capacity = 0;
    auto it = KelUnorderedFind(&control->properties, &key);
    if (it.node == KelUnorderedEnd(&control->properties).node) {
        return nullptr;
    }
    return KelStringGetCStr(&KelListIteratorContentOf(it)->second);
}
