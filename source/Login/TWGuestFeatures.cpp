/*
 * Stores one flag per portal and feature in the settings; reader and writer build the key through
 * the same helper, so they cannot drift apart.
 */
#include "source/Login/TWGuestFeatures.h"

#include <QVariant>

#include "source/Application/TWApplication.h"

namespace {

// Portal "p1" and feature "chat" give the key "p1-chat".
QString GuestFeatureKey(const QString &portal, const QString &feature) { return QString("%1-%2").arg(portal, feature); }

}  // namespace

bool ReadFeature(const QString &portal, const QString &feature, bool) {
    const QVariant value = TWApplication::GetConfig("GuestFeatures", GuestFeatureKey(portal, feature));
    return value.isValid() && value.toBool();
}

void WriteFeature(const QString &portal, const QString &feature, bool value) {
    TWApplication::SetConfig("GuestFeatures", GuestFeatureKey(portal, feature), value);
}
