/*
 * Keeps the XDG autostart entry in step with the setting: turning it on writes a desktop entry
 * whose Exec line starts this executable with -autostart, and turning it off removes the file. The
 * entry goes through a save file, so a failed open or write leaves any earlier entry as it was.
 */
#include "autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// One argument of an entry's Exec line, as the desktop entry format quotes and escapes it.
QString execArgument(const QString &argument)
{
    QString quoted;
    // Each of the four characters that the format reserves inside quotes gets a backslash:
    // /opt/a$b becomes /opt/a\$b, and after the doubling below the line holds "/opt/a\\$b".
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    // Percent marks field codes in the Exec key, so a literal one is written twice; it needs no
    // backslash.
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // The value itself is a string of the format, whose backslashes are escaped again.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return quoted;
}

void writeAutostartEntry(const QString &program)
{
    const QString path = autostartEntryPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Varnok\n"
                                         "Exec=%1 -autostart\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(execArgument(program));
    file.write(entry.toUtf8());
    file.commit();
}

} // namespace

QString autostartCommand()
{
    return QLatin1Char('"') + QDir::toNativeSeparators(QCoreApplication::applicationFilePath()) +
           QStringLiteral("\" -autostart");
}

QString autostartEntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/Plimsoe.desktop");
}

void setAutostart(bool on)
{
    if (on)
        writeAutostartEntry(QCoreApplication::applicationFilePath());
    else
        QFile::remove(autostartEntryPath());
}
