#include "desktop/filedialogs.h"

#include <QFileDialog>

namespace FileDialogs {

namespace {

Answerer &installedAnswerer()
{
    static Answerer answerer; // Qt main thread only
    return answerer;
}

QString ask(const Request &request)
{
    if (installedAnswerer())
        return installedAnswerer()(request);
    if (request.kind == Kind::Save)
        return QFileDialog::getSaveFileName(request.parent, request.caption, request.directory,
                                            request.filter);
    return QFileDialog::getOpenFileName(request.parent, request.caption, request.directory,
                                        request.filter);
}

} // namespace

QString getSaveFileName(QWidget *parent, const QString &caption, const QString &directory,
                        const QString &filter)
{
    return ask({Kind::Save, parent, caption, directory, filter});
}

QString getOpenFileName(QWidget *parent, const QString &caption, const QString &directory,
                        const QString &filter)
{
    return ask({Kind::Open, parent, caption, directory, filter});
}

void setAnswerer(Answerer answerer)
{
    installedAnswerer() = std::move(answerer);
}

} // namespace FileDialogs
