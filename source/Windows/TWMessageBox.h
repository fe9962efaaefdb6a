// The application's modal message box: the brand's 80 x 80 logo, a message
// and either OK or Yes/No. exec() then result(): 1 for Yes or OK, 0 for No
// or a close by the window's control. Mode 3 confirms itself after 4 s.
#ifndef SOURCE_TWMESSAGEBOX_H
#define SOURCE_TWMESSAGEBOX_H

#include <QDialog>
#include <QSharedPointer>
#include <QString>

class QLabel;
class QPushButton;
class QTimer;

enum TWMessageBoxMode_ : int { TW_MESSAGEBOX_OK = 0, TW_MESSAGEBOX_YES_NO = 1, TW_MESSAGEBOX_DEVICES = 2, TW_MESSAGEBOX_AUTO_OK = 3 };

class TWMessageBox : public QDialog {
    Q_OBJECT

  public:
    static constexpr int kAutoConfirmMs = 4000;

    TWMessageBox();
    ~TWMessageBox() override;

    // Shows the mode's buttons; a value outside 0 to 3 changes nothing.
    void SetMode(TWMessageBoxMode_ mode);
    // The typed four characters "\r\n" become a line break; the title becomes the product name.
    void SetText(const QString &text);
    void SetWordWrap(bool wrap);
    void SetAlwaysOnTop(bool onTop);
    // Shortens the self-confirmation of mode 3 (tests).
    void SetAutoConfirmInterval(int ms);

  public slots:
    void OnClickYes();
    void OnClickNo();
    void OnClickOk();

  protected:
    // The window's close control only hides the box, keeping its result.
    void closeEvent(QCloseEvent *event) override;

  private:
    QLabel *text_;
    QPushButton *accept_;
    QPushButton *decline_;
    QPushButton *ok_;
    QSharedPointer<QTimer> autoConfirm_;
};

#endif
