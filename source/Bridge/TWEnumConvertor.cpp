/*
 * Translates numbers between the client library and the UI, and turns error codes and portal
 * states into text. The functions are independent of each other and keep no changing state.
 * Unlisted input usually gets a fixed fallback, but the pin and camera command conversions pass it
 * through unchanged, so their results are not limited to the listed values.
 */
#include "source/Bridge/TWEnumConvertor.h"

#include <QCoreApplication>

namespace {

// Qt returns the key itself when no catalogue translates it, and that is the sign to use the
// English text.
QString Translated(const char *key, const char *english) {
    const QString text = QCoreApplication::translate("QTTW", key);
    return text == QLatin1String(key) ? QString(english) : text;
}

}  // namespace

int TWEnumConvertor::GetPinEnumFromTalvoMode(int mode) {
    if (mode == 1) {
        return 1;
    }
    return mode == 2 || mode == 3 ? 0 : mode;
}

// Not a full inverse of GetPinEnumFromTalvoMode: mode 3 becomes action 0, which comes back as mode
// 2.
int TWEnumConvertor::GetTalvoPinFromPinEnum(int action) { return action == 0 ? 2 : action; }

// Commands 6 and 0 both give 0, so a 6 cannot be recovered by converting back.
int TWEnumConvertor::GetCommandEnumFromTalvoCommand(int command) { return command == 6 ? 0 : command; }

int TWEnumConvertor::GetTalvoCommandFromCommandEnum(int command) { return command == 6 ? 0 : command; }

// The kinds do not follow the event order (1500 gives 4, 1501 gives 3), so an offset could not
// replace the switch.
int TWEnumConvertor::GetVolumeOrMuteActionFromRequest(uint32_t outEvent) {
    switch (outEvent) {
    case 1500:
        return 4;
    case 1501:
        return 3;
    case 1502:
        return 5;
    case 1503:
        return 6;
    case 1504:
        return 7;
    default:
        return 0;
    }
}

int TWEnumConvertor::GetFeActionFromError(unsigned int error) {
    switch (error) {
    case 0:
        return 0;
    case 6:
        return 2;
    case 8:
        return 3;
    default:
        return 1;
    }
}

// The result is never null: any error without its own text, 0 included, keeps the general one.
// Error 8 gets the disabled-room text here although GetFeActionFromError gives it follow-up 3.
std::shared_ptr<QString> TWEnumConvertor::GetSoapErrorMessageFromError(unsigned int error) {
    auto text = std::make_shared<QString>(
        Translated("APP_STRINGS_UTW_ROOM_PIN_GENERAL_ERROR", "General Error. Try Again:"));
    if (error == 4) {
        *text = Translated("APP_STRINGS_ERROR_MESSAGE_ROOMLOCKED", "You cannot join this room since it is locked");
    } else if (error == 7 || error == 8) {
        *text =
            Translated("APP_STRINGS_ERROR_MESSAGE_ROOMDISABLED", "You cannot join this room since it is disabled");
    }
    return text;
}

int TWEnumConvertor::GetTwPreviewMode(unsigned int mode) { return mode == 1 || mode == 2 ? static_cast<int>(mode) : 0; }

std::shared_ptr<QString> TWEnumConvertor::GetPortalStateString(unsigned int state) {
    // A name's position is its state number, so the order must match the controller's numbering.
    static const char *const kNames[] = {
        "TW_CONTROLLER_PORTAL_STATE_NONE",
        "TW_CONTROLLER_PORTAL_STATE_LOGGING_IN_MANUAL",
        "TW_CONTROLLER_PORTAL_STATE_LOGGING_IN_AUTO",
        "TW_CONTROLLER_PORTAL_STATE_LOGGING_IN_EXTERNAL",
        "TW_CONTROLLER_PORTAL_STATE_LOGGING_IN_FAILED",
        "TW_CONTROLLER_PORTAL_STATE_LOGGED_IN",
        "TW_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE",
        "TW_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN",
        "TW_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN_SECURE",
        "TW_CONTROLLER_PORTAL_STATE_LOGGING_OUT",
        "TW_CONTROLLER_PORTAL_STATE_LOGGED_OUT",
        "TW_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY",
        "TW_CONTROLLER_PORTAL_STATE_RESTORING_CONNECTIVITY",
        "TW_CONTROLLER_PORTAL_STATE_RESTORED_CONNECTIVITY",
        "TW_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP",
    };
    auto text = std::make_shared<QString>("unknown");
    // The bound comes from the table's size: state 14 is the last with a name, and 15 gives
    // "unknown".
    if (state < sizeof kNames / sizeof kNames[0]) {
        *text = kNames[state];
    }
    return text;
}

// Swaps 1 and 2 and keeps 3, so GetTWDeviceType, with the same mapping, undoes it.
int TWEnumConvertor::GetKcDeviceType(int uiType) {
    return uiType == 1 ? 2 : uiType == 2 ? 1 : uiType == 3 ? 3 : 0;
}

int TWEnumConvertor::GetTWDeviceType(int libraryType) {
    return libraryType == 1 ? 2 : libraryType == 2 ? 1 : libraryType == 3 ? 3 : 0;
}

int TWEnumConvertor::GetKcDeviceState(int uiState) { return uiState == 2 ? 1 : 0; }

// Changes 0 and 1 become 1 and 2, leaving 0 for any other change; GetKcDeviceState turns 1 and 2
// back into 0 and 1.
int TWEnumConvertor::GetTWDeviceState(int libraryChange) {
    return libraryChange == 0 ? 1 : libraryChange == 1 ? 2 : 0;
}

int TWEnumConvertor::GetAlarmLevel(int level) { return level == 1 || level == 2 ? level : 0; }

uint32_t TWEnumConvertor::GetPortalFeatureString(int uiFeature) {
    // Indexed by the UI's feature number: feature 2 gives 5 and feature 8 gives 1. The check below
    // repeats the last index, so both must change together.
    static constexpr uint32_t kPortalIds[] = {7, 8, 5, 9, 10, 13, 15, 14, 1};
    if (uiFeature < 0 || uiFeature > 8) {
        return 16;
    }
    return kPortalIds[uiFeature];
}

// Login types 0 and 5, for example, both give 1.
int TWEnumConvertor::GetFePortalType(uint32_t loginType) {
    return loginType >= 2 && loginType <= 4 ? static_cast<int>(loginType) : 1;
}
