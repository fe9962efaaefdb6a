// The portal features a guest last saw on each portal ("GuestFeatures" group
// of the settings, key "<portal>-<feature>"), so that a guest joining the
// same portal again starts with them until the portal answers.
#ifndef SOURCE_TWGUESTFEATURES_H
#define SOURCE_TWGUESTFEATURES_H

#include <QString>

// False when never written; the default is not used (an absent key reads false).
bool ReadFeature(const QString &portal, const QString &feature, bool defaultValue = false);
void WriteFeature(const QString &portal, const QString &feature, bool value);

#endif
