/*
 * A switch turns the failure reason into a translation key, and the key is translated once at the
 * end; two reasons share the general sentence.
 */
#include "source/Windows/TWErrorMessage.h"

#include <QCoreApplication>

QSharedPointer<QString> TWErrorMessage::CallJoinInviteErrorString(TWJoinFailureReeason_ reason) {
    const char *key = nullptr;
    switch (reason) {
        case TW_JOIN_FAILURE_FAILED:
        case TW_JOIN_FAILURE_GENERAL:
            key = "APP_STRINGS_ZOV_JOIN_MEETING_FAILED";
            break;
        case TW_JOIN_FAILURE_WRONG_PIN:
            key = "APP_STRINGS_ZOV_JOIN_MEETING_FAILED_WRONG_PIN";
            break;
        case TW_JOIN_FAILURE_ROOM_LOCKED:
            key = "APP_STRINGS_ZOV_JOIN_MEETING_FAILED_ROOM_LOCKED";
            break;
        case TW_JOIN_FAILURE_ROOM_UNAVAILABLE:
            key = "APP_STRINGS_ZOV_JOIN_MEETING_FAILED_ROOM_UNAVAILABLE";
            break;
        default:
            break;
    }
    // The returned pointer is never null: a reason without a key gives an empty string, so callers
    // test isEmpty() on the text.
    return QSharedPointer<QString>::create(key != nullptr ? QCoreApplication::translate("QTTW", key) : QString(""));
}
