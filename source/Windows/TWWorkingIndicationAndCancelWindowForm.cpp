/*
 * Lays out the joining panel at fixed coordinates: one content widget fills the window through a
 * layout without margins, and the logo, loader, message and button are placed inside it by hand.
 * setupUi() creates and names the widgets, then connects slots by name and sets the texts through
 * retranslateUi().
 */
#include "source/Windows/TWWorkingIndicationAndCancelWindowForm.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "source/Widgets/TWImageWidget.h"

void Ui_TWWorkingIndicationAndCancelWindow::setupUi(QWidget *window) {
    if (window->objectName().isEmpty()) {
        window->setObjectName("TWWorkingIndicationAndCancelWindow");
    }
    window->resize(357, 397);
    window->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    window->setMinimumSize(357, 397);
    // Equal minimum and maximum sizes rule out resizing, which the coordinates below depend on.
    window->setMaximumSize(357, 397);
    horizontalLayout = new QHBoxLayout(window);
    horizontalLayout->setObjectName("horizontalLayout");
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    TWWindowContent = new QWidget(window);
    TWWindowContent->setObjectName("TWWindowContent");
    TWWindowContent->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    horizontalLayout->addWidget(TWWindowContent);
    AbortOKActionButton = new QPushButton(TWWindowContent);
    AbortOKActionButton->setObjectName("AbortOKActionButton");
    AbortOKActionButton->setGeometry(122, 336, 120, 40);
    TalvoLoggingLogo = new QWidget(TWWindowContent);
    TalvoLoggingLogo->setObjectName("TalvoLoggingLogo");
    // Centred: 102 + 153 + 102 = 357. The loader is too, with 150 + 57 + 150.
    TalvoLoggingLogo->setGeometry(102, 32, 153, 137);
    TalvoLoggingLogo->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    TalvoLoggingLogo->setMinimumSize(153, 137);
    TalvoLoggingLogo->setMaximumSize(153, 137);
    Message = new QLabel(TWWindowContent);
    Message->setObjectName("Message");
    Message->setGeometry(16, 274, 323, 33);
    Message->setAlignment(Qt::AlignCenter);
    loaderImage = new TWImageWidget(TWWindowContent);
    loaderImage->setObjectName("loaderImage");
    loaderImage->setGeometry(150, 200, 57, 57);
    // Looks for children by object name, so it has to run after all of them are created and named.
    QMetaObject::connectSlotsByName(window);
    retranslateUi(window);
}

void Ui_TWWorkingIndicationAndCancelWindow::retranslateUi(QWidget *window) {
    window->setWindowTitle(QCoreApplication::translate("QTTW", "Form"));
    AbortOKActionButton->setText(QCoreApplication::translate("QTTW", "APP_STRINGS_PDB_CANCEL"));
    // Overwrites whatever message is showing, so set the real text again after each call.
    Message->setText(QCoreApplication::translate("QTTW", "TextLabel"));
}
