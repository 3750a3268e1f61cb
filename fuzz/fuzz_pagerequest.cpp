// A page request as the browser side receives it: the request handler's own checks (the page
// address, the move and minimise requests), then the main window's channel and every command
// of the dispatcher, with the simulated device library attached, on the headless engine.
//
// The program runs from an application directory of its own (the target starts itself again
// from a scratch folder), and every input starts from the same files, settings and devices.
// Besides a crash, the target fails when
//   - a request is answered twice;
//   - a success answer leaves a changed cached profile text that does not parse back;
//   - a file outside the application directory (and the program's own settings folders) is
//     created, changed or removed: a sentinel folder and files beside it are watched.
// An input is the request text, optionally after a first line "frame:<address>" giving the
// requesting page's address (relative to the application directory unless it has a scheme).
// Nothing leaves the scratch folder: requests naming paths outside it are not run, programs
// are refused at the elevation prompt, dialogs are answered, quitting only counts.

#include "fuzz_host.h"
#include "browser/clienthandler.h"
#include "commands/commands.h"
#include "desktop/filedialogs.h"
#include "recorder/macrorecorder.h"
#include "browser/pagerequesthandler.h"
#include "browser/popwidget.h"
#include "window/qcef.h"
#include "browser/qcefwebview.h"
#include "app/quit.h"
#include "updatesettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QOpenGLContext>
#include <QSettings>
#include <QThread>

#include <pugixml.hpp>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char scratchVariable[] = "VARNOK_FUZZ_SCRATCH";
const char targetName[] = "fuzz_pagerequest";

[[noreturn]] void fail(const QString &what)
{
    std::fprintf(stderr, "%s: oracle broken: %s\n", targetName, what.toLocal8Bit().constData());
    std::fflush(stderr);
    std::abort();
}

// ---- Starting again from the scratch folder -------------------------------------------------

bool processAlive(pid_t pid)
{
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

// Leftovers of runs that ended by a crash.
void removeStaleScratch(const QString &dir)
{
    const QString prefix = QStringLiteral("scratch-") + QLatin1String(targetName) + '-';
    const QStringList names =
        QDir(dir).entryList({prefix + '*'}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        bool ok = false;
        const pid_t pid = pid_t(name.mid(prefix.size()).toInt(&ok));
        if (ok && !processAlive(pid))
            QDir(dir + QLatin1Char('/') + name).removeRecursively();
    }
}

bool linkOrCopy(const QString &from, const QString &to)
{
    QFile::remove(to);
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    return QFile::copy(from, to) &&
           QFile::setPermissions(to, QFile::permissions(from) | QFile::ExeOwner);
}

// libFuzzer's options that name files, made absolute: the working directory changes.
std::string absoluteArgument(const std::string &argument, const QString &cwd)
{
    static const char *const pathOptions[] = {"-artifact_prefix=", "-exact_artifact_path=",
                                              "-dict=", "-merge_control_file=",
                                              "-features_dir=", "-seed_inputs="};
    auto absolute = [&](const std::string &path) {
        if (path.empty() || path[0] == '/')
            return path;
        return (cwd + QLatin1Char('/')).toStdString() + path;
    };
    if (argument.empty())
        return argument;
    if (argument[0] != '-')
        return absolute(argument);
    for (const char *option : pathOptions) {
        const size_t length = std::strlen(option);
        if (argument.compare(0, length, option) == 0)
            return option + absolute(argument.substr(length));
    }
    return argument;
}

// First start: the program's directory is the application directory, so the target places a
// link to itself and the device library in a scratch folder and runs from there. The process
// keeps its id across exec, which tells the second start from a later child.
void startFromScratch(int argc, char **argv)
{
    const QByteArray marker = qgetenv(scratchVariable);
    const QByteArray self = QByteArray::number(qlonglong(getpid())) + ':';
    if (marker.startsWith(self))
        return;
    char exe[4096];
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length <= 0)
        fail(QStringLiteral("cannot find the target's own file"));
    exe[length] = 0;
    const QString program = QString::fromLocal8Bit(exe);
    // Beside the target's own file: a folder of this build, never one the machine shares.
    const QString home = QFileInfo(program).absolutePath();
    removeStaleScratch(home);
    const QString scratch = home + QStringLiteral("/scratch-") + QLatin1String(targetName) +
                            QLatin1Char('-') + QString::number(getpid());
    QDir(scratch).removeRecursively();
    const QString app = scratch + QStringLiteral("/app");
    // A search's child starts from its parent's copy, which no build replaces meanwhile.
    QString library = QFileInfo(program).absolutePath() + QStringLiteral("/libdc.dll");
    if (!QFileInfo(library).isFile())
        library = QStringLiteral(VARNOK_LIBDC_FILE);
    if (!QDir().mkpath(app) || !linkOrCopy(program, app + QLatin1Char('/') + targetName) ||
        !linkOrCopy(library, app + QStringLiteral("/libdc.dll")))
        fail(QStringLiteral("cannot make the scratch application directory ") + scratch);
    qputenv(scratchVariable, self + QFile::encodeName(scratch));

    const QString cwd = QDir::currentPath();
    std::vector<std::string> arguments;
    arguments.push_back((app + QLatin1Char('/') + targetName).toStdString());
    for (int i = 1; i < argc; ++i)
        arguments.push_back(absoluteArgument(argv[i], cwd));
    std::vector<char *> list;
    for (std::string &argument : arguments)
        list.push_back(&argument[0]);
    list.push_back(nullptr);
    execv(list[0], list.data());
    fail(QStringLiteral("cannot start again from ") + app);
}

