/*
 * Tests the file commands that carry data between a page and files outside the application: the
 * pfd container (four magic bytes, a big-endian length, then a Base64 block) written and read by
 * writePfdFile and readPfdFile, the dialog commands, the SaveCommand and LoadCommand pair, the
 * saveXmlAs export of a profile's current mode and the modifyReplaceProfileEx import of one back.
 * A ProfilePage fixture runs the host and answers each request. The dialog answerer installed in
 * initTestCase records each dialog request and hands back dialogAnswer, so a test sets
 * dialogAnswer before asking, and an empty answer acts as a cancelled dialog. init runs before
 * every row and rebuilds the exports folder and a modes profile whose current mode is 2. HOME is
 * redirected to a temporary folder for the whole run so the dialogs' start folder is known, and
 * restored at the end.
 */
#include <QFileDialog>
#include <QLineEdit>
#include <QtTest>

#include "commands/exported_files.h"
#include "desktop/filedialogs.h"
#include "profilepage_fixture.h"
#include "specialfiles.h"

#include <csignal>
#include <sys/resource.h>

// The mode list the mode commands work on; the current mode 2 selects the mode of index 02.
static const QString modeList = "/conf/modeSetting/modes";

// "<absent>" leaves out the currentMode attribute; any other text, empty included, is written into
// it. Mode 1 has extra before direction and mode 02 the reverse, so exports and imports show
// whether child order is kept or changed.
static QByteArray modeProfile(const QString &currentMode)
{
    const QString attribute =
        currentMode == "<absent>" ? QString() : QString(" currentMode=\"%1\"").arg(currentMode);
    return QString("<conf>\n<modeSetting>\n<modes%1>\n"
                   "<mode index=\"1\" name=\"one\"><buttons><b k=\"1\"/></buttons><extra/>"
                   "<direction d=\"1\"/></mode>\n"
                   "<mode index=\"02\" name=\"two\"><buttons><b k=\"2\"/></buttons>"
                   "<direction d=\"2\"/><extra/></mode>\n"
                   "</modes>\n</modeSetting>\n</conf>\n")
        .arg(attribute)
        .toUtf8();
}

// A pfd file built by hand: magic, big-endian length, Base64 block.
static QByteArray pfd(const QByteArray &payload)
{
    // Example: the payload "cmd" becomes the block "Y21k", 4 characters, so the length bytes are
    // 00 00 00 04 and the file is 12 bytes, as in pfdLayout's ascii row.
    const QByteArray block = payload.toBase64();
    QByteArray bytes("\x0A\x0B\x0C\x0D", 4);
    // The length counts Base64 characters, not payload bytes, and is written most significant byte
    // first.
    const quint32 size = quint32(block.size());
    bytes.append(char(size >> 24))
        .append(char(size >> 16))
        .append(char(size >> 8))
        .append(char(size));
    return bytes + block;
}

// Makes the next write of the target fail: marked read-only, or stopped short by a file size
// limit that holds while the request runs.
class WriteBlocker
{
public:
    // Read-only clears every write permission. Otherwise SIGXFSZ is ignored so that going past the
    // limit fails the write instead of ending the process, the current limit is saved, and the
    // soft limit is set to 64 bytes, which the outputs in failedWriteKeepsOldFile exceed.
    WriteBlocker(const QString &kind, const QString &target) : kind(kind), target(target)
    {
        if (kind == "read-only") {
            QFile::setPermissions(target, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        } else {
            std::signal(SIGXFSZ, SIG_IGN);
            getrlimit(RLIMIT_FSIZE, &saved);
            rlimit limit = saved;
            limit.rlim_cur = 64;
            setrlimit(RLIMIT_FSIZE, &limit);
        }
    }
    // Gives the owner read and write back, not whatever permissions the file had before, or
    // restores the saved limit. The blocker has to end before the test touches its own files, or
    // the 64-byte limit would hit them too.
    ~WriteBlocker()
    {
        if (kind == "read-only")
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
        else
            setrlimit(RLIMIT_FSIZE, &saved);
    }

private:
    QString kind;
    QString target;
    rlimit saved{};
};

class tst_exportedfiles : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void pfdLayout_data();
    void pfdLayout();
    void pfdReading_data();
    void pfdReading();

    void commandStringRoundTrip_data();
    void commandStringRoundTrip();
    void dialogCommands_data();
    void dialogCommands();
    void saveDialogAddsTheFilterExtension_data();
    void saveDialogAddsTheFilterExtension();
    void dialogStartsInTheHomeFolderWithoutDocuments();
    void shownSaveDialogAddsTheSuffixAndStartsWithoutAName_data();
    void shownSaveDialogAddsTheSuffixAndStartsWithoutAName();
    void saveCommandWithoutStringShowsNoDialog();
    void loadCommandRejectsBrokenFiles_data();
    void loadCommandRejectsBrokenFiles();
    void failedWriteKeepsOldFile_data();
    void failedWriteKeepsOldFile();

    void saveXmlAsExportsCurrentMode_data();
    void saveXmlAsExportsCurrentMode();
    void saveXmlAsFailures_data();
    void saveXmlAsFailures();
    void saveXmlAsOfAModeThatCannotBeHeldFails();

    void importReplacesButtonsAndDirection_data();
    void importReplacesButtonsAndDirection();
    void importFailuresChangeNothing_data();
    void importFailuresChangeNothing();
    void exportedModeImportsBack();
    void writeOverAFileThatIsNoRegularFileFails_data();
    void writeOverAFileThatIsNoRegularFileFails();
    void exportThroughALinkWritesTheFileItNames();
    void readOfAFileThatIsNoRegularFileFails_data();
    void readOfAFileThatIsNoRegularFileFails();
    void pathHoldingNulIsRefused_data();
    void pathHoldingNulIsRefused();
    void backslashesSeparateExportPaths();

private:
    QString exportRequest(const QString &target, const QString &xpath = modeList) const;
    QString importRequest(const QString &source, const QString &xpath = modeList) const;

