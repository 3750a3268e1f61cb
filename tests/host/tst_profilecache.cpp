/*
 * Tests ProfileCache, which caches XML profile files under an application directory as text keyed
 * by path, lets callers change that text through a pugixml document, and writes the files it has
 * marked dirty back to disk on a flush. init() gives each test a fresh temporary root holding
 * app/view/xml, with room beside app/ for files the cache must never reach. The write and read
 * helpers address files relative to app/. A test forms a path with profilePath, caches or changes
 * it with ensureXmlFileCached, edit, setCachedText or setCachedBytes, calls flushDirtyXmlFiles,
 * and then checks cachedText, dirtyFiles and the bytes on disk. main also serves as the entry of a
 * child process: when TST_PROFILECACHE_FLUSH_IN is set it runs childFlushes instead of the suite,
 * which the read-only test uses to flush as another user.
 */
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <algorithm>
#include <pwd.h>
#include <unistd.h>

#include "childprocess.h"
#include "profiles/profilecache.h"
#include "diskfull.h"

// Each private slot is a QtTest test function. A slot ending in _data fills the table that its
// namesake reads with QFETCH, and the namesake then runs once per row.
class tst_profilecache : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void readsCrLfAsLfAndDropsByteOrderMark();
    void textSurvivesReadEditAndFlush_data();
    void textSurvivesReadEditAndFlush();
    void unreadableFileIsNotCached();
    void firstEditReserialisesWithTabsAndDeclaration();
    void editMatchingNothingStillMarksDirty();
    void unparsableTextFailsAndChangesNothing();
    void throwingChangeLeavesCacheAsItWas();
    void deepNestingIsEditedWhileMemoryLasts();
    void editWhoseTextCannotBeHeldChangesNothing_data();
    void editWhoseTextCannotBeHeldChangesNothing();
    void flushWritesCrLfWithoutByteOrderMark();
    void flushReplacesTheFileBehindALinkAndKeepsItsPermissions();
    void flushRemovesItsOwnLeftoversOfTheFile();
    void fileIsListedOncePerPath();
    void unwritableFileKeepsListButNotOthersOffTheDisk_data();
    void unwritableFileKeepsListButNotOthersOffTheDisk();
    void failedFlushKeepsListAndNextFlushWritesAll();
    void fullDiskLeavesTheOldFileWhole_data();
    void fullDiskLeavesTheOldFileWhole();
    void cachedTextWinsOverLaterChangeOnDisk();
    void keysAreTheTextAsFormed();
    void pathOutsideApplicationDirIsNeverReadOrWritten_data();
    void pathOutsideApplicationDirIsNeverReadOrWritten();
    void pathHoldingNulIsNeverCached();
    void linkLeadingOutsideIsNeverFollowed_data();
    void linkLeadingOutsideIsNeverFollowed();
    void linkPointedOutsideAfterCachingIsNotWritten();
    void writerConcatenatesInCallOrder();
    void flushWritesLineEndsAtTheWriteBufferEdge_data();
    void flushWritesLineEndsAtTheWriteBufferEdge();
    void readOnlyFileFailsTheFlushOfAnUnprivilegedUser();

private:
    QString write(const QString &relative, const QByteArray &bytes);
    QByteArray read(const QString &relative) const;

    QScopedPointer<QTemporaryDir> root; // holds app/ and, beside it, outside files
    // Set by init to root's path plus /app. It is the directory each ProfileCache here is built on
    // and the base of both helpers.
    QString appDir;
};

// The edit most tests apply: it sets v of the first item under root to 2. On a document without
// that element, pugixml's null node and attribute handles make the calls do nothing.
static void setAttribute(pugi::xml_document &document)
{
    document.child("root").child("item").attribute("v").set_value("2");
}

void tst_profilecache::init()
{
    // Replacing the pointer deletes the previous test's QTemporaryDir, which removes its tree, so
    // no file carries over from one test to the next.
    root.reset(new QTemporaryDir);
    QVERIFY(root->isValid());
    appDir = root->path() + "/app";
    // mkpath also creates app itself; view/xml is the folder most tests put their profiles in.
    QVERIFY(QDir().mkpath(appDir + "/view/xml"));
}

// Returns the absolute name of the file, or an empty string when it cannot be opened. WriteOnly
// truncates, so the bytes replace any earlier content.
QString tst_profilecache::write(const QString &relative, const QByteArray &bytes)
{
    QFile file(appDir + "/" + relative);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(bytes);
    return file.fileName();
}

