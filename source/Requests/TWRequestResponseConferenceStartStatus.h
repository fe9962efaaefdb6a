// The request object of TW_REQUEST_TYPE_CONFERENCE_START_STATUS; the bridge
// also keeps one from the moment a conference forms or a call comes in, and
// records in it the mute states the library reports before the call window
// can show them.
#ifndef SOURCE_TWREQUESTRESPONSECONFERENCESTARTSTATUS_H
#define SOURCE_TWREQUESTRESPONSECONFERENCESTARTSTATUS_H

#include <stdint.h>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseConferenceStartStatus : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseConferenceStartStatus();
    ~TWRequestResponseConferenceStartStatus() override;

    // The mute kinds kept, in the order they are replayed: 4 microphone,
    // 3 speaker, 5 camera, 6 microphone by the server, 7 camera by the server.
    static constexpr int32_t kKinds[5] = {4, 3, 5, 6, 7};
    // Kinds other than those five are ignored.
    void SetMute(int32_t kind, bool muted);
    bool GetMute(int32_t kind) const;

  private:
    bool muted_[5] = {false, false, false, false, false};
};

#endif
