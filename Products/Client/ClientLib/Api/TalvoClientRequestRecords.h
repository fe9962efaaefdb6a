// Records of the synchronous requests and of the private requests carried in
// the tunnel record. "in" fields are read, "out" fields written.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_API_TALVOCLIENTREQUESTRECORDS_H
#define PRODUCTS_CLIENT_CLIENTLIB_API_TALVOCLIENTREQUESTRECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "Products/Client/ClientLib/Api/TalvoClientLayout.h"
#include "Products/Client/ClientLib/Api/TalvoClientRecords.h"

inline constexpr uint32_t kTalvoClientMaxDevices = 30;

// One proxy server of the configuration record: a text of at most 63
// characters in the first 64 bytes.
struct TalvoClientConfigurationProxy_ {
    char address[64];
    uint8_t reserved[73];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientConfigurationProxy_, 137);

// Requests 100100 and 100101.
struct TalvoClientRequestConfiguration_ {
    char microphoneNames[30][128];
    char microphonePhysicalNames[30][128];
    bool microphoneVoiceProcessing[30];
    uint8_t padding0[2];
    uint32_t numMicrophones;
    int32_t currentMicrophone;  // -1 none
    char speakerNames[30][128];
    char speakerPhysicalNames[30][128];
    uint32_t numSpeakers;
    int32_t currentSpeaker;
    char cameraNames[30][128];
    uint32_t numCameras;
    int32_t currentCamera;
    uint32_t feccEndpoint;
    uint32_t feccController;
    TalvoClientConfigurationProxy_ proxyServers[8];
    uint32_t numProxyServers;
    uint32_t currentProxyServer;
    char userName[64];
    char password[64];
    char managerAddress[257];
    char managerPort[6];
    uint8_t reserved0[263];
    char webProxyAddress[257];
    char webProxyPort[6];
    char webProxyUserName[64];
    char webProxyPassword[64];
    char systemWebProxyAddress[257];
    char systemWebProxyPort[6];
    char portalAddress[64];
    char ringtoneDeviceName[64];
    char verifyCertPortalAccounts[385];
    char webProxyScriptUrl[257];
    char systemWebProxyScriptUrl[257];
    uint8_t padding1;
    uint32_t mediaLowPort;
    uint32_t mediaHighPort;
    uint32_t proxySettings;
    uint32_t videoPreferences;
    uint32_t logging;
    uint32_t autoAnswer;
    uint32_t forceProxy;
    uint32_t logWindow;
    uint32_t entryTone;
    uint32_t echoDetection;
    uint32_t echoCancellation;
    uint32_t fullScreenVideo;
    uint32_t toolbarInFullScreen;
    uint32_t automaticGainControl;
    uint32_t autoStart;
    uint32_t autoLogIn;
    uint32_t showParticipantNames;
    uint32_t muteMicrophoneOnJoin;
    uint32_t hideCameraOnJoin;
    uint32_t muteSpeakerOnJoin;
    uint32_t userAgreementAccepted;
    uint32_t rendering;
    uint32_t backgrounding;
    uint32_t personalRoomForMeetings;
    uint32_t fullDisplaySharing;
    uint32_t selfViewLoopbackPolicy;  // 0 to 2
    uint32_t lowBackgroundTimeout;
    uint32_t letterBoxScalingAllowed;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientRequestConfiguration_, 22816);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, microphonePhysicalNames, 3840);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, microphoneVoiceProcessing, 7680);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, numMicrophones, 7712);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, currentMicrophone, 7716);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, speakerNames, 7720);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, speakerPhysicalNames, 11560);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, numSpeakers, 15400);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, currentSpeaker, 15404);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, cameraNames, 15408);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, numCameras, 19248);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, currentCamera, 19252);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, feccEndpoint, 19256);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, feccController, 19260);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, proxyServers, 19264);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, numProxyServers, 20360);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, currentProxyServer, 20364);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, userName, 20368);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, password, 20432);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, managerAddress, 20496);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, managerPort, 20753);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, reserved0, 20759);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, webProxyAddress, 21022);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, webProxyPort, 21279);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, webProxyUserName, 21285);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, webProxyPassword, 21349);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, systemWebProxyAddress, 21413);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, systemWebProxyPort, 21670);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, portalAddress, 21676);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, ringtoneDeviceName, 21740);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, verifyCertPortalAccounts, 21804);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, webProxyScriptUrl, 22189);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, systemWebProxyScriptUrl, 22446);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, mediaLowPort, 22704);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, mediaHighPort, 22708);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, proxySettings, 22712);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, videoPreferences, 22716);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, logging, 22720);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, autoAnswer, 22724);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, forceProxy, 22728);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, logWindow, 22732);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, entryTone, 22736);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, echoDetection, 22740);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, echoCancellation, 22744);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, fullScreenVideo, 22748);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, toolbarInFullScreen, 22752);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, automaticGainControl, 22756);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, autoStart, 22760);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, autoLogIn, 22764);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, showParticipantNames, 22768);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, muteMicrophoneOnJoin, 22772);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, hideCameraOnJoin, 22776);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, muteSpeakerOnJoin, 22780);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, userAgreementAccepted, 22784);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, rendering, 22788);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, backgrounding, 22792);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, personalRoomForMeetings, 22796);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, fullDisplaySharing, 22800);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, selfViewLoopbackPolicy, 22804);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, lowBackgroundTimeout, 22808);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConfiguration_, letterBoxScalingAllowed, 22812);

