// The page commands that export and import modes and command strings as "pfd" files, and the
// file dialogs that choose them.

#include "commands/exported_files.h"

#include "commands/commands.h"

#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "desktop/filedialogs.h"
#include "profiles/pagepaths.h"
#include "window/qcef.h"
#include "regularfile.h"
#include "profiles/wholefile.h"
#include "profiles/xmlquery.h"

namespace {

// The magic is written first and checked first on reading. A file that starts with any other
// 32-bit value is refused before its block is read.
constexpr quint32 pfdMagic = 0x0A0B0C0D;
// Both reading and writing set this stream version, so the magic and the block's length prefix are
// laid out the same way in both directions.
constexpr int pfdStreamVersion = 14;

} // namespace

// payload is assigned only when every step succeeds. On false it keeps whatever the caller put in
// it.
bool readPfdFile(const QString &path, QString &payload)
{
    // A file that cannot be opened, or is no regular file, fails as an empty one would.
    QFile file;
    if (!openRegularFile(file, path))
        return false;
    QDataStream stream(&file);
    stream.setVersion(pfdStreamVersion);
    quint32 magic = 0;
    stream >> magic;
    // A file shorter than four bytes leaves the stream status past Ok, so it fails here instead of
    // comparing a partial magic.
    if (stream.status() != QDataStream::Ok || magic != pfdMagic)
        return false;
    QByteArray block;
    // This reads a 32-bit length and then that many bytes, the same layout that writeBytes
    // produces in writePfdFile. A length that runs past the end of the file sets the status and
    // fails below.
    stream >> block;
    if (stream.status() != QDataStream::Ok)
        return false;
    // The text ends at the first NUL byte.
    payload = QString::fromUtf8(QByteArray::fromBase64(block).constData());
    return true;
}

// The payload is encoded as UTF-8 and then as Base64, so the block holds only ASCII bytes.
bool writePfdFile(const QString &path, const QString &payload)
{
    // A path that canNameFile rejects fails before any file is checked or created.
    if (!canNameFile(path))
        return false;
    // A file marked read-only stays as it is, whoever runs the program.
    const QFileInfo target(path);
    // Only the owner's write bit is tested. A file that does not exist yet passes this check.
    if (target.exists() && !(target.permissions() & QFileDevice::WriteOwner))
        return false;
    const QByteArray block = payload.toUtf8().toBase64();
    // writeWholeFileWith takes the lambda's result as its verdict, so a stream error inside the
    // lambda makes the whole write fail.
    return writeWholeFileWith(path, [&block](QIODevice &file) {
        QDataStream stream(&file);
        stream.setVersion(pfdStreamVersion);
        stream << pfdMagic;
        // The block's size goes first as a 32-bit number, which is what readPfdFile's QByteArray
        // read expects.
        stream.writeBytes(block.constData(), uint(block.size()));
        return stream.status() == QDataStream::Ok;
    });
}

