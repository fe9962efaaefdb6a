#include "source/Requests/TWRequestResponseGetCallStatistics.h"

TWRequestResponseGetCallStatistics::TWRequestResponseGetCallStatistics(TWStatisticsOperation_ operation)
    : TWRequestResponse(TW_REQUEST_TYPE_GET_CALL_STATISTICS), operation(operation) {}

TWRequestResponseGetCallStatistics::~TWRequestResponseGetCallStatistics() = default;

TWParticipantStatistics *TWRequestResponseGetCallStatistics::GetParticipant(unsigned int index) const {
    if (index >= unsigned(participants.size())) {
        return nullptr;
    }
    return participants[int(index)].data();
}

void TWRequestResponseGetCallStatistics::AddPartcipant(TWParticipantStatistics *participant) {
    participants.append(QSharedPointer<TWParticipantStatistics>(participant));
}
