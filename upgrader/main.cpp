/*
 * Starts Update: registers the resources, applies the style sheet, loads the language files and
 * returns 0 when claim fails. The instance lives until main returns, so the guard is held for the
 * whole run. The language lists must be filled before tools is built, because its constructor
 * looks up its first texts.
 */
#include "language.h"
#include "singleinstance.h"
#include "tools.h"

#include <QApplication>
#include <QFile>
#include <QPalette>
#include <QPixmap>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    initUpdateResources();

    QFile styleSheet(QStringLiteral(":/qss/qcef"));
    styleSheet.open(QIODevice::ReadOnly);
    loadLanguageFiles();
    app.setStyleSheet(QString::fromUtf8(styleSheet.readAll()));
    styleSheet.close();

    SingleInstance instance(QStringLiteral("Tovarik_tools"));
    if (!instance.claim())
        return 0;

    tools window;
    QPalette palette = QApplication::palette();
    const QBrush background(QPixmap(QStringLiteral(":/image/bg")));
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setBrush(group, QPalette::Window, background);
    window.setPalette(palette);
    window.show();
    return app.exec();
}
