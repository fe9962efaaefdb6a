/*
 * Unpacks the client library's fixed-size FECC record into a list of shared entries, each pairing
 * a URI with its privacy flag.
 */
#include "source/Requests/TWRequestResponseFecc.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "Products/Client/ClientLib/Api/TalvoClientRequestRecords.h"

TWRequestResponseFecc::TWRequestResponseFecc() : TWRequestResponse(TW_REQUEST_TYPE_FECC) {}

TWRequestResponseFecc::~TWRequestResponseFecc() = default;

// Replaces any earlier list; a null record leaves it empty with a count of 0.
void TWRequestResponseFecc::SetFeccList(const void *record) {
    feccList.clear();
    feccCount = 0;
    if (record == nullptr) {
        return;
    }
    const auto *bytes = static_cast<const unsigned char *>(record);
    uint32_t count = 0;
    // Copying the bytes avoids assuming that the untyped pointer is aligned for uint32_t.
    memcpy(&count, bytes + offsetof(TalvoClientRequestFeccList_, count), sizeof count);
    constexpr uint32_t capacity = sizeof(TalvoClientRequestFeccList_::uris) / sizeof(TalvoClientRequestFeccList_::uris[0]);
    constexpr size_t uriSize = sizeof(TalvoClientRequestFeccList_::uris[0]);
    // The count comes from the record, so it is capped at the number of URI slots to keep the loop
    // inside the arrays.
    const uint32_t entries = std::min(count, capacity);
    feccCount = static_cast<int32_t>(entries);
    for (uint32_t i = 0; i < entries; ++i) {
        // A URI without its NUL ends at the end of its slot.
        const char *uri = reinterpret_cast<const char *>(bytes + offsetof(TalvoClientRequestFeccList_, uris) + i * uriSize);
        const void *nul = memchr(uri, 0, uriSize);
        const size_t length = nul == nullptr ? uriSize : static_cast<size_t>(static_cast<const char *>(nul) - uri);
        // The privacy flag is a byte; only 1 means private.
        const unsigned char privacy = bytes[offsetof(TalvoClientRequestFeccList_, privacy) + i];
        // The length is passed explicitly because a full slot has no NUL to stop at.
        feccList.append(QSharedPointer<TWRequestResponseFeccDefs::Fecc>::create(
            QString::fromLatin1(uri, static_cast<int>(length)), privacy == 1));
    }
}
