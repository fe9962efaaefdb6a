// The participants of a conference in the order they were added, indexed by
// URI (the last record added under a URI wins). Filled by the call window from
// attendee-list answers; shown by the attendee list context.
#ifndef SOURCE_TWATTENDEESMODEL_H
#define SOURCE_TWATTENDEESMODEL_H

#include <QList>
#include <QMap>
#include <QString>

#include "source/CallWindow/TWAttendee.h"
#include "source/Widgets/TWModel.h"

class TWRequestResponseAttendeeData;

class TWAttendeesModel : public TWModel {
    Q_OBJECT

  public:
    // The parent is not taken: the creator deletes the model.
    explicit TWAttendeesModel(QObject *parent = nullptr);
    ~TWAttendeesModel() override;

    int size() override;
    void clear() override;

    // A record without a display name is ignored.
    void AddAttendee(const TWAttendee &attendee);
    // False out of range, the caller's record then unchanged.
    bool GetAttendee(int index, TWAttendee &attendee);
    // Null out of range; valid until the next clear().
    TWAttendee *GetAttendeePtr(int index);
    // Null when no record has the URI; valid until the next clear().
    TWAttendee *GetAttendee(const QString &uri);
    // Applies a pin answer (1033) or a camera-control notice (1034, 1035) to
    // the record of its URI.
    void UpdateAttendeeInfo(TWRequestResponseAttendeeData *response);

  private:
    QList<TWAttendee> attendees;
    QMap<QString, TWAttendee *> attendeesByUri;
};

#endif
