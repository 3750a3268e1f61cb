// Program and document starts of the Windows layer: real processes started from this suite's
// application directory, a recording opener in place of xdg-open, the elevation prompt
// answered by the suite.

#include <QtTest>

#include "winapi.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Every fixed path in the suite hangs off the directory of the running test executable, and the
// tests below check that bare program names are found there.
QString appDir()
{
    return QCoreApplication::applicationDirPath();
}

// A program that writes its working directory and arguments, one a line, to <itself>.run.
void writeRecorder(const QString &path)
{
    // The parent folder is created first, so a recorder can be placed at nested paths such as the
    // temporary copy's system/consent.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The script writes to a .tmp file and renames it at the end, so the .run file appears whole
    // in one step and a polling QTRY check never reads half-written output.
    file.write("#!/bin/sh\n"
               "out=\"$0.run\"\n"
               "pwd > \"$out.tmp\"\n"
               "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out.tmp\"; done\n"
               "mv \"$out.tmp\" \"$out\"\n");
    file.close();
    // Only the owner gets the execute bit; shellStartsExeWithoutExecuteBit strips it again
    // afterwards.
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// The recorded run: working directory first, then the arguments; empty until it ran.
QStringList runOf(const QString &program)
{
    // A missing .run file gives an empty list, which is what the QTRY checks poll against until
    // the program has run.
    QFile file(program + ".run");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // SkipEmptyParts drops empty lines, so an empty argument leaves no trace: a run with arguments
    // "a" and "" records just the directory and "a".
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

std::u16string wide(const QString &text)
{
    // The returned string owns the UTF-16 storage whose c_str() is handed to the wide-character
    // calls; callers keep it alive for the length of the call.
    return text.toStdU16String();
}

// Results follow the ShellExecute convention the tests rely on: a value above 32 means started,
// smaller values are error codes such as ERROR_FILE_NOT_FOUND or SE_ERR_NOASSOC.
intptr_t shell(const QString &verb, const QString &file, const QString &parameters = QString(),
               const QString &directory = QString())
{
    // All four conversions are held in locals so their pointers stay valid until ShellExecuteW
    // returns.
    const std::u16string v = wide(verb), f = wide(file), p = wide(parameters),
                         d = wide(directory);
    // A null QString becomes a null pointer rather than an empty string, so "no verb" and "no
    // directory" reach the layer as absent; the file is always passed as a string, even when
    // empty.
    return reinterpret_cast<intptr_t>(ShellExecuteW(nullptr, verb.isNull() ? nullptr : v.c_str(),
                                                    f.c_str(),
                                                    parameters.isNull() ? nullptr : p.c_str(),
                                                    directory.isNull() ? nullptr : d.c_str(),
                                                    SW_SHOWNORMAL));
}

} // namespace

class tst_winshell : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void splitsCommandLinesAsWindowsDoes_data();
    void splitsCommandLinesAsWindowsDoes();
    void createProcessFindsBareNameInApplicationDirectory();
    void createProcessRunsSuffixlessFileForExeName();
    void createProcessWithApplicationNameDoesNotSearch();
    void createProcessInGivenDirectoryWithEnvironment();
    void createProcessOfMissingProgramFails();
    void shellStartsProgramWithParameters();
    void shellStartsExeWithoutExecuteBit();
    void shellResultsForMissingFiles_data();
    void shellResultsForMissingFiles();
    void shellHandsDocumentsAndAddressesToOpener_data();
    void shellHandsDocumentsAndAddressesToOpener();
    void shellWithoutOpenerHasNoAssociation();
    void shellRefusesUnknownVerb();
    void runasAcceptedStartsAfterOnePrompt();
    void runasRefusedIsAccessDenied();
    void runasOfMissingFileAsksNothing();
    void runasFindsThePromptBesideTheProgram_data();
    void runasFindsThePromptBesideTheProgram();

private:
    // Scratch folder, wiped and recreated before every test function.
    QString work;
    // Recording script registered as the document opener; its .run file shows whether and with
    // what a document or address was handed over.
    QString opener;
};

void tst_winshell::initTestCase()
{
    work = appDir() + "/shellwork";
    opener = appDir() + "/opener";
}