QString scratchDir()
{
    const QByteArray marker = qgetenv(scratchVariable);
    return QFile::decodeName(marker.mid(marker.indexOf(':') + 1));
}

// ---- The files every input starts from ------------------------------------------------------

struct Fixture
{
    QString scratch, app, config, home, documents, tmp, bin, logs;
};
Fixture dirs;

const QByteArray profileText =
    "<?xml version=\"1.0\"?>\r\n"
    "<root currentMode=\"1\">\r\n"
    "\t<mode index=\"1\" name=\"a\" key=\"01 02\">\r\n"
    "\t\t<buttons><button id=\"0\" key=\"0x04\"/><button id=\"1\" key=\"0x05\"/></buttons>\r\n"
    "\t\t<direction x=\"1\" y=\"2\"/>\r\n"
    "\t\t<item v=\"1\"/>\r\n"
    "\t\t<key code=\"0x08,%,%,0x00\"/>\r\n"
    "\t</mode>\r\n"
    "\t<mode index=\"2\" name=\"b\" key=\"ff\">\r\n"
    "\t\t<buttons/>\r\n"
    "\t</mode>\r\n"
    "</root>\r\n";

// No mode is bound: a bound one would keep a watcher thread polling through every input.
const QByteArray modeFileText =
    "<?xml version=\"1.0\"?>\n<conf><modeSetting><modes>\n"
    "<mode index=\"1\" bindingProcess=\"\"/>\n"
    "<mode index=\"2\" bindingProcess=\"\"/>\n"
    "</modes></modeSetting></conf>\n";

const QByteArray confText =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<root>\r\n"
    "\t<client version=\"1.0.0\" closeFunc=\"minimize\" clientSize=\"800,600\" "
    "showConf=\"Ctrl+Alt+F1\" testTool=\"Ctrl+Alt+F2\" autoStart=\"false\" language=\"en\"/>\r\n"
    "</root>\r\n";

const QByteArray pageText = "<html><body><script>window.loaded = true;</script></body></html>\n";

const char scenarioText[] =
    "[device]\n"
    "DeviceID = OSTREL-G1\n"
    "Version = 1.0.3\n"
    "SN = 2411000123\n"
    "MASK = 01\n"
    "DevicePath = \\\\?\\hid#vid_258a&pid_0035#1\n"
    "HardwareID = HID\\Vid_258a&Pid_0035\n"
    "memory = 0x005F 80 7f ff 00 00 00 00 00\n"
    "memory = 0x0100 01 02 03 04\n"
    "property = 5 aa bb cc\n";

