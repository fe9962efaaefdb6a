/*
 * Reduces a server text to its host name and forwards the rest to a TalvoPing held in a shared
 * private object.
 */
#include "source/linux/TWPing.h"

#include <QStringList>

#include "source/linux/TalvoPing.h"

class TWPing::TWPingPrivate {
  public:
    TalvoPing ping;
};

QString GetDomainName(const QString &text) {
    QString unified = text;
    unified.replace(QLatin1Char(';'), QLatin1Char(':'));
    // Empty parts are kept so that ":443" still has an empty first part, which is returned, and
    // the port is not mistaken for the host.
    QStringList parts = unified.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    if (parts.size() > 1 && !parts.first().isEmpty() && parts.first().size() <= 4) {
        parts.removeFirst();
    }
    return parts.isEmpty() ? QString() : parts.first();
}

TWPing::TWPing() : d(new TWPingPrivate) {}

TWPing::~TWPing() { d->ping.Pause(); }

bool TWPing::SetHost(const QString &address) { return d->ping.setHost(GetDomainName(address)); }

double TWPing::PingRoundTripTime() const { return d->ping.PingRoundTripTime(); }

void TWPing::Pause() { d->ping.Pause(); }

// The pointer stays owned by the private object; callers must not delete it.
TalvoPing *TWPing::Scheduler() const { return &d->ping; }
