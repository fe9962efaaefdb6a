#include "source/Configuration/TWPreferencesWindow.h"

#include <QCoreApplication>
#include <QVBoxLayout>

TWPreferencesWindow::TWPreferencesWindow(QWidget *parent, TWController *) : QMainWindow(parent) {
    if (objectName().isEmpty()) {
        setObjectName("TWPreferencesWindow");
    }
    resize(632, 414);
    // A main window lays out its own central widget: the strips live there.
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setObjectName("verticalLayout");
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    header_ = new QWidget(central);
    header_->setObjectName("widget");
    header_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    header_->setMinimumHeight(60);
    body_ = new QWidget(central);
    body_->setObjectName("widget_2");
    body_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(header_);
    layout->addWidget(body_);
    setCentralWidget(central);
    setWindowTitle(QCoreApplication::translate("QTTW", "Form"));
}

TWPreferencesWindow::~TWPreferencesWindow() = default;
