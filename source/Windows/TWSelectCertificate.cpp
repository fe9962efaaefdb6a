/*
 * Lets the user pick a certificate and completes the pending sign-in with it. SetCertificates
 * fills the list and, in step with it, the serial numbers, so that a row number indexes both.
 * Selecting a row updates the serial label and enables the button, and OnContinue stores the
 * choice, fills in the request and emits it. The window owns the request until that moment and
 * gives it up exactly once.
 */
#include "source/Windows/TWSelectCertificate.h"

#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "source/Application/TWApplication.h"
#include "source/Controller/TWControllerOs.h"
#include "source/Requests/TWRequestResponseLogin.h"

namespace {
const char *const kGroup = "general";
const char *const kLastCertificateKey = "LastCertificate";

QString Tr(const char *key) { return QCoreApplication::translate("QTTW", key); }
}  // namespace

TWSelectCertificate::TWSelectCertificate(QWidget *parent, TWController *controller, TWRequestResponseLogin *login)
    : TWControlledWindowWidget(parent, controller), login_(login) {
    if (objectName().isEmpty()) {
        setObjectName("TWSelectCertificate");
    }
    setFixedSize(600, 500);
    setWindowTitle(Tr("APP_STRINGS_ZOV_SELECT_CERTIFICATE"));
    auto *client = new QWidget(this);
    client->setObjectName("StatusWindowWidget");
    client->setGeometry(0, 0, 600, 500);
    QFont clientFont = client->font();
    clientFont.setPointSize(11);
    client->setFont(clientFont);

    auto *title = new QLabel(Tr("APP_STRINGS_ZOV_SELECT_CERTIFICATE_TO_LOGIN"), client);
    title->setObjectName("label");
    title->setGeometry(20, 10, 560, 18);
    list_ = new QListWidget(client);
    list_->setObjectName("listCertificates");
    list_->setGeometry(21, 31, 549, 200);
    QFont listFont = list_->font();
    listFont.setPointSize(10);
    listFont.setBold(true);
    list_->setFont(listFont);
    list_->setFrameShape(QFrame::Box);
    list_->setFrameShadow(QFrame::Sunken);
    list_->setWordWrap(true);
    auto *serialTitle = new QLabel(Tr("APP_STRINGS_ZOV_SERIAL_NUMBER"), client);
    serialTitle->setObjectName("label_3");
    serialTitle->setGeometry(20, 280, 300, 18);
    serialLabel_ = new QLabel(client);
    serialLabel_->setObjectName("label_CertificateSerial");
    serialLabel_->setGeometry(21, 300, 549, 130);
    serialLabel_->setWordWrap(true);
    serialLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    serialLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    continueButton_ = new QPushButton(Tr("APP_STRINGS_TIM_LOGIN"), client);
    continueButton_->setObjectName("CertificateContinueButton");
    continueButton_->setGeometry(459, 450, 111, 30);
    // Disabled until handleSelectionChanged finds a selected row.
    continueButton_->setEnabled(false);
    continueButton_->setCursor(Qt::PointingHandCursor);
    continueButton_->setAccessibleName(Tr("cancelBtn"));
    // Both connections are made before SetCertificates runs below, so that the first automatic
    // selection already updates the button and the serial label.
    connect(continueButton_, &QPushButton::clicked, this, &TWSelectCertificate::OnContinue);
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TWSelectCertificate::handleSelectionChanged);

    // A missing manager and a missing list are both treated as no certificates: the window still
    // opens, with the button disabled.
    const QSharedPointer<TWInterfaceCertificateManager> manager = TWControllerOs().GetCertificateManager();
    const QSharedPointer<QStringList> entries =
        manager != nullptr ? manager->GetAuthenticationCertificates() : QSharedPointer<QStringList>();
    SetCertificates(entries != nullptr ? *entries : QStringList());
}

// After a sent sign-in login_ is null, and deleting null does nothing.
TWSelectCertificate::~TWSelectCertificate() { delete login_; }

void TWSelectCertificate::SetCertificates(const QStringList &entries) {
    const QVariant stored = TWApplication::GetConfig(kGroup, kLastCertificateKey);
    const QString remembered = stored.isValid() ? stored.toString() : QString();
    list_->clear();
    serialNumbers_.clear();
    int select = 0;
    for (int i = 0; i < entries.size(); ++i) {
        // The entry "Anna\n4711" gives the name Anna and the serial number 4711. An entry without
        // a line feed gets an empty serial number through value(1), which keeps the two lists the
        // same length.
        const QStringList parts = entries[i].split('\n', Qt::KeepEmptyParts, Qt::CaseSensitive);
        const QString name = parts.value(0);
        list_->addItem(name);
        serialNumbers_.append(parts.value(1));
        // When several entries bear the remembered name, the last of them is selected; when none
        // does, select stays 0 and the first row is taken.
        if (!remembered.isEmpty() && name == remembered) {
            select = i;
        }
    }
    // Selecting waits until the loop is done, because the handler it triggers reads serialNumbers_
    // by row.
    list_->setCurrentRow(entries.isEmpty() ? -1 : select);
    if (entries.isEmpty()) {
        // With nothing to select, a change signal cannot be relied on, so the handler is called
        // directly to disable the button and empty the serial label left from an earlier list.
        handleSelectionChanged(QItemSelection());
    }
}

void TWSelectCertificate::handleSelectionChanged(const QItemSelection &) {
    // The list's selection, not only what changed: a shift from one row to
    // another deselects as well.
    const bool selected = list_->selectionModel()->hasSelection();
    continueButton_->setEnabled(selected);
    const int row = list_->currentRow();
    // The row is -1 when there is no current item; the bounds check then leaves the label empty
    // instead of indexing outside the list.
    serialLabel_->setText(selected && row >= 0 && row < serialNumbers_.size() ? serialNumbers_[row] : QString());
}

void TWSelectCertificate::OnContinue() {
    QListWidgetItem *item = list_->currentItem();
    const QString name = item != nullptr ? item->text() : QString();
    if (name.isEmpty() || login_ == nullptr) {
        return;
    }
    // The name is stored rather than the row, since SetCertificates looks for it by name and the
    // row may differ next time.
    TWApplication::SetConfig(kGroup, kLastCertificateKey, name);
    login_->m_bSmartCardChosen = true;
    login_->m_strCertificateId = name;
    // Rows are added in the order of the entries, so the row is also the certificate's position in
    // the list passed to SetCertificates.
    login_->m_iCertificateIndex = list_->currentRow();
    TWRequestResponseLogin *login = login_;
    // Cleared before the signal goes out: the receiver has the request from then on, and neither
    // the destructor nor a second click may touch it again.
    login_ = nullptr;
    emit SendRequest(login);
    close();
}