// The payload in the exported file format: magic, length, Base64 text.
QByteArray pfd(const QByteArray &payload)
{
    const QByteArray block = payload.toBase64();
    QByteArray bytes("\x0a\x0b\x0c\x0d", 4);
    const quint32 size = quint32(block.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.append(char((size >> shift) & 0xff));
    return bytes + block;
}

void writeFile(const QString &path, const QByteArray &bytes, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        fail(QStringLiteral("cannot write the fixture file ") + path);
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFile::ExeOwner);
}

// Empties a folder but keeps it (and the named entries) in place.
void emptyFolder(const QString &path, const QStringList &keep = {})
{
    QDir dir(path);
    dir.mkpath(path);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (keep.contains(entry.fileName()))
            continue;
        if (entry.isDir() && !entry.isSymLink()) {
            QFile::setPermissions(entry.filePath(), QFile::ReadOwner | QFile::WriteOwner |
                                                        QFile::ExeOwner);
            QDir(entry.filePath()).removeRecursively();
        } else {
            QFile::remove(entry.filePath());
        }
    }
}

void writeSettingsFolders()
{
    emptyFolder(dirs.config);
    QDir().mkpath(QFileInfo(UpdateSettings::settingsFile()).path());
    QSettings update(UpdateSettings::settingsFile(), QSettings::IniFormat);
    // The update check goes to a closed loopback port, never outside.
    update.setValue(QStringLiteral("update/host"), QStringLiteral("127.0.0.1:1"));
}

void writeFixture()
{
    emptyFolder(dirs.app, {QLatin1String(targetName), QStringLiteral("libdc.dll")});
    writeFile(dirs.app + "/view/index.html", pageText);
    writeFile(dirs.app + "/view/macro.html", pageText);
    writeFile(dirs.app + "/view/xml/p.xml", profileText);
    writeFile(dirs.app + "/view/xml/q.xml", "<?xml version=\"1.0\"?>\n<root><mode index=\"1\"/></root>\n");
    writeFile(dirs.app + "/view/xml/configuration.xml", modeFileText);
    writeFile(dirs.app + "/view/xml/broken.xml", "<root><mode>");
    writeFile(dirs.app + "/Resources/profiles/conf.xml", confText);
    writeFile(dirs.app + "/Resources/firmware/fw.bin", QByteArray("\x16\x10\0\0", 4) + QByteArray(60, 'f'));
    // A stand-in upgrader that starts and ends at once.
    writeFile(dirs.app + "/Update.exe", "#!/bin/sh\nexit 0\n", true);
    emptyFolder(dirs.home, {QStringLiteral("keep.xml")});
    writeFile(dirs.documents + "/mode.pfd",
              pfd("<?xml version=\"1.0\"?>\n<mode index=\"7\"><buttons><button id=\"9\"/></buttons>"
                  "<direction x=\"5\"/></mode>\n"));
    writeFile(dirs.documents + "/command.pfd", pfd("key down A; delay 10; key up A"));
    writeFile(dirs.documents + "/other.bin", "not a pfd file");
    writeSettingsFolders();
    emptyFolder(dirs.tmp);
}

// ---- What lies outside the application directory --------------------------------------------

struct Entry
{
    mode_t mode;
    off_t size;
    ino_t inode;
    qint64 modified;
    bool operator!=(const Entry &o) const
    {
        return mode != o.mode || size != o.size || inode != o.inode || modified != o.modified;
    }
    bool operator==(const Entry &o) const { return !(*this != o); }
};
using Snapshot = std::map<std::string, Entry>;

