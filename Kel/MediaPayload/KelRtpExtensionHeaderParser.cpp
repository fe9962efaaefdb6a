/*
 * Walks a received list of header-extension elements and passes each one's data to the callback
 * registered for its id. Callbacks sit in a fixed table indexed by id less one, which must be
 * constructed before use. Elements are handed over as views of the packet's storage, so their
 * bytes are not copied.
 */
#include "Kel/MediaPayload/KelRtpExtensionHeaderParser.h"

#include "Kel/Os/KelLog.h"

KelRtpExtensionHeaderParser *KelRtpExtensionHeaderParserConstruct(KelRtpExtensionHeaderParser *parser) {
    // Null marks an id without a callback, and the walk tests for it, so no entry may stay
    // uninitialised.
    for (KelRtpExtensionHeaderParserEntry &e : parser->entries) {
        e.callback = nullptr;
        e.userData = nullptr;
    }
    return parser;
}

// Copies the table by value; both parsers then pass the same user data pointers to their
// callbacks.
KelRtpExtensionHeaderParser *KelRtpExtensionHeaderParserConstructCopy(KelRtpExtensionHeaderParser *parser,
                                                                      const KelRtpExtensionHeaderParser *other) {
    *parser = *other;
    return parser;
}

// The table does not own the user data, so it is left to whoever registered it.
void KelRtpExtensionHeaderParserDestruct(KelRtpExtensionHeaderParser *) {}

KelBool KelRtpExtensionHeaderParserSetCallbackForId(KelRtpExtensionHeaderParser *parser, KelUint id,
                                                    KelRtpExtensionHeaderParserCallback callback, void *userData) {
    if (id == 0 || id > kelRtpExtensionHeaderMaxId) {
        return false;
    }
    parser->entries[id - 1].callback = callback;
    parser->entries[id - 1].userData = callback == nullptr ? nullptr : userData;
    return true;
}

KelBool KelRtpExtensionHeaderParserParseExtension(KelRtpExtensionHeaderParser *parser, const KelDataBuffer *list,
                                                  KelMediaPayload *payload) {
    KelBool result = false;
    const KelUint8 *bytes = KelDataBufferGetDataConst(list);
    const KelSizeT n = KelDataBufferGetLength(list);
    KelSizeT p = 0;
    while (p < n) {
        const KelUint8 byte = bytes[p];
        const KelUint id = byte >> 4;
        const KelSizeT l = byte & 0x0F;
        if (id == 15) {
            KEL_LOG_DEBUG(kelMediaPayloadLogCategory, "Extension ID 15 encountered; terminating parse");
            break;
        }
        // A zero byte is padding and is skipped alone. Id 0 with a length is malformed, and the
        // next element's start cannot be relied on.
        if (id == 0) {
            if (l != 0) {
                KEL_LOG_DEBUG(kelMediaPayloadLogCategory, "Non-padding extension header byte %x has ID field 0",
                              static_cast<unsigned>(byte));
                break;
            }
            ++p;
            continue;
        }
        const KelSizeT remaining = n - p - 1;
        // The nibble holds the length less one, so l + 1 bytes must follow. For 0x31 with one byte
        // left, 2 exceeds 1 and the walk stops.
        if (l + 1 > remaining) {
            KEL_LOG_DEBUG(kelMediaPayloadLogCategory,
                          "Extension header length is wrong: field length is %lu, only %lu bytes remain in compound header",
                          static_cast<unsigned long>(l), static_cast<unsigned long>(remaining));
            break;
        }
        // Ids 0 and 15 were dealt with above, so the index is between 0 and 13.
        const KelRtpExtensionHeaderParserEntry &entry = parser->entries[id - 1];
        if (entry.callback == nullptr) {
            KEL_LOG_DEBUG(kelMediaPayloadLogCategory, "Extension header had unknown ID %u", id);
        } else {
            KelDataBuffer view;
            // If the view cannot be made, only this element is skipped and the walk goes on.
            if (KelDataBufferConstructSubbuffer(&view, list, p + 1, l + 1) != nullptr) {
                if (entry.callback(parser, &view, payload, entry.userData)) {
                    result = true;
                }
                // The view lives only for the call; a callback that wants the bytes later must
                // take its own reference or copy.
                KelDataBufferDestruct(&view);
            }
        }
        // Steps over the header byte and l + 1 data bytes, also for unknown ids: 0x31 takes 3
        // bytes.
        p += l + 2;
    }
    return result;
}