    ProfilePage page;
    QString exports; // absolute folder of the user's own files, outside the application dir
    // Every dialog request made through the answerer, in order; cleared in init.
    QList<FileDialogs::Request> dialogs;
    // What the answerer returns as the chosen path; empty stands for a cancelled dialog.
    QString dialogAnswer;
    // The user's home, with its documents folder, in place of the one of whoever runs the suite.
    QTemporaryDir home;
    QByteArray savedHome;
};

void tst_exportedfiles::initTestCase()
{
    QVERIFY(page.start());
    QVERIFY(home.isValid());
    // HOME is saved and pointed at the temporary folder, which gets a Documents folder, before any
    // dialog is asked for.
    savedHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    QVERIFY(QDir().mkpath(home.path() + "/Documents"));
    // The answerer takes the place of a real dialog: nothing is shown, and each request is kept
    // for the tests to inspect.
    FileDialogs::setAnswerer([this](const FileDialogs::Request &request) {
        dialogs << request;
        return dialogAnswer;
    });
}

void tst_exportedfiles::init()
{
    // Each row starts with an empty cache, no recorded dialogs, a cancelled answer, an empty
    // exports folder and a fresh modes profile with current mode 2.
    page.resetCache();
    dialogs.clear();
    dialogAnswer.clear();
    exports = QDir::cleanPath(page.appDir + "/../exports");
    QDir(exports).removeRecursively();
    QVERIFY(QDir().mkpath(exports));
    QDir(page.path("view/xml")).removeRecursively();
    QVERIFY(page.write("view/xml/modes.xml", modeProfile("2")));
}

void tst_exportedfiles::cleanupTestCase()
{
    // Undone in the reverse order of initTestCase: the answerer removed, HOME restored, then the
    // exports folder and the page.
    FileDialogs::setAnswerer(nullptr);
    qputenv("HOME", savedHome);
    QDir(exports).removeRecursively();
    page.stop();
}

// srcFilePath is relative to the application directory; target and xpath are placed into the JSON
// text as given.
QString tst_exportedfiles::exportRequest(const QString &target, const QString &xpath) const
{
    return QString(R"({"funcname":"saveXmlAs","srcFilePath":"view/xml/modes.xml",)"
                   R"("desFilePath":"%1","xpath":"%2"})")
        .arg(target, xpath);
}

// The import reads the pfd at source and writes into the modes profile at xpath; srcXpath is left
// empty.
QString tst_exportedfiles::importRequest(const QString &source, const QString &xpath) const
{
    return QString(R"({"funcname":"modifyReplaceProfileEx","srcFilePath":"%1",)"
                   R"("desFilePath":"view/xml/modes.xml","srcXpath":"","desXpath":"%2"})")
        .arg(source, xpath);
}

void tst_exportedfiles::pfdLayout_data()
{
    QTest::addColumn<QString>("payload");
    QTest::addColumn<QByteArray>("bytes");
    // "cmd" gives "Y21k", length 4.
    QTest::newRow("ascii") << "cmd" << QByteArray("\x0A\x0B\x0C\x0D\x00\x00\x00\x04Y21k", 12);
    // The two characters are 5 UTF-8 bytes, which Base64 pads out to 8 characters, so the length
    // is 8.
    QTest::newRow("non-ascii") << QString::fromUtf8("\xC3\xA9\xE2\x82\xAC")
                               << QByteArray("\x0A\x0B\x0C\x0D\x00\x00\x00\x08w6nigqw=", 16);
    // An empty payload writes the magic and a zero length and no block.
    QTest::newRow("empty") << "" << QByteArray("\x0A\x0B\x0C\x0D\x00\x00\x00\x00", 8);
    const QString big(300, QChar('x'));
    // 300 bytes give 400 Base64 characters, 0x190, so the length needs two of its four bytes.
    QTest::newRow("length above one byte") << big << pfd(big.toUtf8());
}

void tst_exportedfiles::pfdLayout()
{
    QFETCH(QString, payload);
    QFETCH(QByteArray, bytes);
    const QString file = exports + "/layout.pfd";
    QVERIFY(writePfdFile(file, payload));
    QFile written(file);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), bytes);
    // Preset so that a read that reports success without setting the text still fails the
    // comparison.
    QString read = "<unread>";
    QVERIFY(readPfdFile(file, read));
    QCOMPARE(read, payload);
}

void tst_exportedfiles::pfdReading_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("payload");
    const QByteArray magic("\x0A\x0B\x0C\x0D", 4);
    // The right four bytes in reverse order.
    QTest::newRow("wrong magic") << QByteArray("\x0D\x0C\x0B\x0A\x00\x00\x00\x04Y21k", 12) << false
                                 << "";
    // The length says 9 characters, but only 4 follow.
    QTest::newRow("length beyond the end")
        << magic + QByteArray("\x00\x00\x00\x09Y21k", 8) << false << "";
    // The magic alone, with no length bytes; the next row ends inside the magic itself.
    QTest::newRow("no length") << magic << false << "";
    QTest::newRow("short magic") << QByteArray("\x0A\x0B", 2) << false << "";
    QTest::newRow("empty file") << QByteArray() << false << "";
    // A length of 0xFFFFFFFF is read as success with an empty text.
    QTest::newRow("null block") << magic + QByteArray("\xFF\xFF\xFF\xFF", 4) << true << "";
    // Only as many characters as the length gives are read; the trailing text is ignored.
    QTest::newRow("bytes after the block ignored") << pfd("cmd") + "trailing" << true << "cmd";
    // The decoded bytes end at the first NUL: "ab\0cd" reads as "ab".
    QTest::newRow("text ends at NUL") << pfd(QByteArray("ab\0cd", 5)) << true << "ab";
    // The length 6 covers "Y2\n1k\n"; both line breaks are skipped and the four remaining
    // characters decode to "cmd".
    QTest::newRow("characters outside the alphabet skipped")
        << magic + QByteArray("\x00\x00\x00\x06Y2\n1k\n", 10) << true << "cmd";
}

