#include "source/CallWindow/TWAttendeesModel.h"

#include "source/Application/TWApplication.h"
#include "source/Requests/TWRequestResponseAttendeeData.h"

TWAttendeesModel::TWAttendeesModel(QObject * /*parent*/) {}

TWAttendeesModel::~TWAttendeesModel() = default;

int TWAttendeesModel::size() { return static_cast<int>(attendees.size()); }

void TWAttendeesModel::clear() {
    attendeesByUri.clear();
    attendees.clear();
}

void TWAttendeesModel::AddAttendee(const TWAttendee &attendee) {
    if (attendee.displayName.isEmpty()) {
        return;
    }
    attendees.append(attendee);
    const int n = size();
    // QList<T> of a large type holds each element on the heap, so the
    // pointer stays put while later records are appended.
    TWAttendee *added = &attendees[n - 1];
    attendeesByUri.insert(added->uri, added);
}

bool TWAttendeesModel::GetAttendee(int index, TWAttendee &attendee) {
    TWAttendee *found = GetAttendeePtr(index);
    if (found == nullptr) {
        return false;
    }
    attendee = *found;
    return true;
}

TWAttendee *TWAttendeesModel::GetAttendeePtr(int index) {
    if (index < 0 || index >= size()) {
        return nullptr;
    }
    return &attendees[index];
}

TWAttendee *TWAttendeesModel::GetAttendee(const QString &uri) { return attendeesByUri.value(uri, nullptr); }

void TWAttendeesModel::UpdateAttendeeInfo(TWRequestResponseAttendeeData *response) {
    if (response == nullptr) {
        return;
    }
    TWAttendee *attendee = GetAttendee(response->participant);
    if (attendee == nullptr) {
        TW_LOG(TW_LOG_WARNING, "can't find attendee by uri");
        return;
    }
    switch (static_cast<int>(response->GetRequestType())) {
        case TW_REQUEST_TYPE_ATTENDEE_CONNECTION:
        case 1035:
            attendee->canFecc = false;
            break;
        case TW_REQUEST_TYPE_PIN:
            attendee->pinned = response->value == 0;
            break;
        default:
            break;
    }
}
