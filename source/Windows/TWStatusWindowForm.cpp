/*
 * Builds the status window's widgets in code: a chain of nested content widgets held by box
 * layouts, with the list and the button at fixed coordinates in the innermost one. setupUi()
 * creates everything, keeps the pointers in the public members and ends by calling
 * retranslateUi(), which can run again later to refresh the texts. No signal is connected here, so
 * whoever uses the form has to connect the button's click.
 */
#include "source/Windows/TWStatusWindowForm.h"

#include <QCoreApplication>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Passing the widget to the constructor installs the layout on it and makes the widget its owner.
// A widget takes one layout, so call this once per widget.
QVBoxLayout *StatusLayout(QWidget *on, const char *name, int spacing, QMargins margins) {
    auto *layout = new QVBoxLayout(on);
    layout->setObjectName(name);
    layout->setSpacing(spacing);
    layout->setContentsMargins(margins);
    return layout;
}

// A new QSizePolicy starts without the height-for-width flag, so a caller that wants to keep it
// reads it from the widget's current policy before replacing that.
QSizePolicy StatusPolicy(QSizePolicy::Policy policy, bool heightForWidth) {
    QSizePolicy sizePolicy(policy, policy);
    sizePolicy.setHeightForWidth(heightForWidth);
    return sizePolicy;
}

}  // namespace

void Ui_TWStatusWindow::setupUi(QWidget *window) {
    if (window->objectName().isEmpty()) {
        window->setObjectName("TWStatusWindow");
    }
    window->resize(500, 200);
    window->setSizePolicy(StatusPolicy(QSizePolicy::Fixed, window->sizePolicy().hasHeightForWidth()));
    window->setMinimumSize(500, 200);
    // The width is pinned at 500, while the height may lie between 200 and 250.
    window->setMaximumSize(500, 250);
    ClientArea = new QWidget(window);
    ClientArea->setObjectName("ClientArea");
    // The window itself gets no layout, so this area stays 500 by 200 when the window is made
    // taller.
    ClientArea->setGeometry(0, 0, 500, 200);
    verticalLayout_10 = StatusLayout(ClientArea, "verticalLayout_10", 0, QMargins(0, 0, 0, 0));
    Content_3 = new QWidget(ClientArea);
    Content_3->setObjectName("Content_3");
    Content_3->setSizePolicy(StatusPolicy(QSizePolicy::Expanding, Content_3->sizePolicy().hasHeightForWidth()));
    verticalLayout_11 = StatusLayout(Content_3, "verticalLayout_11", 0, QMargins(0, 0, 0, 0));
    StatusWindowClient = new QWidget(Content_3);
    StatusWindowClient->setObjectName("StatusWindowClient");
    StatusWindowClient->setSizePolicy(StatusPolicy(QSizePolicy::Preferred, false));
    verticalLayout_12 = StatusLayout(StatusWindowClient, "verticalLayout_12", 0, QMargins(5, 5, 5, 0));
    BottomWidget_LogString = new QWidget(StatusWindowClient);
    BottomWidget_LogString->setObjectName("BottomWidget_LogString");
    verticalLayout_13 = StatusLayout(BottomWidget_LogString, "verticalLayout_13", 3, QMargins(0, 0, 0, 0));
    StatusWindowWidget = new QWidget(BottomWidget_LogString);
    StatusWindowWidget->setObjectName("StatusWindowWidget");
    QFont widgetFont;
    widgetFont.setPointSize(11);
    widgetFont.setWeight(50);
    StatusWindowWidget->setFont(widgetFont);
    StatusWindowWidget->setAutoFillBackground(false);
    listStatus = new QListWidget(StatusWindowWidget);
    listStatus->setObjectName("listStatus");
    // The list ends at 21 + 449 = 470, as the button does at 370 + 100, so their right edges line
    // up. Its bottom at 138 leaves 12 pixels above the button.
    listStatus->setGeometry(21, 21, 449, 117);
    // Without a font of its own the list would inherit the 11 point one of StatusWindowWidget, as
    // the button does.
    QFont listFont;
    listFont.setPointSize(10);
    listFont.setWeight(75);
    listStatus->setFont(listFont);
    listStatus->setFrameShape(QFrame::NoFrame);
    listStatus->setFrameShadow(QFrame::Sunken);
    listStatus->setWordWrap(true);
    StatusWindowCancelButton = new QPushButton(StatusWindowWidget);
    StatusWindowCancelButton->setObjectName("StatusWindowCancelButton");
    StatusWindowCancelButton->setGeometry(370, 150, 100, 25);
    StatusWindowCancelButton->setCursor(Qt::PointingHandCursor);
    verticalLayout_13->addWidget(StatusWindowWidget);
    verticalLayout_12->addWidget(BottomWidget_LogString);
    verticalLayout_11->addWidget(StatusWindowClient);
    verticalLayout_10->addWidget(Content_3);
    // Has to follow the creation of the button, whose pointer is null until then.
    retranslateUi(window);
}

void Ui_TWStatusWindow::retranslateUi(QWidget *window) {
    window->setWindowTitle(QCoreApplication::translate("QTTW", "APP_STRINGS_CASWT_STATUS"));
    StatusWindowCancelButton->setAccessibleName(QCoreApplication::translate("QTTW", "cancelBtn"));
    StatusWindowCancelButton->setText(QCoreApplication::translate("QTTW", "APP_STRINGS_CSW_CLOSE"));
}