void tst_exportedfiles::pfdReading()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    QFETCH(QString, payload);
    const QString file = exports + "/read.pfd";
    {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }
    QString read;
    QCOMPARE(readPfdFile(file, read), ok);
    if (ok)
        QCOMPARE(read, payload);
    // A file that does not exist fails too, whatever the row.
    QVERIFY(!readPfdFile(exports + "/missing.pfd", read));
}

void tst_exportedfiles::commandStringRoundTrip_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("plain") << "0x01,0x02;run";
    QTest::newRow("non-ascii") << QString::fromUtf8(
        "\xE6\x8C\x89\xE9\x94\xAE \xC3\xA9 \xF0\x9F\x8E\xAE");
    QTest::newRow("empty") << "";
    QTest::newRow("quotes and line breaks") << "a\"b\\c\nd";
}

void tst_exportedfiles::commandStringRoundTrip()
{
    QFETCH(QString, command);
    // Both commands get the same answer, so LoadCommand reads the file SaveCommand wrote.
    dialogAnswer = exports + "/command.pfd";
    QCOMPARE(page.ask(QVariantMap{{"funcname", "SaveCommand"}, {"CommandString", command}}),
             QString("success:SaveCommand Success!"));
    QCOMPARE(page.ask(R"({"funcname":"LoadCommand"})"), "success:" + command);
    // One dialog per command: a save dialog, then an open dialog.
    QCOMPARE(dialogs.size(), 2);
    QCOMPARE(dialogs[0].kind, FileDialogs::Kind::Save);
    QCOMPARE(dialogs[1].kind, FileDialogs::Kind::Open);
    // The payload is the UTF-8 text as given.
    QFile file(dialogAnswer);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file on disk is the pfd built here from the same UTF-8 bytes.
    QCOMPARE(file.readAll(), pfd(command.toUtf8()));
}

void tst_exportedfiles::dialogCommands_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("answer"); // with the path chosen
    // The save and open dialog commands answer the chosen path itself; the command pair answers a
    // fixed text or the loaded content.
    QTest::newRow("saveFileDialog")
        << R"({"funcname":"saveFileDialog"})" << int(FileDialogs::Kind::Save) << "Save"
        << "success:%1";
    QTest::newRow("openFileDialog")
        << R"({"funcname":"openFileDialog"})" << int(FileDialogs::Kind::Open) << "Open"
        << "success:%1";
    QTest::newRow("SaveCommand") << R"({"funcname":"SaveCommand","CommandString":"c"})"
                                 << int(FileDialogs::Kind::Save) << "Save"
                                 << "success:SaveCommand Success!";
    // LoadCommand's dialog has the caption "OpenFileDialog", unlike openFileDialog's "Open".
    QTest::newRow("LoadCommand") << R"({"funcname":"LoadCommand"})" << int(FileDialogs::Kind::Open)
                                 << "OpenFileDialog"
                                 << "success:saved";
}

void tst_exportedfiles::dialogCommands()
{
    QFETCH(QString, request);
    QFETCH(int, kind);
    QFETCH(QString, caption);
    QFETCH(QString, answer);
    // The name holds a space, and the file holds "saved", which LoadCommand must answer and which
    // the cancelled request must leave in place.
    const QString chosen = exports + "/chosen file.pfd";
    QVERIFY(writePfdFile(chosen, "saved"));

    // Cancelled: no answer at all, nothing read or written.
    dialogAnswer.clear();
    // A cancelled dialog gets no reply at all; ProfilePage::unanswered is what ask returns then.
    QCOMPARE(page.ask(request), QString(ProfilePage::unanswered));
    QString kept;
    QVERIFY(readPfdFile(chosen, kept));
    QCOMPARE(kept, QString("saved"));

    dialogAnswer = chosen;
    QCOMPARE(page.ask(request), answer.contains("%1") ? answer.arg(chosen) : answer);
    // Two dialogs, the cancelled one and the answered one, both opened with the same settings.
    QCOMPARE(dialogs.size(), 2);
    for (const FileDialogs::Request &dialog : qAsConst(dialogs)) {
        QCOMPARE(int(dialog.kind), kind);
        QCOMPARE(dialog.caption, caption);
        QCOMPARE(dialog.parent, page.window);
        // The start folder is Documents under the redirected home; only the save dialog gets a
        // default suffix.
        QCOMPARE(dialog.directory, QDir::homePath() + "/Documents");
        QCOMPARE(dialog.filter, QString("pfd(*.pfd)"));
        QCOMPARE(dialog.defaultSuffix,
                 QString(dialog.kind == FileDialogs::Kind::Save ? "pfd" : ""));
    }
}

void tst_exportedfiles::saveDialogAddsTheFilterExtension_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("typed");  // the path the user chose, below the exports folder
    QTest::addColumn<QString>("chosen"); // what the command takes
    const QString saveDialog = R"({"funcname":"saveFileDialog"})";
    // The suffix is added only when the file name itself has no dot; an existing extension, pfd or
    // another, is kept.
    QTest::newRow("name without extension") << saveDialog << "/mode1" << "/mode1.pfd";
    QTest::newRow("name with the extension") << saveDialog << "/mode1.pfd" << "/mode1.pfd";
    QTest::newRow("name with another extension") << saveDialog << "/mode1.xml" << "/mode1.xml";
    // The dot in the folder name a.b does not count as an extension.
    QTest::newRow("dot in the folder only") << saveDialog << "/a.b/mode1" << "/a.b/mode1.pfd";
    // The open dialog takes the path as typed.
    QTest::newRow("open dialog adds nothing")
        << R"({"funcname":"openFileDialog"})" << "/mode1" << "/mode1";
    QTest::newRow("SaveCommand") << R"({"funcname":"SaveCommand","CommandString":"c"})"
                                 << "/command" << "/command.pfd";
}