void tst_winshell::init()
{
    // Removing and recreating the folder gives each test a fresh folder, so files from an earlier
    // test can't be found by a later one.
    QDir(work).removeRecursively();
    QVERIFY(QDir().mkpath(work));
    writeRecorder(opener);
    // writeRecorder leaves an older .run in place, so it is removed here; an empty runOf(opener)
    // then proves nothing was handed to the opener in this test.
    QFile::remove(opener + ".run");
    WinShell::setDocumentOpener(opener);
    // Resets the log that elevationPrompts() returns, so each runas test sees only its own
    // prompts.
    WinShell::clearElevationPrompts();
}

void tst_winshell::cleanup()
{
    // Both settings are reset after each test, so a prompt lambda that captures the test's locals
    // by reference never outlives them.
    WinShell::setDocumentOpener(QString());
    WinShell::setElevationPrompt(nullptr);
}

void tst_winshell::splitsCommandLinesAsWindowsDoes_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("plain") << "Update.exe" << QStringList{"Update.exe"};
    QTest::newRow("blanks and tabs") << "  a \t b  " << QStringList{"a", "b"};
    QTest::newRow("quoted blank") << R"("C:\Program Files\x.exe" -autostart)"
                                  << QStringList{R"(C:\Program Files\x.exe)", "-autostart"};
    // Backslashes not followed by a quote are kept as they are, doubled or not.
    QTest::newRow("backslashes kept") << R"(a\\b\c)" << QStringList{R"(a\\b\c)"};
    QTest::newRow("escaped quote") << R"(a\"b)" << QStringList{R"(a"b)"};
    QTest::newRow("even backslashes then quote") << R"("a\\" b)" << QStringList{R"(a\)", "b"};
    QTest::newRow("doubled quote inside quotes") << R"("a""b")" << QStringList{R"(a"b)"};
    // An empty pair of quotes still yields an argument, an empty one.
    QTest::newRow("empty quoted") << R"(x "" y)" << QStringList{"x", "", "y"};
    QTest::newRow("nothing") << "" << QStringList{};
}

void tst_winshell::splitsCommandLinesAsWindowsDoes()
{
    QFETCH(QString, line);
    QFETCH(QStringList, arguments);
    QCOMPARE(WinShell::splitCommandLine(line), arguments);
}

void tst_winshell::createProcessFindsBareNameInApplicationDirectory()
{
    const QString program = appDir() + "/shelltool";
    writeRecorder(program);
    QFile::remove(program + ".run");
    std::u16string line = u"shelltool \"one two\" three";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // The working directory is elsewhere: the program is found beside the executable.
    const QString before = QDir::currentPath();
    // The working directory is restored before any check, so a failing QVERIFY can't leave the
    // whole suite in the work folder.
    QDir::setCurrent(work);
    const BOOL started = CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr,
                                        nullptr, &startup, &info);
    QDir::setCurrent(before);
    QVERIFY(started);
    QVERIFY(info.dwProcessId > 0);
    QVERIFY(CloseHandle(info.hProcess));
    QVERIFY(CloseHandle(info.hThread));
    // The first line shows the child inherited the work folder as its directory; the quoted "one
    // two" arrives as one argument and the program name itself is not recorded.
    QTRY_COMPARE(runOf(program), (QStringList{work, "one two", "three"}));
}

void tst_winshell::createProcessRunsSuffixlessFileForExeName()
{
    // The file has no suffix while the command line names Fakeupdate.exe; the test passes only if
    // the .exe name is matched to the suffixless file.
    const QString program = appDir() + "/Fakeupdate";
    writeRecorder(program);
    QFile::remove(program + ".run");
    std::u16string line = u"Fakeupdate.exe";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    QVERIFY(CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                           &startup, &info));
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    QTRY_VERIFY(!runOf(program).isEmpty());
}

void tst_winshell::createProcessWithApplicationNameDoesNotSearch()
{
    const QString program = appDir() + "/shelltool";
    writeRecorder(program);
    std::u16string line = u"shelltool";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const QString before = QDir::currentPath();
    QDir::setCurrent(work);
    const std::u16string relative = u"shelltool";
    // A relative application name is taken only in the current directory, which here is the work
    // folder without shelltool, so the start fails.
    const BOOL bare = CreateProcessW(relative.c_str(), &line[0], nullptr, nullptr, FALSE, 0,
                                     nullptr, nullptr, &startup, &info);
    QDir::setCurrent(before);
    QVERIFY(!bare);

    QFile::remove(program + ".run");
    // The full path with an .exe suffix is accepted although the file on disk has none.
    const std::u16string full = wide(program + ".exe");
    QVERIFY(CreateProcessW(full.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                           &startup, &info));
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    // Only the working directory is recorded: the command line's single token is the program name,
    // not an argument.
    QTRY_COMPARE(runOf(program).size(), 1);
}