struct TalvoClientRequestGetEid_ {
    char endpointId[129];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientRequestGetEid_, 129);

struct TalvoClientRequestConnectivityInfo_ {
    char managerAddress[192];
    char managerPort[8];
    bool managerSecured;
    char managerId[64];
    char userName[190];
    char portalAddress[128];
    char portalVersion[256];
    char locationTag[40];
    char proxyServerAddress[128];
    char proxyServerPort[8];
    bool guestSession;
    char externalAddress[48];
    uint32_t proxyType;  // TalvoClientProxyType_
    char reverseProxyAddress[128];
    char reverseProxyPort[8];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientRequestConnectivityInfo_, 1204);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConnectivityInfo_, managerSecured, 200);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConnectivityInfo_, managerId, 201);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConnectivityInfo_, userName, 265);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConnectivityInfo_, portalAddress, 455);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConnectivityInfo_, portalVersion, 583);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConnectivityInfo_, locationTag, 839);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConnectivityInfo_, proxyServerAddress, 879);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConnectivityInfo_, proxyServerPort, 1007);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConnectivityInfo_, guestSession, 1015);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConnectivityInfo_, externalAddress, 1016);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConnectivityInfo_, proxyType, 1064);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConnectivityInfo_, reverseProxyAddress, 1068);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestConnectivityInfo_, reverseProxyPort, 1196);

// Requests 100500 and 100501; entry 0 of the share arrays is unused.
struct TalvoClientRequestWindowShares_ {
    uint32_t action;  // set request only: 0 to 4
    char shareIds[40][257];
    char shareNames[40][257];
    uint32_t numShares;
    uint32_t currentShare;  // 1-based, 0 none
    char eventShareId[257];
    uint8_t padding[3];
    uint32_t newShare;  // 1-based, 0 none
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientRequestWindowShares_, 20836);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestWindowShares_, shareNames, 10284);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestWindowShares_, numShares, 20564);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestWindowShares_, currentShare, 20568);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestWindowShares_, eventShareId, 20572);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestWindowShares_, newShare, 20832);

struct TalvoClientRequestSetLabel_ {
    uint32_t labelId;  // only 0 is known
    char text[33];
    uint8_t padding[3];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientRequestSetLabel_, 40);

struct TalvoClientRequestPortalHistory_ {
    char portalAddresses[5][392];
    uint32_t count;  // 0 to 5
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientRequestPortalHistory_, 1964);

struct TalvoClientRequestSnapResize_ {
    uint32_t width;   // in and out
    uint32_t height;  // in and out
    uint32_t bounds[6];
    uint32_t snapMode;  // above 2 counts as 2
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientRequestSnapResize_, 36);

struct TalvoClientRequestSecureConnection_ {
    uint32_t managerSecured;
    char verifyCertPortalAccounts[385];
    uint8_t padding[3];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientRequestSecureConnection_, 392);

struct TalvoClientRequestEchoRecommendation_ {
    uint32_t speakerIndex;
    uint32_t microphoneIndex;
    bool echoCancellationNotRecommended;  // out
    uint8_t padding[3];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientRequestEchoRecommendation_, 12);

struct TalvoClientRequestCheckRecommended_ {
    uint32_t deviceType;
    uint32_t deviceIndex;
    bool recommended;  // out
    uint8_t padding[3];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientRequestCheckRecommended_, 12);

struct TalvoClientRequestWebProxyCredentials_ {
    bool save;
    char userName[64];
    char password[64];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientRequestWebProxyCredentials_, 129);

