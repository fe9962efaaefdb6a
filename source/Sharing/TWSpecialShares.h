// The presentation programs whose windows are offered as one entry each: a
// share of such a program follows its front window (a slide show replaces
// the editing window), so the user picks the program, not one of its
// windows. One object lives for the building of one share list: the first
// window of each program gives the entry, the others are left out.
#ifndef SOURCE_TWSPECIALSHARES_H
#define SOURCE_TWSPECIALSHARES_H

#include <QString>

class TWSpecialShares {
  public:
    TWSpecialShares();

    // With several shares at once on: whether the window's application part
    // (the text before its first "-", trimmed) names a presentation program
    // exactly. Always false otherwise.
    static bool CheckIfSpecial(const QString &windowName);
    // A presentation program's name the first time one of its windows comes,
    // an empty text afterwards; any other window's name unchanged.
    QString GetApplicationName(const QString &windowName);

  private:
    struct Entry {
        QString name;
        bool reported = false;
    };
    static QString ApplicationPart(const QString &windowName);
    Entry entries[2];
};

#endif
