// The developer settings: a hidden window, reached from the configuration
// window's logging keys, that edits UI settings the configuration window does
// not offer (SAML sign-in, certificate checks, search and banner behaviour,
// sharing, the transitional timeout). It opens locked, with a code field and
// Enter; the right code reveals the fields, loaded once. OK writes every field
// back and hides the window, Cancel only hides it. The code is kept as its
// SHA-256 digest, never as text.
#ifndef SOURCE_TWDEVSETTINGS_H
#define SOURCE_TWDEVSETTINGS_H

#include <QByteArray>
#include <QList>

#include "source/Widgets/TWControlledWindowWidget.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TWDevSettings : public TWControlledWindowWidget {
    Q_OBJECT

  public:
    TWDevSettings(QWidget *parent, TWController *controller);
    ~TWDevSettings() override;

    // Whether text is the access code: exactly, case and blanks included.
    static bool AccessCodeMatches(const QString &text);
    // The digest the code is checked against (tests choose a code of their
    // own); an empty one restores the built-in digest.
    static void SetAccessCodeDigest(const QByteArray &sha256);

    bool IsUnlocked() const { return unlocked_; }
    QLineEdit *GetCodeEdit() const { return codeEdit_; }
    QPushButton *GetEnterButton() const { return enterButton_; }
    QLineEdit *GetSamlPortalEdit() const { return samlPortalEdit_; }
    QLineEdit *GetAppListEdit() const { return appListEdit_; }
    QLineEdit *GetMaxSearchResultsEdit() const { return maxSearchResultsEdit_; }
    QCheckBox *GetVerifyInstallCert() const { return verifyInstallCert_; }
    QCheckBox *GetShowValidateCertificate() const { return showValidateCertificate_; }
    QLineEdit *GetFixedShareEdit() const { return fixedShareEdit_; }
    QCheckBox *GetMultiShare() const { return multiShare_; }
    QLineEdit *GetTransitionalTimeoutsEdit() const { return transitionalTimeoutsEdit_; }
    QCheckBox *GetAlwaysShowBanner() const { return alwaysShowBanner_; }
    QPushButton *GetApplyButton() const { return applyButton_; }
    QPushButton *GetCancelButton() const { return cancelButton_; }

  public slots:
    // The typed code unlocks the window and loads the fields; another text does nothing.
    void OnChangeMode();
    // Writes every field and hides the window.
    void OnApply();

  private:
    void LoadFields();

    bool unlocked_ = false;
    QLineEdit *codeEdit_;
    QPushButton *enterButton_;
    QLineEdit *samlPortalEdit_;
    QLineEdit *appListEdit_;
    QLineEdit *maxSearchResultsEdit_;
    QCheckBox *verifyInstallCert_;
    QCheckBox *showValidateCertificate_;
    QLineEdit *fixedShareEdit_;
    QCheckBox *multiShare_;
    QLineEdit *transitionalTimeoutsEdit_;
    QCheckBox *alwaysShowBanner_;
    QPushButton *applyButton_;
    QPushButton *cancelButton_;
    // The settings widgets that stay hidden until the window is unlocked.
    QList<QWidget *> lockedWidgets_;
};

#endif
