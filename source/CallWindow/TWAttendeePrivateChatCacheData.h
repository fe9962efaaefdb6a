// One private message kept for a participant while no chat window is open.
#ifndef SOURCE_TWATTENDEEPRIVATECHATCACHEDATA_H
#define SOURCE_TWATTENDEEPRIVATECHATCACHEDATA_H

#include <QDateTime>
#include <QString>

struct TWAttendeePrivateChatCacheData {
    // Local time of arrival.
    QDateTime time;
    QString text;
};

#endif
