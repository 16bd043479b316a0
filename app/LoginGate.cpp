#include "app/LoginGate.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include "catalog/UiText.h"
#include "components/accounts/LoginDialog.h"

LoginGateReport RunLoginGate(const LoginDialogFactory& showDialog,
                             const EditorLauncher& runEditor) {
    LoginGateReport report;
    while (report.showings < kMaxLoginShowings) {
        ++report.showings;
        const int result = showDialog(kLoginRequiredRight);
        if (result == kLoginAccepted) {
            report.outcome = LoginGateOutcome::Accepted;
            return report;
        }
        if (result == kLoginQuit) {
            report.outcome = LoginGateOutcome::Quit;
            return report;
        }
        if (result == kLoginOpenEditor) {
            // Whether or not the editor could be started, the showing counts
            // as a failed attempt; a failed start shows nothing.
            ++report.editorStarts;
            runEditor();
        }
        ++report.failures;
    }
    AppMessageBox(nullptr, CatalogText(2201, 1000), QMessageBox::Ok, QMessageBox::Critical);
    report.outcome = LoginGateOutcome::Refused;
    return report;
}

int ShowLoginDialog(int requiredRight) {
    CLoginDialog dlg(nullptr);
    dlg.m_nRequiredRight = requiredRight;
    return dlg.exec();
}

bool RunAccountEditor(const QString& programDir) {
    const QString program = QDir(programDir).absoluteFilePath(QStringLiteral("AcctEdit"));
    const QFileInfo info(program);
    if (!info.isAbsolute() || !info.isFile() || !info.isExecutable()) return false;
    QProcess editor;
    editor.setProgram(program);
    editor.setStandardInputFile(QProcess::nullDevice());
    // The editor talks to the user through its own window; its output goes
    // where ours goes.
    editor.setProcessChannelMode(QProcess::ForwardedChannels);
    editor.start(QIODevice::ReadOnly);
    if (!editor.waitForStarted(-1)) return false;
    editor.waitForFinished(-1);
    return true;
}