void tst_winshell::createProcessInGivenDirectoryWithEnvironment()
{
    const QString program = appDir() + "/envtool";
    QFile::remove(program);
    {
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nprintf '%s\\n%s\\n' \"$(pwd)\" \"$MARK\" > \"$0.tmp\"\n"
                   "mv \"$0.tmp\" \"$0.run\"\n");
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    QFile::remove(program + ".run");
    std::u16string line = wide('"' + program + '"');
    const std::u16string directory = wide(work);
    // Entries are NUL-separated and the block ends with a double NUL; CREATE_UNICODE_ENVIRONMENT
    // marks it as UTF-16. PATH is given because the block replaces the whole environment and the
    // script calls mv.
    const std::u16string block = std::u16string(u"PATH=/usr/bin:/bin") + u'\0' + u"MARK=seen" +
                                 u'\0' + u'\0';
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    QVERIFY(CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                           const_cast<char16_t *>(block.c_str()), directory.c_str(), &startup,
                           &info));
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    QTRY_COMPARE(runOf(program), (QStringList{work, "seen"}));

    // A working directory that does not exist makes the start fail.
    const std::u16string missing = wide(work + "/absent");
    QVERIFY(!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr,
                            missing.c_str(), &startup, &info));
}

void tst_winshell::createProcessOfMissingProgramFails()
{
    std::u16string line = u"NoSuchProgram.exe";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // The bare name is not found because no such file exists beside the executable.
    QVERIFY(!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &info));
    // A file that is no program is not started either.
    QFile plain(work + "/plain");
    // The empty file has no execute bit and no script header, so it must not start either.
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    std::u16string data = wide(work + "/plain");
    QVERIFY(!CreateProcessW(nullptr, &data[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &info));
}

void tst_winshell::shellStartsProgramWithParameters()
{
    const QString program = work + "/tool";
    writeRecorder(program);
    // The file exists as "tool", named here as tool.exe; "b c" stays one argument and appDir()
    // becomes the working directory.
    QVERIFY(shell(QString(), program + ".exe", R"(-a "b c")", appDir()) > 32);
    QTRY_COMPARE(runOf(program), (QStringList{appDir(), "-a", "b c"}));
    // "open" is the same as no verb; a relative name is taken in the given directory.
    QFile::remove(program + ".run");
    // No parameters, so the recording holds only the working directory.
    QVERIFY(shell("open", "tool", QString(), work) > 32);
    QTRY_COMPARE(runOf(program), QStringList{work});
}

void tst_winshell::shellStartsExeWithoutExecuteBit()
{
    // As an update package leaves it: no mode bits travel with the file.
    const QString program = work + "/Unpacked.exe";
    writeRecorder(program);
    // With the execute bit gone, the .exe name alone must get it started as a program.
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(shell(QString(), program, "-update", work) > 32);
    QTRY_COMPARE(runOf(program), (QStringList{work, "-update"}));
    // The empty opener recording shows it was run as a program, not handed on as a document.
    QCOMPARE(runOf(opener), QStringList());
}

void tst_winshell::shellResultsForMissingFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("result");
    QTest::newRow("missing file") << "/missing.exe" << ERROR_FILE_NOT_FOUND;
    QTest::newRow("missing folder") << "/nofolder/x.exe" << ERROR_PATH_NOT_FOUND;
    QTest::newRow("empty") << "" << ERROR_FILE_NOT_FOUND;
}

void tst_winshell::shellResultsForMissingFiles()
{
    QFETCH(QString, file);
    QFETCH(int, result);
    // The empty row passes "" unchanged: work + "" would be the work folder, which the opener test
    // shows is handed to the opener instead of failing.
    QCOMPARE(shell(QString(), file.isEmpty() ? file : work + file), intptr_t(result));
    QCOMPARE(runOf(opener), QStringList());
}

void tst_winshell::shellHandsDocumentsAndAddressesToOpener_data()
{
    QTest::addColumn<QString>("target"); // "%w" stands for the work folder
    QTest::newRow("document") << "%w/readme.txt";
    QTest::newRow("folder") << "%w";
    QTest::newRow("address") << "http://127.0.0.1:9/page?a=1";
    QTest::newRow("mail address") << "mailto:someone@127.0.0.1";
}

