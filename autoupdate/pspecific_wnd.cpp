/*
 * Carries out the Windows side of applying staged updates below stagingRoot. For the client,
 * stageUpdater copies a code-signed Updater.exe and its signature file from tupdates/client/ready
 * next to the application, or records in ClientHandOff that the copy needs elevation.
 * launchUpdater then runs the installed updater, or in that case the staged one, with -update, and
 * handOffClientUpdate puts the given version back into conf.xml when the launch fails.
 * installHtmlPackage copies the html ready tree into view/, and failure paths remove the staging
 * they belong to through removeTree.
 */
#include "pspecific_wnd.h"

#include "appfolders.h"
#include "cef_logging.h"
#include "codesign.h"
#include "regularfile.h"
#include "updatesettings.h"
#include "winapi.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QSaveFile>
#include <QStringList>
#include <QThread>

#include <pugixml.hpp>

#include <cstring>
#include <sstream>
#include <string>

namespace {

// 30 tries 100 ms apart give about three seconds of retrying before the user is asked.
constexpr int copyTries = 30;
constexpr int copyPauseMs = 100;
// 8192 bytes hold 4096 UTF-16 characters, which must include the two terminating NULs of
// removeTree.
constexpr int shellPathBytes = 8192;

std::u16string wide(const QString &text)
{
    return text.toStdU16String();
}

QString clientReadyFolder()
{
    return stagingRoot + QStringLiteral("tupdates/client/ready");
}

QString stagedUpdater()
{
    return clientReadyFolder() + QStringLiteral("/Updater.exe");
}

QString installedUpdater()
{
    return appFolder + QStringLiteral("Updater.exe");
}

QString htmlReadyFolder()
{
    return QDir::toNativeSeparators(stagingRoot + QStringLiteral("tupdates\\html\\ready"));
}

bool copyWithRetries(const QString &source, const QString &target)
{
    const std::u16string from = wide(source);
    const std::u16string to = wide(target);
    // Loops until the copy succeeds or the user picks Cancel; each Retry starts another 30
    // attempts, and the calling thread blocks throughout.
    for (;;) {
        for (int attempt = 0; attempt < copyTries; ++attempt) {
            if (CopyFileW(from.c_str(), to.c_str(), FALSE))
                return true;
            QThread::msleep(copyPauseMs);
        }
        const QString text =
            QStringLiteral("Failed to update qcef :(\n%1 is not accessible.").arg(target);
        const int answer = MessageBoxW(nullptr, wide(text).c_str(), u"Update error!",
                                       MB_ICONERROR | MB_RETRYCANCEL);
        if (answer != IDRETRY)
            return false;
    }
}

} // namespace

void removeTree(const QString &path)
{
    static_assert(shellPathBytes % sizeof(WCHAR) == 0, "whole characters");
    WCHAR buffer[shellPathBytes / sizeof(WCHAR)] = {};
    const QString native = QDir::toNativeSeparators(path);
    // Room for the two terminating NULs; a longer path is not cut to some other path.
    if (native.isEmpty() || size_t(native.size()) + 2 > sizeof buffer / sizeof(WCHAR))
        return;
    std::memcpy(buffer, native.utf16(), size_t(native.size()) * sizeof(WCHAR));
    // SHFileOperationW takes a list of paths ended by an empty one, so the zeroed buffer supplies
    // both NULs. The flags suppress every dialog, and the result is not checked; the unpacker
    // tests for the folders afterwards.
    SHFILEOPSTRUCTW operation{};
    operation.hwnd = nullptr;
    operation.wFunc = FO_DELETE;
    operation.pFrom = buffer;
    operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    SHFileOperationW(&operation);
}

void clearClientUpdates()
{
    // Removes the client's whole staging folder, temp and ready alike.
    removeTree(stagingRoot + QStringLiteral("tupdates/client"));
}

