// The archiver of the diagnostics collector: "zip -j" adds one file under
// its bare name (creating the archive on the first file); the desktop folder.
#ifndef SOURCE_LINUX_TWMACZIP_H
#define SOURCE_LINUX_TWMACZIP_H

#include <QString>

class TWMacZip {
  public:
    // Its output goes to the log; its exit status is not examined.
    void Zip(const QString &file, const QString &archive);
    // The user's desktop folder (XDG), else the home folder's "Desktop".
    QString GetDesktop() const;
};

#endif
