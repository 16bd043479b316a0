#pragma once
// What the status view tests share: PJLink options that keep the rounds'
// state in a folder of the test and never ask DNS, and a wait for the view
// to have every round in (on its Idle signal, never a sleep).
#include <QSignalSpy>
#include <QTemporaryDir>
#include <string>

#include "core/pjlink/PjlinkClient.h"
#include "status/StatusView.h"

namespace statustest {

inline kestrel::pjlink::PjlinkOptions Options(const QTemporaryDir& state, int timeoutMs = 5000) {
    kestrel::pjlink::PjlinkOptions o;
    o.connectTimeoutMs = timeoutMs;
    o.replyTimeoutMs = timeoutMs;
    o.stateFolder = state.path().toStdString();
    o.resolver = [](const std::string&) { return std::vector<std::string>{}; };
    return o;
}

// True once nothing is outstanding (now, or on the view's Idle signal).
inline bool WaitIdle(status::StatusView& view, int timeoutMs = 30000) {
    if (view.Outstanding() == 0) return true;
    QSignalSpy idle(&view, &status::StatusView::Idle);
    return idle.wait(timeoutMs) || view.Outstanding() == 0;
}

}  // namespace statustest
