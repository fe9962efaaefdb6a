/*
 * Sets up a popup window's name, size and margin-free layout, and returns pointers to the layout
 * and the content widget. Both are children of the window, so the returned struct owns nothing and
 * may be copied freely.
 */
#include "source/Windows/TWPopupPanelForm.h"

#include <QHBoxLayout>
#include <QWidget>

TWPopupPanelForm TWPopupPanelFormSetup(QWidget *window, const char *objectName, int width, int height) {
    // A name set by the caller beforehand wins, so style rules that match by that name keep
    // working.
    if (window->objectName().isEmpty()) {
        window->setObjectName(objectName);
    }
    window->resize(width, height);
    TWPopupPanelForm form;
    form.horizontalLayout = new QHBoxLayout(window);
    form.horizontalLayout->setObjectName("horizontalLayout");
    form.horizontalLayout->setSpacing(0);
    form.horizontalLayout->setContentsMargins(0, 0, 0, 0);
    form.CallWindowClient = new QWidget(window);
    form.CallWindowClient->setObjectName("CallWindowClient");
    form.CallWindowClient->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    form.horizontalLayout->addWidget(form.CallWindowClient);
    return form;
}
