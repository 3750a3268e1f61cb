/*
 * Emulates CreateProcessW and ShellExecuteW on a POSIX system. Command lines are split by the
 * Windows quoting rules, program names are searched for in the given folders and then in PATH, and
 * programs are started with posix_spawn in their own process group while a detached thread
 * collects each exit. ShellExecuteW accepts "open" and "runas": addresses and files that are not
 * programs go to a document opener, xdg-open unless a test sets another, and "runas" first asks an
 * elevation prompt that tests can replace, log or answer through the environment. The test hooks
 * share state behind one mutex, except a one-shot forced result and a start counter, which are
 * atomics.
 */
#include "win_shell.h"

#include "win_process.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QUrl>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// Function-local statics exist from first use, whatever order the static initialisers run in. A
// nonzero value is returned by the next ShellExecuteW and then reset to 0.
std::atomic<int> &forcedShellResult()
{
    static std::atomic<int> result{0};
    return result;
}

QMutex &shellLock()
{
    static QMutex lock;
    return lock;
}

WinShell::ElevationPrompt &elevationPrompt() // guarded by shellLock
{
    static WinShell::ElevationPrompt prompt;
    return prompt;
}

QStringList &promptLog() // guarded by shellLock
{
    static QStringList log;
    return log;
}

QString &documentOpener() // guarded by shellLock
{
    static QString opener;
    return opener;
}

QString text(LPCWSTR value)
{
    return value ? QString::fromUtf16(value) : QString();
}

