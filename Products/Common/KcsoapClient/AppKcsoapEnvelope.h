// The request envelopes of the portal SOAP client, written as text from
// fixed literal pieces: the frame, the namespace dialects (with the WSDL
// version suffix), the element pieces of the operations, the client-type
// letters and the two encoders (XML escaping of every inserted value,
// percent-encoding of device models).
//
// Layout of an envelope, one line each: XML_BEGIN, the opening, the optional
// SOAP_HEADER_TAG, SOAP_BODY_BEGIN, the request element's start tag, one line
// per child, its end tag, SOAP_BODY_END, SOAP_END.
#ifndef PRODUCTS_COMMON_KCSOAPCLIENT_APPKCSOAPENVELOPE_H
#define PRODUCTS_COMMON_KCSOAPCLIENT_APPKCSOAPENVELOPE_H

#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr const char XML_BEGIN[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
inline constexpr const char SOAP_HEADER_TAG[] = "<soapenv:Header/>";
inline constexpr const char SOAP_BODY_BEGIN[] = "<soapenv:Body>";
inline constexpr const char SOAP_BODY_END[] = "</soapenv:Body>";
inline constexpr const char SOAP_END[] = "</soapenv:Envelope>";

#define APP_KCSOAP_ENVELOPE_OPENING_(PREFIX, URI)                                                      \
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:" PREFIX "=\"" \
    URI "\">"
#define APP_KCSOAP_PORTAL_NS_ "http://portal.talvo.example.net/services"
#define APP_KCSOAP_DESKTOP_NS_ "http://desktop.talvo.example.net/services"

inline constexpr const char SOAP_BEGIN_USER[] = APP_KCSOAP_ENVELOPE_OPENING_("user", APP_KCSOAP_PORTAL_NS_ "/user");
inline constexpr const char SOAP_BEGIN_USER_V1[] =
    APP_KCSOAP_ENVELOPE_OPENING_("v1", APP_KCSOAP_PORTAL_NS_ "/user/v1_1");
inline constexpr const char SOAP_BEGIN_GUEST[] = APP_KCSOAP_ENVELOPE_OPENING_("gues", APP_KCSOAP_PORTAL_NS_ "/guest");
inline constexpr const char SOAP_BEGIN_GENERAL[] =
    APP_KCSOAP_ENVELOPE_OPENING_("gen", APP_KCSOAP_PORTAL_NS_ "/general");
inline constexpr const char SOAP_BEGIN_CAC[] = APP_KCSOAP_ENVELOPE_OPENING_("cac", APP_KCSOAP_DESKTOP_NS_ "/cac");
inline constexpr const char SOAP_BEGIN_DES[] = APP_KCSOAP_ENVELOPE_OPENING_("des", APP_KCSOAP_DESKTOP_NS_ "/desktop");
inline constexpr const char SOAP_BEGIN_LIC[] = APP_KCSOAP_ENVELOPE_OPENING_("lic", APP_KCSOAP_DESKTOP_NS_ "/license");

inline constexpr const char CLIENT_REQ_BEGIN[] = "<lic:ClientVersionRequest><lic:ClientType>";
inline constexpr const char CLIENT_REQ_END[] = "</lic:ClientType></lic:ClientVersionRequest>";
inline constexpr const char CLIENT_GUEST_REQ_BEGIN[] = "<gues:ClientVersionRequest><gues:ClientType>";
inline constexpr const char CLIENT_GUEST_REQ_END[] = "</gues:ClientType></gues:ClientVersionRequest>";

// NAME_BEGIN "<prefix:Element>" and NAME_END "</prefix:Element>".
#define APP_KCSOAP_ELEMENT_(NAME, TEXT)                        \
    inline constexpr const char NAME##_BEGIN[] = "<" TEXT ">"; \
    inline constexpr const char NAME##_END[] = "</" TEXT ">"

