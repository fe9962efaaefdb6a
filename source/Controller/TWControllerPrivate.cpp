/*
 * Builds the controller's private data with its defaults, shows the call-ended box and matches
 * window names against the presentation programs. The restart link goes through the application's
 * settings store, under that store's lock.
 */
#include "source/Controller/TWControllerPrivate.h"

#include <mutex>

#include "source/Application/TWApplication.h"
#include "source/Windows/TWMessageBox.h"

namespace {

const char kLinkOnRestartKey[] = "LinkOnRestart";

}  // namespace

TWControllerPrivate::TWControllerPrivate()
    : callEndedMessageBox(new TWMessageBox()),
      recordedCheckTime(QDateTime::currentDateTime()),
      portalExtensionPrefix(""),
      webProxyHost(""),
      webProxyUser(""),
      webProxyPassword("") {
    presentationPrograms = {"Microsoft PowerPoint", "Keynote"};
    presentationProgramsAndSlideShows = {"Microsoft PowerPoint", "PowerPoint Slide Show ", "Keynote"};
}

TWControllerPrivate::~TWControllerPrivate() = default;

void TWControllerPrivate::ShowCallEndedMessage(const QString &text) {
    callEndedMessageBox->SetMode(TW_MESSAGEBOX_OK);
    callEndedMessageBox->SetText(text);
    callEndedMessageBox->raise();
    // Blocks the caller until the box is closed, while a nested event loop keeps handling events.
    callEndedMessageBox->exec();
}

bool TWControllerPrivate::IsThisApplicationShareString(const QString &name, bool slideShows) const {
    // Whole names are compared: "PowerPoint Slide Show " keeps its trailing space, so the same
    // text without it isn't found.
    return slideShows ? presentationProgramsAndSlideShows.contains(name) : presentationPrograms.contains(name);
}

QSharedPointer<QString> TWControllerPrivate::GetLinkOnRestart() const {
    std::lock_guard<std::recursive_mutex> lock(TWApplication::SettingsLock());
    return QSharedPointer<QString>::create(TWApplication::GetSettingsPtr()->value(kLinkOnRestartKey, "").toString());
}

void TWControllerPrivate::SetLinkOnRestart(const QString &link) {
    std::lock_guard<std::recursive_mutex> lock(TWApplication::SettingsLock());
    QSettings *settings = TWApplication::GetSettingsPtr();
    settings->setValue(kLinkOnRestartKey, link);
    // Written out at once so that the link is there after a restart.
    settings->sync();
}