QByteArray tst_profilecache::read(const QString &relative) const
{
    QFile file(appDir + "/" + relative);
    // A file that cannot be opened yields a marker that no expected content in these tests equals,
    // so a missing file fails the comparison instead of passing as empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Caching drops the leading byte order mark and turns each CR LF into LF. Merely caching a file
// does not mark it dirty.
void tst_profilecache::readsCrLfAsLfAndDropsByteOrderMark()
{
    ProfileCache cache(appDir);
    write("a.xml", "\xEF\xBB\xBF<root>\r\n<item v=\"\xC3\xA9\"/>\r\n</root>\r\n");
    const QString path = cache.profilePath("a.xml");
    // The cache was built before the file existed, so the file is read here, at this call.
    QVERIFY(cache.ensureXmlFileCached(path));
    QCOMPARE(cache.cachedText(path), QString::fromUtf8("<root>\n<item v=\"é\"/>\n</root>\n"));
    QVERIFY(cache.dirtyFiles().isEmpty());
}

void tst_profilecache::textSurvivesReadEditAndFlush_data()
{
    // The file, the cached text (UTF-8) and the file after an edit of v and a flush.
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("cached");
    QTest::addColumn<QByteArray>("written");
    // Every written row starts with this declaration and uses CR LF, because the edit reserialises
    // the whole document and the flush writes each LF as CR LF.
    const QByteArray declaration = "<?xml version=\"1.0\"?>\r\n";
    QTest::newRow("LF only") << QByteArray("<root>\n<item v=\"1\">a\nb</item>\n</root>\n")
                             << QByteArray("<root>\n<item v=\"1\">a\nb</item>\n</root>\n")
                             << declaration + "<root>\r\n\t<item v=\"2\">a\r\nb</item>\r\n</root>\r\n";
    QTest::newRow("CR LF") << QByteArray("<root>\r\n<item v=\"1\">a\r\nb</item>\r\n</root>\r\n")
                           << QByteArray("<root>\n<item v=\"1\">a\nb</item>\n</root>\n")
                           << declaration + "<root>\r\n\t<item v=\"2\">a\r\nb</item>\r\n</root>\r\n";
    // A lone CR vanishes from the cached text rather than becoming LF: x\ry caches as xy and a\rb
    // as ab, CR CR LF leaves a single LF, and the trailing lone CR after </root> is dropped.
    QTest::newRow("mixed and lone CR")
        << QByteArray("<root>\r\n<item v=\"1\" w=\"x\ry\">a\rb\r\r\nc</item>\n</root>\r")
        << QByteArray("<root>\n<item v=\"1\" w=\"xy\">ab\nc</item>\n</root>")
        << declaration + "<root>\r\n\t<item v=\"2\" w=\"xy\">ab\r\nc</item>\r\n</root>\r\n";
    // Valid multi-byte sequences pass through the cache, the edit and the flush unchanged.
    QTest::newRow("non-ASCII")
        << QByteArray("<root><item v=\"1\" n=\"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x8E\xAE\">"
                      "\xE2\x82\xAC\xEF\xBF\xBD</item></root>")
        << QByteArray("<root><item v=\"1\" n=\"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x8E\xAE\">"
                      "\xE2\x82\xAC\xEF\xBF\xBD</item></root>")
        << declaration + "<root>\r\n\t<item v=\"2\" n=\"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x8E\xAE\">"
                         "\xE2\x82\xAC\xEF\xBF\xBD</item>\r\n</root>\r\n";
    // Only a leading byte order mark is dropped; one inside the text stays in both the cache and
    // the file.
    QTest::newRow("byte order mark inside")
        << QByteArray("<root><item v=\"1\">\xEF\xBB\xBFx</item></root>")
        << QByteArray("<root><item v=\"1\">\xEF\xBB\xBFx</item></root>")
        << declaration + "<root>\r\n\t<item v=\"2\">\xEF\xBB\xBFx</item>\r\n</root>\r\n";
    // The cached column gives the bytes that each of the four runs between the bars turns into;
    // the written file keeps exactly those bytes.
    QTest::newRow("invalid UTF-8")
        << QByteArray("<root><item v=\"1\">\xFF|\xC3|\xED\xA0\x80|\xC0\xAF</item></root>")
        << QByteArray("<root><item v=\"1\">\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD"
                      "\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD</item></root>")
        << declaration + "<root>\r\n\t<item v=\"2\">\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD"
                         "\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD</item>\r\n</root>\r\n";
    // An incomplete sequence at the very end is dropped, not replaced, so nothing of it reaches
    // the cache or the file.
    QTest::newRow("cut sequence at the end")
        << QByteArray("<root><item v=\"1\"/></root>\xE6\x97")
        << QByteArray("<root><item v=\"1\"/></root>")
        << declaration + "<root>\r\n\t<item v=\"2\" />\r\n</root>\r\n";
    // The references stay as text in the cache. Only the parse done by the edit expands them, and
    // the written column holds the bytes that this expansion yields.
    QTest::newRow("reference to a surrogate")
        << QByteArray("<root><item v=\"1\">&#xD800;&#x1F3AE;</item></root>")
        << QByteArray("<root><item v=\"1\">&#xD800;&#x1F3AE;</item></root>")
        << declaration + "<root>\r\n\t<item v=\"2\">\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xF0\x9F\x8E\xAE"
                         "</item>\r\n</root>\r\n";
    // The length 32 keeps the NUL and the 5 bytes after it: 26 bytes of markup, the NUL, then
    // <junk. The cached text keeps all 32, but the parse stops at the NUL, so the written file
    // holds no junk.
    QTest::newRow("NUL ends the text")
        << QByteArray("<root><item v=\"1\"/></root>\0<junk", 32)
        << QByteArray("<root><item v=\"1\"/></root>\0<junk", 32)
        << declaration + "<root>\r\n\t<item v=\"2\" />\r\n</root>\r\n";
}

// Round trip for one row: cache the file, compare the text, edit it with setAttribute, flush, and
// compare the disk bytes with the written column.
void tst_profilecache::textSurvivesReadEditAndFlush()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, cached);
    QFETCH(QByteArray, written);
    ProfileCache cache(appDir);
    write("a.xml", file);
    const QString path = cache.profilePath("a.xml");
    QVERIFY(cache.ensureXmlFileCached(path));
    // toUtf8 lets each row compare exact bytes, including the NUL in the last row.
    QCOMPARE(cache.cachedText(path).toUtf8(), cached);
    QCOMPARE(cache.edit(path, setAttribute), ProfileCache::EditResult::Edited);
    QVERIFY(cache.flushDirtyXmlFiles());
    QCOMPARE(read("a.xml"), written);
}

// A missing file and a directory both fail to cache and leave no entry. An edit of the missing
// path then reports NotCached and marks nothing dirty.
void tst_profilecache::unreadableFileIsNotCached()
{
    ProfileCache cache(appDir);
    QVERIFY(!cache.ensureXmlFileCached(cache.profilePath("missing.xml")));
    // view exists but is a directory, so it cannot be read as a profile.
    QVERIFY(!cache.ensureXmlFileCached(cache.profilePath("view")));
    QVERIFY(cache.cachedFiles().isEmpty());
    QCOMPARE(cache.edit(cache.profilePath("missing.xml"), setAttribute),
             ProfileCache::EditResult::NotCached);
    QVERIFY(cache.dirtyFiles().isEmpty());
}

