// Opens an invitation in the user's mail program: the subject and body go
// percent-encoded into a "mailto:" link, which the desktop's checked opener
// hands to the default mail handler.
#ifndef SOURCE_TWINVITEBYEMAIL_H
#define SOURCE_TWINVITEBYEMAIL_H

#include <QString>

class TWInviteByEMail {
  public:
    TWInviteByEMail() = default;

    // The link "mailto:?subject=...&body=..." with every byte of the UTF-8
    // texts outside RFC 3986's unreserved characters encoded; always true.
    bool Do(const QString &subject, const QString &body);
    // The link Do opens.
    static QString Link(const QString &subject, const QString &body);
};

#endif
