/*
 * Switches starting with the session on and off. A Run value under HKEY_LOCAL_MACHINE holds the
 * quoted executable followed by -autostart. A desktop entry in the user's autostart folder is
 * written only after that value is set, and it is removed whenever the value is cleared. The
 * entry's Exec line is escaped twice: once as a quoted argument and once as a string value of the
 * desktop entry format.
 */
#include "desktop/autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "profiles/wholefile.h"
#include "winapi.h"

namespace {

// One argument of an entry's Exec line, as the desktop entry format quotes and escapes it.
QString execArgument(const QString &argument)
{
    // Traced for a\b$: the loop gives a\\b\$, quoting gives "a\\b\$", and doubling each backslash
    // gives "a\\\\b\\$". A % becomes %%, so it is not read as a field code.
    QString quoted;
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // The value itself is a string of the format, whose backslashes are escaped again.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return quoted;
}

void writeAutostartEntry(const QString &program)
{
    const QString path = autostartEntryPath();
    // The autostart folder may not exist yet; mkpath creates it together with any missing parents.
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Varnok\n"
                                         "Exec=%1 -autostart\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(execArgument(program));
    writeWholeFile(path, entry.toUtf8());
}

} // namespace

const char16_t autostartRunKey[] = u"Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
const char16_t autostartValueName[] = u"Plimsoe";

QString autostartCommand()
{
    return autostartCommand(QCoreApplication::applicationFilePath());
}

QString autostartCommand(const QString &executable)
{
    return QLatin1Char('"') + QDir::toNativeSeparators(executable) +
           QStringLiteral("\" -autostart");
}

QString autostartEntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/Plimsoe.desktop");
}

void setAutostart(bool on)
{
    setAutostart(on, QCoreApplication::applicationFilePath());
}

void setAutostart(bool on, const QString &executable)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, autostartRunKey, 0, KEY_SET_VALUE, &key) !=
        ERROR_SUCCESS)
        return;
    if (on) {
        const QString command = autostartCommand(executable);
        // REG_SZ data holds its terminating NUL, which utf16() provides.
        const DWORD size = DWORD((command.size() + 1) * sizeof(char16_t));
        if (RegSetValueExW(key, autostartValueName, 0, REG_SZ,
                           reinterpret_cast<const BYTE *>(command.utf16()), size) == ERROR_SUCCESS)
            writeAutostartEntry(executable);
    } else {
        RegDeleteValueW(key, autostartValueName);
        // Gone or never there: either way the session must not start us.
        QFile::remove(autostartEntryPath());
    }
    RegCloseKey(key);
}