// The first edit parses and reserialises the whole text. The declaration loses its encoding, the
// DOCTYPE, the processing instruction and the comment are gone, CDATA stays, children are indented
// with tabs, and empty elements gain a space before />.
void tst_profilecache::firstEditReserialisesWithTabsAndDeclaration()
{
    ProfileCache cache(appDir);
    write("a.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                   "<!DOCTYPE root>\r\n<?page keep?>\r\n<!-- note -->\r\n"
                   "<root>\r\n  <item v=\"1\"><![CDATA[x<y]]></item>\r\n  <other/>\r\n</root>\r\n");
    const QString path = cache.profilePath("a.xml");
    // No ensureXmlFileCached comes first: edit caches the file itself when it is not yet held.
    QCOMPARE(cache.edit(path, setAttribute), ProfileCache::EditResult::Edited);
    QCOMPARE(cache.cachedText(path),
             QString("<?xml version=\"1.0\"?>\n<root>\n\t<item v=\"2\"><![CDATA[x<y]]></item>\n"
                     "\t<other />\n</root>\n"));
    QCOMPARE(cache.dirtyFiles(), QStringList{path});
    QVERIFY(read("a.xml").startsWith("<?xml version=\"1.0\" encoding")); // not yet on disk
}

// An edit that returns normally stores the reserialised text and marks the file dirty even when
// the change does nothing.
void tst_profilecache::editMatchingNothingStillMarksDirty()
{
    ProfileCache cache(appDir);
    write("a.xml", "<root><item v=\"1\"/></root>");
    const QString path = cache.profilePath("a.xml");
    QCOMPARE(cache.edit(path, [](pugi::xml_document &) {}), ProfileCache::EditResult::Edited);
    QCOMPARE(cache.cachedText(path),
             QString("<?xml version=\"1.0\"?>\n<root>\n\t<item v=\"1\" />\n</root>\n"));
    QCOMPARE(cache.dirtyFiles(), QStringList{path});
}

// Text that does not parse, here a mismatched tag or an empty file, makes edit return LoadFailed.
// The cached text stays equal to the file and nothing is marked dirty.
void tst_profilecache::unparsableTextFailsAndChangesNothing()
{
    ProfileCache cache(appDir);
    write("bad.xml", "<root><unclosed></root>");
    write("empty.xml", "");
    for (const QString name : {"bad.xml", "empty.xml"}) {
        const QString path = cache.profilePath(name);
        const QString before = QString::fromUtf8(read(name));
        QCOMPARE(cache.edit(path, setAttribute), ProfileCache::EditResult::LoadFailed);
        QCOMPARE(cache.cachedText(path), before);
    }
    QVERIFY(cache.dirtyFiles().isEmpty());
}

// An exception from the change function passes out of edit. The cached text and the dirty list
// stay as they were before the call, although setAttribute had already changed the document.
void tst_profilecache::throwingChangeLeavesCacheAsItWas()
{
    ProfileCache cache(appDir);
    write("a.xml", "<root><item v=\"1\"/></root>");
    const QString path = cache.profilePath("a.xml");
    bool thrown = false;
    try {
        cache.edit(path, [](pugi::xml_document &document) {
            setAttribute(document);
            // This malformed query makes select_nodes throw pugi::xpath_exception after the
            // attribute was set.
            document.select_nodes("///bad[");
        });
    } catch (const pugi::xpath_exception &) {
        thrown = true;
    }
    QVERIFY(thrown);
    // The cached text is still the file as read, not reserialised, so the aborted edit left no
    // trace.
    QCOMPARE(cache.cachedText(path), QString("<root><item v=\"1\"/></root>"));
    QVERIFY(cache.dirtyFiles().isEmpty());
}

// Elements nested depth deep, written without layout.
static QByteArray nested(int depth)
{
    // For depth 3 this gives <root><n><n><n></n></n></n></root>. The innermost pair is empty, so
    // after reserialising it becomes a single <n />.
    return "<root>" + QByteArray("<n>").repeated(depth) + QByteArray("</n>").repeated(depth) +
           "</root>";
}

// Adds an empty added element as root's last child; on a document without root, pugixml's null
// handle makes the call do nothing.
static void appendChild(pugi::xml_document &document)
{
    document.child("root").append_child("added");
}

void tst_profilecache::deepNestingIsEditedWhileMemoryLasts()
{
    // Indented, the text grows with the square of the depth: about 100 MB here.
    constexpr int depth = 10000;
    ProfileCache cache(appDir);
    write("view/xml/deep.xml", nested(depth));
    const QString path = cache.profilePath("view/xml/deep.xml");
    QCOMPARE(cache.edit(path, appendChild), ProfileCache::EditResult::Edited);
    const QByteArray text = cache.cachedBytes(path);
    // The declaration, then root and the first two levels of n, each one tab deeper than its
    // parent.
    QVERIFY(text.startsWith("<?xml version=\"1.0\"?>\n<root>\n\t<n>\n\t\t<n>\n"));
    // added follows the outermost n at one tab, as root's last child.
    QVERIFY(text.endsWith("\t</n>\n\t<added />\n</root>\n"));
    // The innermost of the depth elements is written as <n />, so depth - 1 opening tags remain:
    // 9999 here.
    QCOMPARE(text.count("<n>"), depth - 1);
    // root has no tabs and each level adds one, so the innermost element, depth levels down,
    // carries depth tabs.
    QVERIFY(text.contains("\n" + QByteArray(depth, '\t') + "<n />\n"));
    QCOMPARE(cache.dirtyFiles(), QStringList{path});
}

