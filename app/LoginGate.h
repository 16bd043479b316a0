#pragma once
// The login gate in front of the main window: at most three showings of the
// login dialog, each a fresh dialog asked for the right to use the program.
// A showing that opens the account editor uses up one of the three.
#include <QString>
#include <functional>

// The right every login must hold to use Kestrel.
inline constexpr int kLoginRequiredRight = 8;
inline constexpr int kMaxLoginShowings = 3;

// Results of one showing of the login dialog.
inline constexpr int kLoginAccepted = 1;
inline constexpr int kLoginQuit = 2;
inline constexpr int kLoginOpenEditor = 3;

// Shows one fresh login dialog with m_nRequiredRight = `requiredRight` and
// returns its exec() result.
using LoginDialogFactory = std::function<int(int requiredRight)>;
// Starts the account editor and waits until it has ended; false when it
// could not be started.
using EditorLauncher = std::function<bool()>;

enum class LoginGateOutcome {
    Accepted,  // go on with start-up
    Quit,      // the user gave up: end without a message
    Refused,   // third failed attempt: the failure message was shown
};

struct LoginGateReport {
    LoginGateOutcome outcome = LoginGateOutcome::Refused;
    int showings = 0;
    int failures = 0;
    int editorStarts = 0;  // times the launcher was called
};

// Runs the gate. On the third failure it shows the login-failure text (group
// 2201, number 1000) with the error icon; releasing the catalog is left to
// the caller.
LoginGateReport RunLoginGate(const LoginDialogFactory& showDialog, const EditorLauncher& runEditor);

// The real dialog: a CLoginDialog without parent.
int ShowLoginDialog(int requiredRight);

// The real launcher: starts `programDir`/AcctEdit by its absolute path (no
// search path, no shell), with the program's environment and working folder
// and no standard input, and waits for it without a time limit.
bool RunAccountEditor(const QString& programDir);
