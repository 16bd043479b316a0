#pragma once
// Every exchange of the slide-show editor's session waits the program's way:
// off the GUI thread, with the busy window and its Cancel after the delay.
#include <QString>
#include <QWidget>
#include <functional>

#include "core/slideshow/SlideShowSession.h"
#include "transfer/BusyWait.h"

// True when `work` ran to its end without a Cancel.
inline bool SessionWait(QWidget* owner, kestrel::CFtpSession& session, const QString& text,
                        const std::function<void()>& work) {
    session.ResetCancel();
    const bool done = busywait::RunBusy(owner, text, work, [&session] { session.Cancel(); });
    // The aborted operation has returned; the next one must not see the flag.
    session.ResetCancel();
    return done;
}

// The text shown when a projector folder cannot be listed.
inline QString CannotListText() {
    return QStringLiteral("Can not get file list");
}

// Projector bytes (names, paths) shown as text, and typed text as bytes.
inline QString FromRemote(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size()));
}
