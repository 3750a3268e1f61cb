/*
 * Reads the self-update settings from an INI file in the user's generic configuration folder,
 * opening a fresh QSettings for each lookup. A key that is missing or empty falls back to the
 * built-in default.
 */
#include "updatesettings.h"

#include <QFile>
#include <QSettings>
#include <QStandardPaths>

namespace {

const char defaultHost[] = "api.varnok.example";
const char defaultPublisher[] = "Varnok";
const int defaultTransferTimeoutMs = 30000;
// The release key's public half; its private half never lives in this tree.
const char defaultPublicKey[] = "-----BEGIN PUBLIC KEY-----\n"
                                "MCowBQYDK2VwAyEAt9+87lGyrglpipWwETRmT9GEJzTcU6himgHRHF+dPuQ=\n"
                                "-----END PUBLIC KEY-----\n";

// Keys live under "update/". An empty value counts as missing and gives fallback.
QString value(const char *key, const QString &fallback)
{
    QSettings settings(UpdateSettings::settingsFile(), QSettings::IniFormat);
    const QString text = settings.value(QStringLiteral("update/") + QLatin1String(key)).toString();
    return text.isEmpty() ? fallback : text;
}

// An empty path or an unreadable file gives an empty array.
QByteArray fileContent(const QString &path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace

namespace UpdateSettings {

QString settingsFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Varnok/update.ini");
}

QString updateHost()
{
    return value("host", QLatin1String(defaultHost));
}

QString upgradeUrl()
{
    return QStringLiteral("http://") + updateHost() + QStringLiteral("/api/system/upgrade");
}

QByteArray packagePublicKeyPem()
{
    const QString path = value("packagePublicKey", QString());
    // A configured key file that cannot be read yields an empty PEM, not the built-in key.
    return path.isEmpty() ? QByteArray(defaultPublicKey) : fileContent(path);
}

QByteArray trustAnchorPem()
{
    return fileContent(value("trustAnchor", QString()));
}

QString publisher()
{
    return value("publisher", QLatin1String(defaultPublisher));
}

int transferTimeoutMs()
{
    bool number = false;
    // Text such as "abc" or "-5" also falls back to 30000.
    const int timeout = value("transferTimeout", QString()).toInt(&number);
    // 0 would switch the timeout off and leave a silent service hanging for good.
    return number && timeout > 0 ? timeout : defaultTransferTimeoutMs;
}

} // namespace UpdateSettings
