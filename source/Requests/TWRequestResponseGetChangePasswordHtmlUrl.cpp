#include "source/Requests/TWRequestResponseGetChangePasswordHtmlUrl.h"

TWRequestResponseGetChangePasswordHtmlUrl::TWRequestResponseGetChangePasswordHtmlUrl()
    : TWRequestResponse(TW_REQUEST_TYPE_GET_CHANGE_PASSWORD_HTML_URL) {}

TWRequestResponseGetChangePasswordHtmlUrl::TWRequestResponseGetChangePasswordHtmlUrl(
    const TWRequestResponseGetChangePasswordHtmlUrl &other)
    : TWRequestResponse(TW_REQUEST_TYPE_GET_CHANGE_PASSWORD_HTML_URL),
      command(other.command),
      portalAddress(other.portalAddress),
      link(other.link) {}

TWRequestResponseGetChangePasswordHtmlUrl::~TWRequestResponseGetChangePasswordHtmlUrl() = default;
