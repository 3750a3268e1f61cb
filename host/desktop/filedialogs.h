#pragma once

// The file dialogs of the page commands. The program shows Qt's static dialogs; a suite puts
// an answerer in their place, so every path, cancelling included, runs without a person.

#include <QString>

#include <functional>

class QWidget;

namespace FileDialogs {

enum class Kind { Save, Open };

struct Request
{
    Kind kind;
    QWidget *parent;
    QString caption;
    QString directory;
    QString filter;
};

// The chosen path in Qt's form ("/" separators); empty when the user cancelled.
using Answerer = std::function<QString(const Request &request)>;

QString getSaveFileName(QWidget *parent, const QString &caption, const QString &directory,
                        const QString &filter);
QString getOpenFileName(QWidget *parent, const QString &caption, const QString &directory,
                        const QString &filter);

// Test seam (Qt main thread): answers every dialog in place of Qt's; null restores Qt's.
void setAnswerer(Answerer answerer);

} // namespace FileDialogs