void tst_exportedfiles::saveDialogAddsTheFilterExtension()
{
    QFETCH(QString, request);
    QFETCH(QString, typed);
    QFETCH(QString, chosen);
    // Made for the dot-in-the-folder row; the other rows do not use it.
    QVERIFY(QDir().mkpath(exports + "/a.b"));
    dialogAnswer = exports + typed;
    const QString answer = page.ask(request);
    // SaveCommand writes under the suffixed name, and nothing is created under the typed one.
    if (request.contains("SaveCommand")) {
        QCOMPARE(answer, QString("success:SaveCommand Success!"));
        QString saved;
        QVERIFY(readPfdFile(exports + chosen, saved));
        QCOMPARE(saved, QString("c"));
        QVERIFY(!QFileInfo::exists(exports + typed));
    } else {
        QCOMPARE(answer, "success:" + exports + chosen);
    }
}

void tst_exportedfiles::dialogStartsInTheHomeFolderWithoutDocuments()
{
    // With no Documents folder under home, both dialogs start in home itself.
    QVERIFY(QDir(home.path() + "/Documents").removeRecursively());
    dialogAnswer.clear();
    for (const char *command : {"saveFileDialog", "openFileDialog"})
        page.ask(QString(R"({"funcname":"%1"})").arg(command));
    // Made again before the checks, so a failure cannot leave later tests without it.
    QVERIFY(QDir().mkpath(home.path() + "/Documents"));
    QCOMPARE(dialogs.size(), 2);
    for (const FileDialogs::Request &dialog : qAsConst(dialogs))
        QCOMPARE(dialog.directory, home.path());
}

void tst_exportedfiles::shownSaveDialogAddsTheSuffixAndStartsWithoutAName_data()
{
    QTest::addColumn<bool>("documents"); // whether the documents folder exists
    QTest::newRow("documents folder") << true;
    QTest::newRow("no documents folder") << false;
}

// Qt's own dialog, as the program shows it: the user types a name without extension.
void tst_exportedfiles::shownSaveDialogAddsTheSuffixAndStartsWithoutAName()
{
    QFETCH(bool, documents);
    if (!documents)
        QVERIFY(QDir(home.path() + "/Documents").removeRecursively());
    // With no answerer the program shows Qt's own dialog; the timer below plays the user.
    FileDialogs::setAnswerer(nullptr);
    QString folder;
    QString name;
    QString suffix;
    bool stayedOpen = false;
    // Every 10 ms the timer looks for a modal file dialog; the ask below waits inside that dialog,
    // where the timer keeps firing.
    QTimer user;
    user.setInterval(10);
    connect(&user, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // folder is set on the first sighting, so seeing a dialog again means accepting did not
        // close it.
        if (!folder.isEmpty()) {
            // Accepting did not close it: end it, so that the test fails instead of hanging.
            stayedOpen = true;
            // stayedOpen was set just before; rejecting ends the dialog so the request returns.
            QMetaObject::invokeMethod(dialog, "reject");
            return;
        }
        // Folder, suffix and name field are read before anything is typed, so they show how the
        // dialog was opened.
        folder = dialog->directory().absolutePath();
        suffix = dialog->defaultSuffix();
        // The name field is found by its object name; without it the recorded name is a text that
        // fails the comparison.
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        name = edit ? edit->text() : QStringLiteral("<no name field>");
        // Typed into the name field: selectFile() leaves a focused field as it is.
        if (edit)
            edit->setText(exports + "/mode1");
        QMetaObject::invokeMethod(dialog, "accept");
    });
    user.start();
    const QString answer = page.ask(R"({"funcname":"saveFileDialog"})");
    user.stop();
    // The recording answerer of initTestCase is put back before the checks, so a failure cannot
    // leave the real dialog for later tests.
    FileDialogs::setAnswerer([this](const FileDialogs::Request &request) {
        dialogs << request;
        return dialogAnswer;
    });
    QVERIFY(QDir().mkpath(home.path() + "/Documents"));
    QVERIFY(!stayedOpen);
    QCOMPARE(folder, documents ? home.path() + "/Documents" : home.path());
    // The dialog opens with an empty name field.
    QCOMPARE(name, QString());
    QCOMPARE(suffix, QString("pfd"));
    // The name typed without an extension is answered with .pfd added.
    QCOMPARE(answer, "success:" + exports + "/mode1.pfd");
}

void tst_exportedfiles::saveCommandWithoutStringShowsNoDialog()
{
    dialogAnswer = exports + "/command.pfd";
    // Without a CommandString the request gets no reply, shows no dialog and writes nothing.
    QCOMPARE(page.ask(R"({"funcname":"SaveCommand"})"), QString(ProfilePage::unanswered));
    QVERIFY(dialogs.isEmpty());
    QVERIFY(!QFileInfo::exists(dialogAnswer));
}

void tst_exportedfiles::loadCommandRejectsBrokenFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Only the last magic byte is wrong.
    QTest::newRow("wrong magic") << QByteArray("\x0A\x0B\x0C\x0E\x00\x00\x00\x04Y21k", 12);
    // The length is 0x100 characters while only 4 follow.
    QTest::newRow("length beyond the end")
        << QByteArray("\x0A\x0B\x0C\x0D\x00\x00\x01\x00Y21k", 12);
    // Empty bytes mean no file is written at all, so the chosen path does not exist.
    QTest::newRow("not a file") << QByteArray();
}

void tst_exportedfiles::loadCommandRejectsBrokenFiles()
{
    QFETCH(QByteArray, bytes);
    dialogAnswer = exports + "/broken.pfd";
    if (!bytes.isEmpty()) {
        QFile file(dialogAnswer);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QCOMPARE(page.ask(R"({"funcname":"LoadCommand"})"),
             QString("failure:0:LoadCommand file failed!"));
}

void tst_exportedfiles::failedWriteKeepsOldFile_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("blocker");
    QTest::addColumn<QString>("failure");
    // Each way of failing a write, for both commands that write a pfd.
    for (const char *blocker : {"read-only", "write stops short"}) {
        QTest::addRow("SaveCommand, %s", blocker)
            << "SaveCommand" << blocker << "failure:0:SaveCommand is failed!";
        QTest::addRow("saveXmlAs, %s", blocker)
            << "saveXmlAs" << blocker << "failure:0:saveXmlAs desFilePath is failed!";
    }
}