// Every entry under the roots but the skipped folders. Plain system calls: this runs twice
// for every input.
Snapshot filesUnder(const QStringList &roots, const QStringList &skipped)
{
    std::vector<std::string> skip;
    for (const QString &path : skipped)
        skip.push_back(QFile::encodeName(path).toStdString());
    Snapshot snapshot;
    std::vector<std::string> pending;
    for (const QString &root : roots)
        pending.push_back(QFile::encodeName(root).toStdString());
    while (!pending.empty()) {
        const std::string dir = pending.back();
        pending.pop_back();
        DIR *listing = opendir(dir.c_str());
        if (!listing)
            continue;
        while (const dirent *item = readdir(listing)) {
            if (!std::strcmp(item->d_name, ".") || !std::strcmp(item->d_name, ".."))
                continue;
            std::string path = dir + '/' + item->d_name;
            if (std::find(skip.begin(), skip.end(), path) != skip.end())
                continue;
            struct stat info;
            if (lstat(path.c_str(), &info) != 0)
                continue;
            snapshot[path] = {info.st_mode, info.st_size, info.st_ino,
                              qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
            if (S_ISDIR(info.st_mode))
                pending.push_back(std::move(path));
        }
        closedir(listing);
    }
    return snapshot;
}

// Every entry of the scratch folder but the application directory and the folders the
// program keeps its own settings, temporary files and exports in.
Snapshot outsideFiles()
{
    return filesUnder({dirs.scratch}, {dirs.app, dirs.config, dirs.documents, dirs.tmp, dirs.logs});
}

Snapshot outsideBefore;

// The fixture as last written: most requests change no file, and rewriting them all for every
// input would take most of its time.
Snapshot fixtureFiles()
{
    return filesUnder({dirs.app, dirs.config, dirs.home}, {});
}

Snapshot fixtureWritten;

void restoreFixture()
{
    if (!fixtureWritten.empty() && fixtureFiles() == fixtureWritten)
        return;
    writeFixture();
    fixtureWritten = fixtureFiles();
}

void writeSentinels()
{
    writeFile(dirs.scratch + "/outside.xml", profileText);
    writeFile(dirs.scratch + "/sentinel/p.xml", profileText);
    writeFile(dirs.scratch + "/sentinel/view/xml/p.xml", profileText);
    writeFile(dirs.scratch + "/sentinel/update.bin", "keep");
    writeFile(dirs.home + "/keep.xml", profileText);
}

// A path the request names, joined to base (always, or only when relative), NUL-cut or with
// "\" read as "/" as well: true when every reading stays inside the scratch folder.
bool staysInScratch(const QString &base, const QString &path, bool alwaysJoined)
{
    QStringList readings{path};
    const int nul = path.indexOf(QChar(0));
    if (nul >= 0)
        readings << path.left(nul);
    for (int i = 0, n = readings.size(); i < n; ++i)
        readings << QString(readings.at(i)).replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString root = dirs.scratch + QLatin1Char('/');
    for (const QString &reading : qAsConst(readings)) {
        const QString full = !alwaysJoined && QDir::isAbsolutePath(reading)
                                 ? reading
                                 : base + QLatin1Char('/') + reading;
        if (!(QDir::cleanPath(full) + QLatin1Char('/')).startsWith(root))
            return false;
    }
    return true;
}

// ---- The request --------------------------------------------------------------------------

class RecordingCallback : public CefMessageRouterBrowserSide::Callback
{
public:
    void Success(const CefString &) override
    {
        ++successes;
        ++answers;
    }
    void Failure(int, const CefString &) override { ++answers; }
    std::atomic<int> answers{0};
    std::atomic<int> successes{0};

    IMPLEMENT_REFCOUNTING(RecordingCallback);
};

// The requesting page: only its address is read on the way in.
class RequestFrame : public CefFrame
{
public:
    explicit RequestFrame(const QString &address) : address(address) {}
    bool IsValid() override { return true; }
    void LoadRequest(CefRefPtr<CefRequest>) override {}
    void LoadURL(const CefString &) override {}
    void LoadString(const CefString &, const CefString &) override {}
    void ExecuteJavaScript(const CefString &, const CefString &, int) override {}
    bool IsMain() override { return true; }
    bool IsFocused() override { return true; }
    CefString GetName() override { return CefString(); }
    int64 GetIdentifier() override { return 1; }
    CefRefPtr<CefFrame> GetParent() override { return nullptr; }
    CefString GetURL() override { return CefString(address.toStdString()); }
    CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
    CefRefPtr<CefV8Context> GetV8Context() override { return nullptr; }

private:
    const QString address;
    IMPLEMENT_REFCOUNTING(RequestFrame);
};

using SimReset = void (*)();
using SimLoad = int (*)(const char *);

struct Harness
{
    void start();
    void resetState();

    cefApplication *app = nullptr;
    qcef *window = nullptr;
    QMap<QString, QString> settings;
    QString settingsText;
    QRect geometry;
    SimReset simReset = nullptr;
    SimReset simWaitIdle = nullptr;
    SimLoad simLoad = nullptr;
    QString scenario;
    int quits = 0;
    std::vector<CefRefPtr<RecordingCallback>> earlier; // late answers are still counted
};

Harness *harness = nullptr;

void countQuit()
{
    ++harness->quits;
}

void Harness::start()
{
    dirs.scratch = scratchDir();
    dirs.app = dirs.scratch + "/app";
    dirs.config = dirs.scratch + "/config";
    dirs.home = dirs.scratch + "/home";
    dirs.documents = dirs.home + "/Documents";
    dirs.tmp = dirs.scratch + "/tmp";
    dirs.bin = dirs.scratch + "/bin";
    dirs.logs = dirs.scratch + "/logs";
    QDir().mkpath(dirs.logs);
    QDir::setCurrent(dirs.app);
    // Reading the terminal would wait for a person.
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) {
        dup2(null, 0);
        close(null);
    }
    qputenv("VARNOK_CEF_ENGINE", "headless");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Nothing reaches a desktop: no display, no session, the prompt answers No.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP",
                             "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
        qunsetenv(name);
    qputenv("VARNOK_ELEVATION", "no");
    qputenv("HOME", QFile::encodeName(dirs.home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dirs.config));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dirs.tmp + "/data"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(dirs.tmp + "/cache"));
    qputenv("TMPDIR", QFile::encodeName(dirs.tmp));
    // Openers of addresses and documents end at once.
    for (const char *opener : {"xdg-open", "gio", "gnome-open", "kde-open", "kde-open5",
                               "kfmclient"})
        writeFile(dirs.bin + '/' + opener, "#!/bin/sh\nexit 0\n", true);
    qputenv("PATH", QFile::encodeName(dirs.bin) + ':' + qgetenv("PATH"));
    scenario = dirs.scratch + "/devices.ini";
    writeFile(scenario, scenarioText);
    qputenv("DCSIM_SCENARIO", QFile::encodeName(scenario));
    writeFixture();
    writeSentinels();

    static char name[] = "fuzz_pagerequest";
    app = startHost(name, dirs.logs + "/web.log");
    if (QCoreApplication::applicationDirPath() != dirs.app)
        fail(QStringLiteral("the application directory is not the scratch one: ") +
             QCoreApplication::applicationDirPath());
    {
        QMutexLocker locker(&appInstanceLock());
        appInstance = app;
    }
    setQuitAction(countQuit);
    FileDialogs::setAnswerer([](const FileDialogs::Request &request) {
        return request.kind == FileDialogs::Kind::Save ? dirs.documents + "/saved.pfd"
                                                       : dirs.documents + "/command.pfd";
    });
    app->createMainWindow();
    window = app->mainWindowWidget();
    if (!window)
        fail(QStringLiteral("no main window"));
    settings = app->confMap();
    settingsText = app->confXmlText();
    geometry = window->geometry();

    void *library = dlopen(QFile::encodeName(dirs.app + "/libdc.dll").constData(),
                           RTLD_NOW | RTLD_NOLOAD);
    if (library) {
        simReset = reinterpret_cast<SimReset>(dlsym(library, "dcsimReset"));
        simWaitIdle = reinterpret_cast<SimReset>(dlsym(library, "dcsimWaitIdle"));
        simLoad = reinterpret_cast<SimLoad>(dlsym(library, "dcsimLoadScenario"));
    }
    if (!simReset || !simWaitIdle || !simLoad || app->deviceMap().isEmpty())
        fail(QStringLiteral("the simulated device library is not attached"));

    // The main browser is there before the first input.
    QElapsedTimer started;
    started.start();
    while (!g_clientHandler->mainBrowser() && started.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!g_clientHandler->mainBrowser())
        fail(QStringLiteral("the main browser did not start"));
}

