// The stand-in update service as a program of its own, for running Varnok by hand:
//   varnok_updateservice [--port N] [--port-file PATH] [--rate BYTES] [--answer FILE]
//                        [--file /PATH=FILE]...
// "{base}" in the answer stands for "http://127.0.0.1:<port>". An offer holds only what is
// newer than the asking client's version ("code" 1 when nothing is). It serves until killed.

#include "updateservice.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"), "Port on 127.0.0.1 (0: any free one).", "N", "0");
    const QCommandLineOption portFile(QStringLiteral("port-file"), "Writes the port into this file.", "PATH");
    const QCommandLineOption answer(QStringLiteral("answer"), "The answer of /api/system/upgrade.", "FILE");
    const QCommandLineOption file(QStringLiteral("file"), "Serves FILE at /PATH.", "/PATH=FILE");
    const QCommandLineOption rate(QStringLiteral("rate"), "Sends files at BYTES a second.", "BYTES", "0");
    parser.addOptions({port, portFile, answer, file, rate});
    parser.process(app);

    UpdateService service;
    service.setRate(parser.value(rate).toLongLong());
    if (!service.listen(quint16(parser.value(port).toUInt()))) {
        QTextStream(stderr) << "cannot listen on 127.0.0.1:" << parser.value(port) << '\n';
        return 1;
    }
    if (parser.isSet(answer)) {
        QFile input(parser.value(answer));
        if (!input.open(QIODevice::ReadOnly)) {
            QTextStream(stderr) << "cannot read " << parser.value(answer) << '\n';
            return 1;
        }
        service.setUpgradeAnswer(input.readAll().replace("{base}", service.baseUrl().toUtf8()));
    }
    for (const QString &entry : parser.values(file)) {
        const int split = entry.indexOf(QLatin1Char('='));
        QFile input(entry.mid(split + 1));
        if (split <= 0 || !input.open(QIODevice::ReadOnly)) {
            QTextStream(stderr) << "cannot serve " << entry << '\n';
            return 1;
        }
        service.addFile(entry.left(split).toUtf8(), input.readAll());
    }
    if (parser.isSet(portFile)) {
        QFile output(parser.value(portFile));
        if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 1;
        output.write(QByteArray::number(service.port()));
    }
    QTextStream(stdout) << service.baseUrl() << Qt::endl;
    return app.exec();
}