void tst_exportedfiles::failedWriteKeepsOldFile()
{
    QFETCH(QString, command);
    QFETCH(QString, blocker);
    QFETCH(QString, failure);
    const QString target = exports + "/old.pfd";
    // An existing file the failed write must leave as it was; old holds its expected bytes.
    QVERIFY(writePfdFile(target, "old command"));
    const QByteArray old = pfd("old command");
    // Longer than the size limit in either command.
    QVERIFY(page.write(
        "view/xml/modes.xml",
        modeProfile("2").replace("name=\"two\"", "name=\"" + QByteArray(200, 't') + "\"")));
    // The mode name and the command string are both 200 characters, so each file written would go
    // past the 64-byte limit.
    dialogAnswer = target;
    const QString request =
        command == "SaveCommand"
            ? QString(R"({"funcname":"SaveCommand","CommandString":"%1"})").arg(QString(200, 'c'))
            : exportRequest(target);
    QString answer;
    {
        // The blocker lives only for the request, so the reads below are not limited.
        WriteBlocker block(blocker, target);
        answer = page.ask(request);
    }
    QCOMPARE(answer, failure);
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The old file is unchanged, byte for byte.
    QCOMPARE(file.readAll(), old);
    // No temporary file is left beside it.
    QCOMPARE(QDir(exports).entryList(QDir::Files), QStringList{"old.pfd"});
}

void tst_exportedfiles::saveXmlAsExportsCurrentMode_data()
{
    QTest::addColumn<QString>("currentMode");
    QTest::addColumn<QString>("payload");
    // The current mode matches indexes as numbers here: 2 finds index 02 and 01 finds index 1. The
    // mode is written with its attributes and children in their order, tab-indented, with " />"
    // closing empty elements.
    QTest::newRow("2 selects index 02")
        << "2"
        << "<?xml version=\"1.0\"?>\n<mode index=\"02\" name=\"two\">\n\t<buttons>\n"
           "\t\t<b k=\"2\" />\n\t</buttons>\n\t<direction d=\"2\" />\n\t<extra />\n</mode>\n";
    QTest::newRow("01 selects index 1")
        << "01"
        << "<?xml version=\"1.0\"?>\n<mode index=\"1\" name=\"one\">\n\t<buttons>\n"
           "\t\t<b k=\"1\" />\n\t</buttons>\n\t<extra />\n\t<direction d=\"1\" />\n</mode>\n";
    // When no mode matches, the export still succeeds and holds only the declaration.
    QTest::newRow("no such mode") << "7"
                                  << "<?xml version=\"1.0\"?>\n";
}

void tst_exportedfiles::saveXmlAsExportsCurrentMode()
{
    QFETCH(QString, currentMode);
    QFETCH(QString, payload);
    QVERIFY(page.write("view/xml/modes.xml", modeProfile(currentMode)));
    const QString target = exports + "/mode.pfd";
    QCOMPARE(page.ask(exportRequest(target)), QString("success:saveXmlAs success"));
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file is the pfd container of exactly that text.
    QCOMPARE(file.readAll(), pfd(payload.toUtf8()));
    // An export is no edit.
    QVERIFY(page.cache().dirtyFiles().isEmpty());
    QCOMPARE(page.read("view/xml/modes.xml"), modeProfile(currentMode));
}

void tst_exportedfiles::saveXmlAsFailures_data()
{
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("answer");
    // All rows but the last three share this answer, for bad profile data and bad XPath alike.
    const QString loadFailed = "failure:0:saveXmlAs load xml file failed!";
    // QtTest runs a data function before init, so the exports path is built here the way init
    // builds it instead of being taken from the member.
    const QString target =
        QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../exports/failed.pfd");
    QTest::newRow("current mode absent")
        << modeProfile("<absent>") << exportRequest(target) << loadFailed;
    QTest::newRow("current mode empty") << modeProfile("") << exportRequest(target) << loadFailed;
    QTest::newRow("bad XPath") << modeProfile("2") << exportRequest(target, "/conf/[")
                               << loadFailed;
    QTest::newRow("unparsable profile")
        << QByteArray("<conf><modes>") << exportRequest(target) << loadFailed;
    // A folder that does not exist gives the write failure instead.
    QTest::newRow("folder missing")
        << modeProfile("2") << exportRequest(QFileInfo(target).path() + "/no/such/failed.pfd")
        << "failure:0:saveXmlAs desFilePath is failed!";
    // No profile at all, and a request without xpath, get no reply.
    QTest::newRow("missing profile")
        << QByteArray() << exportRequest(target) << QString(ProfilePage::unanswered);
    QTest::newRow("missing key") << modeProfile("2")
                                 << R"({"funcname":"saveXmlAs","srcFilePath":"view/xml/modes.xml",)"
                                    R"("desFilePath":")" + target + R"("})"
                                 << QString(ProfilePage::unanswered);
}

void tst_exportedfiles::saveXmlAsFailures()
{
    QFETCH(QByteArray, profile);
    QFETCH(QString, request);
    QFETCH(QString, answer);
    // The profile is removed first, so an empty profile column leaves none.
    QFile::remove(page.path("view/xml/modes.xml"));
    if (!profile.isEmpty())
        QVERIFY(page.write("view/xml/modes.xml", profile));
    QCOMPARE(page.ask(request), answer);
    // Nothing is written to the exports folder and nothing is marked for flushing.
    QVERIFY(QDir(exports).entryList(QDir::Files).isEmpty());
    QVERIFY(page.cache().dirtyFiles().isEmpty());
}