struct TalvoClientRequestCurrentUser_ {
    char userName[128];
    char registeredName[128];
    char entityID[129];
    char extension[64];
    char emailAddress[128];
    char roomURL[257];
    bool hasPIN;
    char roomPIN[17];
    bool hasModeratorPIN;
    char moderatorPIN[17];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientRequestCurrentUser_, 870);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestCurrentUser_, entityID, 256);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestCurrentUser_, extension, 385);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestCurrentUser_, emailAddress, 449);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestCurrentUser_, roomURL, 577);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestCurrentUser_, hasPIN, 834);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestCurrentUser_, roomPIN, 835);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestCurrentUser_, hasModeratorPIN, 852);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestCurrentUser_, moderatorPIN, 853);

struct TalvoClientRequestSessionDisplayInfo_ {
    uint32_t sessionKind;
    char displayInfo[382];
    uint8_t padding[2];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientRequestSessionDisplayInfo_, 388);

struct TalvoClientRequestParticipantsLimit_ {
    uint32_t limit1;
    uint32_t limit2;
    uint32_t tiles;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientRequestParticipantsLimit_, 12);

struct TalvoClientRequestParticipants_ {
    char names[24][64];
    char ids[24][257];
    uint32_t count;  // at most 24
    bool contentShare;
    bool floatingContentShare;
    uint8_t padding[2];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientRequestParticipants_, 7712);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestParticipants_, ids, 1536);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestParticipants_, count, 7704);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestParticipants_, contentShare, 7708);

// Far-end camera control list (request 101506).
struct TalvoClientRequestFeccList_ {
    char uris[24][257];
    char names[24][128];
    bool privacy[24];
    uint32_t count;
    uint32_t controlledIndex;  // 24 when none
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientRequestFeccList_, 9272);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestFeccList_, names, 6168);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestFeccList_, privacy, 9240);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestFeccList_, count, 9264);

struct TalvoClientRequestConferenceInfo_ {
    bool recording;
    bool webcasting;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientRequestConferenceInfo_, 2);

// Sixteen figures in kilobits per second.
struct TalvoClientRequestBandwidthInfo_ {
    uint32_t availableSend[4];
    uint32_t sendRate[4];  // media kinds 0, 1, 2, 5
    uint32_t availableReceive[4];
    uint32_t receiveRate[4];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientRequestBandwidthInfo_, 64);

struct TalvoClientRequestVideoFrameRateInfo_ {
    uint32_t capture;
    uint32_t encode;
    uint32_t send;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientRequestVideoFrameRateInfo_, 12);

struct TalvoClientRequestMediaInfo_ {
    uint32_t iFramesSent;
    uint32_t counter1;
    uint32_t counter2;
    uint32_t figureMillions;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientRequestMediaInfo_, 16);

struct TalvoClientRateShaperBucket_ {
    uint32_t figure1;
    uint32_t figure2;
    uint32_t unused;
    uint32_t figure3;
};
struct TalvoClientRequestRateShaperInfo_ {
    TalvoClientRateShaperBucket_ buckets[4];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientRequestRateShaperInfo_, 64);

struct TalvoClientRequestParticipantInfo_ {
    char names[24][64];
    char ids[24][257];
    uint32_t unused0[4][24];
    uint32_t receivedFrameRate[24];
    uint32_t decodedFrameRate[24];
    uint32_t displayedFrameRate[24];
    uint32_t unused1[24];
    uint32_t videoFlag[24];
    uint32_t audioFlag[24];
    uint32_t videoWidth[24];
    uint32_t videoHeight[24];
    uint32_t videoBytesReceived[24];
    uint32_t audioBytesReceived[24];
    uint32_t count;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientRequestParticipantInfo_, 9052);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestParticipantInfo_, unused0, 7704);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestParticipantInfo_, receivedFrameRate, 8088);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestParticipantInfo_, videoFlag, 8472);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestParticipantInfo_, audioBytesReceived, 8952);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestParticipantInfo_, count, 9048);

struct TalvoClientRequestParticipantNameAt_ {
    uint32_t index;
    bool found;
    char name[128];
    uint8_t padding[3];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientRequestParticipantNameAt_, 136);

struct TalvoClientRequestParticipantStatisticsAt_ {
    uint32_t index;
    bool found;
    uint8_t padding[3];
    TalvoClientParticipantStatistics_ statistics;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientRequestParticipantStatisticsAt_, 440);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestParticipantStatisticsAt_, statistics, 8);

