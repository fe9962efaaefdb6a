// In-conference control through the portal: one participant's audio and
// video, the conference's id, recording, lecture hands and the
// conference-wide moderator actions. Each operation returns the codes of
// AppKcsoapClient.h and writes resultCode 1000 on success, 1001 otherwise.
#ifndef PRODUCTS_COMMON_KCSOAPCLIENT_APPKCSOAPCONFERENCE_H
#define PRODUCTS_COMMON_KCSOAPCLIENT_APPKCSOAPCONFERENCE_H

#include "Products/Common/KcsoapClient/AppKcsoapClient.h"

// The participant-media records keep requestId inside the head.
struct RequestParticipantMedia_ {
    KelInt32 requestType;
    KelInt32 reserved;
    KelInt32 requestId;
    KelInt32 pluginStatus;
    KelInt32 httpStatus;
    char conferenceId[129];
    char participantId[129];
    KelInt32 resultCode;
};
using RequestMuteAudio_ = RequestParticipantMedia_;
using RequestUnmuteAudio_ = RequestParticipantMedia_;
using RequestStartVideo_ = RequestParticipantMedia_;
using RequestStopVideo_ = RequestParticipantMedia_;

struct RequestGetConferenceId_ {
    AppKcsoapRequestHead_ head;
    KelInt32 requestId;
    KelInt32 resultCode;
    char conferenceId[129];
};

struct RequestStartRecording_ {
    AppKcsoapRequestHead_ head;
    KelInt32 requestId;
    char conferenceId[129];
    char recorderPrefix[64];
    KelUint8 webcast;  // 1: also publish as webcast
    char moderatorPin[17];  // not sent
    KelInt32 resultCode;
};

struct RequestRecorder_ {  // stop, pause, resume
    AppKcsoapRequestHead_ head;
    KelInt32 requestId;
    char conferenceId[129];
    KelInt32 recorderId;
    char moderatorPin[17];
    KelInt32 resultCode;
};
using RequestStopRecording_ = RequestRecorder_;
using RequestPauseRecording_ = RequestRecorder_;
using RequestResumeRecording_ = RequestRecorder_;

struct AppKcsoapRecordingProfile_ {
    char recorderPrefix[64];
    char description[64];
};

struct RequestGetRecordingProfiles_ {
    AppKcsoapRequestHead_ head;
    KelInt32 requestId;
    KelInt32 resultCode;
    KelInt32 profileCount;
    AppKcsoapRecordingProfile_ profiles[16];
};

struct RequestLectureRaiseHand_ {
    AppKcsoapRequestHead_ head;
    KelInt32 requestId;
    KelUint8 raise;  // the portal session's choice of operation
    KelInt32 guestId;
    char userName[128];
    KelInt32 resultCode;
};

struct RequestConferenceAll_ {  // drop all, mute audio and privacy on the clients
    AppKcsoapRequestHead_ head;
    KelInt32 requestId;
    char conferenceId[129];
    char moderatorPin[17];
    KelInt32 resultCode;
};
using RequestDropAll_ = RequestConferenceAll_;
using RequestMuteAudioClientAll_ = RequestConferenceAll_;
using RequestPrivacyOnClientAll_ = RequestConferenceAll_;

struct RequestServerAll_ {  // audio and privacy on the server
    AppKcsoapRequestHead_ head;
    KelInt32 requestId;
    KelUint8 muteState;  // 1: mute
    char conferenceId[129];
    char moderatorPin[17];
    KelInt32 resultCode;
};
using RequestControlAudioServerAll_ = RequestServerAll_;
using RequestControlPrivacyServerAll_ = RequestServerAll_;

KelInt32 AppKcsoapMuteAudioRequest(AppKcsoap_ *client, RequestMuteAudio_ *request);
KelInt32 AppKcsoapUnmuteAudioRequest(AppKcsoap_ *client, RequestUnmuteAudio_ *request);
KelInt32 AppKcsoapStartVideoRequest(AppKcsoap_ *client, RequestStartVideo_ *request);
KelInt32 AppKcsoapStopVideoRequest(AppKcsoap_ *client, RequestStopVideo_ *request);
KelInt32 AppKcsoapGetConferenceIdRequest(AppKcsoap_ *client, RequestGetConferenceId_ *request);
KelInt32 AppKcsoapStartRecordingRequest(AppKcsoap_ *client, RequestStartRecording_ *request);
KelInt32 AppKcsoapStopRecordingRequest(AppKcsoap_ *client, RequestStopRecording_ *request);
KelInt32 AppKcsoapPauseRecordingRequest(AppKcsoap_ *client, RequestPauseRecording_ *request);
KelInt32 AppKcsoapResumeRecordingRequest(AppKcsoap_ *client, RequestResumeRecording_ *request);
KelInt32 AppKcsoapGetRecordingProfilesRequest(AppKcsoap_ *client, RequestGetRecordingProfiles_ *request);
KelInt32 AppKcsoapLectureRaiseHand(AppKcsoap_ *client, RequestLectureRaiseHand_ *request);
KelInt32 AppKcsoapLectureUnraiseHand(AppKcsoap_ *client, RequestLectureRaiseHand_ *request);
KelInt32 AppKcsoapDropAllRequest(AppKcsoap_ *client, RequestDropAll_ *request);
KelInt32 AppKcsoapControlAudioServerAllRequest(AppKcsoap_ *client, RequestControlAudioServerAll_ *request);
KelInt32 AppKcsoapMuteAudioClientAllRequest(AppKcsoap_ *client, RequestMuteAudioClientAll_ *request);
KelInt32 AppKcsoapControlPrivacyServerAllRequest(AppKcsoap_ *client, RequestControlPrivacyServerAll_ *request);
KelInt32 AppKcsoapPrivacyOnClientAllRequest(AppKcsoap_ *client, RequestPrivacyOnClientAll_ *request);

#endif