void tst_exportedfiles::saveXmlAsOfAModeThatCannotBeHeldFails()
{
    // The current mode nests 400 elements: about 160 kB indented, where 64 kB can be held.
    const QByteArray deep = QByteArray("<n>").repeated(400) + QByteArray("</n>").repeated(400);
    QVERIFY(page.write("view/xml/modes.xml",
                       "<conf><modeSetting><modes currentMode=\"2\"><mode index=\"2\">" + deep +
                           "</mode></modes></modeSetting></conf>"));
    const QString target = exports + "/deep.pfd";
    // The limit is set only around the first request and reset to 0 before the comparison, so a
    // failure cannot leave it in place.
    setXmlTextLimit(64 * 1024);
    const QString got = page.ask(exportRequest(target));
    setXmlTextLimit(0);
    QCOMPARE(got, QString("failure:0:saveXmlAs load xml file failed!"));
    QVERIFY(QDir(exports).entryList(QDir::Files).isEmpty());
    // With room the same mode is exported.
    QCOMPARE(page.ask(exportRequest(target)), QString("success:saveXmlAs success"));
}

void tst_exportedfiles::importReplacesButtonsAndDirection_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("currentMode");
    QTest::addColumn<QString>("modes"); // the profile's mode list afterwards, without layout

    // Mode 1 as modeProfile writes it; rows that change only mode 02 expect it untouched.
    const QString one = "<mode index=\"1\" name=\"one\"><buttons><b k=\"1\"/></buttons><extra/>"
                        "<direction d=\"1\"/></mode>";
    // Builds the expected mode list with its currentMode attribute.
    const auto list = [](const QString &current, const QString &modes) {
        return QString("<modes currentMode=\"%1\">%2</modes>").arg(current, modes);
    };
    // The imported buttons and direction replace the current mode's and go after its other
    // children, buttons first; the imported index and <other/> are not taken.
    QTest::newRow("moved to the end")
        << QByteArray("<?xml version=\"1.0\"?>\n<mode index=\"7\"><direction d=\"9\"/>"
                      "<buttons><b k=\"9\"/></buttons><other/></mode>\n")
        << "2"
        << list("2", one + "<mode index=\"02\" name=\"two\"><extra/><buttons><b k=\"9\"/></buttons>"
                           "<direction d=\"9\"/></mode>");
    // A mode with no direction leaves the current mode without one either.
    QTest::newRow("mode without direction")
        << QByteArray("<mode><buttons><b k=\"9\"/></buttons></mode>") << "2"
        << list("2", one + "<mode index=\"02\" name=\"two\"><extra/><buttons><b k=\"9\"/></buttons>"
                           "</mode>");
    // From a mode list, the direction comes from asdmode, and the empty <buttons/> of its mode
    // leaves the result with no buttons element.
    QTest::newRow("asdmode of a mode list")
        << QByteArray(
               "<modes><mode><buttons/></mode><asdmode><direction d=\"8\"/></asdmode></modes>")
        << "2"
        << list("2", one + "<mode index=\"02\" name=\"two\"><extra/><direction d=\"8\"/></mode>");
    // Current mode 1 changes mode 1, with extra moved first, and leaves 02 as it was.
    QTest::newRow("1 selects index 1")
        << QByteArray("<mode><buttons><b k=\"9\"/></buttons><direction d=\"9\"/></mode>") << "1"
        << list("1", "<mode index=\"1\" name=\"one\"><extra/><buttons><b k=\"9\"/></buttons>"
                     "<direction d=\"9\"/></mode><mode index=\"02\" name=\"two\"><buttons>"
                     "<b k=\"2\"/></buttons><direction d=\"2\"/><extra/></mode>");
    // With no mode 5 the list is unchanged, yet the import still succeeds.
    QTest::newRow("no such mode")
        << QByteArray("<mode><buttons/></mode>") << "5"
        << list("5", one + "<mode index=\"02\" name=\"two\"><buttons><b k=\"2\"/></buttons>"
                           "<direction d=\"2\"/><extra/></mode>");
}

void tst_exportedfiles::importReplacesButtonsAndDirection()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, currentMode);
    QFETCH(QString, modes);
    QVERIFY(page.write("view/xml/modes.xml", modeProfile(currentMode)));
    const QString source = exports + "/import.pfd";
    QVERIFY(writePfdFile(source, QString::fromUtf8(payload)));
    QCOMPARE(page.ask(importRequest(source)), QString("success:modifyReplaceProfile success"));
    const QString path = page.path("view/xml/modes.xml");
    // canonical drops layout, so only elements and attributes are compared.
    QCOMPARE(ProfilePage::canonical(page.cache().cachedText(path)),
             "<conf><modeSetting>" + modes + "</modeSetting></conf>");
    // Flushed after the reply, also when nothing changed.
    QVERIFY(page.cache().dirtyFiles().isEmpty());
    // The file on disk holds the cached text with CRLF line ends.
    QCOMPARE(page.read("view/xml/modes.xml"),
             page.cache().cachedText(path).toUtf8().replace("\n", "\r\n"));
}

void tst_exportedfiles::importFailuresChangeNothing_data()
{
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<QByteArray>("file"); // the mode file's bytes; empty: no file
    QTest::addColumn<QString>("xpath");
    QTest::addColumn<QString>("answer");
    // Every row but the last fails with this reply and must leave the profile unchanged.
    const QString failed = "failure:0:modifyReplaceProfile load xml file failed!";
    const QByteArray mode = pfd("<mode><buttons/></mode>");
    // Only the last magic byte differs from a valid file.
    QTest::newRow("wrong magic") << modeProfile("2") << QByteArray("\x0A\x0B\x0C\x0C") + mode.mid(4)
                                 << modeList << failed;
    // One Base64 character short of the stated length.
    QTest::newRow("length beyond the end")
        << modeProfile("2") << mode.left(mode.size() - 1) << modeList << failed;
    QTest::newRow("mode file missing") << modeProfile("2") << QByteArray() << modeList << failed;
    QTest::newRow("payload does not parse")
        << modeProfile("2") << pfd("<mode><buttons>") << modeList << failed;
    // An empty payload fails like one that does not parse.
    QTest::newRow("empty payload") << modeProfile("2") << pfd("") << modeList << failed;
    QTest::newRow("current mode absent") << modeProfile("<absent>") << mode << modeList << failed;
    QTest::newRow("bad XPath") << modeProfile("2") << mode << "/conf/modeSetting/modes[" << failed;
    QTest::newRow("unparsable profile") << QByteArray("<conf>") << mode << modeList << failed;
    // Without the profile no reply comes at all.
    QTest::newRow("missing profile")
        << QByteArray() << mode << modeList << QString(ProfilePage::unanswered);
}