void tst_profilecache::editWhoseTextCannotBeHeldChangesNothing_data()
{
    QTest::addColumn<bool>("dirty"); // the deep file's text waits for a flush already
    QTest::newRow("cached as read") << false;
    QTest::newRow("cached and changed") << true;
}

// Under a 1 MB text limit, an edit whose reserialised text exceeds it returns TooLarge and
// cacheXmlDocument fails. The cached bytes, the dirty list and the file stay untouched, whether
// the deep file was clean or already dirty.
void tst_profilecache::editWhoseTextCannotBeHeldChangesNothing()
{
    QFETCH(bool, dirty);
    // About 4 MB once indented, where the limit lets 1 MB be held.
    const QByteArray deep = nested(2000);
    ProfileCache cache(appDir);
    write("view/xml/deep.xml", deep);
    write("view/xml/other.xml", "<other/>");
    const QString path = cache.profilePath("view/xml/deep.xml");
    const QString other = cache.profilePath("view/xml/other.xml");
    // other is made dirty first, so the final check on the list shows that the refused edit also
    // drops no other entry.
    QVERIFY(cache.setCachedText(other, "<changed/>"));
    // The dirty row sets text that differs from the file by one trailing LF, so the cached bytes
    // checked later are the text that was set, not the file's.
    if (dirty)
        QVERIFY(cache.setCachedBytes(path, deep + "\n"));
    else
        QVERIFY(cache.ensureXmlFileCached(path));
    const QByteArray cached = cache.cachedBytes(path);
    const QStringList dirtyFiles = cache.dirtyFiles();

    // The guard ties the limit to the block below and resets it to 0 even when a failing QCOMPARE
    // returns early from the test.
    struct Limit
    {
        Limit() { setXmlTextLimit(1024 * 1024); }
        ~Limit() { setXmlTextLimit(0); }
    };
    {
        Limit limit;
        QCOMPARE(cache.edit(path, appendChild), ProfileCache::EditResult::TooLarge);
        pugi::xml_document document;
        // Loading the cached, unindented text into a fresh document still succeeds. Only storing
        // the document back, which indents it, exceeds the limit.
        QVERIFY(cache.loadCachedXml(path, document));
        QVERIFY(!cache.cacheXmlDocument(path, document));
    }
    QCOMPARE(cache.cachedBytes(path), cached);
    QCOMPARE(cache.dirtyFiles(), dirtyFiles);
    QCOMPARE(read("view/xml/deep.xml"), deep);

    // A limit of memory, not of depth: with room the same edit goes through.
    QCOMPARE(cache.edit(path, appendChild), ProfileCache::EditResult::Edited);
    QVERIFY(cache.cachedBytes(path).endsWith("\t<added />\n</root>\n"));
}

// The flush writes the text with CR LF line ends and no byte order mark and leaves no other file
// in the folder. The file stays cached but is no longer dirty.
void tst_profilecache::flushWritesCrLfWithoutByteOrderMark()
{
    ProfileCache cache(appDir);
    write("view/xml/a.xml", "\xEF\xBB\xBF<root><item v=\"1\">\xE6\x97\xA5</item></root>");
    const QString path = cache.profilePath("view/xml/a.xml");
    QCOMPARE(cache.edit(path, setAttribute), ProfileCache::EditResult::Edited);
    QVERIFY(cache.flushDirtyXmlFiles());
    QCOMPARE(read("view/xml/a.xml"), QByteArray("<?xml version=\"1.0\"?>\r\n<root>\r\n\t<item "
                                                "v=\"2\">\xE6\x97\xA5</item>\r\n</root>\r\n"));
    QVERIFY(cache.dirtyFiles().isEmpty());
    QVERIFY(cache.isCached(path));
    QCOMPARE(QDir(appDir + "/view/xml").entryList(QDir::Files),
             QStringList{"a.xml"}); // no leftovers
}

// A flush through a symbolic link replaces the content of its target. The link stays a link, the
// target keeps its permissions, and no extra file, hidden ones included, is left behind.
void tst_profilecache::flushReplacesTheFileBehindALinkAndKeepsItsPermissions()
{
    ProfileCache cache(appDir);
    const QString real = write("view/xml/real.xml", "<root/>");
    const QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    QVERIFY(QFile::setPermissions(real, permissions));
    // The permissions are read back rather than taken from the mask, because QFile::permissions
    // also reports the user bits for the current user, which the mask does not contain.
    const QFile::Permissions set = QFile::permissions(real);
    QVERIFY(QFile::link(real, appDir + "/view/xml/link.xml"));
    const QString link = cache.profilePath("view/xml/link.xml");
    QVERIFY(cache.setCachedText(link, "<new/>\n"));
    QVERIFY(cache.flushDirtyXmlFiles());
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(read("view/xml/real.xml"), QByteArray("<new/>\r\n"));
    QCOMPARE(QFile::permissions(real), set);
    // Hidden is included so that a dot-named file left by the flush would also show in the list.
    QCOMPARE(QDir(appDir + "/view/xml").entryList(QDir::Files | QDir::Hidden),
             (QStringList{"link.xml", "real.xml"}));
}