namespace {

bool updaterTrusted(const QString &program)
{
    // Only a Trusted verdict against the configured trust anchor and publisher counts; every other
    // verdict is treated as untrusted.
    return CodeSign::verifyProgram(program, UpdateSettings::trustAnchorPem(),
                                   UpdateSettings::publisher()) == CodeSign::Verdict::Trusted;
}

} // namespace

bool stageUpdater(ClientHandOff &handOff)
{
    // False when nothing is staged for the client; true when the ready folder holds no
    // Updater.exe, since there is nothing to move.
    if (!QFileInfo(clientReadyFolder()).isDir())
        return false;
    const QString staged = stagedUpdater();
    if (!QFileInfo::exists(staged))
        return true;
    // A staged updater that is not ours must not replace the installed one.
    if (!updaterTrusted(staged)) {
        clearClientUpdates();
        return false;
    }

    const QString installed = installedUpdater();
    if (CopyFileW(wide(staged).c_str(), wide(installed).c_str(), FALSE)) {
        // The signature travels beside the program here; without it the copy would not start.
        const std::u16string stagedSignature = wide(CodeSign::signatureFile(staged));
        // The staged program and signature are deleted only after both copies succeed; any failed
        // step drops the whole client staging.
        const bool moved = CopyFileW(stagedSignature.c_str(),
                                     wide(CodeSign::signatureFile(installed)).c_str(), FALSE) &&
                           DeleteFileW(wide(staged).c_str()) &&
                           DeleteFileW(stagedSignature.c_str());
        if (moved)
            return true;
        clearClientUpdates();
        return false;
    }
    // Access denied leaves the staged updater in place and returns true, so launchUpdater runs the
    // staged copy elevated instead.
    if (GetLastError() == DWORD(ERROR_ACCESS_DENIED)) {
        handOff.updaterNeedsElevation = true;
        return true;
    }
    clearClientUpdates();
    return false;
}

bool launchUpdater(const ClientHandOff &handOff)
{
    const bool elevated = handOff.updaterNeedsElevation;
    const QString file = QDir::toNativeSeparators(elevated ? stagedUpdater() : installedUpdater());
    const QString directory = QDir::toNativeSeparators(stagingRoot);
    const QString parameters = QStringLiteral("-update");
    LOG(INFO) << "Application Info: executing " << file << " " << parameters;

    // The program is verified right before it runs, whichever copy was chosen.
    if (updaterTrusted(file)) {
        const HINSTANCE result =
            ShellExecuteW(nullptr, elevated ? u"runas" : nullptr, wide(file).c_str(),
                          wide(parameters).c_str(), wide(directory).c_str(), SW_SHOWNORMAL);
        const intptr_t code = reinterpret_cast<intptr_t>(result);
        // ShellExecuteW reports success with a value above 32; lower values are error codes and
        // are logged.
        if (code > 32)
            return true;
        LOG(INFO) << "Application Error: failed to execute " << file << ", working directory: '"
                  << directory << "', result: " << qint64(code);
    }
    // An untrusted program or a failed launch drops the client's ready folder.
    removeTree(clientReadyFolder());
    return false;
}

void restoreClientVersion(const QString &confPath, const QString &version)
{
    if (version.isEmpty())
        return;
    // Only a regular file is read, and so rewritten: a FIFO would hold up the exit for good.
    QByteArray conf;
    pugi::xml_document document;
    if (!readRegularFile(confPath, conf) ||
        !document.load_buffer(conf.constData(), size_t(conf.size())))
        return;
    // A repeated attribute is put back in each of its copies: the settings take the last one.
    const std::string wanted = version.toStdString();
    bool changed = false;
    // xml_attribute is a handle into the document, so set_value on the loop copy edits the
    // document itself.
    for (pugi::xml_attribute attribute : document.child("root").child("client").attributes()) {
        if (std::strcmp(attribute.name(), "version") == 0 && wanted != attribute.value()) {
            attribute.set_value(wanted.c_str());
            changed = true;
        }
    }
    if (!changed)
        return;
    std::ostringstream out;
    document.save(out);
    QString text = QString::fromStdString(out.str());
    // CRLF is collapsed first so existing pairs do not become CR CR LF: "a\r\nb\n" becomes
    // "a\nb\n" and then "a\r\nb\r\n".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    const QByteArray bytes = text.toUtf8();
    // QSaveFile writes a temporary file and replaces conf.xml only on commit; without a commit the
    // old file stays.
    QSaveFile save(confPath);
    // Unbuffered: a buffered write takes every byte and a flush cut short by a full disk still
    // commits, replacing conf.xml with a cut copy.
    if (save.open(QIODevice::WriteOnly | QIODevice::Unbuffered) &&
        save.write(bytes) == bytes.size())
        save.commit();
}