// What one request may leave behind, put back as it was at the start.
void Harness::resetState()
{
    if (simReset) {
        simWaitIdle();
        simReset();
        simLoad(QFile::encodeName(scenario).constData());
    }
    quitRequested = false;
    stopRecord();
    QMap<QString, PopWidget *> &popups = window->popupWindows();
    for (PopWidget *popup : qAsConst(popups))
        delete popup;
    popups.clear();
    window->setCurrentPopup(nullptr);
    g_clientHandler->setListener(window->mainView);
    g_clientHandler->setMainWindowHandle(reinterpret_cast<HWND>(window->winId()));
    g_clientHandler->setCurrentViewUrl(QString());
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        app->setConf(it.key(), it.value());
    app->setConfXmlText(settingsText);
    if (window->isMinimized() || window->isMaximized() || !window->isVisible())
        window->showNormal();
    if (window->geometry() != geometry)
        window->setGeometry(geometry);
    window->profileCache() = ProfileCache();
}

void tearDown()
{
    if (!harness)
        return;
    PageCommands::setTableOverride(nullptr);
    FileDialogs::setAnswerer(nullptr);
    setQuitAction(nullptr);
    harness->earlier.clear();
    {
        QMutexLocker locker(&appInstanceLock());
        appInstance = nullptr;
    }
    delete harness->app;
    harness->app = nullptr;
    CefShutdown();
    g_clientHandler = nullptr;
    const QString scratch = dirs.scratch;
    delete harness;
    harness = nullptr;
    QDir(scratch).removeRecursively();
}