APP_KCSOAP_ELEMENT_(LOGIN_REQ, "user:LogInRequest");
APP_KCSOAP_ELEMENT_(CAC_LOGIN_REQ, "cac:LogInRequest");
APP_KCSOAP_ELEMENT_(USER_CLIENT_TYPE, "user:ClientType");
APP_KCSOAP_ELEMENT_(CAC_CLIENT_TYPE, "cac:ClientType");
APP_KCSOAP_ELEMENT_(BAK_REQ, "des:BrowserAccessKeyRequest");
APP_KCSOAP_ELEMENT_(CONFERENCE_REQ, "user:JoinConferenceRequest");
APP_KCSOAP_ELEMENT_(USER_CONFERENCE_ID_TAG, "user:conferenceID");
APP_KCSOAP_ELEMENT_(USER_EXTENSION_TAG, "user:extension");
APP_KCSOAP_ELEMENT_(USER_PIN_V1_TAG, "user:PIN");
APP_KCSOAP_ELEMENT_(USER_PIN_TAG, "user:pin");
APP_KCSOAP_ELEMENT_(USER_REFERENCE_NUMBER_TAG, "user:referenceNumber");
APP_KCSOAP_ELEMENT_(IPC_CONFERENCE_REQ, "user:JoinIPCConferenceRequest");
APP_KCSOAP_ELEMENT_(USER_IPC_CONFERENCE_LOCALPART, "user:local-part");
APP_KCSOAP_ELEMENT_(USER_IPC_CONFERENCE_DOMAIN, "user:domain");
APP_KCSOAP_ELEMENT_(START_MY_REQ, "des:StartMyConferenceRequest");
APP_KCSOAP_ELEMENT_(DES_REFERENCE_NUMBER_TAG, "des:referenceNumber");
APP_KCSOAP_ELEMENT_(GUEST_JOIN_CONFERENCE_REQ, "gues:GuestJoinConferenceRequest");
APP_KCSOAP_ELEMENT_(GUES_PIN_REQ, "gues:pin");
APP_KCSOAP_ELEMENT_(GUES_REFERENCE_NUMBER_TAG, "gues:referenceNumber");
APP_KCSOAP_ELEMENT_(USER_GET_ENTITY_BY_ROOMKEY_REQ, "user:GetEntityByRoomKeyRequest");
APP_KCSOAP_ELEMENT_(USER_ROOMKEY, "user:roomKey");
APP_KCSOAP_ELEMENT_(LOGIN_GUEST_REQ, "gues:LogInAsGuestRequest");
APP_KCSOAP_ELEMENT_(GUES_ROOM_KEY, "gues:roomKey");
APP_KCSOAP_ELEMENT_(GUES_GUEST_NAME, "gues:guestName");
APP_KCSOAP_ELEMENT_(LINK_ENDPOINT_REQ, "user:LinkEndpointRequest");
APP_KCSOAP_ELEMENT_(CAC_LINK_ENDPOINT_REQ, "cac:LinkEndpointRequest");
APP_KCSOAP_ELEMENT_(USER_EID_TAG, "user:EID");
APP_KCSOAP_ELEMENT_(CAC_EID_TAG, "cac:EID");
APP_KCSOAP_ELEMENT_(USER_LINK_CLIENT_TYPE, "user:clientType");
APP_KCSOAP_ELEMENT_(CAC_LINK_CLIENT_TYPE, "cac:clientType");
APP_KCSOAP_ELEMENT_(USER_APPLICATION_NAME, "user:applicationName");
APP_KCSOAP_ELEMENT_(USER_APPLICATION_VERSION, "user:applicationVersion");
APP_KCSOAP_ELEMENT_(USER_APPLICATION_OS, "user:applicationOs");
APP_KCSOAP_ELEMENT_(USER_DEVICE_MODEL, "user:deviceModel");
APP_KCSOAP_ELEMENT_(CAC_APPLICATION_NAME, "cac:applicationName");
APP_KCSOAP_ELEMENT_(CAC_APPLICATION_VERSION, "cac:applicationVersion");
APP_KCSOAP_ELEMENT_(CAC_APPLICATION_OS, "cac:applicationOs");
APP_KCSOAP_ELEMENT_(CAC_DEVICE_MODEL, "cac:deviceModel");
APP_KCSOAP_ELEMENT_(USER_PAK2, "user:pak2");
APP_KCSOAP_ELEMENT_(CAC_PAK2, "cac:pak2");
APP_KCSOAP_ELEMENT_(LINK_ENDPOINT_GUEST_REQ, "gues:LinkEndpointToGuestRequest");
APP_KCSOAP_ELEMENT_(GUES_VRID_REQ, "gues:vrIP");
APP_KCSOAP_ELEMENT_(GUES_CLIENTTYPE_REQ, "gues:clientType");
APP_KCSOAP_ELEMENT_(GUES_APPLICATION_NAME, "gues:applicationName");
APP_KCSOAP_ELEMENT_(GUES_APPLICATION_VERSION, "gues:applicationVersion");
APP_KCSOAP_ELEMENT_(GUES_APPLICATION_OS, "gues:applicationOs");
APP_KCSOAP_ELEMENT_(GUES_DEVICE_MODEL, "gues:deviceModel");
APP_KCSOAP_ELEMENT_(GUES_PAK2, "gues:pak2");
// Two pairs whose end names do not follow the begin names.
inline constexpr const char GUES_GUESTID_REQ_BEGIN[] = "<gues:guestID>";
inline constexpr const char GUES_GUESTID_GUEST_REQ_END[] = "</gues:guestID>";
inline constexpr const char GUES_EID_REQ_BEGIN[] = "<gues:EID>";
inline constexpr const char GUES_EID_GUEST_REQ_END[] = "</gues:EID>";

