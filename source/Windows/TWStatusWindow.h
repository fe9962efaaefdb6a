// Messages for the user that need no answer: the client library's notices
// (video errors, network trouble) and lost devices, one line each, newest
// last. The window owns every message it was given.
#ifndef SOURCE_TWSTATUSWINDOW_H
#define SOURCE_TWSTATUSWINDOW_H

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

#include "source/Application/TWLanguage.h"
#include "source/Requests/TWRequestResponse.h"
#include "source/Widgets/TWWindowWidget.h"

class QListWidget;
class TWController;

class TWStatusWindow : public TWWindowWidget {
    Q_OBJECT

  public:
    TWStatusWindow(QWidget *parent, TWController *controller);
    ~TWStatusWindow() override;

    // The line a message shows (empty for an object that carries none).
    static QString MessageText(const TWRequestResponse *message);
    QStringList GetLines() const;
    QListWidget *GetList() const { return list_; }

  public slots:
    void OnAppendMessage(TWRequestResponse *message);
    void OnLanguageChanged(TWLanguage language);

  private:
    void Retext();

    QListWidget *list_;
    std::vector<std::unique_ptr<TWRequestResponse>> messages_;
};

#endif