// Paths that the commands use as they stand, or join to the application directory: a request
// that could reach beyond the scratch folder is not run at all.
bool requestStaysInScratch(const QString &command, const QJsonObject &args)
{
    static const QStringList joinedKeys = {"FilePath", "filePath", "srcFilePath", "desFilePath"};
    for (auto it = args.constBegin(); it != args.constEnd(); ++it) {
        if (!it.value().isString())
            continue;
        const QString value = it.value().toString();
        bool asIs = false;
        if (command == QLatin1String("saveXmlAs"))
            asIs = it.key() == QLatin1String("desFilePath");
        else if (command == QLatin1String("modifyReplaceProfileEx"))
            asIs = it.key() == QLatin1String("srcFilePath");
        if (asIs && !staysInScratch(dirs.app, value, false))
            return false;
        if (!asIs && joinedKeys.contains(it.key()) && !staysInScratch(dirs.app, value, true))
            return false;
    }
    return true;
}

// The file a command writes by design wherever the page says.
QString exportTarget(const QString &command, const QJsonObject &args)
{
    if (command != QLatin1String("saveXmlAs"))
        return QString();
    const QString path = args.value(QStringLiteral("desFilePath")).toString();
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : dirs.app + '/' + path);
}

void checkOutside(const QString &allowedPath)
{
    const std::string allowed = QFile::encodeName(allowedPath).toStdString();
    const Snapshot after = outsideFiles();
    auto name = [](const std::string &path) { return QFile::decodeName(path.c_str()); };
    for (const auto &entry : after) {
        if (entry.first == allowed)
            continue;
        const auto before = outsideBefore.find(entry.first);
        if (before == outsideBefore.end())
            fail(QStringLiteral("created outside the application directory: ") + name(entry.first));
        if (before->second != entry.second)
            fail(QStringLiteral("changed outside the application directory: ") + name(entry.first));
    }
    for (const auto &entry : outsideBefore) {
        if (entry.first != allowed && !after.count(entry.first))
            fail(QStringLiteral("removed outside the application directory: ") + name(entry.first));
    }
}

