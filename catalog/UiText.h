#pragma once
// The catalog seen from the UI: texts as QString, placeholder rewriting of
// menus and windows, the application name, and the program's message boxes.
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <functional>

#include "core/catalog/MessageCatalog.h"

class QMenu;
class QMenuBar;
class QWidget;

// Points the program's catalog at the files beside the program (then the
// install data directory) and loads it; LoadMessageCatalog's result. Call
// once after the QApplication exists and before the first window.
int LoadProgramCatalog();
// The environment LoadProgramCatalog uses: the system language; the folder
// of the program, then the install data directory.
kestrel::CatalogEnvironment ProgramCatalogEnvironment();

// Catalog text of (group, number) with inserts, as QString (UTF-8 converted).
QString CatalogText(int group, int number, const QStringList& inserts = {});
// Catalog message N (group 10).
QString CatalogMsg(int number, const QStringList& inserts = {});

// Rewrites every item text of the form "N;text" with the catalog text of
// (group, N), submenus depth first. Separators and other items stay.
void LocalizeMenu(int group, QMenu* menu);
void LocalizeMenu(int group, QMenuBar* menuBar);
// Rewrites the caption of `window` and of its direct children (window title,
// label, button, check box, group box and tab texts) when a catalog is
// loaded; without one, placeholders stay as they are.
void LocalizeWindow(int group, QWidget* window);
// Status-bar prompt or tooltip from a resource text: a placeholder gives its
// group-10 text, anything else the text up to its first line feed.
QString PromptText(const QString& resourceText);

// The caption of every message box: catalog message 113, set at start-up.
QString AppName();
void SetAppName(const QString& name);

struct MessageBoxRequest {
    QString text;
    QString caption;
    QMessageBox::StandardButtons buttons;
    QMessageBox::Icon icon;
};
// Tests answer message boxes here instead of the user; an empty hook shows a
// real box. Only the GUI thread shows message boxes.
using MessageBoxHook = std::function<QMessageBox::StandardButton(const MessageBoxRequest&)>;
void SetMessageBoxHook(MessageBoxHook hook);

// Shows a message box (or asks the hook) and returns the button chosen.
QMessageBox::StandardButton AppMessageBox(QWidget* parent, const QString& text,
                                          QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                          QMessageBox::Icon icon = QMessageBox::NoIcon,
                                          const QString& caption = AppName());