// The flush deletes files named after the target plus a dot, six letters or digits and .part. Each
// kept name differs from that pattern in one way: another suffix, no suffix, seven or four
// characters, a dash, or another file's name.
void tst_profilecache::flushRemovesItsOwnLeftoversOfTheFile()
{
    ProfileCache cache(appDir);
    write("view/xml/p.xml", "<root/>");
    // Left by replaces that never reached their rename, beside names that are not ours.
    const QStringList leftovers{"p.xml.AbCdEf.part", "p.xml.x1Y2z3.part"};
    const QStringList kept{"p.xml.backup",      "p.xml.AbCdEf",      "p.xml.AbCdEfG.part",
                           "p.xml.AbCd.part",   "q.xml.AbCdEf.part", "p.xml.AbC-Ef.part",
                           "xp.xml.AbCdEf.part"};
    for (const QString &name : leftovers + kept)
        write("view/xml/" + name, "<partial");
    const QString path = cache.profilePath("view/xml/p.xml");
    QVERIFY(cache.setCachedText(path, "<new/>\n"));
    QVERIFY(cache.flushDirtyXmlFiles());
    QCOMPARE(read("view/xml/p.xml"), QByteArray("<new/>\r\n"));
    // Only the kept names and p.xml remain. Sorting makes the list match the listing taken in name
    // order.
    QStringList expected = kept + QStringList{"p.xml"};
    expected.sort();
    QCOMPARE(QDir(appDir + "/view/xml").entryList(QDir::Files | QDir::Hidden, QDir::Name),
             expected);
}

// dirtyFiles lists each path once, in the order it first became dirty: b stays before a although b
// was edited again and a was set again later.
void tst_profilecache::fileIsListedOncePerPath()
{
    ProfileCache cache(appDir);
    write("a.xml", "<root><item v=\"1\"/></root>");
    write("b.xml", "<root/>");
    const QString a = cache.profilePath("a.xml");
    const QString b = cache.profilePath("b.xml");
    cache.edit(b, setAttribute);
    cache.edit(a, setAttribute);
    cache.edit(b, setAttribute);
    cache.setCachedText(a, "<root/>");
    QCOMPARE(cache.dirtyFiles(), (QStringList{b, a}));
}

void tst_profilecache::unwritableFileKeepsListButNotOthersOffTheDisk_data()
{
    QTest::addColumn<bool>("unwritableFirst");
    QTest::newRow("unwritable file first") << true;
    QTest::newRow("unwritable file second") << false;
}

// When one file cannot be written because its folder does not exist, the flush fails. Every other
// dirty file is still written, and both paths stay listed in their first order, whichever of the
// two comes first.
void tst_profilecache::unwritableFileKeepsListButNotOthersOffTheDisk()
{
    QFETCH(bool, unwritableFirst);
    ProfileCache cache(appDir);
    write("good.xml", "<root/>");
    const QString good = cache.profilePath("good.xml");
    const QString lost = cache.profilePath("gone/lost.xml"); // its folder never exists
    if (unwritableFirst)
        cache.setCachedText(lost, "<lost/>");
    cache.setCachedText(good, "<new/>\n");
    if (!unwritableFirst)
        cache.setCachedText(lost, "<lost/>");

    QVERIFY(!cache.flushDirtyXmlFiles());
    QCOMPARE(read("good.xml"), QByteArray("<new/>\r\n"));
    QCOMPARE(cache.dirtyFiles(), unwritableFirst ? (QStringList{lost, good}) : (QStringList{good, lost}));
    // The flush creates no missing folder.
    QVERIFY(!QFileInfo::exists(appDir + "/gone"));

    // Later edits reach the disk at every flush while the lost file stays listed.
    QVERIFY(cache.setCachedText(good, "<newer/>\n"));
    QVERIFY(!cache.flushDirtyXmlFiles());
    QCOMPARE(read("good.xml"), QByteArray("<newer/>\r\n"));
    // good is written again, but the list still holds both paths.
    QCOMPARE(cache.dirtyFiles().size(), 2);
}

// A failed flush keeps every path listed, including the one it wrote. Once the missing folder
// exists, the next flush writes all listed files from the cache again, over what was put on disk
// meanwhile, and empties the list.
void tst_profilecache::failedFlushKeepsListAndNextFlushWritesAll()
{
    ProfileCache cache(appDir);
    const QString first = cache.profilePath("first.xml");
    const QString second = cache.profilePath("later/second.xml");
    write("first.xml", "<root/>");
    QVERIFY(cache.setCachedText(first, "<one/>"));
    QVERIFY(cache.setCachedText(second, "<two/>"));
    QVERIFY(!cache.flushDirtyXmlFiles());
    // The text has no LF, so the file gets exactly these bytes and no CR is added.
    QCOMPARE(read("first.xml"), QByteArray("<one/>"));
    QCOMPARE(cache.dirtyFiles(), (QStringList{first, second}));

    // Meanwhile the first file changes on disk; the retry writes both from the cache again.
    write("first.xml", "<changed/>");
    QVERIFY(QDir().mkpath(appDir + "/later"));
    QVERIFY(cache.flushDirtyXmlFiles());
    QCOMPARE(read("first.xml"), QByteArray("<one/>"));
    QCOMPARE(read("later/second.xml"), QByteArray("<two/>"));
    QVERIFY(cache.dirtyFiles().isEmpty());
}

void tst_profilecache::fullDiskLeavesTheOldFileWhole_data()
{
    // Both sizes exceed the 4 KiB that DiskFull allows, so both flushes must fail; the rows differ
    // only in where that failure shows.
    QTest::addColumn<int>("size");
    QTest::newRow("larger than a write buffer") << 64 * 1024;
    // Taken whole by a buffered write: only its flush meets the limit.
    QTest::newRow("smaller than a write buffer") << 5000;
}

void tst_profilecache::fullDiskLeavesTheOldFileWhole()
{
    QFETCH(int, size);
    ProfileCache cache(appDir);
    const QByteArray old("<root/>\r\n");
    write("view/xml/p.xml", old);
    const QString path = cache.profilePath("view/xml/p.xml");
    QVERIFY(cache.setCachedText(path, QString(size, QLatin1Char('x'))));

    // Files cannot grow beyond 4 KiB while the limit holds (also for root).
    DiskFull full;
    // held tells whether the limit is in place. release comes before the checks, so a failing
    // check cannot return early with the limit still held.
    QVERIFY(full.held);
    const bool flushed = cache.flushDirtyXmlFiles();
    full.release();

    QVERIFY(!flushed);
    // The old bytes are whole and no partial file is left beside them, and the path stays dirty
    // for a later flush.
    QCOMPARE(read("view/xml/p.xml"), old);
    QCOMPARE(QDir(appDir + "/view/xml").entryList(QDir::Files | QDir::Hidden),
             QStringList{"p.xml"});
    QCOMPARE(cache.dirtyFiles(), QStringList{path});
}