void handOffClientUpdate(const ClientHandOff &handOff, const QString &confPath,
                         const QString &startedVersion)
{
    // Only a failed launch restores the version; after a successful one conf.xml is left as it is.
    if (!launchUpdater(handOff))
        restoreClientVersion(confPath, startedVersion);
}

bool installHtmlPackage()
{
    const QString sourceRoot = htmlReadyFolder();
    const QString targetRoot = QDir::toNativeSeparators(stagingRoot + QStringLiteral("view/"));
    // Strips the source root and its separator: R\css\a.css becomes css\a.css, copied to
    // view\css\a.css under stagingRoot.
    const auto below = [&sourceRoot](const QString &path) {
        return path.mid(sourceRoot.size() + 1);
    };

    QStringList queue{sourceRoot};
    QStringList targetFolders;
    QList<QPair<QString, QString>> files;
    // The walk is breadth-first, so each folder enters targetFolders after its parent and the
    // folders can be created in order.
    while (!queue.isEmpty()) {
        const QString folder = queue.takeFirst();
        if (folder != sourceRoot)
            targetFolders << targetRoot + below(folder) + QLatin1Char('\\');
        WIN32_FIND_DATAW data;
        const HANDLE find =
            FindFirstFileExW(wide(folder + QStringLiteral("\\*")).c_str(), FindExInfoStandard,
                             &data, FindExSearchNameMatch, nullptr, 0);
        if (find == INVALID_HANDLE_VALUE) {
            // A folder that is not found, such as a missing html ready folder when nothing is
            // staged, ends as success with nothing copied.
            if (GetLastError() == DWORD(ERROR_PATH_NOT_FOUND))
                return true;
            removeHtmlStaging();
            return false;
        }
        do {
            const QString name = QString::fromUtf16(data.cFileName);
            const QString path = folder + QLatin1Char('\\') + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                if (name != QLatin1String(".") && name != QLatin1String(".."))
                    queue << path;
            } else {
                files << qMakePair(path, targetRoot + below(path));
            }
        } while (FindNextFileW(find, &data));
        const DWORD error = GetLastError();
        FindClose(find);
        // A listing must end with ERROR_NO_MORE_FILES; any other error aborts and drops the
        // staging.
        if (error != DWORD(ERROR_NO_MORE_FILES)) {
            removeHtmlStaging();
            return false;
        }
    }

    for (const QString &folder : qAsConst(targetFolders)) {
        if (!CreateDirectoryW(wide(folder).c_str(), nullptr)) {
            const DWORD error = GetLastError();
            // An already existing target folder is accepted; any other failure aborts before a
            // single file is copied.
            if (error != 0 && error != DWORD(ERROR_ALREADY_EXISTS)) {
                removeHtmlStaging();
                return false;
            }
        }
    }
    for (const auto &file : qAsConst(files)) {
        // A cancelled copy aborts with the earlier files already replaced, and drops the staging.
        if (!copyWithRetries(file.first, file.second)) {
            removeHtmlStaging();
            return false;
        }
    }
    // Staging is removed on success too, so a later call finds no ready folder and returns true.
    removeHtmlStaging();
    return true;
}

void removeHtmlStaging()
{
    removeTree(htmlReadyFolder());
    // QDir::rmdir removes only an empty folder, so tupdates goes away only once no other kind is
    // staged inside it.
    QDir().rmdir(stagingRoot + QStringLiteral("tupdates"));
}