struct TalvoClientRequestParticipantNameList_ {
    uint32_t firstIndex;
    uint32_t count;
    char names[128][128];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientRequestParticipantNameList_, 16392);

struct TalvoClientRequestParticipantStatisticsList_ {
    uint32_t firstIndex;
    uint32_t count;
    TalvoClientParticipantStatistics_ statistics[128];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientRequestParticipantStatisticsList_, 55304);

// A participant's details (private request 300717): address and name; the
// rest is filled by the far-end camera control.
struct TalvoClientRequestParticipantDetails_ {
    char uri[257];
    char name[128];
    char meetingControlId[129];
    char secondId[129];
    uint8_t padding0;
    uint32_t kind;
    uint32_t role;  // 0 none, 1 to 3 owner or moderator roles
    bool flags[3];
    uint8_t padding1[5];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientRequestParticipantDetails_, 660);

// Request 101614: the index, then the details as the user interface reads
// them (role at 652).
struct TalvoClientRequestParticipantDetailsAt_ {
    uint32_t index;
    char uri[257];
    char name[128];
    char meetingControlId[129];
    char secondId[129];
    uint8_t padding0;
    uint32_t kind;
    uint32_t role;
    bool flags[3];
    uint8_t padding1;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientRequestParticipantDetailsAt_, 660);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestParticipantDetailsAt_, name, 261);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestParticipantDetailsAt_, meetingControlId, 389);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestParticipantDetailsAt_, role, 652);

struct TalvoClientAudioActiveUser_ {
    char name[257];
    uint8_t padding[3];
    int32_t activity;
};
struct TalvoClientRequestAudioActiveUsers_ {
    TalvoClientAudioActiveUser_ users[3];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientRequestAudioActiveUsers_, 792);

// Request 101700; holds a pointer, so its length is sizeof (16 on x86-64).
struct TalvoClientRequestGetString_ {
    uint32_t index;
    const char *text;  // out: points into the string store
};

struct TalvoClientRequestSharableWindowWhiteList_ {
    uint32_t count;  // 0 to 64
    char entries[64][257];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientRequestSharableWindowWhiteList_, 16452);

struct TalvoClientRequestAlarms_ {
    bool active[14];
    uint8_t padding[2];
    uint32_t levels[14];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientRequestAlarms_, 72);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestAlarms_, levels, 16);

struct TalvoClientRequestCommunicationStatus_ {
    bool managerRegistered;
    bool managerViaProxyServer;
    bool managerViaWebProxy;
    bool inConference;
    bool mediaViaProxyServer;
    bool mediaViaWebProxy;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientRequestCommunicationStatus_, 6);

// One device list.
struct TalvoClientDeviceEntry_ {
    char name[128];
    char identifier[257];
    uint8_t padding[3];
    uint32_t properties;
    uint32_t reserved;
};
struct TalvoClientRequestDevices_ {
    TalvoClientDeviceEntry_ devices[30];
    uint32_t count;
    int32_t selectedIndex;  // -1 when the list is empty
    uint32_t deviceType;    // TalvoClientDeviceType_
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientDeviceEntry_, 396);
TALVO_CLIENT_CHECK_AT(TalvoClientDeviceEntry_, properties, 388);
TALVO_CLIENT_CHECK_SIZE(TalvoClientRequestDevices_, 11892);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestDevices_, count, 11880);

// Request 102200.
struct TalvoClientDesktopDensity_ {
    uint32_t horizontal;
    uint32_t vertical;
    bool primary;
    uint8_t padding[3];
};
struct TalvoClientRequestGetWindowsAndDesktops_ {
    uint32_t numWindows;  // at most 128
    char windowNames[128][257];
    char applicationNames[128][257];
    uint32_t windowIds[128];
    TalvoClientBounds_ windowBounds[128];
    uint32_t numDesktops;  // at most 16
    char desktopNames[16][257];
    char desktopIds[16][128];
    TalvoClientBounds_ desktopBounds[16];
    TalvoClientBounds_ desktopWorkAreas[16];
    TalvoClientDesktopDensity_ desktopDensities[16];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientRequestGetWindowsAndDesktops_, 75224);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestGetWindowsAndDesktops_, applicationNames, 32900);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestGetWindowsAndDesktops_, windowIds, 65796);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestGetWindowsAndDesktops_, windowBounds, 66308);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestGetWindowsAndDesktops_, numDesktops, 68356);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestGetWindowsAndDesktops_, desktopNames, 68360);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestGetWindowsAndDesktops_, desktopIds, 72472);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestGetWindowsAndDesktops_, desktopBounds, 74520);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestGetWindowsAndDesktops_, desktopWorkAreas, 74776);