// A cached path is not read again: a second ensureXmlFileCached keeps the first text, and the
// flush writes the edit of that text over the other program's change.
void tst_profilecache::cachedTextWinsOverLaterChangeOnDisk()
{
    ProfileCache cache(appDir);
    write("a.xml", "<root><item v=\"1\"/></root>");
    const QString path = cache.profilePath("a.xml");
    QVERIFY(cache.ensureXmlFileCached(path));
    write("a.xml", "<root><item v=\"other program\"/></root>");
    QVERIFY(cache.ensureXmlFileCached(path));
    QCOMPARE(cache.cachedText(path), QString("<root><item v=\"1\"/></root>"));
    cache.edit(path,
               [](pugi::xml_document &document) { document.child("root").append_child("added"); });
    QVERIFY(cache.flushDirtyXmlFiles());
    QCOMPARE(read("a.xml"), QByteArray("<?xml version=\"1.0\"?>\r\n<root>\r\n\t<item v=\"1\" "
                                       "/>\r\n\t<added />\r\n</root>\r\n"));
}

// Cache keys are the path strings as profilePath forms them, without cleaning, so two spellings of
// one file become two entries.
void tst_profilecache::keysAreTheTextAsFormed()
{
    ProfileCache cache(appDir);
    write("view/a.xml", "<root/>");
    const QString plain = cache.profilePath("view/a.xml");
    const QString dotted = cache.profilePath("view/./../view/a.xml");
    QCOMPARE(dotted, appDir + "/view/./../view/a.xml");
    QVERIFY(cache.ensureXmlFileCached(plain));
    QVERIFY(cache.ensureXmlFileCached(dotted));
    QCOMPARE(cache.cachedFiles().size(), 2);
    QVERIFY(cache.isCached(plain) && cache.isCached(dotted));
}

void tst_profilecache::pathOutsideApplicationDirIsNeverReadOrWritten_data()
{
    QTest::addColumn<QString>("relative");
    // Each row resolves, after cleaning, to a path outside app or to app itself. app2 starts with
    // the same characters as app, so only a check on whole path components keeps it out.
    QTest::newRow("parent") << "../outside.xml";
    QTest::newRow("through a folder") << "view/../../outside.xml";
    QTest::newRow("dot then parent") << "./../outside.xml";
    QTest::newRow("sibling with common prefix") << "../app2/outside.xml";
    QTest::newRow("the directory itself") << ".";
}

// Every entry point refuses the path: nothing is cached, set or loaded, the flush has nothing to
// write, and the outside file keeps its bytes.
void tst_profilecache::pathOutsideApplicationDirIsNeverReadOrWritten()
{
    QFETCH(QString, relative);
    QVERIFY(QDir().mkpath(root->path() + "/app2"));
    // cleanPath resolves the .. parts as text and gives the file the row points at. For . that is
    // app itself, a directory, so no file is written there.
    const QString target = QDir::cleanPath(appDir + "/" + relative);
    if (!QFileInfo(target).isDir()) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<root><item v=\"1\"/></root>");
    }
    ProfileCache cache(appDir);
    const QString path = cache.profilePath(relative);
    QVERIFY(!cache.isInsideApplicationDir(path));
    QVERIFY(!cache.ensureXmlFileCached(path));
    QCOMPARE(cache.edit(path, setAttribute), ProfileCache::EditResult::NotCached);
    QVERIFY(!cache.setCachedText(path, "<evil/>"));
    pugi::xml_document document;
    document.append_child("evil");
    QVERIFY(!cache.cacheXmlDocument(path, document));
    QVERIFY(!cache.loadCachedXml(path, document));
    // With nothing dirty the flush has nothing that can fail, so it returns true.
    QVERIFY(cache.flushDirtyXmlFiles());
    QVERIFY(cache.cachedFiles().isEmpty());
    if (!QFileInfo(target).isDir()) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("<root><item v=\"1\"/></root>"));
    }
}

void tst_profilecache::pathHoldingNulIsNeverCached()
{
    // Cut at the NUL, the path would name a.xml. Held dirty, no flush could ever write it.
    QVERIFY(!write("view/xml/a.xml", "<root><item v=\"1\"/></root>").isEmpty());
    ProfileCache cache(appDir);
    // A QString keeps the embedded NUL, so this one string names a.xml, then the NUL, then b.xml.
    const QString path = cache.profilePath(QString("view/xml/a.xml") + QChar(0) + "b.xml");
    QVERIFY(!cache.isInsideApplicationDir(path));
    QVERIFY(!cache.ensureXmlFileCached(path));
    QVERIFY(!cache.setCachedText(path, "<evil/>"));
    pugi::xml_document document;
    document.append_child("evil");
    QVERIFY(!cache.cacheXmlDocument(path, document));
    QVERIFY(cache.cachedFiles().isEmpty());
    QVERIFY(cache.dirtyFiles().isEmpty());
    QVERIFY(cache.flushDirtyXmlFiles());
    QCOMPARE(read("view/xml/a.xml"), QByteArray("<root><item v=\"1\"/></root>"));
    // No b.xml or any other file has appeared beside a.xml.
    QCOMPARE(QDir(appDir + "/view/xml").entryList(QDir::Files), QStringList{"a.xml"});
}

