#include "privatexserver.h"

#include "winapi.h"

PrivateXServer::PrivateXServer()
{
    server.setProgram(QStringLiteral("Xvfb"));
    // -displayfd picks a free display number and writes it once the server accepts clients.
    server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"),
                         QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                         QStringLiteral("-screen"), QStringLiteral("0"),
                         QStringLiteral("1024x768x24")});
    server.setProcessChannelMode(QProcess::SeparateChannels);
    server.start();
    if (!server.waitForStarted(5000))
        return;
    QByteArray number;
    while (!number.endsWith('\n') && server.waitForReadyRead(10000))
        number += server.readAllStandardOutput();
    number = number.trimmed();
    if (!number.isEmpty())
        displayName = ":" + number;
}

PrivateXServer::~PrivateXServer()
{
    if (switched) {
        if (hadDisplay)
            qputenv("DISPLAY", savedDisplay);
        else
            qunsetenv("DISPLAY");
        // The window layer moves its connection away before this server goes.
        EnumWindows([](HWND, LPARAM) -> BOOL { return TRUE; }, 0);
    }
    // Asked first, the server removes its socket and lock file; stop() kills what is left.
    server.terminate();
    server.waitForFinished(5000);
    server.stop();
}

void PrivateXServer::useAsDisplay()
{
    if (!isRunning() || switched)
        return;
    hadDisplay = qEnvironmentVariableIsSet("DISPLAY");
    savedDisplay = qgetenv("DISPLAY");
    switched = true;
    qputenv("DISPLAY", displayName);
}
