// The application commands when conf.xml was missing at start-up: empty settings.

#include <QtTest>

#include "hostfixture.h"
#include "desktop/autostart.h"
#include "app/cefapplication.h"
#include "window/qcef.h"
#include "app/quit.h"
#include "qxtglobalshortcut.h"

class tst_appcommands_noconf : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void getConfCannotFindSettings();
    void setConfOfAbsentShortcutStillRegisters();
    void setConfOfAutostartSwitchesBeforeRefusing();
    void closeAppWithoutCloseFuncChangesNothing();

private:
    QString confPath() const
    {
        return QCoreApplication::applicationDirPath() + "/Resources/profiles/conf.xml";
    }

    qcef *window = nullptr;
    CefRefPtr<CefFrame> page;
};

// moc cannot read raw strings inside macro arguments; it needs only the class above.
#ifndef Q_MOC_RUN

void tst_appcommands_noconf::initTestCase()
{
    // The check runs before the runtime starts. main removed conf.xml before building the
    // application object, so the settings loaded at start-up must already be empty. Every "can't
    // find" answer expected below depends on this.
    QVERIFY(appInstance->confMap().isEmpty());
    QVERIFY(HostFixture::startRuntime(new ClientApp));
    // Emulation is switched on before qcef is built, so the shortcut registration the window
    // attempts already uses it. main also unset DISPLAY.
    QxtGlobalShortcutTesting::setEmulated(true);
    window = new qcef;
    // A window built without settings has no showConf shortcut. The setConf test relies on this to
    // see the registration happen.
    QVERIFY(!window->showConfShortcutRegistered());
    page = HostFixture::mainPage();
    QVERIFY(page);
}

void tst_appcommands_noconf::cleanupTestCase()
{
    delete window;
    HostFixture::stopRuntime();
}

void tst_appcommands_noconf::getConfCannotFindSettings()
{
    QCOMPARE(HostFixture::ask(page, R"({"funcname":"getConf"})"),
             QStringList{"failure:0:cant find conf.xml"});
}

void tst_appcommands_noconf::setConfOfAbsentShortcutStillRegisters()
{
    // setConf answers failure because the key is not among the empty settings. Even so, the
    // shortcut is registered, and neither conf.xml nor an in-memory entry is created.
    QCOMPARE(HostFixture::ask(page, R"({"funcname":"setConf","confKey":"showConf","confValue":"Ctrl+Alt+S"})"),
             QStringList{"failure:0:can't find conf name"});
    QVERIFY(window->showConfShortcutRegistered());
    QVERIFY(!QFileInfo::exists(confPath()));
    QVERIFY(appInstance->confMap().isEmpty());
}

void tst_appcommands_noconf::setConfOfAutostartSwitchesBeforeRefusing()
{
    // The entry is removed first, so that its presence after "true" shows this call created it.
    QFile::remove(autostartEntryPath());
    // Each setConf answers failure, yet the autostart state still switches on and then off.
    // conf.xml stays absent throughout.
    QCOMPARE(HostFixture::ask(page, R"({"funcname":"setConf","confKey":"autoStart","confValue":"true"})"),
             QStringList{"failure:0:can't find conf name"});
    QVERIFY(QFileInfo::exists(autostartEntryPath()));
    QCOMPARE(HostFixture::ask(page, R"({"funcname":"setConf","confKey":"autoStart","confValue":"false"})"),
             QStringList{"failure:0:can't find conf name"});
    QVERIFY(!QFileInfo::exists(autostartEntryPath()));
    QVERIFY(!QFileInfo::exists(confPath()));
}

void tst_appcommands_noconf::closeAppWithoutCloseFuncChangesNothing()
{
    window->show();
    // The flag is reset so that a quit request left by an earlier step cannot decide the result.
    quitRequested = false;
    // With no settings, closeApp answers success, with the spelling the host sends, yet it neither
    // requests a quit nor hides the window.
    QCOMPARE(HostFixture::ask(page, R"({"funcname":"closeApp"})"),
             QStringList{"success:modify conf sucess"});
    QVERIFY(!quitRequested);
    QVERIFY(window->isVisible());
}

#endif // Q_MOC_RUN

int main(int argc, char **argv)
{
    HostFixture::prepareEnvironment();
    // The test registry and configuration folder live next to the test binary. conf.xml is removed
    // before cefApplication is constructed, because initTestCase expects empty settings from
    // start-up.
    qunsetenv("DISPLAY");
    const QString dir = QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir + "/config"));
    qputenv("VARNOK_REGISTRY_FILE", QFile::encodeName(dir + "/registry.json"));
    QFile::remove(dir + "/Resources/profiles/conf.xml");
    cefApplication app(argc, argv);
    // The pages must be written before any test runs. If writing fails, the run ends with 1.
    if (!HostFixture::writePages())
        return 1;
    return HostFixture::execPublished<tst_appcommands_noconf>(app, argc, argv);
}

#include "tst_appcommands_noconf.moc"
