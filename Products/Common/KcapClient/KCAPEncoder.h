// Builders of the KCAP messages this endpoint sends: a response to a received
// request (with the bind-user answer), a PublishCapabilities and an
// EventSubscribe request, a RemoteControl indication and an Extension. Each
// builds bottom-up into the caller's storage with the given allocator and
// returns the storage, or null after logging with every part it had built
// destroyed. Requests and indications leave with id 0: the client writes the
// real one when it sends them.
#ifndef PRODUCTS_COMMON_KCAPCLIENT_KCAPENCODER_H
#define PRODUCTS_COMMON_KCAPCLIENT_KCAPENCODER_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelTypes.h"
#include "Products/Common/KcapClient/AppKcapTypes.h"
#include "Products/Common/KcapClient/KCAPParser.h"

// ResponseCode OK for APPKCAP_RESPONSE_OK, Error otherwise; ReasonCode always
// present (ResponseCodeToReasonCode's text); ReasonText when not null.
KCAP20Message *KCAPEncoderResponseConstruct(KCAP20Message *message, AppKcapTransactionId requestId,
                                            AppKcapResponse_ response, const char *reasonText,
                                            KelAllocator *allocator);
KCAP20Message *KCAPEncoderPublishCapabilitiesRequestConstruct(KCAP20Message *message, const char *cameraIdentifier,
                                                              KelAllocator *allocator);
// Any notify type but the two known ones fails.
KCAP20Message *KCAPEncoderEventSubscribeRequestConstruct(KCAP20Message *message, AppKcapEventNotifyType_ notifyType,
                                                         KelBool subscribe, KelAllocator *allocator);
// cameraControl: a KCAP20CameraControlType value; id and data may be null.
KCAP20Message *KCAPEncoderRemoteControlIndicationConstruct(KCAP20Message *message, const char *sourceUri,
                                                           const char *destinationUri,
                                                           KCAP20CameraControlType cameraControl,
                                                           const char *cameraCommandId, const char *cameraCommandData,
                                                           KelAllocator *allocator);
// text is written out verbatim when the message is encoded.
KCAP20Message *KCAPEncoderExtensionMessageConstruct(KCAP20Message *message, const char *text,
                                                    KelAllocator *allocator);

// The message must hold a Response (else false, nothing logged); its choice
// becomes a BindUser response carrying challengeResponse.
KelBool KCAPEncoderSetBindUserChallengeResponse(KCAP20Message *message, const char *challengeResponse,
                                                KelAllocator *allocator);
// False when the message holds no Request (resp. Indication); nothing changes then.
KelBool KCAPEncoderSetRequestId(KCAP20Message *message, AppKcapTransactionId id);
KelBool KCAPEncoderSetIndicationId(KCAP20Message *message, AppKcapTransactionId id);

// "None" for 2, "Unauthorized" for 3, "Invalid state" for 4, "" otherwise.
const char *ResponseCodeToReasonCode(AppKcapResponse_ response);

#endif
