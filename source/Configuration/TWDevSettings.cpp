#include "source/Configuration/TWDevSettings.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

#include "source/Application/TWApplication.h"
#include "source/Application/TWCustomizationManager.h"
#include "source/Sharing/TWTopScreenWindow.h"

namespace {

// The settings this window edits (group, key).
const char *const cstrExternal = "external";
const char *const cstrGeneral = "general";
const char *const cstrAuthenticationMethod = "AuthenticationMethod";
const char *const cstrSAMLAuthenticationUrl = "SAMLAuthenticationUrl";
const char *const cstrAppAndDesktopFromBackend = "AppAndDesktopFromBackend";
const char *const cstrMaxSearchResults = "MaxSearchResults";
const char *const cstrVerifyInstallCert = "VerifyInstallCert";
const char *const cstrShowValidateCertificate = "ShowValidateCertificate";
const char *const cstrTransitionalTimeouts = "TransitionalTimeouts";
const char *const cstrDoWeAlwaysShowBanner = "DoWeAlwaysShowBanner";

// SHA-256 of the access code.
const char *const kBuiltInDigestHex = "cb799fb196b062c1ebaafc3df9f3ac53fba5ad1493037e3615d7bb5c797d5e6a";

QByteArray &AccessDigest() {
    static QByteArray digest = QByteArray::fromHex(kBuiltInDigestHex);
    return digest;
}

QString Tr(const char *key) { return QCoreApplication::translate("QTTW", key); }

// The stored integer, or fallback when the key is not stored.
int StoredInt(const char *key, int fallback) {
    const QVariant value = TWApplication::GetConfig(cstrGeneral, key);
    return value.isValid() ? value.toInt() : fallback;
}

// The decimal value of the trimmed text; 0 for anything else.
int TrimmedInt(const QLineEdit *edit) { return edit->text().trimmed().toInt(); }

template <typename W>
W *Place(W *widget, const char *name, int x, int y, int width, int height) {
    widget->setObjectName(name);
    widget->setGeometry(x, y, width, height);
    return widget;
}

}  // namespace

bool TWDevSettings::AccessCodeMatches(const QString &text) {
    const QByteArray typed = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
    const QByteArray &expected = AccessDigest();
    // Every byte compared, whatever the first difference.
    unsigned char difference = typed.size() == expected.size() ? 0 : 1;
    for (int i = 0; i < typed.size() && i < expected.size(); ++i) {
        difference |= static_cast<unsigned char>(typed[i] ^ expected[i]);
    }
    return difference == 0;
}

void TWDevSettings::SetAccessCodeDigest(const QByteArray &sha256) {
    AccessDigest() = sha256.isEmpty() ? QByteArray::fromHex(kBuiltInDigestHex) : sha256;
}

TWDevSettings::TWDevSettings(QWidget *parent, TWController *controller) : TWControlledWindowWidget(parent, controller) {
    if (objectName().isEmpty()) {
        setObjectName("TWDevSettings");
    }
    setFixedSize(391, 400);
    setWindowTitle(Tr("Some more setings"));

    auto *client = new QWidget(this);
    client->setObjectName("ClientArea");
    client->setGeometry(0, 0, 391, 400);
    auto *fields = new QWidget(client);
    fields->setObjectName("DevSettingsWidget");
    fields->setAutoFillBackground(false);
    QFont fieldsFont = fields->font();
    // 11 pixels: the texts fit the form's fixed places.
    fieldsFont.setPixelSize(11);
    fieldsFont.setBold(false);
    fields->setFont(fieldsFont);
    auto *layout = new QVBoxLayout(client);
    layout->setContentsMargins(5, 5, 5, 0);
    layout->addWidget(fields);

    codeEdit_ = Place(new QLineEdit(fields), "lineEditEnter", 20, 20, 141, 20);
    auto *samlLabel = Place(new QLabel(Tr("SamlPortal"), fields), "labelSamlPortal", 20, 50, 111, 16);
    samlPortalEdit_ = Place(new QLineEdit(fields), "SamlPortalEdit", 20, 70, 341, 22);
    auto *appListLabel = Place(new QLabel(Tr("List from Kc"), fields), "labelAppListFromKc", 100, 100, 111, 16);
    appListEdit_ = Place(new QLineEdit("2", fields), "AppListFromKc", 220, 100, 113, 21);
    enterButton_ = Place(new QPushButton(Tr("Enter"), fields), "pushButtonEnter", 20, 120, 75, 23);
    auto *searchLabel = Place(new QLabel(Tr("Max search"), fields), "labelMaxSearchResults", 100, 130, 111, 16);
    maxSearchResultsEdit_ = Place(new QLineEdit("2", fields), "txtMaxSearchResults", 220, 130, 113, 21);
    verifyInstallCert_ =
        Place(new QCheckBox(Tr("VerifyInstallCert"), fields), "checkVerifyInstallCert", 20, 160, 131, 31);
    showValidateCertificate_ = Place(new QCheckBox(Tr("Show Validate certificate"), fields),
                                     "validateCertificateDisplayOn", 200, 160, 171, 31);
    auto *shareLabel = Place(new QLabel(Tr("Fixed share"), fields), "fixedShareLabel", 20, 210, 81, 16);
    fixedShareEdit_ = Place(new QLineEdit(fields), "txtFixedShareNameAndHandle", 110, 210, 241, 21);
    multiShare_ = Place(new QCheckBox(Tr("Is multi share on"), fields), "chk_IsMultiShareOn", 20, 240, 171, 31);
    auto *timeoutsLabel = Place(new QLabel(Tr("Transitional timeouts (minutes)"), fields),
                                "labelTransitionalTimeouts", 30, 270, 201, 16);
    transitionalTimeoutsEdit_ = Place(new QLineEdit("1", fields), "txtTransitionalTimeouts", 240, 270, 113, 21);
    alwaysShowBanner_ =
        Place(new QCheckBox(Tr("Do we always show banner?"), fields), "chk_DoWeAlwaysShowBanner", 20, 300, 251, 31);

    auto *buttons = Place(new QWidget(fields), "layoutWidget", 90, 340, 201, 32);
    auto *row = new QHBoxLayout(buttons);
    row->setObjectName("horizontalLayout");
    row->setContentsMargins(0, 0, 0, 0);
    applyButton_ = new QPushButton(Tr("OK"), buttons);
    applyButton_->setObjectName("DevSettingsApplyButton");
    cancelButton_ = new QPushButton(Tr("Cancel"), buttons);
    cancelButton_->setObjectName("DevSettingsCancelButton");
    for (QPushButton *button : {applyButton_, cancelButton_}) {
        button->setAccessibleName(Tr("cancelBtn"));
        button->setCursor(Qt::PointingHandCursor);
        row->addWidget(button);
    }

    lockedWidgets_ = {samlLabel,          samlPortalEdit_,           appListLabel,
                      appListEdit_,       searchLabel,               maxSearchResultsEdit_,
                      verifyInstallCert_, showValidateCertificate_,  shareLabel,
                      fixedShareEdit_,    multiShare_,               timeoutsLabel,
                      transitionalTimeoutsEdit_, alwaysShowBanner_};
    for (QWidget *widget : std::as_const(lockedWidgets_)) {
        widget->hide();
    }
    applyButton_->hide();
    cancelButton_->hide();

    connect(enterButton_, &QPushButton::clicked, this, &TWDevSettings::OnChangeMode);
    connect(applyButton_, &QPushButton::clicked, this, &TWDevSettings::OnApply);
    connect(cancelButton_, &QPushButton::clicked, this, &QWidget::hide);
}

