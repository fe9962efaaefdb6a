#include "source/Requests/TWRequestResponseGetEchoAndGainInfo.h"

TWRequestResponseGetEchoAndGainInfo::TWRequestResponseGetEchoAndGainInfo()
    : TWRequestResponse(TW_REQUEST_TYPE_GET_ECHO_GAIN_INFO) {}

TWRequestResponseGetEchoAndGainInfo::~TWRequestResponseGetEchoAndGainInfo() = default;