void tst_winshell::shellHandsDocumentsAndAddressesToOpener()
{
    QFETCH(QString, target);
    target.replace("%w", work);
    // The document row needs the file to exist; it is created for every row, which the other rows
    // ignore.
    QFile document(work + "/readme.txt");
    QVERIFY(document.open(QIODevice::WriteOnly));
    document.close();
    QVERIFY(shell(QString(), target, "ignored") > 32);
    // mid(1) skips the opener's working directory; the opener gets only the target, and the
    // parameters "ignored" do not reach it.
    QTRY_COMPARE(runOf(opener).mid(1), QStringList{target});
}

void tst_winshell::shellWithoutOpenerHasNoAssociation()
{
    // A path with no file behind it leaves documents and addresses with nowhere to go.
    WinShell::setDocumentOpener(work + "/no-opener");
    QCOMPARE(shell(QString(), "http://127.0.0.1:9/"), intptr_t(SE_ERR_NOASSOC));
}

void tst_winshell::shellRefusesUnknownVerb()
{
    const QString program = work + "/tool";
    writeRecorder(program);
    // The counter staying the same shows that no start was even attempted, not merely that the
    // program failed.
    const int started = WinShell::programsStarted();
    QCOMPARE(shell("print", program), intptr_t(SE_ERR_NOASSOC));
    QCOMPARE(WinShell::programsStarted(), started);
    QCOMPARE(runOf(program), QStringList());
}

void tst_winshell::runasAcceptedStartsAfterOnePrompt()
{
    const QString program = work + "/tool";
    writeRecorder(program);
    QStringList asked;
    WinShell::setElevationPrompt([&](const QString &file, const QString &parameters) {
        asked << file + "|" + parameters;
        return true;
    });
    // The prompt and the log below name the program without .exe, so the name is matched to the
    // real file before anyone is asked.
    QVERIFY(shell("runas", program + ".exe", "-update") > 32);
    QTRY_COMPARE(runOf(program).mid(1), QStringList{"-update"});
    QCOMPARE(asked, QStringList{program + "|-update"});
    // The log joins file and parameters with one blank.
    QCOMPARE(WinShell::elevationPrompts(), QStringList{program + " -update"});
}

void tst_winshell::runasRefusedIsAccessDenied()
{
    const QString program = work + "/tool";
    writeRecorder(program);
    int asked = 0;
    WinShell::setElevationPrompt([&](const QString &, const QString &) {
        ++asked;
        return false;
    });
    const int started = WinShell::programsStarted();
    QCOMPARE(shell("runas", program), intptr_t(SE_ERR_ACCESSDENIED));
    QCOMPARE(asked, 1);
    // Documents ask as well.
    QCOMPARE(shell("runas", "http://127.0.0.1:9/"), intptr_t(SE_ERR_ACCESSDENIED));
    QCOMPARE(asked, 2);
    QCOMPARE(WinShell::programsStarted(), started);
    QCOMPARE(runOf(program), QStringList());
    QCOMPARE(runOf(opener), QStringList());

    // Without a prompt function the answer in the environment holds.
    WinShell::setElevationPrompt(nullptr);
    // The environment answer applies only while no prompt function is set; "no" refuses and "yes"
    // accepts.
    qputenv("VARNOK_ELEVATION", "no");
    QCOMPARE(shell("runas", program), intptr_t(SE_ERR_ACCESSDENIED));
    qputenv("VARNOK_ELEVATION", "yes");
    QVERIFY(shell("runas", program) > 32);
    // Removed again so later tests, and the fallback below, don't see it.
    qunsetenv("VARNOK_ELEVATION");
    QTRY_VERIFY(!runOf(program).isEmpty());

    // Without either the prompt program asks; where nobody can see it, the answer is No.
    QFile::remove(program + ".run");
    // Both whether the variable was set and its value are saved, so an unset variable is unset
    // again rather than left empty.
    const bool platformSet = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const int startedBefore = WinShell::programsStarted();
    // With no prompt function and no environment answer, the prompt program is consulted; under
    // the offscreen platform the result is a refusal.
    QCOMPARE(shell("runas", program), intptr_t(SE_ERR_ACCESSDENIED));
    if (platformSet)
        qputenv("QT_QPA_PLATFORM", platform);
    else
        qunsetenv("QT_QPA_PLATFORM");
    QCOMPARE(WinShell::programsStarted(), startedBefore);
    QCOMPARE(runOf(program), QStringList());
}