void tst_exportedfiles::importFailuresChangeNothing()
{
    QFETCH(QByteArray, profile);
    QFETCH(QByteArray, file);
    QFETCH(QString, xpath);
    QFETCH(QString, answer);
    // The profile is removed first; an empty profile column leaves none, and then only the dirty
    // list is checked.
    QFile::remove(page.path("view/xml/modes.xml"));
    if (!profile.isEmpty())
        QVERIFY(page.write("view/xml/modes.xml", profile));
    const QString source = exports + "/import.pfd";
    if (!file.isEmpty()) {
        QFile out(source);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file);
    }
    QCOMPARE(page.ask(importRequest(source, xpath)), answer);
    QVERIFY(page.cache().dirtyFiles().isEmpty());
    const QString path = page.path("view/xml/modes.xml");
    // Both the cache and the file still hold the profile's original bytes.
    if (!profile.isEmpty()) {
        QCOMPARE(page.cache().cachedText(path), QString::fromUtf8(profile));
        QCOMPARE(page.read("view/xml/modes.xml"), profile);
    }
}

void tst_exportedfiles::exportedModeImportsBack()
{
    const QString target = exports + "/two.pfd";
    // Mode 02 of the modes profile is exported first.
    QCOMPARE(page.ask(exportRequest(target)), QString("success:saveXmlAs success"));
    // Another profile whose current mode 5 has other buttons and no direction.
    QVERIFY(page.write("view/xml/other.xml", "<p><list currentMode=\"5\"><mode index=\"5\">"
                                             "<buttons><b k=\"0\"/></buttons><x/></mode>"
                                             "</list></p>"));
    // desXpath names the list in the other profile, whose current mode 5 receives the buttons and
    // direction of the exported mode.
    QCOMPARE(page.ask(QString(R"({"funcname":"modifyReplaceProfileEx","srcFilePath":"%1",)"
                              R"("desFilePath":"view/xml/other.xml","srcXpath":"x",)"
                              R"("desXpath":"/p/list"})")
                          .arg(target)),
             QString("success:modifyReplaceProfile success"));
    // <x/> stays first, the buttons with k="0" are replaced by k="2", and a direction d="2" is
    // added.
    QCOMPARE(ProfilePage::canonical(QString::fromUtf8(page.read("view/xml/other.xml"))),
             QString("<p><list currentMode=\"5\"><mode index=\"5\"><x/><buttons><b k=\"2\"/>"
                     "</buttons><direction d=\"2\"/></mode></list></p>"));
}

// Returns the file's bytes, or the text "<unreadable>" when it cannot be opened.
static QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The three kinds of non-regular file the write and read rows are run against.
static const QList<SpecialFiles::Kind> specialKinds{
    SpecialFiles::Kind::Fifo, SpecialFiles::Kind::CharacterDevice, SpecialFiles::Kind::Socket};

void tst_exportedfiles::writeOverAFileThatIsNoRegularFileFails_data()
{
    QTest::addColumn<SpecialFiles::Kind>("kind");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("failure");
    for (SpecialFiles::Kind kind : specialKinds) {
        QTest::addRow("saveXmlAs, %s", SpecialFiles::name(kind))
            << kind << "saveXmlAs" << "failure:0:saveXmlAs desFilePath is failed!";
        QTest::addRow("SaveCommand, %s", SpecialFiles::name(kind))
            << kind << "SaveCommand" << "failure:0:SaveCommand is failed!";
    }
}

