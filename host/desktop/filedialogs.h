#pragma once

// The file dialogs of the page commands. The program shows Qt's dialogs; a suite puts an
// answerer in their place, so every path, cancelling included, runs without a person.

#include <QString>

#include <functional>

class QWidget;

namespace FileDialogs {

enum class Kind { Save, Open };

// What the dialog is shown with: a start folder that does not exist is replaced by the home
// folder (the dialog would take its last name for a file name), and a save dialog has the
// extension of its filter's first pattern as its default suffix.
struct Request
{
    Kind kind;
    QWidget *parent;
    QString caption;
    QString directory;
    QString filter;
    QString defaultSuffix; // without the dot; empty for none
};

// The chosen path in Qt's form ("/" separators); empty when the user cancelled. A save
// dialog's path whose file name has no "." gets the default suffix, as typed into the dialog.
using Answerer = std::function<QString(const Request &request)>;

QString getSaveFileName(QWidget *parent, const QString &caption, const QString &directory,
                        const QString &filter);
QString getOpenFileName(QWidget *parent, const QString &caption, const QString &directory,
                        const QString &filter);

// Test seam (Qt main thread): answers every dialog in place of Qt's; null restores Qt's.
void setAnswerer(Answerer answerer);

} // namespace FileDialogs
