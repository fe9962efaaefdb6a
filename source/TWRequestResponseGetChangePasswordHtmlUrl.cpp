/*
 * Marks the object as a request for the change-password page's address, with no fields of its own.
 */
#include "source/TWRequestResponseGetChangePasswordHtmlUrl.h"

TWRequestResponseGetChangePasswordHtmlUrl::TWRequestResponseGetChangePasswordHtmlUrl()
    : TWRequestResponse(TW_REQUEST_TYPE_GET_CHANGE_PASSWORD_HTML_URL) {}

TWRequestResponseGetChangePasswordHtmlUrl::~TWRequestResponseGetChangePasswordHtmlUrl() = default;
