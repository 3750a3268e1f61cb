#include "desktop/filedialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>

namespace FileDialogs {

namespace {

Answerer &installedAnswerer()
{
    static Answerer answerer; // Qt main thread only
    return answerer;
}

// The extension of the filter's first "*.ext" pattern, as the Windows save dialog adds it.
QString suffixOfFilter(const QString &filter)
{
    static const QRegularExpression pattern(QStringLiteral("\\*\\.([^\\s;()*?]+)"));
    return pattern.match(filter).captured(1);
}

QString startFolder(const QString &directory)
{
    return QFileInfo(directory).isDir() ? directory : QDir::homePath();
}

// A name typed without an extension gets the default suffix, whether or not the dialog in
// use (a native one may not) has added it.
QString withDefaultSuffix(const QString &path, const QString &suffix)
{
    const bool hasExtension = QFileInfo(path).fileName().contains(QLatin1Char('.'));
    if (path.isEmpty() || suffix.isEmpty() || hasExtension)
        return path;
    return path + QLatin1Char('.') + suffix;
}

QString ask(const Request &request)
{
    if (installedAnswerer())
        return withDefaultSuffix(installedAnswerer()(request), request.defaultSuffix);
    if (request.kind == Kind::Open)
        return QFileDialog::getOpenFileName(request.parent, request.caption, request.directory,
                                            request.filter);
    QFileDialog dialog(request.parent, request.caption, request.directory, request.filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(request.defaultSuffix);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return withDefaultSuffix(dialog.selectedFiles().value(0), request.defaultSuffix);
}

} // namespace

QString getSaveFileName(QWidget *parent, const QString &caption, const QString &directory,
                        const QString &filter)
{
    return ask({Kind::Save, parent, caption, startFolder(directory), filter,
                suffixOfFilter(filter)});
}

QString getOpenFileName(QWidget *parent, const QString &caption, const QString &directory,
                        const QString &filter)
{
    return ask({Kind::Open, parent, caption, startFolder(directory), filter, QString()});
}

void setAnswerer(Answerer answerer)
{
    installedAnswerer() = std::move(answerer);
}

} // namespace FileDialogs