TWDevSettings::~TWDevSettings() = default;

void TWDevSettings::OnChangeMode() {
    if (!AccessCodeMatches(codeEdit_->text())) {
        return;
    }
    unlocked_ = true;
    codeEdit_->hide();
    enterButton_->hide();
    for (QWidget *widget : std::as_const(lockedWidgets_)) {
        widget->show();
    }
    cancelButton_->show();
    applyButton_->show();
    LoadFields();
}

void TWDevSettings::LoadFields() {
    if (TWCustomizationManager::IsSAMLAuthenticationEnabled()) {
        samlPortalEdit_->setText(*TWCustomizationManager::GetSamlUrl(TWCustomizationManagerDefs::SamlUrlLogin));
    }
    appListEdit_->setText(QString::number(StoredInt(cstrAppAndDesktopFromBackend, 2)).trimmed());
    maxSearchResultsEdit_->setText(QString::number(StoredInt(cstrMaxSearchResults, 32)).trimmed());
    // Written as a boolean: the store gives it back as "true" or "false"
    // after a restart, so it is read as one (an integer reading would show
    // every stored "true" unchecked, and the next OK would turn the check off).
    const QVariant verify = TWApplication::GetConfig(cstrGeneral, cstrVerifyInstallCert);
    verifyInstallCert_->setChecked(verify.isValid() && verify.toBool());
    showValidateCertificate_->setChecked(StoredInt(cstrShowValidateCertificate, 0) == 1);
    multiShare_->setChecked(TWCustomizationManager::IsMultiShareOn());
    transitionalTimeoutsEdit_->setText(QString::number(StoredInt(cstrTransitionalTimeouts, 1)).trimmed());
    const QSharedPointer<TWTopScreenWindow> top = TWCustomizationManager::GetPreConfiguredTopScreen();
    if (top != nullptr && !top->GetApplication().isEmpty() && top->GetWindow() != 0) {
        fixedShareEdit_->setText(QString("%1;%2").arg(top->GetApplication()).arg(top->GetWindow()).trimmed());
    } else {
        fixedShareEdit_->clear();
    }
    alwaysShowBanner_->setChecked(StoredInt(cstrDoWeAlwaysShowBanner, 1) == 1);
}

void TWDevSettings::OnApply() {
    const QString samlPortal = samlPortalEdit_->text();
    TWApplication::SetConfig(cstrExternal, cstrAuthenticationMethod, samlPortal.isEmpty() ? QString("") : QString("SAML"));
    TWApplication::SetConfig(cstrExternal, cstrSAMLAuthenticationUrl, samlPortal);
    TWApplication::SetConfig(cstrGeneral, cstrAppAndDesktopFromBackend, TrimmedInt(appListEdit_));
    TWApplication::SetConfig(cstrGeneral, cstrMaxSearchResults, TrimmedInt(maxSearchResultsEdit_));
    TWApplication::SetConfig(cstrGeneral, cstrVerifyInstallCert, verifyInstallCert_->isChecked());
    TWApplication::SetConfig(cstrGeneral, cstrShowValidateCertificate, showValidateCertificate_->isChecked() ? 1 : 0);
    TWCustomizationManager::SetPreConfiguredTopScreen(fixedShareEdit_->text());
    TWCustomizationManager::SetIsMultiShareOn(multiShare_->isChecked());
    TWApplication::SetConfig(cstrGeneral, cstrTransitionalTimeouts, TrimmedInt(transitionalTimeoutsEdit_));
    TWApplication::SetConfig(cstrGeneral, cstrDoWeAlwaysShowBanner, alwaysShowBanner_->isChecked() ? 1 : 0);
    hide();
}