void tst_profilecache::linkLeadingOutsideIsNeverFollowed_data()
{
    QTest::addColumn<QString>("link");     // made in the application directory
    QTest::addColumn<QString>("pointsTo"); // relative to the folder holding app/
    QTest::addColumn<QString>("relative"); // the path the page names
    QTest::newRow("link to a file") << "view/xml/link.xml" << "outside/o.xml"
                                    << "view/xml/link.xml";
    QTest::newRow("link to a folder") << "view/out" << "outside" << "view/out/o.xml";
    QTest::newRow("new file in a linked folder") << "view/out" << "outside"
                                                 << "view/out/new.xml";
    // Textually view/deep/.. is view/, but the system goes up from the link's target.
    QTest::newRow("parent of a linked folder") << "view/deep" << "outside/inner"
                                               << "view/deep/../o.xml";
    QTest::newRow("dangling link") << "view/xml/dangling.xml" << "outside/new.xml"
                                   << "view/xml/dangling.xml";
    // up points at the folder holding app, so up/outside/o.xml reaches the outside file through
    // the link.
    QTest::newRow("link to the directory's parent") << "up" << "." << "up/outside/o.xml";
}

// For every row the cache must treat the path as outside app and leave the files in outside and
// their content as they were.
void tst_profilecache::linkLeadingOutsideIsNeverFollowed()
{
    QFETCH(QString, link);
    QFETCH(QString, pointsTo);
    QFETCH(QString, relative);
    const QString outside = root->path() + "/outside";
    // inner exists so the parent-of-a-linked-folder row has a real target; view/deep/.. then names
    // outside, which holds o.xml.
    QVERIFY(QDir().mkpath(outside + "/inner"));
    QVERIFY(QDir().mkpath(appDir + "/view/xml"));
    const QByteArray original("<root><item v=\"1\"/></root>");
    {
        QFile file(outside + "/o.xml");
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(original), qint64(original.size()));
    }
    // The link's target is absolute, built from root's path and pointsTo.
    QVERIFY(QFile::link(root->path() + "/" + pointsTo, appDir + "/" + link));
    // Listed before the cache runs, so a file created outside, such as a dangling link's target,
    // would make the final comparison fail.
    const QStringList before = QDir(outside).entryList(QDir::Files | QDir::Hidden);

    ProfileCache cache(appDir);
    const QString path = cache.profilePath(relative);
    QVERIFY(!cache.isInsideApplicationDir(path));
    QVERIFY(!cache.ensureXmlFileCached(path));
    QCOMPARE(cache.edit(path, setAttribute), ProfileCache::EditResult::NotCached);
    QVERIFY(!cache.setCachedText(path, "<evil/>"));
    QVERIFY(cache.flushDirtyXmlFiles());
    QVERIFY(cache.cachedFiles().isEmpty());
    QFile file(outside + "/o.xml");
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), original);
    QCOMPARE(QDir(outside).entryList(QDir::Files | QDir::Hidden), before);
}

// Where a path leads is checked again at flush time. After the file is swapped for a link to
// outside, the flush fails, keeps the path dirty and leaves the outside file unchanged.
void tst_profilecache::linkPointedOutsideAfterCachingIsNotWritten()
{
    const QString outside = root->path() + "/o.xml";
    {
        QFile file(outside);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<outside/>");
    }
    ProfileCache cache(appDir);
    write("view/xml/a.xml", "<root><item v=\"1\"/></root>");
    const QString path = cache.profilePath("view/xml/a.xml");
    QCOMPARE(cache.edit(path, setAttribute), ProfileCache::EditResult::Edited);
    QVERIFY(QFile::remove(path));
    QVERIFY(QFile::link(outside, path));

    QVERIFY(!cache.flushDirtyXmlFiles());
    QCOMPARE(cache.dirtyFiles(), QStringList{path});
    QFile file(outside);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("<outside/>"));
}

// xml_string_writer appends every chunk to result in call order, empty chunks and embedded NULs
// included.
void tst_profilecache::writerConcatenatesInCallOrder()
{
    xml_string_writer writer;
    writer.write("ab", 2);
    writer.write("", 0);
    // The length 3 passes the NUL inside the chunk; constructing the std::string with a length
    // keeps the NUL in the expected value too.
    writer.write("c\0d", 3);
    QCOMPARE(writer.result, std::string("abc\0d", 5));
}

void tst_profilecache::flushWritesLineEndsAtTheWriteBufferEdge_data()
{
    // Each LF becomes CR LF, also where the pair would straddle the 64 KiB write buffer.
    QTest::addColumn<QByteArray>("text");
    // The first LF sits at index offset. 65535 is the last index of the first 64 KiB, so the three
    // rows put it just before, on and just after that edge.
    const auto lineEndAt = [](int offset) {
        return QByteArray(offset, 'x') + '\n' + QByteArray(100, 'y') + '\n';
    };
    QTest::newRow("LF at byte 65,534") << lineEndAt(65534);
    QTest::newRow("LF at byte 65,535") << lineEndAt(65535);
    QTest::newRow("LF at byte 65,536") << lineEndAt(65536);
    QTest::newRow("LF ending the text at byte 65,535") << QByteArray(65535, 'x') + '\n';
    // 3 × 65536 + 1 = 196609 LFs, so the written file must be 393218 bytes of CR LF pairs.
    QTest::newRow("LFs only") << QByteArray(3 * 65536 + 1, '\n');
    // Lines of 0 to 96 bytes: line ends meet the buffer's edge at many offsets.
    QByteArray large;
    // Line k holds k % 97 copies of the letter k % 26 places after a; the loop stops after the
    // line that takes the size to 3 MiB or more.
    for (int line = 0; large.size() < 3 * 1024 * 1024; ++line)
        large += QByteArray(line % 97, char('a' + line % 26)) + '\n';
    QTest::newRow("3 MiB of short lines") << large;
}

