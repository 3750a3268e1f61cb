#pragma once

// Starts of the built program (Varnok in the suite's application directory), offscreen on the
// headless engine, each with the runtime directory it is given. What still runs is killed with
// its process group by stopAll(), and when the set goes.

#include "childprocess.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class ProgramRuns
{
public:
    static QString programPath()
    {
        return QCoreApplication::applicationDirPath() + QStringLiteral("/Varnok");
    }

    // A start in workDir (where it writes its web.log) whose runtime directory is runtimeDir.
    // Its standard error goes to ours unless channels says otherwise.
    QProcess *start(const QString &workDir, const QString &runtimeDir,
                    const QStringList &arguments = {},
                    QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel)
    {
        auto process = std::make_unique<ChildProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("VARNOK_CEF_ENGINE"), QStringLiteral("headless"));
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(workDir);
        process->setProcessChannelMode(channels);
        process->start(programPath(), arguments);
        programs.push_back(std::move(process));
        return programs.back().get();
    }

    // Kills every start still running and forgets them all.
    void stopAll()
    {
        for (auto &process : programs)
            process->stop();
        programs.clear();
    }

private:
    std::vector<std::unique_ptr<ChildProcess>> programs;
};
