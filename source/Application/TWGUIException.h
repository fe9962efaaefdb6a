// The exception of start-up code: code 1 the single-instance channel cannot
// listen, 2 the client library did not start; severity 3 at both. The program
// ends with status 1 and writes the title and text to stderr and the log.
#ifndef SOURCE_TWGUIEXCEPTION_H
#define SOURCE_TWGUIEXCEPTION_H

#include <QString>

class TWGUIException {
  public:
    TWGUIException(int code, int severity, const QString &title, const QString &text)
        : code(code), severity(severity), title(title), text(text) {}

    int code;
    int severity;
    QString title;
    QString text;
};

#endif
