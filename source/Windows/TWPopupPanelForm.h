// The frame the small popup panels share (the outgoing call and warning
// windows): a content widget, "CallWindowClient", filling the window through
// a horizontal layout without margins; the style sheet draws it by that name.
#ifndef SOURCE_TWPOPUPPANELFORM_H
#define SOURCE_TWPOPUPPANELFORM_H

class QHBoxLayout;
class QWidget;

struct TWPopupPanelForm {
    QHBoxLayout *horizontalLayout = nullptr;
    QWidget *CallWindowClient = nullptr;
};

// Names the window (when it has no name yet), sizes it and builds the frame.
TWPopupPanelForm TWPopupPanelFormSetup(QWidget *window, const char *objectName, int width, int height);

#endif