void tst_profilecache::flushWritesLineEndsAtTheWriteBufferEdge()
{
    QFETCH(QByteArray, text);
    ProfileCache cache(appDir);
    const QString path = cache.profilePath("view/xml/big.xml");
    // setCachedBytes marks a path dirty without reading a file; big.xml does not exist yet, but
    // its folder view/xml does.
    QVERIFY(cache.setCachedBytes(path, text));
    QVERIFY(cache.flushDirtyXmlFiles());
    const QByteArray written = read("view/xml/big.xml");
    // Each LF is replaced by CR LF and nothing else changes; with no edit, no declaration is
    // added.
    const QByteArray expected = QByteArray(text).replace("\n", "\r\n");
    QCOMPARE(written.size(), expected.size());
    // The sizes were compared first, so written is at least as long as expected when mismatch
    // walks it. The message gives the offset of the first differing byte.
    const auto difference =
        std::mismatch(expected.cbegin(), expected.cend(), written.cbegin()).first;
    QVERIFY2(difference == expected.cend(),
             qPrintable(QString("differs at byte %1").arg(difference - expected.cbegin())));
}

// As root every file is writable: the flush runs in a child process of this suite as the
// user nobody, over that user's folder and a profile it has made read-only.
void tst_profilecache::readOnlyFileFailsTheFlushOfAnUnprivilegedUser()
{
    QString program = QCoreApplication::applicationFilePath();
    QStringList arguments;
    // Unprivileged, the suite starts itself directly as the child. As root it starts through
    // setpriv and drops to nobody.
    const bool asRoot = geteuid() == 0;
    uint user = geteuid();
    if (asRoot) {
        const QString setpriv = QStandardPaths::findExecutable("setpriv");
        const passwd *nobody = getpwnam("nobody");
        if (setpriv.isEmpty() || !nobody)
            QSKIP("running as root without setpriv or a user nobody to drop to");
        // --clear-groups drops root's supplementary groups, so only nobody's ids decide access in
        // the child.
        arguments << QString("--reuid=%1").arg(nobody->pw_uid)
                  << QString("--regid=%1").arg(nobody->pw_gid) << "--clear-groups" << program;
        program = setpriv;
        user = nobody->pw_uid;
        // ExeOther on the temporary root lets nobody pass through it to reach app.
        QVERIFY(QFile::setPermissions(root->path(),
                                      QFile::permissions(root->path()) | QFile::ExeOther));
        // app and its three files belong to nobody, so the child can create files in app and is
        // refused only where a file's own permissions forbid writing.
        const QStringList owned{appDir, write("first.xml", "<first/>"),
                                write("readonly.xml", "<kept/>"), write("later.xml", "<later/>")};
        for (const QString &path : owned)
            QCOMPARE(chown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid), 0);
    } else {
        write("first.xml", "<first/>");
        write("readonly.xml", "<kept/>");
        write("later.xml", "<later/>");
    }
    // Every write bit is removed, the owner's included, so the child cannot write this file.
    QVERIFY(QFile::setPermissions(appDir + "/readonly.xml",
                                  QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    // Arguments after the program reach childFlushes through app.arguments().mid(1); setpriv
    // passes them on after the suite's path.
    arguments << "first.xml" << "readonly.xml" << "later.xml";

    ChildProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // This variable makes the child's main run childFlushes over app instead of the tests.
    environment.insert("TST_PROFILECACHE_FLUSH_IN", appDir);
    child.setProcessEnvironment(environment);
    child.start(program, arguments);
    QVERIFY(child.waitForFinished(60000));
    const QByteArray errors = child.readAllStandardError();
    // An error reported by setpriv itself means the drop to nobody did not happen, so the test is
    // skipped rather than failed.
    if (asRoot && errors.startsWith("setpriv:"))
        QSKIP(qPrintable("cannot run the suite as nobody: " + QString::fromLocal8Bit(errors)));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(child.exitCode() == 0, errors.constData());
    // Not flushed and the list is whole; the files on either side of the read-only one are
    // written all the same.
    QCOMPARE(child.readAllStandardOutput(),
             QByteArray("flushed 0\nfirst.xml\nreadonly.xml\nlater.xml\n"));
    // first and later are written although readonly, which lies between them, fails.
    QCOMPARE(read("first.xml"), QByteArray("<new/>\r\n"));
    QCOMPARE(QFileInfo(appDir + "/first.xml").ownerId(), user); // written by the child's user
    QCOMPARE(read("readonly.xml"), QByteArray("<kept/>"));
    QCOMPARE(read("later.xml"), QByteArray("<new/>\r\n"));
    // The failed write left no file of its own in app.
    QCOMPARE(QDir(appDir).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"first.xml", "later.xml", "readonly.xml"}));
}

// The child of readOnlyFileFailsTheFlushOfAnUnprivilegedUser: edits the files and flushes.
static int childFlushes(const QString &appDir, const QStringList &files)
{
    ProfileCache cache(appDir);
    for (const QString &file : files) {
        // Exit code 3 marks a file that could not be set; the parent then fails its exitCode check
        // and shows the child's errors.
        if (!cache.setCachedText(cache.profilePath(file), "<new/>\n"))
            return 3;
    }
    const bool flushed = cache.flushDirtyXmlFiles();
    QTextStream out(stdout);
    // The parent compares this output byte for byte: flushed 0 or 1, then each dirty file's name
    // in list order.
    out << "flushed " << int(flushed) << '\n';
    for (const QString &path : cache.dirtyFiles())
        out << QFileInfo(path).fileName() << '\n';
    return 0;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Set only for the child started by readOnlyFileFailsTheFlushOfAnUnprivilegedUser.
    const QString flushIn = qEnvironmentVariable("TST_PROFILECACHE_FLUSH_IN");
    if (!flushIn.isEmpty())
        return childFlushes(flushIn, app.arguments().mid(1));
    tst_profilecache test;
    // argc and argv go to qExec, so the usual QtTest options and function names select which tests
    // run.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_profilecache.moc"