void tst_exportedfiles::writeOverAFileThatIsNoRegularFileFails()
{
    QFETCH(SpecialFiles::Kind, kind);
    QFETCH(QString, command);
    QFETCH(QString, failure);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString target = scratch.filePath("mode.pfd");
    // Some kinds need rights the user running the suite may lack; the row is skipped then.
    if (!SpecialFiles::make(kind, target))
        QSKIP("this user cannot make that kind of file");
    // The type before the request, to show afterwards that the special file was not replaced.
    const QString type = SpecialFiles::typeAt(target);
    dialogAnswer = target;
    const QString request = command == "SaveCommand"
                                ? QString(R"({"funcname":"SaveCommand","CommandString":"c"})")
                                : exportRequest(target);
    QCOMPARE(page.ask(request), failure);
    QCOMPARE(SpecialFiles::typeAt(target), type);
    // System is included so the special file itself is listed; no other entry, such as a temporary
    // file, may remain.
    QCOMPARE(QDir(scratch.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
             QStringList{"mode.pfd"});
}

void tst_exportedfiles::exportThroughALinkWritesTheFileItNames()
{
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString real = scratch.filePath("real.pfd");
    const QString link = scratch.filePath("link.pfd");
    QVERIFY(writePfdFile(real, "old"));
    // The link holds the relative name real.pfd, resolved inside the scratch folder.
    QVERIFY(QFile::link("real.pfd", link));
    QCOMPARE(page.ask(exportRequest(link)), QString("success:saveXmlAs success"));
    // The link is still a link after the export, and the file it names now holds mode two.
    QCOMPARE(SpecialFiles::typeAt(link), QString("link"));
    QString payload;
    QVERIFY(readPfdFile(real, payload));
    QVERIFY2(payload.contains("name=\"two\""), qPrintable(payload));
    // Only the two entries present before the export remain.
    QCOMPARE(QDir(scratch.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
             (QStringList{"link.pfd", "real.pfd"}));
}

void tst_exportedfiles::readOfAFileThatIsNoRegularFileFails_data()
{
    QTest::addColumn<SpecialFiles::Kind>("kind");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("failure");
    for (SpecialFiles::Kind kind : specialKinds) {
        QTest::addRow("modifyReplaceProfileEx, %s", SpecialFiles::name(kind))
            << kind << "modifyReplaceProfileEx"
            << "failure:0:modifyReplaceProfile load xml file failed!";
        QTest::addRow("LoadCommand, %s", SpecialFiles::name(kind))
            << kind << "LoadCommand" << "failure:0:LoadCommand file failed!";
    }
}

void tst_exportedfiles::readOfAFileThatIsNoRegularFileFails()
{
    QFETCH(SpecialFiles::Kind, kind);
    QFETCH(QString, command);
    QFETCH(QString, failure);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString source = scratch.filePath("mode.pfd");
    if (!SpecialFiles::make(kind, source))
        QSKIP("this user cannot make that kind of file");
    // LoadCommand reaches the special file through the dialog answer; the import names it
    // directly.
    dialogAnswer = source;
    const QString request =
        command == "LoadCommand" ? QString(R"({"funcname":"LoadCommand"})") : importRequest(source);
    // Opened as a file, a FIFO would hold the program up until someone wrote to it.
    FifoUnblocker unblocker(source);
    QCOMPARE(page.ask(request), failure);
    unblocker.release();
    QVERIFY(!unblocker.unblocked());
    // A failed read leaves the profile unmarked and unchanged on disk.
    QVERIFY(page.cache().dirtyFiles().isEmpty());
    QCOMPARE(page.read("view/xml/modes.xml"), modeProfile("2"));
}

void tst_exportedfiles::pathHoldingNulIsRefused_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("cutNameExists");
    QTest::addColumn<QString>("failure");
    // Each command is tried with and without a file at the name the path would have if cut at the
    // NUL.
    for (bool exists : {true, false}) {
        const char *cut = exists ? "a file" : "nothing";
        QTest::addRow("saveXmlAs, cut name is %s", cut)
            << "saveXmlAs" << exists << "failure:0:saveXmlAs desFilePath is failed!";
        QTest::addRow("modifyReplaceProfileEx, cut name is %s", cut)
            << "modifyReplaceProfileEx" << exists
            << "failure:0:modifyReplaceProfile load xml file failed!";
    }
}

void tst_exportedfiles::pathHoldingNulIsRefused()
{
    QFETCH(QString, command);
    QFETCH(bool, cutNameExists);
    QFETCH(QString, failure);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    // Cut at the NUL, the path would name the file "mode".
    const QString cutName = scratch.filePath("mode");
    QByteArray cutBytes;
    if (cutNameExists) {
        // The cut name holds a valid mode, so an import that read it would succeed, and its bytes
        // are kept to show that an export did not overwrite it.
        QVERIFY(writePfdFile(cutName, "<mode><buttons><b k=\"9\"/></buttons></mode>"));
        cutBytes = readFile(cutName);
    }
    // The NUL is a character inside the path; the request is sent as a map so it stays within the
    // value.
    const QString path = cutName + QChar(0) + ".pfd";
    const QVariantMap request =
        command == "saveXmlAs"
            ? QVariantMap{{"funcname", "saveXmlAs"}, {"srcFilePath", "view/xml/modes.xml"},
                          {"desFilePath", path}, {"xpath", modeList}}
            : QVariantMap{{"funcname", "modifyReplaceProfileEx"}, {"srcFilePath", path},
                          {"desFilePath", "view/xml/modes.xml"}, {"srcXpath", ""},
                          {"desXpath", modeList}};
    QCOMPARE(page.ask(request), failure);
    // Only the cut-name file made here may exist, with its bytes unchanged, and the profile must
    // be neither marked nor changed.
    QCOMPARE(QDir(scratch.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
             cutNameExists ? QStringList{"mode"} : QStringList());
    if (cutNameExists)
        QCOMPARE(readFile(cutName), cutBytes);
    QVERIFY(page.cache().dirtyFiles().isEmpty());
    QCOMPARE(page.read("view/xml/modes.xml"), modeProfile("2"));
}

void tst_exportedfiles::backslashesSeparateExportPaths()
{
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    // As a page written for Windows sends them, for the profile and for the mode file.
    const QString target = QString(scratch.filePath("two.pfd")).replace('/', '\\');
    // The source profile path is relative and the target absolute, both with backslashes.
    QCOMPARE(page.ask(QVariantMap{{"funcname", "saveXmlAs"}, {"srcFilePath", "view\\xml\\modes.xml"},
                                  {"desFilePath", target}, {"xpath", modeList}}),
             QString("success:saveXmlAs success"));
    // Exactly one file, named two.pfd: the backslashes were taken as separators, not as part of a
    // name.
    QCOMPARE(QDir(scratch.path()).entryList(QDir::Files), QStringList{"two.pfd"});
    QVERIFY(page.write("view/xml/other.xml", "<p><list currentMode=\"5\"><mode index=\"5\">"
                                             "<buttons><b k=\"0\"/></buttons></mode>"
                                             "</list></p>"));
    QCOMPARE(page.ask(QVariantMap{{"funcname", "modifyReplaceProfileEx"}, {"srcFilePath", target},
                                  {"desFilePath", "view\\xml\\other.xml"}, {"srcXpath", ""},
                                  {"desXpath", "/p/list"}}),
             QString("success:modifyReplaceProfile success"));
    // The import through backslash paths put mode 02's buttons into other.xml, written with " />"
    // for empty elements.
    QVERIFY(page.read("view/xml/other.xml").contains("<b k=\"2\" />"));
}

int main(int argc, char **argv)
{
    // The environment is prepared before a QApplication is built; widgets are needed since one
    // test shows Qt's own file dialog.
    HostFixture::prepareEnvironment();
    QApplication app(argc, argv);
    tst_exportedfiles test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_exportedfiles.moc"