void tst_winshell::runasOfMissingFileAsksNothing()
{
    int asked = 0;
    WinShell::setElevationPrompt([&](const QString &, const QString &) {
        ++asked;
        return true;
    });
    // A missing file is reported before anyone is asked, with the same code a plain start gives.
    QCOMPARE(shell("runas", work + "/missing.exe"), intptr_t(ERROR_FILE_NOT_FOUND));
    QCOMPARE(asked, 0);
}

void tst_winshell::runasFindsThePromptBesideTheProgram_data()
{
    QTest::addColumn<bool>("promptThere");
    QTest::addColumn<bool>("withApplication");
    QTest::newRow("prompt beside a copied program") << true << true;
    QTest::newRow("prompt beside it, no application object") << true << false;
    QTest::newRow("no prompt beside it") << false << true;
}

void tst_winshell::runasFindsThePromptBesideTheProgram()
{
    QFETCH(bool, promptThere);
    QFETCH(bool, withApplication);
    // An application directory copied elsewhere, with the system's folder beside it: this
    // suite as the program, a prompt that records what it was asked and says Yes.
    QTemporaryDir copy;
    QVERIFY(copy.isValid());
    // The suite's own executable is copied to bin/, and the prompt is looked for in a system
    // folder beside bin.
    const QString program = copy.filePath("bin/tst_winshell");
    QVERIFY(QDir().mkpath(copy.filePath("bin")));
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));
    const QString prompt = copy.filePath("system/consent");
    if (promptThere) {
        writeRecorder(prompt);
        // writeRecorder's QVERIFY returns only from the helper, so the failure is checked here to
        // stop this test too.
        if (QTest::currentTestFailed())
            return;
    }
    const QString tool = copy.filePath("tool");
    writeRecorder(tool);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The environment answer is removed so the child has to use the prompt program, and the
    // offscreen platform is set for its run.
    env.remove(QStringLiteral("VARNOK_ELEVATION"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    // The copied executable sees --runas and goes to runasChild instead of running the suite.
    child.start(program, {QStringLiteral("--runas"), tool,
                          withApplication ? QStringLiteral("app") : QStringLiteral("none")});
    QVERIFY(child.waitForFinished(30000));
    // The child exits 0 whatever happens; the shell's result arrives on standard output.
    QCOMPARE(child.exitCode(), 0);
    const QString result = QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed();
    const QString errors = QString::fromLocal8Bit(child.readAllStandardError());
    if (promptThere) {
        QVERIFY2(result.toInt() > 32, qPrintable(result + '\n' + errors));
        // The prompt recorded the tool and its parameters as its arguments; mid(1) skips its
        // working directory. Only after that does the tool itself run.
        QTRY_COMPARE(runOf(prompt).mid(1), (QStringList{tool, "-update"}));
        QTRY_COMPARE(runOf(tool).mid(1), QStringList{"-update"});
    } else {
        QCOMPARE(result, QString::number(SE_ERR_ACCESSDENIED));
        // A missing prompt program means a refusal plus a message naming the path that was looked
        // for.
        QVERIFY2(errors.contains("elevation prompt " + prompt + " is missing"), qPrintable(errors));
        QCOMPARE(runOf(tool), QStringList());
    }
}

// A copy of this suite started with "--runas <file> app|none": one "runas" start of file with
// "-update", with or without an application object; prints the shell's result.
int runasChild(int argc, char *argv[])
{
    std::unique_ptr<QCoreApplication> application;
    // With "none" no QCoreApplication exists, so the call below has to work without an application
    // object.
    if (!std::strcmp(argv[3], "app"))
        application = std::make_unique<QCoreApplication>(argc, argv);
    // argv[2] is the file to start; "-update" is always the parameter, which is what the parent
    // expects to see recorded.
    const intptr_t result = shell("runas", QString::fromLocal8Bit(argv[2]), "-update");
    std::printf("%ld\n", long(result));
    return 0;
}

int main(int argc, char *argv[])
{
    // The child mode is checked before any QCoreApplication is built, so runasChild decides
    // whether one exists at all.
    if (argc == 4 && !std::strcmp(argv[1], "--runas"))
        return runasChild(argc, argv);
    QCoreApplication application(argc, argv);
    tst_winshell test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_winshell.moc"