namespace {

// Both dialogs start in this folder. Nothing here creates it when it is absent.
QString documentsFolder()
{
    return QDir::homePath() + QStringLiteral("/Documents");
}

// In Qt filter syntax, the text before the parentheses is the label, and the pattern lists only
// names ending in ".pfd".
const QString pfdFilter = QStringLiteral("pfd(*.pfd)");

// saveDialog and openDialog differ only in which FileDialogs call they make. Both are parented to
// the window and share the starting folder and the filter.
QString saveDialog(qcef &window, const QString &caption)
{
    return FileDialogs::getSaveFileName(&window, caption, documentsFolder(), pfdFilter);
}

QString openDialog(qcef &window, const QString &caption)
{
    return FileDialogs::getOpenFileName(&window, caption, documentsFolder(), pfdFilter);
}

// The mode of the list node whose "index" equals its "currentMode"; the text goes into the
// XPath unquoted, so the comparison is numeric. False when the formed XPath is no node set.
bool currentMode(const pugi::xml_node &root, const QString &listXpath, pugi::xml_node &mode,
                 bool logCurrent)
{
    pugi::xml_node list;
    if (!XmlQuery::firstNode(root, listXpath, list))
        return false;
    const QString current = QString::fromUtf8(list.attribute("currentMode").value());
    if (logCurrent)
        qDebug() << current;
    // For example, a currentMode of "3" with listXpath "profile/modes" forms
    // "profile/modes/mode[@index=3]".
    return XmlQuery::firstNode(
        root, listXpath + QStringLiteral("/mode[@index=") + current + QLatin1Char(']'), mode);
}

// Exports the current mode of a cached profile into a pfd file at desFilePath. The source path is
// resolved by the profile cache and the destination path by PagePaths.
void saveXmlAs(qcef &window, const QVariantMap &args, QueryCallback callback)
{
    if (!PageValues::hasKeys(args, {"srcFilePath", "desFilePath", "xpath"}))
        return;
    const QString failure = QStringLiteral("saveXmlAs load xml file failed!");
    const QString path = window.profileCache().profilePath(PageValues::text(args, "srcFilePath"));
    const QString exportPath = PagePaths::fromPage(PageValues::text(args, "desFilePath"));
    // A profile that cannot be brought into the cache ends the request with no reply, just as a
    // missing key does.
    if (!window.ensureXmlFileCached(path))
        return;
    pugi::xml_document profile;
    pugi::xml_node mode;
    if (!window.loadCachedXml(path, profile) ||
        !currentMode(profile, PageValues::text(args, "xpath"), mode, true)) {
        sendQueryFailure(callback, 0, failure);
        return;
    }
    pugi::xml_document exported;
    // When no mode matches, mode is empty and nothing is copied, so an empty document is
    // serialised and written.
    if (mode)
        exported.append_copy(mode);
    QString text;
    if (!XmlQuery::serialise(exported, text)) {
        sendQueryFailure(callback, 0, failure);
        return;
    }
    qDebug() << text;
    // A failed write gets its own failure text, separate from the load failure above.
    if (!writePfdFile(exportPath, text)) {
        sendQueryFailure(callback, 0, QStringLiteral("saveXmlAs desFilePath is failed!"));
        return;
    }
    sendQuerySuccess(callback, QStringLiteral("saveXmlAs success"));
}

// Replaces the buttons and direction children of the current mode in a cached profile with those
// taken from a pfd file that holds an exported mode.
void modifyReplaceProfileEx(qcef &window, const QVariantMap &args, QueryCallback callback)
{
    if (!PageValues::hasKeys(args, {"srcFilePath", "desFilePath", "srcXpath", "desXpath"}))
        return;
    const QString modeFile = PagePaths::fromPage(PageValues::text(args, "srcFilePath"));
    const QString listXpath = PageValues::text(args, "desXpath");
    const XmlQuery::EditOutcome outcome = XmlQuery::editProfile(
        window.profileCache(), window.profileCache().profilePath(PageValues::text(args, "desFilePath")),
        [&](pugi::xml_document &profile) {
            QString payload;
            pugi::xml_document source;
            // The file is read and parsed inside the edit, so an unreadable or malformed pfd file
            // makes editProfile report Failed rather than leave the request unanswered.
            if (!readPfdFile(modeFile, payload))
                return false;
            const std::string bytes = XmlQuery::utf8(payload);
            if (source.load_string(bytes.c_str(), pugi::parse_default).status != pugi::status_ok)
                return false;
            pugi::xml_node from;
            pugi::xml_node to;
            if (!XmlQuery::firstNode(source, QStringLiteral("modes/asdmode"), from) ||
                !currentMode(profile, listXpath, to, false))
                return false;
            // The fallback takes the document's first top node, which is where saveXmlAs puts the
            // single mode it exports.
            if (!from)
                from = source.first_child();
            // Both children are removed first, so the copies below become the last children of the
            // mode, at most once each. A part that the source lacks is simply gone afterwards.
            XmlQuery::removeChild(to, to.child("buttons"));
            XmlQuery::removeChild(to, to.child("direction"));
            if (const pugi::xml_node buttons = from.child("buttons"))
                to.append_copy(buttons);
            if (const pugi::xml_node direction = from.child("direction"))
                to.append_copy(direction);
            return true;
        });
    // NotCached gets no reply at all. Only Failed and success are answered.
    if (outcome == XmlQuery::EditOutcome::NotCached)
        return;
    if (outcome == XmlQuery::EditOutcome::Failed) {
        sendQueryFailure(callback, 0, QStringLiteral("modifyReplaceProfile load xml file failed!"));
        return;
    }
    sendQuerySuccess(callback, QStringLiteral("modifyReplaceProfile success"));
    // The reply is sent before the flush, so the page is told of success even if writing the dirty
    // files then fails.
    window.flushDirtyXmlFiles();
}

// Writes the page's CommandString into a pfd file that the user picks. An empty path from the
// dialog ends the request unanswered.
void saveCommand(qcef &window, const QVariantMap &args, QueryCallback callback)
{
    if (!PageValues::hasKeys(args, {"CommandString"}))
        return;
    const QString command = PageValues::text(args, "CommandString");
    const QString path = saveDialog(window, QStringLiteral("Save"));
    if (path.isEmpty())
        return;
    if (!writePfdFile(path, command)) {
        sendQueryFailure(callback, 0, QStringLiteral("SaveCommand is failed!"));
        return;
    }
    sendQuerySuccess(callback, QStringLiteral("SaveCommand Success!"));
}

// Lets the user pick a pfd file and answers with its decoded text. The request's arguments are not
// used.
void loadCommand(qcef &window, const QVariantMap &, QueryCallback callback)
{
    const QString path = openDialog(window, QStringLiteral("OpenFileDialog"));
    if (path.isEmpty())
        return;
    QString command;
    if (!readPfdFile(path, command)) {
        sendQueryFailure(callback, 0, QStringLiteral("LoadCommand file failed!"));
        return;
    }
    qDebug() << command;
    sendQuerySuccess(callback, command);
}

// Only answers with the chosen path, and reads or writes no file. An empty path gets no reply.
void saveFileDialog(qcef &window, const QVariantMap &, QueryCallback callback)
{
    const QString path = saveDialog(window, QStringLiteral("Save"));
    if (!path.isEmpty())
        sendQuerySuccess(callback, path);
}

void openFileDialog(qcef &window, const QVariantMap &, QueryCallback callback)
{
    const QString path = openDialog(window, QStringLiteral("Open"));
    if (!path.isEmpty())
        sendQuerySuccess(callback, path);
}

} // namespace

// Each handler is stored under the exact name the page sends, and the names mix cases, such as
// "SaveCommand" next to "saveFileDialog".
void PageCommands::addExportedFileCommands(PageCommandTable &table)
{
    table.insert(QStringLiteral("saveXmlAs"), saveXmlAs);
    table.insert(QStringLiteral("modifyReplaceProfileEx"), modifyReplaceProfileEx);
    table.insert(QStringLiteral("SaveCommand"), saveCommand);
    table.insert(QStringLiteral("LoadCommand"), loadCommand);
    table.insert(QStringLiteral("saveFileDialog"), saveFileDialog);
    table.insert(QStringLiteral("openFileDialog"), openFileDialog);
}
