// One entry of the far-end camera list: a participant whose camera can be
// controlled from here, with its privacy flag.
#ifndef SOURCE_TWREQUESTRESPONSEFECCDEFS_H
#define SOURCE_TWREQUESTRESPONSEFECCDEFS_H

#include <QString>

namespace TWRequestResponseFeccDefs {

class Fecc {
  public:
    Fecc(const QString &uri, bool privacy) : uri(uri), privacy(privacy) {}

    QString uri;
    bool privacy;
};

}  // namespace TWRequestResponseFeccDefs

#endif
