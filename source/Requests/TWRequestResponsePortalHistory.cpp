/*
 * Turns the library's fixed-size history record into a list of portal and user-name pairs. Each
 * fill starts from an empty list and keeps the record's order; once the entries are parsed, the
 * list is logged.
 */
#include "source/Requests/TWRequestResponsePortalHistory.h"

#include <string.h>

#include <QStringList>

#include "Products/Client/ClientLib/Api/TalvoClient.h"
#include "source/Application/TWApplication.h"

TWRequestResponsePortalHistory::TWRequestResponsePortalHistory(QObject *)
    : TWRequestResponse(TW_REQUEST_TYPE_PORTAL_HISTORY) {}

TWRequestResponsePortalHistory::~TWRequestResponsePortalHistory() = default;

void TWRequestResponsePortalHistory::FillHistory(const TalvoClientRequestPortalHistory_ *record) {
    // Cleared before the null check, so a null record leaves an empty list rather than the old
    // one.
    history.clear();
    if (record == nullptr) {
        return;
    }
    // Just a zero count brings in the default portal; a record whose entries are all skipped
    // leaves the list empty.
    if (record->count == 0) {
        history.append(QSharedPointer<LoginInfo>::create(DefaultPortal(), ""));
        return;
    }
    constexpr uint32_t kEntries = sizeof record->portalAddresses / sizeof record->portalAddresses[0];
    // Keeps the loop inside the array if the count exceeds its slots.
    const uint32_t count = record->count < kEntries ? record->count : kEntries;
    for (uint32_t i = 0; i < count; ++i) {
        const char *text = record->portalAddresses[i];
        // The library terminates each entry; a record that does not is cut at its slot's end.
        const QString entry =
            QString::fromUtf8(text, static_cast<int>(strnlen(text, sizeof record->portalAddresses[i])));
        // For example, "un=ann&portal=p1" splits into "un=ann" and "portal=p1", giving portal p1
        // and user ann. Unknown keys are ignored, and a repeated key keeps its last value.
        const QStringList pairs = entry.split("&", Qt::KeepEmptyParts);
        if (pairs.size() < 2) {
            continue;
        }
        QString portal;
        QString userName;
        for (const QString &pair : pairs) {
            const QStringList pieces = pair.split("=", Qt::KeepEmptyParts);
            if (pieces.size() < 2) {
                continue;
            }
            if (pieces[0] == "portal") {
                portal = pieces[1];
            } else if (pieces[0] == "un") {
                userName = pieces[1];
            }
        }
        if (!portal.isEmpty() && !userName.isEmpty()) {
            history.append(QSharedPointer<LoginInfo>::create(portal, userName));
        }
    }
    Print();
}

void TWRequestResponsePortalHistory::Print() const {
    TW_LOG(TW_LOG_DEBUG, QString(" ******number of server = %1").arg(history.size()));
    for (const QSharedPointer<LoginInfo> &info : history) {
        // Passing both strings to one arg call fills the markers together, so a "%2" within the
        // portal text is not replaced.
        TW_LOG(TW_LOG_DEBUG, QString(" ........portal=(%1) user=(%2)").arg(info->portal, info->userName));
    }
    TW_LOG(TW_LOG_DEBUG, " ***************");
}