// Windows separators in a path of this machine.
QString localPath(const QString &path)
{
    // Example: "sub\tool.exe" becomes "sub/tool.exe".
    return QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// A file named "*.exe" is a program on Windows whatever its mode; one written here without the
// execute bit (unpacked from an update package, say) gets its owner's bit when it is started.
bool isProgram(const QFileInfo &info)
{
    // Directories and missing files are never programs.
    if (!info.isFile())
        return false;
    if (info.isExecutable())
        return true;
    if (!info.fileName().endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        return false;
    QFile file(info.absoluteFilePath());
    // This changes the file's mode as a side effect of a check; it returns false when the
    // permissions cannot be set.
    return file.setPermissions(file.permissions() | QFile::ExeOwner | QFile::ExeUser);
}

// The path, or for a name ending in ".exe" the file without the suffix when only that exists.
QString existingFile(const QString &path)
{
    // The exact path is accepted as it is, even when it names a folder.
    if (QFileInfo::exists(path))
        return path;
    // Example: "tool.exe" is missing but a file "tool" exists, so "tool" is returned.
    if (path.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive)) {
        const QString bare = path.left(path.size() - 4);
        if (QFileInfo(bare).isFile())
            return bare;
    }
    return QString();
}

QString absoluteIn(const QString &directory, const QString &path)
{
    if (QDir::isAbsolutePath(path))
        return path;
    const QString base = directory.isEmpty() ? QDir::currentPath() : directory;
    return QDir(base).absoluteFilePath(path);
}

// A name without a folder is looked for in the given folders, then in PATH.
QString findFile(const QString &name, const QStringList &folders)
{
    // A name that contains a separator is resolved against the first folder only, or the current
    // folder when none is given, and PATH is not searched.
    const QString path = localPath(name);
    if (path.contains(QLatin1Char('/')))
        return existingFile(absoluteIn(folders.value(0), path));
    for (const QString &folder : folders) {
        const QString found = existingFile(QDir(folder).absoluteFilePath(path));
        if (!found.isEmpty())
            return found;
    }
    const QStringList searchPath =
        QString::fromLocal8Bit(qgetenv("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // PATH entries are split on ':' and, unlike the given folders, only accept a file that is, or
    // can be made, a program.
    for (const QString &folder : searchPath) {
        const QString found = existingFile(QDir(folder).absoluteFilePath(path));
        if (!found.isEmpty() && isProgram(QFileInfo(found)))
            return found;
    }
    return QString();
}

std::atomic<int> startedPrograms{0};

// The program's exit is collected so that it leaves no zombie behind.
void reapLater(pid_t pid)
{
    // Counts starts, not processes still running.
    ++startedPrograms;
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// posix_spawn of program with arguments (arguments[0] is replaced by the program's path);
// 0 or the errno of the failure.
int spawn(const QString &program, QStringList arguments, const QString &directory,
          const QStringList *environment, pid_t *pidOut)
{
    // argv[0] is always the resolved program path, whatever the command line said.
    if (arguments.isEmpty())
        arguments << program;
    arguments[0] = program;
    // The byte arrays must outlive posix_spawn, because argv and envp point into them.
    std::vector<QByteArray> argStorage;
    for (const QString &argument : qAsConst(arguments))
        argStorage.push_back(QFile::encodeName(argument));
    std::vector<char *> argv;
    for (QByteArray &argument : argStorage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::vector<QByteArray> envStorage;
    std::vector<char *> envp;
    if (environment) {
        for (const QString &entry : *environment)
            envStorage.push_back(entry.toLocal8Bit());
        for (QByteArray &entry : envStorage)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray folder = QFile::encodeName(directory);
    // The chdir happens in the child, so a folder it cannot enter makes posix_spawn fail with that
    // error.
    if (!directory.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The new program gets its own process group, as a Windows process is on its own.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child the leader of a new group named by its own pid.
    posix_spawnattr_setpgroup(&attributes, 0);

    pid_t pid = 0;
    const QByteArray path = QFile::encodeName(program);
    const int result = posix_spawn(&pid, path.constData(), &actions, &attributes, argv.data(),
                                   environment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result == 0) {
        if (pidOut)
            *pidOut = pid;
    }
    return result;
}

// The block is a run of NUL-terminated entries ending with an empty one, e.g. "A=1", NUL, "B=2",
// NUL, NUL gives ["A=1", "B=2"]; the flag decides between UTF-16 and local 8-bit text.
QStringList environmentBlock(const void *block, DWORD flags)
{
    QStringList entries;
    if (flags & CREATE_UNICODE_ENVIRONMENT) {
        for (auto *entry = static_cast<const char16_t *>(block); *entry;) {
            const QString item = QString::fromUtf16(entry);
            entries << item;
            entry += item.size() + 1;
        }
    } else {
        for (auto *entry = static_cast<const char *>(block); *entry;) {
            const QByteArray item(entry);
            entries << QString::fromLocal8Bit(item);
            entry += item.size() + 1;
        }
    }
    return entries;
}

HINSTANCE shellResult(intptr_t value)
{
    return reinterpret_cast<HINSTANCE>(value);
}

// Maps a posix_spawn errno to the closest ShellExecute code; anything unlisted counts as a file
// not found.
intptr_t spawnFailure(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return SE_ERR_ACCESSDENIED;
    case ENOEXEC:
        return ERROR_BAD_FORMAT;
    case ENOMEM:
        return SE_ERR_OOM;
    default:
        return ERROR_FILE_NOT_FOUND;
    }
}

// The folder of the running program, with or without an application object.
QString programFolder()
{
    // Without an application object, the folder is taken from the running executable's link under
    // /proc.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section('/', 0, -2);
}

// The prompt program lives where the system keeps its own programs: "system/" beside the
// application directory, as the build lays out bin/ and system/.
QString promptProgram()
{
    return QDir::cleanPath(programFolder() + QStringLiteral("/../system/consent"));
}

// The answer of the prompt program: it shows the Yes/No window and exits with 0 for Yes. It
// is waited for here, as the system's prompt is, whatever this process is doing meanwhile.
bool runPromptProgram(const QString &file, const QString &parameters)
{
    const QString program = promptProgram();
    if (!QFileInfo(program).isExecutable()) {
        qWarning().noquote() << "win_shell: the elevation prompt" << program
                             << "is missing or cannot run; \"runas\" of" << file
                             << "is refused";
        return false;
    }
    pid_t pid = 0;
    // The file and the whole parameter string are passed as two arguments, the file in Windows
    // separators.
    if (spawn(program, {program, QDir::toNativeSeparators(file), parameters}, QString(), nullptr,
              &pid) != 0)
        return false;
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // A prompt killed by a signal, or exiting with anything but 0, counts as No.
    return waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool defaultPrompt(const QString &file, const QString &parameters)
{
    // "yes" or "no" in any case answers without running the prompt program; any other value runs
    // it.
    const QByteArray answer = qgetenv("VARNOK_ELEVATION").toLower();
    if (answer == "yes")
        return true;
    if (answer == "no")
        return false;
    return runPromptProgram(file, parameters);
}

bool askElevation(const QString &file, const QString &parameters)
{
    WinShell::ElevationPrompt prompt;
    {
        QMutexLocker locker(&shellLock());
        // Every request is logged, even when the answer then comes from the environment.
        promptLog() << file + QLatin1Char(' ') + parameters;
        prompt = elevationPrompt();
    }
    // The prompt is copied under the lock and called outside it, so a test prompt can call the
    // hooks again without deadlocking.
    return prompt ? prompt(file, parameters) : defaultPrompt(file, parameters);
}

bool looksLikeAddress(const QString &file)
{
    const QUrl url(file);
    // A one-letter scheme is a drive ("C:\..."), not an address.
    return url.isValid() && url.scheme().size() > 1 && !QDir::isAbsolutePath(file);
}

intptr_t openDocument(const QString &document)
{
    QString opener;
    {
        QMutexLocker locker(&shellLock());
        opener = documentOpener();
    }
    if (opener.isEmpty())
        opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty())
        return SE_ERR_NOASSOC;
    pid_t pid = 0;
    const int error = spawn(opener, {opener, document}, QString(), nullptr, &pid);
    if (error != 0)
        return error == ENOENT ? SE_ERR_NOASSOC : spawnFailure(error);
    reapLater(pid);
    // Any result above 32 reads as success to ShellExecute callers.
    return 42;
}

} // namespace

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, SECURITY_ATTRIBUTES *,
                    SECURITY_ATTRIBUTES *, BOOL, DWORD creationFlags, void *environment,
                    LPCWSTR currentDirectory, STARTUPINFOW *startupInfo,
                    PROCESS_INFORMATION *processInformation)
{
    if (!startupInfo || !processInformation || (!applicationName && !commandLine))
        return FALSE;
    // The command line is split even when an application name is given; it then only provides the
    // arguments after argv[0], and with no command line the program gets just its own path.
    const QStringList arguments = WinShell::splitCommandLine(text(commandLine));
    const QString directory = localPath(text(currentDirectory));
    // A current directory that does not exist fails the call before any search.
    if (!directory.isEmpty() && !QFileInfo(directory).isDir())
        return FALSE;

    QString program;
    if (applicationName) {
        // The application name is taken as it stands: no search.
        program = existingFile(absoluteIn(QString(), localPath(text(applicationName))));
    } else {
        if (arguments.isEmpty())
            return FALSE;
        // The program's own folder is searched first, then the requested directory or the current
        // one, then PATH.
        program = findFile(arguments.first(), {QCoreApplication::applicationDirPath(),
                                               directory.isEmpty() ? QDir::currentPath()
                                                                   : directory});
    }
    if (program.isEmpty() || !isProgram(QFileInfo(program)))
        return FALSE;
    // Made absolute because the child runs in another directory.
    program = QFileInfo(program).absoluteFilePath();

    QStringList environmentEntries;
    if (environment)
        environmentEntries = environmentBlock(environment, creationFlags);
    pid_t pid = 0;
    if (spawn(program, arguments, directory, environment ? &environmentEntries : nullptr, &pid) !=
        0)
        return FALSE;
    // Handles over the process as the process layer knows it; opened before the exit can be
    // collected.
    processInformation->hProcess = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, DWORD(pid));
    // There is no separate thread here, so the thread handle and thread id are the process handle
    // and pid as well.
    processInformation->hThread = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, DWORD(pid));
    processInformation->dwProcessId = DWORD(pid);
    processInformation->dwThreadId = DWORD(pid);
    reapLater(pid);
    return TRUE;
}

HINSTANCE ShellExecuteW(HWND, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters,
                        LPCWSTR directory, INT)
{
    // A forced result is used once and skips every other step.
    if (const int forced = forcedShellResult().exchange(0))
        return shellResult(forced);
    const QString verb = text(operation);
    const bool elevated = verb == QLatin1String("runas");
    // A null or empty verb means "open"; other verbs have no association.
    if (!verb.isEmpty() && verb != QLatin1String("open") && !elevated)
        return shellResult(SE_ERR_NOASSOC);
    const QString target = text(file);
    if (target.isEmpty())
        return shellResult(ERROR_FILE_NOT_FOUND);
    const QString arguments = text(parameters);

    if (looksLikeAddress(target)) {
        if (elevated && !askElevation(target, arguments))
            return shellResult(SE_ERR_ACCESSDENIED);
        return shellResult(openDocument(target));
    }

    const QString folder = localPath(text(directory));
    QString path = findFile(target, {folder.isEmpty() ? QDir::currentPath() : folder});
    if (path.isEmpty()) {
        const QFileInfo missing(absoluteIn(folder, localPath(target)));
        // Tells a missing file apart from a missing folder, e.g. "bin\x.exe" where "bin" does not
        // exist gives ERROR_PATH_NOT_FOUND.
        return shellResult(missing.absoluteDir().exists() ? ERROR_FILE_NOT_FOUND
                                                          : ERROR_PATH_NOT_FOUND);
    }
    path = QFileInfo(path).absoluteFilePath();
    // Elevation is asked only after the file is found, so a missing target never prompts.
    if (elevated && !askElevation(path, arguments))
        return shellResult(SE_ERR_ACCESSDENIED);

    if (!isProgram(QFileInfo(path)))
        return shellResult(openDocument(path));
    QStringList argv{path};
    argv << WinShell::splitCommandLine(arguments);
    pid_t pid = 0;
    // An empty folder leaves the child in this process's current directory.
    const int error = spawn(path, argv, folder, nullptr, &pid);
    if (error != 0)
        return shellResult(spawnFailure(error));
    reapLater(pid);
    return shellResult(42);
}

void WinShell::forceNextShellResult(int result)
{
    forcedShellResult() = result;
}

int WinShell::programsStarted()
{
    return startedPrograms.load();
}

void WinShell::setElevationPrompt(ElevationPrompt prompt)
{
    QMutexLocker locker(&shellLock());
    elevationPrompt() = std::move(prompt);
}

QStringList WinShell::elevationPrompts()
{
    QMutexLocker locker(&shellLock());
    return promptLog();
}

void WinShell::clearElevationPrompts()
{
    QMutexLocker locker(&shellLock());
    promptLog().clear();
}

void WinShell::setDocumentOpener(const QString &program)
{
    QMutexLocker locker(&shellLock());
    documentOpener() = program;
}

// Backslashes are literal unless a quote follows. Before a quote, 2n backslashes give n and the
// quote toggles quoting, while 2n+1 give n and a literal quote; inside quotes, "" gives one quote.
// Example: a\\\"b "c d" gives a\"b and c d, and a pair of quotes alone gives an empty argument.
QStringList WinShell::splitCommandLine(const QString &commandLine)
{
    QStringList arguments;
    QString current;
    bool inArgument = false;
    bool quoted = false;
    const int size = commandLine.size();
    for (int i = 0; i < size; ++i) {
        const QChar c = commandLine.at(i);
        if (c == QLatin1Char('\\')) {
            int slashes = 0;
            while (i < size && commandLine.at(i) == QLatin1Char('\\')) {
                ++slashes;
                ++i;
            }
            inArgument = true;
            if (i < size && commandLine.at(i) == QLatin1Char('"')) {
                current += QString(slashes / 2, QLatin1Char('\\'));
                if (slashes % 2) {
                    current += QLatin1Char('"');
                    continue;
                }
                // The loop's ++i brings the index back onto the quote, which then toggles quoting.
                --i; // the quote is read again below as a quote
                continue;
            }
            current += QString(slashes, QLatin1Char('\\'));
            // Steps back so the character after the backslashes is handled by the normal cases.
            --i;
            continue;
        }
        if (c == QLatin1Char('"')) {
            inArgument = true;
            if (quoted && i + 1 < size && commandLine.at(i + 1) == QLatin1Char('"')) {
                current += QLatin1Char('"');
                ++i;
                continue;
            }
            quoted = !quoted;
            continue;
        }
        if (!quoted && (c == QLatin1Char(' ') || c == QLatin1Char('\t'))) {
            if (inArgument)
                arguments << current;
            current.clear();
            inArgument = false;
            continue;
        }
        current += c;
        inArgument = true;
    }
    if (inArgument)
        arguments << current;
    return arguments;
}
