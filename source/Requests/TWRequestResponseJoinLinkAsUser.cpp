#include "source/Requests/TWRequestResponseJoinLinkAsUser.h"

TWRequestResponseJoinLinkAsUser::TWRequestResponseJoinLinkAsUser()
    : TWRequestResponse(TW_REQUEST_TYPE_JOIN_LINK_AS_USER) {}

TWRequestResponseJoinLinkAsUser::TWRequestResponseJoinLinkAsUser(const TWRequestResponseJoinLinkAsUser &other)
    : TWRequestResponse(TW_REQUEST_TYPE_JOIN_LINK_AS_USER),
      portalAddress(other.portalAddress),
      roomKey(other.roomKey),
      roomPin(other.roomPin),
      signInFirst(other.signInFirst),
      samlUser(other.samlUser),
      instantShare(other.instantShare),
      muteCamera(other.muteCamera),
      muteMicrophone(other.muteMicrophone),
      muteSpeaker(other.muteSpeaker),
      errorCode(other.errorCode),
      result(other.result) {}

TWRequestResponseJoinLinkAsUser::~TWRequestResponseJoinLinkAsUser() = default;
