// Conversions between the client library's numberings and the UI's (camera
// commands, pin modes, mute kinds, devices, preview modes, alarm levels,
// portal features, login types), with the join-link error texts and the
// names of the controller's portal states. Every function is a lookup.
#ifndef SOURCE_TWENUMCONVERTOR_H
#define SOURCE_TWENUMCONVERTOR_H

#include <stdint.h>

#include <QString>

#include <memory>

class TWEnumConvertor {
  public:
    // Library participant video mode to the UI's pin action: 1 gives 1, 2 and 3 give 0.
    static int GetPinEnumFromTalvoMode(int mode);
    // UI pin action to the library's video mode: 0 gives 2, 1 gives 1.
    static int GetTalvoPinFromPinEnum(int action);
    // Camera commands both ways: 6 gives 0, everything else stays.
    static int GetCommandEnumFromTalvoCommand(int command);
    static int GetTalvoCommandFromCommandEnum(int command);
    // Mute out-events 1500-1504 to the UI's mute kinds 4, 3, 5, 6, 7; else 0.
    static int GetVolumeOrMuteActionFromRequest(uint32_t outEvent);
    // Join-link error to the UI's follow-up: 0 nothing, 1 message, 2 ask for the PIN, 3 proxy credentials.
    static int GetFeActionFromError(unsigned int error);
    static std::shared_ptr<QString> GetSoapErrorMessageFromError(unsigned int error);
    static int GetTwPreviewMode(unsigned int mode);
    static std::shared_ptr<QString> GetPortalStateString(unsigned int state);
    // Device types (library 1 speaker, 2 microphone, 3 camera; UI 1 microphone, 2 speaker, 3 camera).
    static int GetKcDeviceType(int uiType);
    static int GetTWDeviceType(int libraryType);
    static int GetKcDeviceState(int uiState);
    static int GetTWDeviceState(int libraryChange);
    static int GetAlarmLevel(int level);
    // The UI's portal feature (0 login banner ... 8 scheduled room) to the
    // portal's feature identifier; 16 (no such feature) above 8.
    static uint32_t GetPortalFeatureString(int uiFeature);
    // A library login type to the UI's portal type: 2, 3 and 4 stay, else 1.
    static int GetFePortalType(uint32_t loginType);
};

#endif