TALVO_CLIENT_CHECK_AT(TalvoClientRequestGetWindowsAndDesktops_, desktopDensities, 75032);

// The public copy of the user's portal features (request 102510, out-event
// 2715).
struct TalvoClientPortalFeature_ {
    uint32_t name;  // 1 to 16
    bool enabled;
    uint8_t padding[3];
};
struct TalvoClientEventPortalFeatures_ {
    uint32_t count;
    TalvoClientPortalFeature_ features[16];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientEventPortalFeatures_, 132);

// ---------------------------------------------------------------------------
// Private request records

struct TalvoClientPrivateRequestSnapResize_ {
    uint32_t unused[2];
    uint32_t width;   // in and out
    uint32_t height;  // in and out
    uint32_t snapMode;
    uint32_t bounds3to6[4];
    uint32_t bounds1to2[2];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientPrivateRequestSnapResize_, 44);

struct TalvoClientPrivateRequestWindowShares_ {
    char shareIds[40][257];
    char shareNames[40][257];
    uint8_t unused[41120];
    uint32_t numShares;
    uint32_t currentShare;
    char eventShareId[257];
    uint8_t padding[3];
    uint32_t newShare;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientPrivateRequestWindowShares_, 61952);
TALVO_CLIENT_CHECK_AT(TalvoClientPrivateRequestWindowShares_, shareNames, 10280);
TALVO_CLIENT_CHECK_AT(TalvoClientPrivateRequestWindowShares_, numShares, 61680);
TALVO_CLIENT_CHECK_AT(TalvoClientPrivateRequestWindowShares_, eventShareId, 61688);
TALVO_CLIENT_CHECK_AT(TalvoClientPrivateRequestWindowShares_, newShare, 61948);

struct TalvoClientPrivateRequestAecAgcInfo_ {
    uint32_t method;
    bool echoCancellationSelected;
    bool gainControlSelected;
    bool microphoneVoiceProcessing;
    bool microphoneAutoGain;
    bool voiceProcessingSwitchable;
    bool autoGainSwitchable;
    bool inConference;
    bool microphonePresent;
    bool voiceProcessingOn;
    bool autoGainOn;
    bool echoSuppressionOn;
    bool olderGainControlOn;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientPrivateRequestAecAgcInfo_, 16);

struct TalvoClientPrivateRequestSelfAccountData_ {
    bool valid;
    uint8_t padding[3];
    TalvoClientAccountData_ account;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientPrivateRequestSelfAccountData_, 1168);
TALVO_CLIENT_CHECK_AT(TalvoClientPrivateRequestSelfAccountData_, account, 4);

struct TalvoClientPrivateBandwidthGroup_ {
    uint32_t availableSend;
    uint32_t availableReceive;
    uint32_t send;
    uint32_t receive;
};
// Groups for media kinds 0, 1, 2 and 5, in kilobits per second.
struct TalvoClientPrivateRequestGetBandwidthInfo_ {
    TalvoClientPrivateBandwidthGroup_ groups[4];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientPrivateRequestGetBandwidthInfo_, 64);

struct TalvoClientPrivateRequestGetVideoFrameRateInfo_ {
    uint32_t capture;
    uint32_t encode;
    uint32_t send;
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientPrivateRequestGetVideoFrameRateInfo_, 12);

// The rate-shaper figures arranged figure by figure.
struct TalvoClientPrivateRequestGetRateShaperInfo_ {
    uint32_t figure1[4];
    uint32_t figure2[4];
    uint32_t unused[4];
    uint32_t figure3[4];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientPrivateRequestGetRateShaperInfo_, 64);

struct TalvoClientPrivateCameraEntry_ {
    char name[128];
    bool enabled;
};
struct TalvoClientPrivateRequestGetDevices_ {
    uint32_t deviceType;  // must be 3
    uint32_t count;
    int32_t selectedIndex;
    TalvoClientPrivateCameraEntry_ devices[30];
    uint8_t padding[2];
};
TALVO_CLIENT_CHECK_SIZE(TalvoClientPrivateRequestGetDevices_, 3884);
TALVO_CLIENT_CHECK_AT(TalvoClientPrivateRequestGetDevices_, devices, 12);

// Private request 302204: a text and its size.
struct TalvoClientPrivateRequestGetPlugins_ {
    const char *text;
    uint32_t size;
};

#endif
