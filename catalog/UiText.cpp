/*
 * Turns placeholder captions in Qt windows and menus into text from the program's message catalog,
 * which is chosen by group and number. Rewrite is the single point where a text is recognised as a
 * placeholder; the window, child and action walkers feed every caption through it and replace only
 * the ones it recognises. The catalog is loaded from a search path that puts the program's own
 * folder and the data folder next to it first. Function-local statics hold the application name
 * and an optional hook that answers message boxes instead of showing them.
 */
#include "catalog/UiText.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QWidget>
#include <algorithm>

#include "core/catalog/MessageCatalog.h"

// The catalogs' install folder relative to the program's (set by the build
// from the install layout).
#ifndef KESTREL_DATA_FROM_BIN
#define KESTREL_DATA_FROM_BIN "../share/kestrel"
#endif

namespace {

// Turns the Qt inserts into the std::string form that the core catalog functions take.
std::vector<std::string> ToStd(const QStringList& list) {
    std::vector<std::string> out;
    out.reserve(size_t(list.size()));
    for (const QString& s : list) out.push_back(s.toStdString());
    return out;
}

// A negative result means the text is not a placeholder; Rewrite and PromptText both treat it that
// way.
int Placeholder(const QString& text) {
    return kestrel::PlaceholderNumber(text.toStdString());
}

// The catalog text for a placeholder, or nothing when `text` is none.
bool Rewrite(int group, const QString& text, QString* result) {
    int n = Placeholder(text);
    if (n < 0) return false;
    *result = CatalogText(group, n);
    return true;
}

// Separators are skipped. An action's submenu is localized recursively even when the action's own
// text is not a placeholder, so nested menus of any depth are all covered.
void LocalizeActions(int group, const QList<QAction*>& actions) {
    for (QAction* action : actions) {
        if (action->isSeparator()) continue;
        QString text;
        if (Rewrite(group, action->text(), &text)) action->setText(text);
        if (QMenu* sub = action->menu()) LocalizeMenu(group, sub);
    }
}

// Only the first widget type that matches is handled. For tab widgets and tab bars, each tab's
// text is rewritten on its own, and a tab keeps its text when it is not a placeholder.
void LocalizeChild(int group, QWidget* child) {
    QString text;
    if (auto* label = qobject_cast<QLabel*>(child)) {
        if (Rewrite(group, label->text(), &text)) label->setText(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(child)) {
        if (Rewrite(group, button->text(), &text)) button->setText(text);
    } else if (auto* box = qobject_cast<QGroupBox*>(child)) {
        if (Rewrite(group, box->title(), &text)) box->setTitle(text);
    } else if (auto* tabs = qobject_cast<QTabWidget*>(child)) {
        for (int i = 0; i < tabs->count(); ++i)
            if (Rewrite(group, tabs->tabText(i), &text)) tabs->setTabText(i, text);
    } else if (auto* bar = qobject_cast<QTabBar*>(child)) {
        for (int i = 0; i < bar->count(); ++i)
            if (Rewrite(group, bar->tabText(i), &text)) bar->setTabText(i, text);
    }
}

// A function-local static is created on first use and starts as "Kestrel" until SetAppName
// replaces it.
QString& AppNameStore() {
    static QString name = QStringLiteral("Kestrel");
    return name;
}

MessageBoxHook& HookStore() {
    static MessageBoxHook hook;
    return hook;
}

}  // namespace

QString CatalogText(int group, int number, const QStringList& inserts) {
    return QString::fromStdString(kestrel::GetCatalogText(group, number, ToStd(inserts)));
}

// Messages always come from catalog group 10.
QString CatalogMsg(int number, const QStringList& inserts) {
    return CatalogText(10, number, inserts);
}

void LocalizeMenu(int group, QMenu* menu) {
    if (menu) LocalizeActions(group, menu->actions());
}

void LocalizeMenu(int group, QMenuBar* menuBar) {
    if (menuBar) LocalizeActions(group, menuBar->actions());
}

void LocalizeWindow(int group, QWidget* window) {
    // Without a catalog the placeholders stay readable ("94;title") rather
    // than every caption turning into the same fallback text.
    if (!window || !kestrel::ProgramCatalog().IsLoaded()) return;
    QString text;
    if (Rewrite(group, window->windowTitle(), &text)) window->setWindowTitle(text);
    // Only the window's direct children are visited; widgets nested inside other widgets, and
    // children that are windows themselves, are not rewritten by this call.
    for (QObject* object : window->children()) {
        auto* child = qobject_cast<QWidget*>(object);
        if (child && !child->isWindow()) LocalizeChild(group, child);
    }
}

QString PromptText(const QString& resourceText) {
    // Only the first line of the resource text is used; if it is a placeholder, the matching
    // group-10 message takes its place.
    QString prompt = resourceText.section(QLatin1Char('\n'), 0, 0);
    int n = Placeholder(prompt);
    return n < 0 ? prompt : CatalogMsg(n);
}

QString AppName() {
    return AppNameStore();
}

void SetAppName(const QString& name) {
    AppNameStore() = name;
}

kestrel::CatalogEnvironment ProgramCatalogEnvironment() {
    // Qt knows the program's folder where /proc does not exist. An installed
    // program keeps its catalogs in the data folder of its own prefix
    // (<prefix>/bin/kestrel, <prefix>/share/kestrel/), wherever that prefix
    // was moved to; the core's default adds the data folder of the prefix it
    // was built for after both.
    kestrel::CatalogEnvironment env = kestrel::DefaultCatalogEnvironment();
    // Example with the default relative path: a program in /opt/x/bin gives /opt/x/bin and
    // /opt/x/share/kestrel, the second after cleanPath removes the "bin/..".
    const QString programDir = QCoreApplication::applicationDirPath();
    const std::vector<std::string> first = {
        programDir.toStdString(),
        QDir::cleanPath(QDir(programDir).filePath(QStringLiteral(KESTREL_DATA_FROM_BIN)))
            .toStdString()};
    auto& dirs = env.searchDirs;
    // Any existing copies of the two folders are removed before they are put in front, so each
    // appears once and both are searched before the default folders.
    for (const std::string& dir : first)
        dirs.erase(std::remove(dirs.begin(), dirs.end(), dir), dirs.end());
    dirs.insert(dirs.begin(), first.begin(), first.end());
    return env;
}

int LoadProgramCatalog() {
    // The global catalog is rebuilt with this search path before loading, and LoadMessageCatalog's
    // result is returned unchanged.
    kestrel::ProgramCatalog() = kestrel::MessageCatalog(ProgramCatalogEnvironment());
    return kestrel::LoadMessageCatalog();
}

// Passing an empty hook brings back real message boxes.
void SetMessageBoxHook(MessageBoxHook hook) {
    HookStore() = std::move(hook);
}

QMessageBox::StandardButton AppMessageBox(QWidget* parent, const QString& text,
                                          QMessageBox::StandardButtons buttons,
                                          QMessageBox::Icon icon, const QString& caption) {
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    // When a hook is set, it answers with the button and no dialog is shown; otherwise a modal box
    // runs, with its caption also used as the accessible name.
    if (const MessageBoxHook& hook = HookStore()) return hook({text, caption, buttons, icon});
    QMessageBox box(icon, caption, text, buttons, parent);
    box.setAccessibleName(caption);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}