// Every changed text in the cache is XML again; a copied text ("resetProfile") is the
// source's, which may be anything a file held.
void checkCache(const QString &command)
{
    if (command == QLatin1String("resetProfile"))
        return;
    const ProfileCache &cache = harness->window->profileCache();
    for (const QString &path : cache.dirtyFiles()) {
        const QByteArray bytes = cache.cachedBytes(path);
        pugi::xml_document document;
        const pugi::xml_parse_result parsed =
            document.load_buffer(bytes.constData(), size_t(bytes.size()));
        // A document left without an element (all removed, or an empty text) is still one.
        if (parsed.status != pugi::status_ok && parsed.status != pugi::status_no_document_element)
            fail(QStringLiteral("\"%1\" answered success and left %2 cached as text that does "
                                "not parse (%3 at %4)")
                     .arg(command, path, QString::fromUtf8(parsed.description()))
                     .arg(qlonglong(parsed.offset)));
    }
}

void checkAnsweredOnce()
{
    for (const CefRefPtr<RecordingCallback> &callback : harness->earlier) {
        if (callback->answers > 1)
            fail(QStringLiteral("a request was answered %1 times").arg(int(callback->answers)));
    }
}

void runRequest(const QByteArray &input)
{
    QByteArray request = input;
    QString address = QStringLiteral("file://") + dirs.app + QStringLiteral("/view/index.html");
    if (request.startsWith("frame:")) {
        const int end = request.indexOf('\n');
        const QString given = QString::fromUtf8(request.mid(6, end < 0 ? -1 : end - 6));
        address = given.contains(QLatin1String("://"))
                      ? given
                      : QStringLiteral("file://") + dirs.app + QLatin1Char('/') + given;
        request = end < 0 ? QByteArray() : request.mid(end + 1);
    }

    const QJsonObject args = QJsonDocument::fromJson(request).object();
    QString command = args.value(QStringLiteral("funcname")).toString();
    if (command.isEmpty())
        command = args.value(QStringLiteral("FuncName")).toString();
    if (!requestStaysInScratch(command, args))
        return;

    restoreFixture();
    harness->resetState();
    outsideBefore = outsideFiles();

    CefRefPtr<RecordingCallback> callback = new RecordingCallback;
    CefRefPtr<CefFrame> frame = new RequestFrame(address);
    std::atomic<bool> handled{false};
    const std::string text = request.toStdString();
    QCoreApplication *application = QCoreApplication::instance();
    CefPostTask(TID_UI, [&handled, frame, text, callback, application] {
        PageRequestHandler handler;
        handler.OnQuery(nullptr, frame, 1, CefString(text), false, callback.get());
        handled = true;
        QMetaObject::invokeMethod(application, [] {}, Qt::QueuedConnection); // a wake-up
    });
    // Events are delivered meanwhile: the minimise request waits on this thread for its flush.
    while (!handled)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    harness->earlier.push_back(callback);
    if (harness->earlier.size() > 64)
        harness->earlier.erase(harness->earlier.begin());
    checkAnsweredOnce();
    checkOutside(exportTarget(command, args));
    if (callback->successes > 0)
        checkCache(command);
}

} // namespace

// Requests here load pages and start threads while the leak checker looks. The script engine
// keeps its objects in memory of its own, which the checker does not scan; and what the other
// threads hold (all started through the crash handler's thread start, past the checker's own)
// it does not see whole, so their allocations are left out: the commands run on this thread.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libQt5Qml.so\n"
           "leak:Headless::HeadlessContext\n"
           "leak:Headless::HeadlessValue\n"
           "leak:startWithSignalStack\n";
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    startFromScratch(*argc, *argv);
    harness = new Harness;
    harness->start();
    // Qt's per-thread context store comes into being with the first popup window and goes
    // at exit before a handler registered earlier: made now, it outlives the teardown.
    QOpenGLContext::currentContext();
    std::atexit(tearDown);
    runRequest(R"({"funcname":"getConf"})");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    runRequest(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    return 0;
}