#undef APP_KCSOAP_ELEMENT_

// The versioned opening: the template with "/" + wsdlVersion appended to its
// service namespace URI (unchanged for a null or empty version). out holds
// 512 bytes. The version is XML-escaped.
void UpdateSoapEnvelopeWsdlVersion(const char *templateText, const char *wsdlVersion, char *out);

// The letter of a client-type index, "ERROR!" above 10.
const char *ClientTypeEnumToCStr(KelUint32 index);
inline constexpr KelUint32 kAppKcsoapMaxClientType = 10;

// Percent-encodes text into out (3 bytes per input byte + 1): letters,
// digits, "~-._" and space stay.
void EncodeSpecialCharacters(const char *text, char *out);

// Appends text with & < > " ' written as entities; false when out cannot grow.
KelBool AppKcsoapAppendXmlEscaped(KelString *out, const char *text);

// Envelope writing; each returns false (out then unusable) when memory runs out.
struct AppKcsoapEnvelopeWriter_ {
    KelString *out;
    bool ok;
};
// XML_BEGIN, the opening (versioned when wsdlVersion is not null), the
// header when asked, SOAP_BODY_BEGIN and the request's start tag.
void AppKcsoapEnvelopeBegin(AppKcsoapEnvelopeWriter_ *w, const char *opening, const char *wsdlVersion, bool header,
                            const char *requestBegin);
// One child line: begin, the escaped value, end.
void AppKcsoapEnvelopeChild(AppKcsoapEnvelopeWriter_ *w, const char *begin, const char *value, const char *end);
void AppKcsoapEnvelopeChildUnsigned(AppKcsoapEnvelopeWriter_ *w, const char *begin, KelUint32 value,
                                    const char *end);
// One line as it stands (fixed pieces only).
void AppKcsoapEnvelopeLine(AppKcsoapEnvelopeWriter_ *w, const char *text);
// The request's end tag, SOAP_BODY_END, SOAP_END.
void AppKcsoapEnvelopeEnd(AppKcsoapEnvelopeWriter_ *w, const char *requestEnd);
// SOAP_BODY_END and SOAP_END (a request written on one line).
void AppKcsoapEnvelopeClose(AppKcsoapEnvelopeWriter_ *w);

#endif
