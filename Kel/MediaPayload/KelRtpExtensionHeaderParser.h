// KelRtpExtensionHeaderParser: walks a received one-byte-header element list
// and hands each element to the callback registered for its id. The table is
// filled once when its media connection is built and only read afterwards.
#ifndef KEL_MEDIAPAYLOAD_KELRTPEXTENSIONHEADERPARSER_H
#define KEL_MEDIAPAYLOAD_KELRTPEXTENSIONHEADERPARSER_H

#include "Kel/MediaPayload/KelMediaPayload.h"
#include "Kel/MediaPayload/KelRtpExtensionHeader.h"
#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Utils/KelTypes.h"

struct KelRtpExtensionHeaderParser;

// element: a view of exactly the element's data bytes, sharing the packet's
// storage; payload: the packet's description, where decoded elements go.
using KelRtpExtensionHeaderParserCallback = KelBool (*)(KelRtpExtensionHeaderParser *parser, KelDataBuffer *element,
                                                        KelMediaPayload *payload, void *userData);

struct KelRtpExtensionHeaderParserEntry {
    KelRtpExtensionHeaderParserCallback callback;  // null: none
    void *userData;
};

struct KelRtpExtensionHeaderParser {
    KelRtpExtensionHeaderParserEntry entries[kelRtpExtensionHeaderMaxId];  // ids 1 to 14
};

KelRtpExtensionHeaderParser *KelRtpExtensionHeaderParserConstruct(KelRtpExtensionHeaderParser *parser);
KelRtpExtensionHeaderParser *KelRtpExtensionHeaderParserConstructCopy(KelRtpExtensionHeaderParser *parser,
                                                                      const KelRtpExtensionHeaderParser *other);
void KelRtpExtensionHeaderParserDestruct(KelRtpExtensionHeaderParser *parser);

// False for id 0 or above 14. A null callback clears the user data too.
KelBool KelRtpExtensionHeaderParserSetCallbackForId(KelRtpExtensionHeaderParser *parser, KelUint id,
                                                    KelRtpExtensionHeaderParserCallback callback, void *userData);

// Walks the list (received bytes: every length is checked against the bytes
// present) and calls the callbacks; true when at least one returned true. A
// malformed element, or an element with id 15, ends the walk; what earlier
// callbacks stored in the payload stays.
KelBool KelRtpExtensionHeaderParserParseExtension(KelRtpExtensionHeaderParser *parser, const KelDataBuffer *list,
                                                  KelMediaPayload *payload);

#endif
