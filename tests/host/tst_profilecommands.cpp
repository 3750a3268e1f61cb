/*
 * Sends the page's JSON commands through the ProfilePage fixture and checks each reply together
 * with the fixture's XML cache and the files on disk. Before every test, init empties the cache
 * and rebuilds view/xml holding the shared profile, so no case sees another case's edits. A reply
 * takes one of three forms: "success:" with a payload, "failure:0:" with a load message, or
 * ProfilePage::unanswered when the command sends nothing back. Edits land in the cache and mark
 * the file dirty; modifyProfile flushes every dirty file after its reply, savexml flushes on
 * request, and ModifyFileFromStr writes a new file at once. Later tests cover limits on text size,
 * deep nesting, paths leading out of the application folder, NUL in paths, links, special files
 * and backslash separators.
 */
#include <QtTest>

#include "profilepage_fixture.h"
#include "specialfiles.h"
#include "winapi.h"

#include <QStyleHints>

// The profile every table case starts from, at view/xml/p.xml unless a case says otherwise.
static const QByteArray profile = "<root>\n"
                                  "\t<a k=\"1\" v=\"x\">\n"
                                  "\t\t<b k=\"2\"/>\n"
                                  "\t\t<c/>\n"
                                  "\t</a>\n"
                                  "\t<d a=\"0\" b=\"0\"/>\n"
                                  "\t<e/>\n"
                                  "</root>\n";

// Each private slot is one QtTest function, and a slot named X_data feeds rows to X. QtTest runs
// init before every row, so each row starts from the freshly written profile.
class tst_profilecommands : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void queries_data();
    void queries();
    void queriesReadUnflushedEdits();

    void edits_data();
    void edits();
    void modifyProfileExFollowsTheSelectionOrder_data();
    void modifyProfileExFollowsTheSelectionOrder();
    void failedEditsChangeNothing_data();
    void failedEditsChangeNothing();
    void editOfADeepProfileThatCannotBeHeldChangesNothing_data();
    void editOfADeepProfileThatCannotBeHeldChangesNothing();
    void deepProfileIsEditedWhileMemoryLasts();
    void textOfADeepProfileThatCannotBeHeldIsNotAnswered_data();
    void textOfADeepProfileThatCannotBeHeldIsNotAnswered();
    void deepSubtreeIsRemovedWithoutRunningOffTheStack_data();
    void deepSubtreeIsRemovedWithoutRunningOffTheStack();
    void modifyProfileFlushesEveryDirtyFileAfterItsReply();
    void modifyProfileResetsDoubleClickTimeFirst_data();
    void modifyProfileResetsDoubleClickTimeFirst();
    void modifyReplaceProfileCopiesAcrossFiles();

    void resetProfileCopiesTextUnparsed();
    void resetProfileNeedsBothFiles_data();
    void resetProfileNeedsBothFiles();

    void savexmlWritesDirtyFilesWithWindowsLineEnds();
    void savexmlWithNothingDirtyWritesNothing();
    void savexmlUnansweredWhenNothingCachedOrUnwritable();

    void modifyFileFromStrWritesNewFileAtOnce();
    void modifyFileFromStrRefusesPathsThatCannotBeWritten_data();
    void modifyFileFromStrRefusesPathsThatCannotBeWritten();
    void fileThatCannotBeWrittenDoesNotKeepLaterEditsOffTheDisk();
    void modifyFileFromStrLeavesExistingFileUntilFlush();
    void modifyFileFromStrWithoutContentLeavesDeclarationOnly_data();
    void modifyFileFromStrWithoutContentLeavesDeclarationOnly();
    void modifyFileFromStrRefusesPathsOutsideApplicationDir_data();
    void modifyFileFromStrRefusesPathsOutsideApplicationDir();
    void linkLeadingOutsideApplicationDirIsRefused_data();
    void linkLeadingOutsideApplicationDirIsRefused();
    void pathHoldingNulIsRefused_data();
    void pathHoldingNulIsRefused();
    void fileThatIsNoRegularFileIsNeitherReadNorReplaced_data();
    void fileThatIsNoRegularFileIsNeitherReadNorReplaced();
    void backslashesSeparateProfilePaths();
    void backslashesKeepTheConfinement();

private:
    // The one fixture every test shares: started in initTestCase, stopped in cleanupTestCase, with
    // its cache reset by init before each test.
    ProfilePage page;
};

void tst_profilecommands::initTestCase()
{
    // A failed start fails initTestCase, and QtTest then runs none of the test functions.
    QVERIFY(page.start());
}

void tst_profilecommands::init()
{
    // The cache is reset before the folder goes, so no cached text or dirty entry from the last
    // test can reach the fresh files.
    page.resetCache();
    // Removing and recreating view/xml drops every file a test wrote there, such as bad.xml,
    // deep.xml, link.xml or a special file, leaving only p.xml.
    QDir(page.path("view/xml")).removeRecursively();
    QVERIFY(QDir().mkpath(page.path("view/xml")));
    QVERIFY(page.write("view/xml/p.xml", profile));
}

void tst_profilecommands::cleanupTestCase()
{
    page.stop();
}

// Each row pairs a request, given as JSON text, with the exact reply. ReadFileToStr reads FilePath
// and Xpath, while the other three commands read lowercase filePath and xpath.
void tst_profilecommands::queries_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("answer");

    // ReadFileToStr and queryProfile share this failure text, so a failed ReadFileToStr reports
    // under the queryProfile name.
    const QString queryFailed = "failure:0:queryProfile load xml file failed!";
    QTest::newRow("ReadFileToStr two siblings")
        << R"({"funcname":"ReadFileToStr","FilePath":"view/xml/p.xml","Xpath":"//a/*"})"
        << "success:<b k=\"2\" />\n<c />\n";
    // The selected a prints its children one tab deeper, so indentation counts depth below the
    // match, not depth in the file.
    QTest::newRow("ReadFileToStr nested element indents below it")
        << R"({"funcname":"ReadFileToStr","FilePath":"view/xml/p.xml","Xpath":"/root/a"})"
        << "success:<a k=\"1\" v=\"x\">\n\t<b k=\"2\" />\n\t<c />\n</a>\n";
    // Attribute matches produce no text: the reply is "success:" with nothing after it, the same
    // as when nothing matches.
    QTest::newRow("ReadFileToStr attributes print nothing")
        << R"({"funcname":"ReadFileToStr","FilePath":"view/xml/p.xml","Xpath":"//@k"})"
        << "success:";
    QTest::newRow("ReadFileToStr no match")
        << R"({"funcname":"ReadFileToStr","FilePath":"view/xml/p.xml","Xpath":"//zz"})"
        << "success:";
    // A missing file fails here with the load message, while queryProfile on the same missing
    // file, further down, is not answered at all.
    QTest::newRow("ReadFileToStr missing file") << R"({"funcname":"ReadFileToStr",)"
                                                   R"("FilePath":"view/xml/none.xml","Xpath":"/"})"
                                                << queryFailed;
    // A missing Xpath is a load failure for ReadFileToStr, but a missing FilePath gets no reply.
    QTest::newRow("ReadFileToStr without Xpath")
        << R"({"funcname":"ReadFileToStr","FilePath":"view/xml/p.xml"})" << queryFailed;
    // "//a[" does not compile, and that too is reported as a load failure.
    QTest::newRow("ReadFileToStr XPath that does not compile")
        << R"({"funcname":"ReadFileToStr","FilePath":"view/xml/p.xml","Xpath":"//a["})"
        << queryFailed;
    QTest::newRow("ReadFileToStr without FilePath")
        << R"({"funcname":"ReadFileToStr","Xpath":"/"})" << ProfilePage::unanswered;
    // bad.xml, written by queries, leaves open unclosed, so parsing fails.
    QTest::newRow("ReadFileToStr unparsable file")
        << R"({"funcname":"ReadFileToStr","FilePath":"view/xml/bad.xml","Xpath":"/"})"
        << queryFailed;

    // The union returns d and then e, each with its attributes in file order.
    QTest::newRow("queryProfile two siblings")
        << R"({"funcname":"queryProfile","filePath":"view/xml/p.xml","xpath":"/root/d|/root/e"})"
        << "success:<d a=\"0\" b=\"0\" />\n<e />\n";
    // Unlike ReadFileToStr, queryProfile gives no reply for a file that is not there.
    QTest::newRow("queryProfile missing file")
        << R"({"funcname":"queryProfile","filePath":"view/xml/none.xml","xpath":"/"})"
        << ProfilePage::unanswered;
    // count() yields a number, not a node set, and queryProfile treats that as a failure.
    QTest::newRow("queryProfile not a node set")
        << R"x({"funcname":"queryProfile","filePath":"view/xml/p.xml","xpath":"count(//a)"})x"
        << queryFailed;
    QTest::newRow("queryProfile without xpath")
        << R"({"funcname":"queryProfile","filePath":"view/xml/p.xml"})" << ProfilePage::unanswered;
    QTest::newRow("queryProfile unparsable file")
        << R"({"funcname":"queryProfile","filePath":"view/xml/bad.xml","xpath":"/"})"
        << queryFailed;

    // nodeCounterProfile failures carry its own command name in the message.
    const QString countFailed = "failure:0:nodeCounterProfile load xml file failed!";
    // a has two element children, b and c. The whitespace text between them, from the profile's
    // line breaks and tabs, is not counted, so the answer is 2.
    QTest::newRow("nodeCounterProfile across blank lines")
        << R"({"funcname":"nodeCounterProfile","filePath":"view/xml/p.xml","xpath":"/root/a"})"
        << "success:2";
    QTest::newRow("nodeCounterProfile first match only")
        << R"({"funcname":"nodeCounterProfile","filePath":"view/xml/p.xml","xpath":"/root/*"})"
        << "success:2";
    // t.xml holds "one", <x/>, a blank-line text, a CDATA section and a comment. Leaving out the
    // whitespace-only text and the comment, "one", <x/> and the CDATA make 3.
    QTest::newRow("nodeCounterProfile text counts")
        << R"({"funcname":"nodeCounterProfile","filePath":"view/xml/t.xml","xpath":"/t"})"
        << "success:3";
    // e has no children, so the count is 0, the same reply as for no match.
    QTest::newRow("nodeCounterProfile no children")
        << R"({"funcname":"nodeCounterProfile","filePath":"view/xml/p.xml","xpath":"//e"})"
        << "success:0";
    // An attribute match has no children to count and yields 0 rather than a failure.
    QTest::newRow("nodeCounterProfile attribute match")
        << R"({"funcname":"nodeCounterProfile","filePath":"view/xml/p.xml","xpath":"//@k"})"
        << "success:0";
    QTest::newRow("nodeCounterProfile no match")
        << R"({"funcname":"nodeCounterProfile","filePath":"view/xml/p.xml","xpath":"//zz"})"
        << "success:0";
    // The trailing slash keeps "/root/" from compiling, which is reported as a load failure.
    QTest::newRow("nodeCounterProfile bad XPath")
        << R"({"funcname":"nodeCounterProfile","filePath":"view/xml/p.xml","xpath":"/root/"})"
        << countFailed;
    QTest::newRow("nodeCounterProfile unparsable file")
        << R"({"funcname":"nodeCounterProfile","filePath":"view/xml/bad.xml","xpath":"/"})"
        << countFailed;
    // As with queryProfile, a missing file gets no reply.
    QTest::newRow("nodeCounterProfile missing file")
        << R"({"funcname":"nodeCounterProfile","filePath":"view/xml/none.xml","xpath":"/"})"
        << ProfilePage::unanswered;

    // Builds a queryHexByte request against h.xml. That file is written by queries with one k
    // element per case, each with a comma-separated code attribute.
    const auto hex = [](const QString &xpath, const QString &args) {
        return QString(R"({"funcname":"queryHexByte","filePath":"view/xml/h.xml",)"
                       R"("xpath":"%1","args":"%2"})")
            .arg(xpath, args);
    };
    // queryHexByte failures are reported under the modifyProfile name.
    const QString hexFailed = "failure:0:modifyProfile load xml file failed!";
    // Code "0x01,%,%,0x00,0x05" with args "0x10,0x20": each item that is exactly "%" takes the
    // next argument in turn. The second and third items become 0x10 and 0x20, and the rest stay.
    QTest::newRow("queryHexByte fills in order")
        << hex("//k[@n='two']", "0x10,0x20") << "success:0x01,0x10,0x20,0x00,0x05";
    // Only the first four items of code are walked: the % in fifth place stays, even though 0x10
    // is left over.
    QTest::newRow("queryHexByte fifth item not walked")
        << hex("//k[@n='fifth']", "0x10") << "success:0x01,0x02,0x03,0x04,%";
    // Args ",0x10" split into an empty part and 0x10. The empty part is dropped, so 0x10 fills the
    // first % and the second % stays.
    QTest::newRow("queryHexByte empty argument part dropped")
        << hex("//k[@n='two']", ",0x10") << "success:0x01,0x10,%,0x00,0x05";
    // One argument for three placeholders: the first % becomes 0x10, and the two with no argument
    // are left as "%".
    QTest::newRow("queryHexByte surplus placeholders stay")
        << hex("//k[@n='three']", "0x10") << "success:0x10,%,%";
    // "0x%1" holds a % but is not exactly "%", so it is left alone and the next item takes 0x10.
    QTest::newRow("queryHexByte only whole items")
        << hex("//k[@n='part']", "0x10") << "success:0x%1,0x10";
    // With no placeholder the code comes back unchanged and the argument goes unused.
    QTest::newRow("queryHexByte without placeholder")
        << hex("//k[@n='plain']", "0x10") << "success:0x01,0x02";
    // A matched k without a code attribute answers "success:" with nothing after it, just as no
    // match does.
    QTest::newRow("queryHexByte without code") << hex("//k[@n='none']", "0x10") << "success:";
    QTest::newRow("queryHexByte no match") << hex("//zz", "0x10") << "success:";
    QTest::newRow("queryHexByte bad XPath") << hex("//k[", "0x10") << hexFailed;
    // args may be empty, as here, but must be present: the row below, without args, is not
    // answered.
    QTest::newRow("queryHexByte unparsable file")
        << R"({"funcname":"queryHexByte","filePath":"view/xml/bad.xml","xpath":"/","args":""})"
        << hexFailed;
    QTest::newRow("queryHexByte without args")
        << R"({"funcname":"queryHexByte","filePath":"view/xml/h.xml","xpath":"//k"})"
        << ProfilePage::unanswered;
    QTest::newRow("queryHexByte missing file")
        << R"({"funcname":"queryHexByte","filePath":"view/xml/none.xml","xpath":"/","args":""})"
        << ProfilePage::unanswered;
}

void tst_profilecommands::queries()
{
    QFETCH(QString, request);
    QFETCH(QString, answer);
    // These files are written for every row, after init has rebuilt the folder: bad.xml leaves
    // open unclosed, t.xml mixes text, CDATA and a comment, and h.xml carries the code attributes.
    QVERIFY(page.write("view/xml/bad.xml", "<root><open></root>"));
    QVERIFY(page.write("view/xml/t.xml", "<t>one<x/>\n\n<![CDATA[two]]><!-- gone --></t>"));
    QVERIFY(page.write("view/xml/h.xml", "<h>\n"
                                         "<k n=\"two\" code=\"0x01,%,%,0x00,0x05\"/>\n"
                                         "<k n=\"fifth\" code=\"0x01,0x02,0x03,0x04,%\"/>\n"
                                         "<k n=\"three\" code=\"%,%,%\"/>\n"
                                         "<k n=\"part\" code=\"0x%1,%\"/>\n"
                                         "<k n=\"plain\" code=\"0x01,0x02\"/>\n"
                                         "<k n=\"none\"/>\n"
                                         "</h>\n"));
    QCOMPARE(page.ask(request), answer);
    // Queries never edit or write.
    QVERIFY(page.cache().dirtyFiles().isEmpty());
    QCOMPARE(page.read("view/xml/p.xml"), profile);
    // A missing file must not leave an entry behind in the cache either.
    QVERIFY(!page.cache().isCached(page.path("view/xml/none.xml")));
}

void tst_profilecommands::queriesReadUnflushedEdits()
{
    // modifyAddProfile puts n, with code "%,0x02", under e in the cache only. Each of the four
    // queries below must then see that edit, while the file on disk still holds the original
    // profile.
    QCOMPARE(page.ask(R"({"funcname":"modifyAddProfile","filePath":"view/xml/p.xml",)"
                      R"("xpath":"//e","addNodeName":"n","attribute":"code",)"
                      R"("attributeValue":"%,0x02"})"),
             QString("success:modifyAddProfile success"));
    // e now prints with n one tab in, so queryProfile reads the cached, edited document.
    QCOMPARE(page.ask(R"({"funcname":"queryProfile","filePath":"view/xml/p.xml","xpath":"//e"})"),
             QString("success:<e>\n\t<n code=\"%,0x02\" />\n</e>\n"));
    QCOMPARE(page.ask(R"({"funcname":"ReadFileToStr","FilePath":"view/xml/p.xml","Xpath":"//n"})"),
             QString("success:<n code=\"%,0x02\" />\n"));
    // e had no children, so the added n makes the count 1.
    QCOMPARE(page.ask(R"({"funcname":"nodeCounterProfile","filePath":"view/xml/p.xml",)"
                      R"("xpath":"//e"})"),
             QString("success:1"));
    // n's code "%,0x02" has its % filled by 0x07, so queryHexByte works on whatever element the
    // XPath matches that has a code attribute, not only on k.
    QCOMPARE(page.ask(R"({"funcname":"queryHexByte","filePath":"view/xml/p.xml",)"
                      R"("xpath":"//n","args":"0x07"})"),
             QString("success:0x07,0x02"));
    // modifyAddProfile does not flush, so the file is still the profile written by init.
    QCOMPARE(page.read("view/xml/p.xml"), profile);
}

// Each row holds a request, the exact reply, and the profile expected afterwards in canonical
// form, without layout, as ProfilePage::canonical gives it.
void tst_profilecommands::edits_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("result"); // the profile afterwards, without layout

    // a and d are the profile's unchanged elements in that canonical form. root wraps a list of
    // such elements in the root element.
    const QString a = "<a k=\"1\" v=\"x\"><b k=\"2\"/><c/></a>";
    const QString d = "<d a=\"0\" b=\"0\"/>";
    const auto root = [](const QString &inside) { return "<root>" + inside + "</root>"; };

    // Names "a;;b" drop their empty item to [a, b], but values "1;;2" keep theirs as [1, "", 2].
    // Pairing by position gives a=1 and b="", so 2 is never used.
    QTest::newRow("modifyProfile empty names dropped, empty values kept")
        << R"({"funcname":"modifyProfile","filePath":"view/xml/p.xml","xpath":"//d",)"
           R"("attribute":"a;;b","attributeValue":"1;;2"})"
        << "success:modifyProfile success!" << root(a + "<d a=\"1\" b=\"\"/><e/>");
    QTest::newRow("modifyProfile never adds an attribute")
        << R"({"funcname":"modifyProfile","filePath":"view/xml/p.xml","xpath":"/root/*",)"
           R"("attribute":"v","attributeValue":"y"})"
        << "success:modifyProfile success!"
        << root("<a k=\"1\" v=\"y\"><b k=\"2\"/><c/></a>" + d + "<e/>");
    // Names [a, b] meet the single value 5: a takes it, and b, with no value at its position,
    // keeps 0.
    QTest::newRow("modifyProfile name without a value skipped")
        << R"({"funcname":"modifyProfile","filePath":"view/xml/p.xml","xpath":"//d",)"
           R"("attribute":"a;b","attributeValue":"5"})"
        << "success:modifyProfile success!" << root(a + "<d a=\"5\" b=\"0\"/><e/>");
    // A name holding NUL is no element's: it is not cut down to the name before the NUL.
    QTest::newRow("modifyProfile name holding NUL")
        << R"({"funcname":"modifyProfile","filePath":"view/xml/p.xml","xpath":"//d",)"
           R"("attribute":"a\u0000z;b","attributeValue":"7;8"})"
        << "success:modifyProfile success!" << root(a + "<d a=\"0\" b=\"8\"/><e/>");
    // "a b" is the name of no attribute on d, so its value 7 goes nowhere, while b takes 8.
    QTest::newRow("modifyProfile name that is none")
        << R"({"funcname":"modifyProfile","filePath":"view/xml/p.xml","xpath":"//d",)"
           R"("attribute":"a b;b","attributeValue":"7;8"})"
        << "success:modifyProfile success!" << root(a + "<d a=\"0\" b=\"8\"/><e/>");
    // An attribute selection gives modifyProfile no element to change: k stays as it was, yet the
    // reply is still success.
    QTest::newRow("modifyProfile attribute selection")
        << R"({"funcname":"modifyProfile","filePath":"view/xml/p.xml","xpath":"//@k",)"
           R"("attribute":"k","attributeValue":"9"})"
        << "success:modifyProfile success!" << root(a + d + "<e/>");

    // Unlike modifyProfile, modifyAddProfile drops empty items from both lists, so the names [a,
    // b] pair with [1, 2] and b gets 2.
    QTest::newRow("modifyAddProfile empty items dropped from both lists")
        << R"({"funcname":"modifyAddProfile","filePath":"view/xml/p.xml","xpath":"//e",)"
           R"("addNodeName":"n","attribute":"a;;b","attributeValue":"1;;2"})"
        << "success:modifyAddProfile success" << root(a + d + "<e><n a=\"1\" b=\"2\"/></e>");
    // d and e each get a new n. Names [a, a, b] meet values [1, 2]: a is added twice, once per
    // value, and b, with no value left, is not added.
    QTest::newRow("modifyAddProfile repeated name and short value list")
        << R"({"funcname":"modifyAddProfile","filePath":"view/xml/p.xml","xpath":"//d|//e",)"
           R"("addNodeName":"n","attribute":"a;a;b","attributeValue":"1;2"})"
        << "success:modifyAddProfile success"
        << root(a + "<d a=\"0\" b=\"0\"><n a=\"1\" a=\"2\"/></d><e><n a=\"1\" a=\"2\"/></e>");
    // The new z follows c as a's last child. Empty attribute and value lists give an element with
    // no attributes.
    QTest::newRow("modifyAddProfile appends as last child")
        << R"({"funcname":"modifyAddProfile","filePath":"view/xml/p.xml","xpath":"/root/a",)"
           R"("addNodeName":"z","attribute":"","attributeValue":""})"
        << "success:modifyAddProfile success"
        << root("<a k=\"1\" v=\"x\"><b k=\"2\"/><c/><z/></a>" + d + "<e/>");
    // Node and attribute names beyond ASCII, and with colon, hyphen and dot, are accepted. The
    // values keep <, &, " and U+0001, which come back escaped in the canonical text.
    QTest::newRow("modifyAddProfile names beyond ASCII, with colon, hyphen and dot")
        << R"({"funcname":"modifyAddProfile","filePath":"view/xml/p.xml","xpath":"//e",)"
           R"("addNodeName":"x:\u00e9-1.a","attribute":"_b;\u65e5;\ud83d\ude00",)"
           R"("attributeValue":"<&\";\u0001;z"})"
        << "success:modifyAddProfile success"
        << root(a + d + QString::fromUtf8("<e><x:\xC3\xA9-1.a _b=\"&lt;&amp;&quot;\" "
                                          "\xE6\x97\xA5=\"&#01;\" \xF0\x9F\x98\x80=\"z\"/></e>"));
    // An attribute selection has no element to add under, so the profile stays as it was and the
    // reply is still success.
    QTest::newRow("modifyAddProfile attribute selection adds nothing")
        << R"({"funcname":"modifyAddProfile","filePath":"view/xml/p.xml","xpath":"//@b",)"
           R"("addNodeName":"n","attribute":"a","attributeValue":"1"})"
        << "success:modifyAddProfile success" << root(a + d + "<e/>");

    // Only the first entry, a, gets the sub-tree: a's old children b and c are replaced by s1 and
    // s2, and e stays empty.
    QTest::newRow("modifyProfileEx first entry takes the sub-tree")
        << R"({"funcname":"modifyProfileEx","filePath":"view/xml/p.xml","xpath":"//a|//e",)"
           R"("subTreeString":"<s1/><s2 q=\"1\"><s3/></s2>"})"
        << "success:modifyProfileEx success"
        << root("<a k=\"1\" v=\"x\"><s1/><s2 q=\"1\"><s3/></s2></a>" + d + "<e/>");
    // The first entry is the attribute d/@a. The sub-tree goes to it and is used up, so neither d
    // nor e receives anything.
    QTest::newRow("modifyProfileEx attribute entry uses the sub-tree up")
        << R"({"funcname":"modifyProfileEx","filePath":"view/xml/p.xml","xpath":"//d/@a|//e",)"
           R"("subTreeString":"<s1/>"})"
        << "success:modifyProfileEx success" << root(a + d + "<e/>");
    QTest::newRow("modifyProfileEx ancestor and descendant")
        << R"({"funcname":"modifyProfileEx","filePath":"view/xml/p.xml","xpath":"//*[@k]",)"
           R"("subTreeString":"<s1/>"})"
        << "success:modifyProfileEx success" << root("<a k=\"1\" v=\"x\"><s1/></a>" + d + "<e/>");
    // Reverse document order: b gets the sub-tree first, then emptying a takes b away.
    QTest::newRow("modifyProfileEx nearer entry first")
        << R"({"funcname":"modifyProfileEx","filePath":"view/xml/p.xml",)"
           R"("xpath":"//b/ancestor-or-self::*[position()<=2]","subTreeString":"<s1/>"})"
        << "success:modifyProfileEx success" << root("<a k=\"1\" v=\"x\"/>" + d + "<e/>");
    // "<s2>" is never closed. The part that parsed is kept, with s2 closed, and the reply is still
    // success.
    QTest::newRow("modifyProfileEx broken sub-tree keeps what parsed")
        << R"({"funcname":"modifyProfileEx","filePath":"view/xml/p.xml","xpath":"//e",)"
           R"("subTreeString":"<s1/><s2>"})"
        << "success:modifyProfileEx success" << root(a + d + "<e><s1/><s2/></e>");

    // The selection holds a, b and c. Removing a takes its descendants b and c with it, and their
    // own removal changes nothing more.
    QTest::newRow("modifyRemoveProfile ancestor and descendant")
        << R"({"funcname":"modifyRemoveProfile","filePath":"view/xml/p.xml",)"
           R"("xpath":"//*[@k]|//c"})"
        << "success:modifyRemoveProfile success" << root(d + "<e/>");
    // In reverse document order b comes first and is removed, then a; the result is the same as
    // removing a alone.
    QTest::newRow("modifyRemoveProfile nearer entry first")
        << R"({"funcname":"modifyRemoveProfile","filePath":"view/xml/p.xml",)"
           R"("xpath":"//b/ancestor-or-self::*[position()<=2]"})"
        << "success:modifyRemoveProfile success" << root(d + "<e/>");
    QTest::newRow("modifyRemoveProfile whole tree")
        << R"({"funcname":"modifyRemoveProfile","filePath":"view/xml/p.xml","xpath":"//*"})"
        << "success:modifyRemoveProfile success"
        << "<unparsable>";
    // Attribute selections are not removed, so the profile stays whole.
    QTest::newRow("modifyRemoveProfile attributes stay")
        << R"({"funcname":"modifyRemoveProfile","filePath":"view/xml/p.xml","xpath":"//@*"})"
        << "success:modifyRemoveProfile success" << root(a + d + "<e/>");
    // No match still answers success, and the file is still re-serialised.
    QTest::newRow("modifyRemoveProfile no match")
        << R"({"funcname":"modifyRemoveProfile","filePath":"view/xml/p.xml","xpath":"//zz"})"
        << "success:modifyRemoveProfile success" << root(a + d + "<e/>");

    // Both sides name p.xml, so these rows replace within one document.
    const auto replace = [](const QString &src, const QString &des) {
        return QString(R"({"funcname":"modifyReplaceProfile","srcFilePath":"view/xml/p.xml",)"
                       R"("desFilePath":"view/xml/p.xml","srcXpath":"%1","desXpath":"%2"})")
            .arg(src, des);
    };
    // A copy of e takes the place of a, the root's first child, and the original e stays at the
    // end.
    QTest::newRow("modifyReplaceProfile first child")
        << replace("//e", "/root/a") << "success:modifyReplaceProfile success"
        << root("<e/>" + d + "<e/>");
    // The copy of b takes d's place between a and e, and b itself stays inside a.
    QTest::newRow("modifyReplaceProfile later child keeps its place")
        << replace("//b", "//d") << "success:modifyReplaceProfile success"
        << root(a + "<b k=\"2\"/><e/>");
    // With no source node, the destination c is still removed and nothing takes its place.
    QTest::newRow("modifyReplaceProfile unmatched source removes the destination")
        << replace("//zz", "//c") << "success:modifyReplaceProfile success"
        << root("<a k=\"1\" v=\"x\"><b k=\"2\"/></a>" + d + "<e/>");
    // With no destination there is nothing to replace, and the source stays where it was.
    QTest::newRow("modifyReplaceProfile unmatched destination")
        << replace("//b", "//zz") << "success:modifyReplaceProfile success" << root(a + d + "<e/>");
    // An attribute destination is not replaced.
    QTest::newRow("modifyReplaceProfile attribute destination")
        << replace("//b", "//@v") << "success:modifyReplaceProfile success" << root(a + d + "<e/>");
}

void tst_profilecommands::edits()
{
    QFETCH(QString, request);
    QFETCH(QString, answer);
    QFETCH(QString, result);
    const QString path = page.path("view/xml/p.xml");
    QCOMPARE(page.ask(request), answer);
    // canonical strips the layout, so the comparison looks only at elements and attributes.
    QCOMPARE(ProfilePage::canonical(page.cache().cachedText(path)), result);
    // Re-serialised with the declaration line first, also when nothing changed.
    QVERIFY(page.cache().cachedText(path).startsWith("<?xml version=\"1.0\"?>\n"));
    // The quotes keep this branch from matching "modifyProfileEx", which does not flush.
    if (request.contains("\"modifyProfile\"")) {
        // Flushed after the reply.
        QVERIFY(page.cache().dirtyFiles().isEmpty());
        // On disk, the flushed file is the cached text with each LF turned into CRLF.
        QCOMPARE(page.read("view/xml/p.xml"),
                 page.cache().cachedText(path).toUtf8().replace("\n", "\r\n"));
    } else {
        // Every other edit only marks p.xml dirty, as the sole dirty file, and leaves its disk
        // copy as init wrote it.
        QCOMPARE(page.cache().dirtyFiles(), QStringList{path});
        QCOMPARE(page.read("view/xml/p.xml"), profile);
    }
}

// Each row gives an XPath into "<nest><a><b><c/></b></a></nest>" and the canonical document
// expected after modifyProfileEx inserts "<s/>".
void tst_profilecommands::modifyProfileExFollowsTheSelectionOrder_data()
{
    QTest::addColumn<QString>("xpath");
    QTest::addColumn<QString>("result");
    // ancestor:: is a reverse axis, so b comes before a. b is emptied and takes s, then emptying a
    // takes b away, leaving a empty.
    QTest::newRow("nearest ancestor first")
        << "//c/ancestor::*[position()<=2]" << "<nest><a/></nest>";
    // In document order a comes first: it is emptied and takes s. b, gone with a's old children,
    // gets nothing.
    QTest::newRow("document order") << "//a|//b" << "<nest><a><s/></a></nest>";
    // c comes first and takes s. b, a and nest are each emptied after it, so nothing below nest is
    // left.
    QTest::newRow("deepest first, every ancestor after") << "//c/ancestor-or-self::*"
                                                          << "<nest/>";
    // b goes when nest is emptied: it is skipped, not filled.
    QTest::newRow("ancestor first") << "/nest|//b" << "<nest><s/></nest>";
}

void tst_profilecommands::modifyProfileExFollowsTheSelectionOrder()
{
    QFETCH(QString, xpath);
    QFETCH(QString, result);
    // nest.xml is written fresh for every row, so each XPath starts from the same four levels.
    QVERIFY(page.write("view/xml/nest.xml", "<nest><a><b><c/></b></a></nest>"));
    // The request goes as a QVariantMap here, carrying the same fields a JSON text would.
    QCOMPARE(page.ask(QVariantMap{{"funcname", "modifyProfileEx"},
                                  {"filePath", "view/xml/nest.xml"},
                                  {"xpath", xpath},
                                  {"subTreeString", "<s/>"}}),
             QString("success:modifyProfileEx success"));
    QCOMPARE(ProfilePage::canonical(page.cache().cachedText(page.path("view/xml/nest.xml"))),
             result);
}

// Each request must fail or go unanswered; the test then checks that the cache and the disk stayed
// as they were.
void tst_profilecommands::failedEditsChangeNothing_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("answer");

    // modifyRemoveProfile and modifyAddProfile failures also report under the modifyProfile name.
    const QString profileFailed = "failure:0:modifyProfile load xml file failed!";
    const QString exFailed = "failure:0:modifyProfileEx load xml file failed!";
    const QString replaceFailed = "failure:0:modifyReplaceProfile load xml file failed!";
    const QString none = ProfilePage::unanswered;

    // One request carries every key any of the single-file edit commands reads, so each row tests
    // its XPath or file rather than a missing key.
    const auto edit = [](const QString &command, const QString &file, const QString &xpath) {
        return QString(R"({"funcname":"%1","filePath":"%2","xpath":"%3","attribute":"a",)"
                       R"("attributeValue":"1","addNodeName":"n","subTreeString":"<s/>"})")
            .arg(command, file, xpath);
    };
    const QString good = "view/xml/p.xml";
    const QString bad = "view/xml/bad.xml";
    const QString missing = "view/xml/none.xml";

    QTest::newRow("modifyProfile bad XPath")
        << edit("modifyProfile", good, "//d[") << profileFailed;
    // "1+1" evaluates to a number, not a node set.
    QTest::newRow("modifyProfile not a node set")
        << edit("modifyProfile", good, "1+1") << profileFailed;
    QTest::newRow("modifyProfile unparsable") << edit("modifyProfile", bad, "/") << profileFailed;
    // A missing file gets no reply, while a file that fails to parse gets a failure.
    QTest::newRow("modifyProfile missing file") << edit("modifyProfile", missing, "/") << none;
    // attributeValue is left out, and the missing key means no reply at all.
    QTest::newRow("modifyProfile missing key")
        << R"({"funcname":"modifyProfile","filePath":"view/xml/p.xml","xpath":"//d",)"
           R"("attribute":"a"})"
        << none;

    QTest::newRow("modifyProfileEx bad XPath") << edit("modifyProfileEx", good, "//e/") << exFailed;
    QTest::newRow("modifyProfileEx unparsable") << edit("modifyProfileEx", bad, "/") << exFailed;
    QTest::newRow("modifyProfileEx missing file") << edit("modifyProfileEx", missing, "/") << none;
    // Without subTreeString, modifyProfileEx gives no reply.
    QTest::newRow("modifyProfileEx missing key")
        << R"({"funcname":"modifyProfileEx","filePath":"view/xml/p.xml","xpath":"//e"})" << none;

    QTest::newRow("modifyRemoveProfile bad XPath")
        << edit("modifyRemoveProfile", good, "][") << profileFailed;
    QTest::newRow("modifyRemoveProfile unparsable")
        << edit("modifyRemoveProfile", bad, "/") << profileFailed;
    QTest::newRow("modifyRemoveProfile missing file")
        << edit("modifyRemoveProfile", missing, "/") << none;

    QTest::newRow("modifyAddProfile bad XPath")
        << edit("modifyAddProfile", good, "//e[@") << profileFailed;
    QTest::newRow("modifyAddProfile unparsable")
        << edit("modifyAddProfile", bad, "/") << profileFailed;
    QTest::newRow("modifyAddProfile missing file")
        << edit("modifyAddProfile", missing, "/") << none;
    // Without attributeValue, modifyAddProfile gives no reply. Without addNodeName, in the row
    // further down, it fails instead.
    QTest::newRow("modifyAddProfile missing key")
        << R"({"funcname":"modifyAddProfile","filePath":"view/xml/p.xml","xpath":"//e",)"
           R"("attribute":"a","addNodeName":"n"})"
        << none;
    // Names that would not parse back as themselves (JSON escapes reach the command decoded).
    const auto add = [](const QString &nodeName, const QString &attribute) {
        // The XPath matches a and e, so a rejected name must leave neither of them changed.
        return QString(R"({"funcname":"modifyAddProfile","filePath":"view/xml/p.xml",)"
                       R"("xpath":"/root/a|//e","addNodeName":"%1","attribute":"%2",)"
                       R"("attributeValue":"1;2"})")
            .arg(nodeName, attribute);
    };
    const QStringList badNames = {"a b", "1x", "<", "&amp;", "&", "-", " ", R"(\u0001)",
                                  R"(\u0000)", R"(a\u0000b)", R"(\ud800)", R"(a\udc00)", "",
                                  R"(a\"b)", "a/b", "a=b"};
    // Each name is tried as the node name and, after a valid k, as the second attribute name.
    for (const QString &name : badNames) {
        QTest::addRow("modifyAddProfile node name [%s]", qPrintable(name))
            << add(name, "k") << profileFailed;
        // An empty item is no name: the list drops it.
        if (!name.isEmpty())
            QTest::addRow("modifyAddProfile attribute name [%s]", qPrintable(name))
                << add("n", "k;" + name) << profileFailed;
    }
    // A missing addNodeName fails with the load message instead of going unanswered.
    QTest::newRow("modifyAddProfile without addNodeName")
        << R"({"funcname":"modifyAddProfile","filePath":"view/xml/p.xml","xpath":"//e",)"
           R"("attribute":"a","attributeValue":"1"})"
        << profileFailed;

    // Builds modifyReplaceProfile requests with separate source and destination files and XPaths.
    const auto replace = [](const QString &src, const QString &des, const QString &srcXpath,
                            const QString &desXpath) {
        return QString(R"({"funcname":"modifyReplaceProfile","srcFilePath":"%1",)"
                       R"("desFilePath":"%2","srcXpath":"%3","desXpath":"%4"})")
            .arg(src, des, srcXpath, desXpath);
    };
    QTest::newRow("modifyReplaceProfile bad source XPath")
        << replace(good, good, "//b[", "//d") << replaceFailed;
    // An empty destination XPath counts as one that does not compile.
    QTest::newRow("modifyReplaceProfile bad destination XPath")
        << replace(good, good, "//b", "") << replaceFailed;
    QTest::newRow("modifyReplaceProfile unparsable source")
        << replace(bad, good, "/", "//d") << replaceFailed;
    QTest::newRow("modifyReplaceProfile unparsable destination")
        << replace(good, bad, "//b", "/") << replaceFailed;
    // A missing source or destination file gets no reply.
    QTest::newRow("modifyReplaceProfile missing source")
        << replace(missing, good, "/", "//d") << none;
    QTest::newRow("modifyReplaceProfile missing destination")
        << replace(good, missing, "//b", "/") << none;
    QTest::newRow("modifyReplaceProfile missing key")
        << R"({"funcname":"modifyReplaceProfile","srcFilePath":"view/xml/p.xml",)"
           R"("desFilePath":"view/xml/p.xml","srcXpath":"//b"})"
        << none;
}

void tst_profilecommands::failedEditsChangeNothing()
{
    QFETCH(QString, request);
    QFETCH(QString, answer);
    // bad.xml is written for every row, since init only rebuilds p.xml.
    QVERIFY(page.write("view/xml/bad.xml", "<root><open></root>"));
    QCOMPARE(page.ask(request), answer);
    // No failed command may leave a file marked dirty.
    QVERIFY(page.cache().dirtyFiles().isEmpty());
    // Each file the command read into the cache must hold exactly its text on disk, so no partial
    // edit stayed in memory. Text mode reads line ends as LF for the comparison.
    for (const QString &path : page.cache().cachedFiles().keys()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        QCOMPARE(page.cache().cachedText(path), QString::fromUtf8(file.readAll()));
    }
    QCOMPARE(page.read("view/xml/p.xml"), profile);
    // The program goes on answering.
    QCOMPARE(page.ask(R"({"funcname":"nodeCounterProfile","filePath":"view/xml/p.xml",)"
                      R"("xpath":"/root"})"),
             QString("success:3"));
}

// Elements nested depth deep, written without layout: indented, the text grows with the
// square of the depth.
static QByteArray nested(int depth)
{
    // With depth 2 this gives "<root><n><n></n></n></root>": depth opening tags followed by as
    // many closing tags.
    return "<root>" + QByteArray("<n>").repeated(depth) + QByteArray("</n>").repeated(depth) +
           "</root>";
}

// Each edit command on deep.xml must fail while the indented text is larger than the limit the
// test sets.
void tst_profilecommands::editOfADeepProfileThatCannotBeHeldChangesNothing_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("answer");
    const QString profileFailed = "failure:0:modifyProfile load xml file failed!";
    QTest::newRow("modifyAddProfile")
        << R"({"funcname":"modifyAddProfile","filePath":"view/xml/deep.xml","xpath":"/root",)"
           R"("addNodeName":"z","attribute":"a","attributeValue":"1"})"
        << profileFailed;
    QTest::newRow("modifyProfile")
        << R"({"funcname":"modifyProfile","filePath":"view/xml/deep.xml","xpath":"/root",)"
           R"("attribute":"a","attributeValue":"1"})"
        << profileFailed;
    // //zz matches nothing, so no node is removed, and the row checks the failure that comes with
    // the deep file alone.
    QTest::newRow("modifyRemoveProfile")
        << R"({"funcname":"modifyRemoveProfile","filePath":"view/xml/deep.xml",)"
           R"("xpath":"//zz"})"
        << profileFailed;
    QTest::newRow("modifyProfileEx")
        << R"({"funcname":"modifyProfileEx","filePath":"view/xml/deep.xml","xpath":"//zz",)"
           R"("subTreeString":"<s/>"})"
        << "failure:0:modifyProfileEx load xml file failed!";
    // deep.xml is the destination here, while the source p.xml is small.
    QTest::newRow("modifyReplaceProfile")
        << R"({"funcname":"modifyReplaceProfile","srcFilePath":"view/xml/p.xml",)"
           R"("desFilePath":"view/xml/deep.xml","srcXpath":"//e","desXpath":"//zz"})"
        << "failure:0:modifyReplaceProfile load xml file failed!";
}

void tst_profilecommands::editOfADeepProfileThatCannotBeHeldChangesNothing()
{
    QFETCH(QString, request);
    QFETCH(QString, answer);
    const QByteArray deep = nested(2000); // about 4 MB indented
    QVERIFY(page.write("view/xml/deep.xml", deep));
    // An earlier edit waits in the cache, indented.
    QCOMPARE(page.ask(R"({"funcname":"modifyAddProfile","filePath":"view/xml/deep.xml",)"
                      R"("xpath":"/root","addNodeName":"y","attribute":"","attributeValue":""})"),
             QString("success:modifyAddProfile success"));
    const QString path = page.path("view/xml/deep.xml");
    // The cached bytes and the dirty list are kept so the state after the failing request can be
    // checked against them byte for byte.
    const QByteArray cached = page.cache().cachedBytes(path);
    // Over 4,000,000 bytes confirms the cached text is the indented form, larger than the limit
    // set below.
    QVERIFY(cached.size() > 4000000);
    const QStringList dirty = page.cache().dirtyFiles();

    // The limit stands in for the program's memory: 1 MB can be held.
    setXmlTextLimit(1024 * 1024);
    // Both asks run under the limit, and the assertions wait until it is set back.
    const QString got = page.ask(request);
    // The program goes on answering.
    const QString after = page.ask(R"({"funcname":"nodeCounterProfile",)"
                                   R"("filePath":"view/xml/deep.xml","xpath":"/root"})");
    // Set back before any QCOMPARE, since a failing QCOMPARE returns at once and would leave the
    // limit in place for later tests.
    setXmlTextLimit(0);
    QCOMPARE(got, answer);
    // root holds n and the y added above, so 2 children show that the earlier cached edit survived
    // the failure.
    QCOMPARE(after, QString("success:2"));
    QCOMPARE(page.cache().cachedBytes(path), cached);
    QCOMPARE(page.cache().dirtyFiles(), dirty);
    // Nothing was flushed: the file still holds the unindented text written above.
    QCOMPARE(page.read("view/xml/deep.xml"), deep);
}

void tst_profilecommands::deepProfileIsEditedWhileMemoryLasts()
{
    // At 10000 levels the indented text has about 20000 lines averaging some 5000 tabs, over 100
    // MB, with no limit set.
    QVERIFY(page.write("view/xml/deep.xml", nested(10000)));
    QCOMPARE(page.ask(R"({"funcname":"modifyAddProfile","filePath":"view/xml/deep.xml",)"
                      R"("xpath":"/root","addNodeName":"z","attribute":"a","attributeValue":"1"})"),
             QString("success:modifyAddProfile success"));
    const QByteArray text = page.cache().cachedBytes(page.path("view/xml/deep.xml"));
    QVERIFY(text.size() > 100000000);
    // z is added as root's last child, one tab in, with a space before "/>".
    QVERIFY(text.endsWith("\t<z a=\"1\" />\n</root>\n"));
}

// Each request's answer would need the deep text: the queries fail, and ModifyFileFromStr gets no
// reply.
void tst_profilecommands::textOfADeepProfileThatCannotBeHeldIsNotAnswered_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("answer");
    const QString queryFailed = "failure:0:queryProfile load xml file failed!";
    QTest::newRow("ReadFileToStr")
        << R"({"funcname":"ReadFileToStr","FilePath":"view/xml/deep.xml","Xpath":"/root"})"
        << queryFailed;
    QTest::newRow("queryProfile")
        << R"({"funcname":"queryProfile","filePath":"view/xml/deep.xml","xpath":"/root/n"})"
        << queryFailed;
    // Unindented, nested(2000) is about 14 KB, well under the limit. Only its indented form, about
    // 4 MB, is above the 1 MB limit.
    const QString content = QString::fromUtf8(nested(2000));
    // With the text not held, no new file may be created.
    QTest::newRow("ModifyFileFromStr, new file")
        << R"({"funcname":"ModifyFileFromStr","FilePath":"view/xml/new.xml","ContentStr":")" +
               content + R"("})"
        << QString(ProfilePage::unanswered);
    // For the existing p.xml, neither the cache nor the disk may change.
    QTest::newRow("ModifyFileFromStr, existing file")
        << R"({"funcname":"ModifyFileFromStr","FilePath":"view/xml/p.xml","ContentStr":")" +
               content + R"("})"
        << QString(ProfilePage::unanswered);
}

void tst_profilecommands::textOfADeepProfileThatCannotBeHeldIsNotAnswered()
{
    QFETCH(QString, request);
    QFETCH(QString, answer);
    QVERIFY(page.write("view/xml/deep.xml", nested(2000))); // about 4 MB indented
    setXmlTextLimit(1024 * 1024);
    const QString got = page.ask(request);
    // A small query right afterwards shows the program still answers once a request has been
    // refused.
    const QString after = page.ask(R"({"funcname":"ReadFileToStr","FilePath":"view/xml/p.xml",)"
                                   R"("Xpath":"/root/e"})");
    setXmlTextLimit(0);
    QCOMPARE(got, answer);
    QCOMPARE(after, QString("success:<e />\n"));
    QVERIFY(page.cache().dirtyFiles().isEmpty());
    // The refused ModifyFileFromStr left no new.xml behind.
    QVERIFY(!QFileInfo::exists(page.path("view/xml/new.xml")));
    QCOMPARE(page.read("view/xml/p.xml"), profile);
    // p.xml's cached text, read by the query above, is still the file as written.
    QCOMPARE(page.cache().cachedText(page.path("view/xml/p.xml")), QString::fromUtf8(profile));
}

// Each row is an edit that drops or replaces the 300000-level sub-tree of deep.xml, with the
// canonical text expected afterwards.
void tst_profilecommands::deepSubtreeIsRemovedWithoutRunningOffTheStack_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("result"); // view/xml/deep.xml afterwards, without layout
    // Removing the one n under root takes every level below it, leaving an empty root.
    QTest::newRow("modifyRemoveProfile")
        << R"({"funcname":"modifyRemoveProfile","filePath":"view/xml/deep.xml","xpath":"/root/n"})"
        << "success:modifyRemoveProfile success" << "<root/>";
    // Emptying root for the sub-tree removes every level below it.
    QTest::newRow("modifyProfileEx emptying")
        << R"({"funcname":"modifyProfileEx","filePath":"view/xml/deep.xml","xpath":"/root",)"
           R"("subTreeString":"<s/>"})"
        << "success:modifyProfileEx success" << "<root><s/></root>";
    // e from p.xml replaces the deep n.
    QTest::newRow("modifyReplaceProfile")
        << R"({"funcname":"modifyReplaceProfile","srcFilePath":"view/xml/p.xml",)"
           R"("desFilePath":"view/xml/deep.xml","srcXpath":"//e","desXpath":"/root/n"})"
        << "success:modifyReplaceProfile success" << "<root><e/></root>";
    // The deep sub-tree is copied, then taken from its own document; the profile's text then
    // cannot be held.
    QTest::newRow("modifyProfileEx deep sub-tree")
        << R"({"funcname":"modifyProfileEx","filePath":"view/xml/p.xml","xpath":"//e",)"
           R"("subTreeString":")" + QString::fromUtf8(nested(300000)) + R"("})"
        << "failure:0:modifyProfileEx load xml file failed!" << QString();
}

void tst_profilecommands::deepSubtreeIsRemovedWithoutRunningOffTheStack()
{
    QFETCH(QString, request);
    QFETCH(QString, answer);
    QFETCH(QString, result);
    // Far deeper than a recursion over the levels could go on the main thread's stack.
    QVERIFY(page.write("view/xml/deep.xml", nested(300000)));
    // Under the 1 MB limit, the small results of the first three rows can be held, while the last
    // row's text cannot.
    setXmlTextLimit(1024 * 1024);
    const QString got = page.ask(request);
    setXmlTextLimit(0);
    QCOMPARE(got, answer);
    // Only successful rows have a result to compare, since the failing row's result is empty.
    if (answer.startsWith("success:")) {
        QCOMPARE(ProfilePage::canonical(page.cache().cachedText(page.path("view/xml/deep.xml"))),
                 result);
    }
    // In every row, p.xml on disk stays as init wrote it.
    QCOMPARE(page.read("view/xml/p.xml"), profile);
}

void tst_profilecommands::modifyProfileFlushesEveryDirtyFileAfterItsReply()
{
    // q.xml is edited by modifyRemoveProfile, which only leaves it dirty, so its disk copy stays
    // unchanged until some flush.
    QVERIFY(page.write("view/xml/q.xml", "<q><x/></q>"));
    QCOMPARE(page.ask(R"({"funcname":"modifyRemoveProfile","filePath":"view/xml/q.xml",)"
                      R"("xpath":"//x"})"),
             QString("success:modifyRemoveProfile success"));
    QCOMPARE(page.read("view/xml/q.xml"), QByteArray("<q><x/></q>"));
    // Naming an attribute that nothing carries still answers and flushes.
    QCOMPARE(page.ask(R"({"funcname":"modifyProfile","filePath":"view/xml/p.xml",)"
                      R"("xpath":"//e","attribute":"nothing","attributeValue":"1"})"),
             QString("success:modifyProfile success!"));
    // The modifyProfile flush wrote q.xml as well as p.xml, so no file is left dirty.
    QVERIFY(page.cache().dirtyFiles().isEmpty());
    // x was removed, so q.xml holds the declaration and an empty q, each line ending in CRLF.
    QCOMPARE(page.read("view/xml/q.xml"), QByteArray("<?xml version=\"1.0\"?>\r\n<q />\r\n"));
    const QByteArray written = page.read("view/xml/p.xml");
    QVERIFY(written.startsWith("<?xml version=\"1.0\"?>\r\n<root>\r\n\t<a k=\"1\" v=\"x\">\r\n"));
    // Turning LF into CRLF added no blank lines and no doubled CR.
    QVERIFY(!written.contains("\n\n") && !written.contains("\r\r"));
}

// The modifyProfile requests here succeed, lack a key, carry a bad XPath, or name a missing file.
void tst_profilecommands::modifyProfileResetsDoubleClickTimeFirst_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("answer");

    QTest::newRow("edit") << R"({"funcname":"modifyProfile","filePath":"view/xml/p.xml",)"
                             R"("xpath":"//d","attribute":"a","attributeValue":"1"})"
                          << "success:modifyProfile success!";
    QTest::newRow("missing key") << R"({"funcname":"modifyProfile","filePath":"view/xml/p.xml",)"
                                    R"("xpath":"//d","attribute":"a"})"
                                 << QString(ProfilePage::unanswered);
    QTest::newRow("bad XPath") << R"({"funcname":"modifyProfile","filePath":"view/xml/p.xml",)"
                                  R"("xpath":"//d[","attribute":"a","attributeValue":"1"})"
                               << "failure:0:modifyProfile load xml file failed!";
    QTest::newRow("missing file")
        << R"({"funcname":"modifyProfile","filePath":"view/xml/none.xml",)"
           R"("xpath":"//d","attribute":"a","attributeValue":"1"})"
        << QString(ProfilePage::unanswered);
}

void tst_profilecommands::modifyProfileResetsDoubleClickTimeFirst()
{
    QFETCH(QString, request);
    QFETCH(QString, answer);

    // The system double-click time is set to 300 first, and the test waits for Qt's style hint to
    // follow, so any change made by the command can be seen.
    QVERIFY(SetDoubleClickTime(300));
    QTRY_COMPARE(QGuiApplication::styleHints()->mouseDoubleClickInterval(), 300);
    QCOMPARE(page.ask(request), answer);
    // Every row expects 970 afterwards, including those that fail or get no reply, so the reset
    // does not depend on the request's outcome.
    QCOMPARE(GetDoubleClickTime(), 970u);
    // QTRY_COMPARE keeps polling, since the style hint may lag behind the system setting.
    QTRY_COMPARE(QGuiApplication::styleHints()->mouseDoubleClickInterval(), 970);
}

void tst_profilecommands::modifyReplaceProfileCopiesAcrossFiles()
{
    // src.xml holds m with a child, so the copy into p.xml must carry inner along.
    QVERIFY(page.write("view/xml/src.xml", "<s><m id=\"9\"><inner/></m></s>"));
    QCOMPARE(page.ask(R"({"funcname":"modifyReplaceProfile","srcFilePath":"view/xml/src.xml",)"
                      R"("desFilePath":"view/xml/p.xml","srcXpath":"//m","desXpath":"//c"})"),
             QString("success:modifyReplaceProfile success"));
    // m takes c's place as a's second child.
    QCOMPARE(ProfilePage::canonical(page.cache().cachedText(page.path("view/xml/p.xml"))),
             QString("<root><a k=\"1\" v=\"x\"><b k=\"2\"/><m id=\"9\"><inner/></m></a>"
                     "<d a=\"0\" b=\"0\"/><e/></root>"));
    // Only the destination is edited.
    QCOMPARE(page.cache().dirtyFiles(), QStringList{page.path("view/xml/p.xml")});
}

void tst_profilecommands::resetProfileCopiesTextUnparsed()
{
    // default.xml is not well-formed, yet resetProfile still succeeds because it copies the text
    // without parsing it.
    QVERIFY(page.write("view/xml/default.xml", "<not closed"));
    QCOMPARE(page.ask(R"({"funcname":"resetProfile","srcFilePath":"view/xml/default.xml",)"
                      R"("desFilePath":"view/xml/p.xml"})"),
             QString("success:resetProfile success"));
    // The destination's cache entry holds the source text byte for byte and is marked dirty, while
    // the disk copy is untouched.
    QCOMPARE(page.cache().cachedText(page.path("view/xml/p.xml")), QString("<not closed"));
    QCOMPARE(page.cache().dirtyFiles(), QStringList{page.path("view/xml/p.xml")});
    QCOMPARE(page.read("view/xml/p.xml"), profile);
    // The copied text is what later commands see.
    QCOMPARE(page.ask(R"({"funcname":"queryProfile","filePath":"view/xml/p.xml","xpath":"/"})"),
             QString("failure:0:queryProfile load xml file failed!"));
}

// resetProfile gets a missing destination, a missing source, or a destination outside the
// application folder.
void tst_profilecommands::resetProfileNeedsBothFiles_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("destination");
    QTest::newRow("destination missing") << "view/xml/p.xml"
                                         << "view/xml/none.xml";
    QTest::newRow("source missing") << "view/xml/none.xml"
                                    << "view/xml/p.xml";
    QTest::newRow("destination outside") << "view/xml/p.xml"
                                         << "../p.xml";
}

void tst_profilecommands::resetProfileNeedsBothFiles()
{
    QFETCH(QString, source);
    QFETCH(QString, destination);
    QCOMPARE(page.ask(QString(R"({"funcname":"resetProfile","srcFilePath":"%1",)"
                              R"("desFilePath":"%2"})")
                          .arg(source, destination)),
             QString(ProfilePage::unanswered));
    // No reply, nothing dirty, and no cache entry for the destination.
    QVERIFY(page.cache().dirtyFiles().isEmpty());
    QVERIFY(!page.cache().isCached(page.path(destination)));
}

void tst_profilecommands::savexmlWritesDirtyFilesWithWindowsLineEnds()
{
    // q.xml starts with a UTF-8 BOM and uses CRLF line ends.
    QVERIFY(page.write("view/xml/q.xml", "\xEF\xBB\xBF<q>\r\n<x/>\r\n</q>\r\n"));
    QCOMPARE(page.ask(R"({"funcname":"modifyAddProfile","filePath":"view/xml/q.xml",)"
                      R"("xpath":"/q","addNodeName":"y","attribute":"v",)"
                      R"("attributeValue":"\u00e9"})"),
             QString("success:modifyAddProfile success"));
    QCOMPARE(page.ask(R"({"funcname":"savexml"})"), QString("success:save xml success"));
    // The saved file drops the BOM, adds the declaration, indents with tabs, stores é as UTF-8 and
    // ends its lines in CRLF.
    QCOMPARE(page.read("view/xml/q.xml"),
             QByteArray("<?xml version=\"1.0\"?>\r\n<q>\r\n\t<x />\r\n\t<y v=\"\xC3\xA9\" />\r\n"
                        "</q>\r\n"));
    QVERIFY(page.cache().dirtyFiles().isEmpty());
}

void tst_profilecommands::savexmlWithNothingDirtyWritesNothing()
{
    // The query loads p.xml into the cache without marking it dirty.
    QCOMPARE(page.ask(R"({"funcname":"queryProfile","filePath":"view/xml/p.xml","xpath":"//e"})"),
             QString("success:<e />\n"));
    // Overwriting the disk copy shows whether savexml writes files that are not dirty.
    QVERIFY(page.write("view/xml/p.xml", "changed on disk"));
    QCOMPARE(page.ask(R"({"funcname":"savexml"})"), QString("success:save xml success"));
    // Nothing was dirty, so nothing was written, yet the reply is success.
    QCOMPARE(page.read("view/xml/p.xml"), QByteArray("changed on disk"));
}

void tst_profilecommands::savexmlUnansweredWhenNothingCachedOrUnwritable()
{
    // init left the cache empty. With nothing cached, savexml gives no reply, unlike the success
    // for a file that is cached but not dirty.
    QCOMPARE(page.ask(R"({"funcname":"savexml"})"), QString(ProfilePage::unanswered));

    QVERIFY(page.write("view/sub/q.xml", "<q/>"));
    QCOMPARE(page.ask(R"({"funcname":"modifyRemoveProfile","filePath":"view/sub/q.xml",)"
                      R"("xpath":"/q"})"),
             QString("success:modifyRemoveProfile success"));
    // Removing view/sub makes the write of the dirty q.xml fail.
    QVERIFY(QDir(page.path("view/sub")).removeRecursively());
    // The failed save gives no reply and keeps q.xml dirty.
    QCOMPARE(page.ask(R"({"funcname":"savexml"})"), QString(ProfilePage::unanswered));
    QCOMPARE(page.cache().dirtyFiles(), QStringList{page.path("view/sub/q.xml")});
    QVERIFY(QDir().mkpath(page.path("view/sub")));
    // Once the folder exists again, the same entry is written. /q was removed, so only the
    // declaration is left.
    QCOMPARE(page.ask(R"({"funcname":"savexml"})"), QString("success:save xml success"));
    QCOMPARE(page.read("view/sub/q.xml"), QByteArray("<?xml version=\"1.0\"?>\r\n"));
    // view/sub lies outside view/xml, which init rebuilds, so it is removed here.
    QDir(page.path("view/sub")).removeRecursively();
}

void tst_profilecommands::modifyFileFromStrWritesNewFileAtOnce()
{
    // The content carries an encoding declaration and a comment.
    QCOMPARE(page.ask(R"({"funcname":"ModifyFileFromStr","FilePath":"view/xml/new.xml",)"
                      R"("ContentStr":"<?xml version=\"1.0\" encoding=\"utf-8\"?><!-- c --><n>)"
                      R"(<m v=\"\u00e9\"/></n>"})"),
             QString("success:ModifyFileFromStr success"));
    // The stored text has a plain version declaration, no comment, and the child indented one tab.
    const QString text = "<?xml version=\"1.0\"?>\n<n>\n\t<m v=\"\u00e9\" />\n</n>\n";
    // Written as pugixml saves it: LF line ends.
    QCOMPARE(page.read("view/xml/new.xml"), text.toUtf8());
    // The cache holds the same text as the file, yet the file is still listed dirty.
    QCOMPARE(page.cache().cachedText(page.path("view/xml/new.xml")), text);
    QCOMPARE(page.cache().dirtyFiles(), QStringList{page.path("view/xml/new.xml")});
}

// Each path names a folder, sits in a missing folder, or lies below a regular file.
void tst_profilecommands::modifyFileFromStrRefusesPathsThatCannotBeWritten_data()
{
    QTest::addColumn<QString>("filePath");
    QTest::newRow("a folder") << "view/xml";
    QTest::newRow("a folder, written with a slash") << "view/xml/";
    QTest::newRow("a file in a missing folder") << "view/nofolder/n.xml";
    QTest::newRow("a file below a file") << "view/xml/p.xml/n.xml";
}

void tst_profilecommands::modifyFileFromStrRefusesPathsThatCannotBeWritten()
{
    QFETCH(QString, filePath);
    QVariantMap request{{"funcname", "ModifyFileFromStr"}, {"FilePath", filePath},
                        {"ContentStr", "<n/>"}};
    QCOMPARE(page.ask(request), QString(ProfilePage::unanswered));
    QVERIFY(page.cache().cachedFiles().isEmpty());
    QVERIFY(page.cache().dirtyFiles().isEmpty());
    QVERIFY(!QFileInfo::exists(page.path("view/nofolder")));
    QVERIFY(QFileInfo(page.path("view/xml")).isDir());
    QCOMPARE(page.read("view/xml/p.xml"), profile);
    // Nothing stands in the way of the page's later edits.
    QCOMPARE(page.ask(R"({"funcname":"modifyAddProfile","filePath":"view/xml/p.xml",)"
                      R"("xpath":"/root","addNodeName":"z","attribute":"","attributeValue":""})"),
             QString("success:modifyAddProfile success"));
    // The save must succeed, and the added z must reach the disk.
    QCOMPARE(page.ask(R"({"funcname":"savexml"})"), QString("success:save xml success"));
    QVERIFY(page.read("view/xml/p.xml").contains("<z />"));
}

void tst_profilecommands::fileThatCannotBeWrittenDoesNotKeepLaterEditsOffTheDisk()
{
    // q.xml, outside view/xml, is made dirty, and then its folder is removed so that its write
    // fails.
    QVERIFY(page.write("view/sub/q.xml", "<q/>"));
    QCOMPARE(page.ask(R"({"funcname":"modifyRemoveProfile","filePath":"view/sub/q.xml",)"
                      R"("xpath":"/q"})"),
             QString("success:modifyRemoveProfile success"));
    QVERIFY(QDir(page.path("view/sub")).removeRecursively());
    // With view/sub gone, the save fails and gives no reply.
    QCOMPARE(page.ask(R"({"funcname":"savexml"})"), QString(ProfilePage::unanswered));

    // Edited after the failed flush, so listed after the file that fails.
    QCOMPARE(page.ask(R"({"funcname":"modifyAddProfile","filePath":"view/xml/p.xml",)"
                      R"("xpath":"/root","addNodeName":"z","attribute":"","attributeValue":""})"),
             QString("success:modifyAddProfile success"));
    // The save still fails because of q.xml, but p.xml, listed after it, is written all the same.
    QCOMPARE(page.ask(R"({"funcname":"savexml"})"), QString(ProfilePage::unanswered));
    QVERIFY(page.read("view/xml/p.xml").contains("<z />"));
    // Both stay listed dirty in edit order, p.xml included, even though its text was written.
    QCOMPARE(page.cache().dirtyFiles(),
             (QStringList{page.path("view/sub/q.xml"), page.path("view/xml/p.xml")}));
    // So does the flush of every way out.
    QVERIFY(page.write("view/xml/p.xml", "changed on disk"));
    // flushDirtyXmlFiles is called on the fixture's window directly. p.xml, still dirty, is
    // written again over the changed disk copy.
    page.window->flushDirtyXmlFiles();
    QVERIFY(page.read("view/xml/p.xml").contains("<z />"));
}

void tst_profilecommands::modifyFileFromStrLeavesExistingFileUntilFlush()
{
    // The query puts p.xml into the cache first, so ModifyFileFromStr replaces an entry that
    // already exists.
    QCOMPARE(page.ask(R"({"funcname":"queryProfile","filePath":"view/xml/p.xml","xpath":"//e"})"),
             QString("success:<e />\n"));
    QCOMPARE(page.ask(R"({"funcname":"ModifyFileFromStr","FilePath":"view/xml/p.xml",)"
                      R"("ContentStr":"<other><o/></other>"})"),
             QString("success:ModifyFileFromStr success"));
    // The disk copy stays as init wrote it until a flush.
    QCOMPARE(page.read("view/xml/p.xml"), profile);
    // Queries read the replaced text, in which other holds one child.
    QCOMPARE(page.ask(R"({"funcname":"nodeCounterProfile","filePath":"view/xml/p.xml",)"
                      R"("xpath":"/other"})"),
             QString("success:1"));
    QCOMPARE(page.ask(R"({"funcname":"savexml"})"), QString("success:save xml success"));
    QCOMPARE(page.read("view/xml/p.xml"),
             QByteArray("<?xml version=\"1.0\"?>\r\n<other>\r\n\t<o />\r\n</other>\r\n"));
}

// The three rows give empty content, no content key, and text that is not XML.
void tst_profilecommands::modifyFileFromStrWithoutContentLeavesDeclarationOnly_data()
{
    QTest::addColumn<QString>("request");
    QTest::newRow("empty") << R"({"funcname":"ModifyFileFromStr","FilePath":"view/xml/p.xml",)"
                              R"("ContentStr":""})";
    QTest::newRow("missing") << R"({"funcname":"ModifyFileFromStr","FilePath":"view/xml/p.xml"})";
    QTest::newRow("not XML") << R"({"funcname":"ModifyFileFromStr","FilePath":"view/xml/p.xml",)"
                                R"("ContentStr":"just text"})";
}

void tst_profilecommands::modifyFileFromStrWithoutContentLeavesDeclarationOnly()
{
    QFETCH(QString, request);
    // All three are answered with success.
    QCOMPARE(page.ask(request), QString("success:ModifyFileFromStr success"));
    // Each leaves just the declaration line in the cache.
    QCOMPARE(page.cache().cachedText(page.path("view/xml/p.xml")),
             QString("<?xml version=\"1.0\"?>\n"));
    // With no element in the cached text, a later edit fails to load.
    QCOMPARE(page.ask(R"({"funcname":"modifyProfileEx","filePath":"view/xml/p.xml","xpath":"/",)"
                      R"("subTreeString":"<s/>"})"),
             QString("failure:0:modifyProfileEx load xml file failed!"));
    // The disk copy stays as init wrote it.
    QCOMPARE(page.read("view/xml/p.xml"), profile);
}

// Two relative paths climb out of the application folder, and one request carries no path at all.
void tst_profilecommands::modifyFileFromStrRefusesPathsOutsideApplicationDir_data()
{
    QTest::addColumn<QString>("filePath");
    QTest::newRow("parent folder") << "../escaped.xml";
    QTest::newRow("deeper parent") << "view/../../escaped.xml";
    QTest::newRow("no path") << "";
}

void tst_profilecommands::modifyFileFromStrRefusesPathsOutsideApplicationDir()
{
    QFETCH(QString, filePath);
    // This is the one file an escape would create. It is removed first, so the check below sees
    // only what this request does.
    const QString escaped = QDir::cleanPath(page.appDir + "/../escaped.xml");
    QFile::remove(escaped);
    QVariantMap request{{"funcname", "ModifyFileFromStr"}, {"ContentStr", "<x/>"}};
    // An empty row means the key is left out, not sent empty.
    if (!filePath.isEmpty())
        request.insert("FilePath", filePath);
    QCOMPARE(page.ask(request), QString(ProfilePage::unanswered));
    QVERIFY(!QFileInfo::exists(escaped));
    QVERIFY(page.cache().cachedFiles().isEmpty());
    QVERIFY(page.cache().dirtyFiles().isEmpty());
}

// Each command reaches view/xml/link.xml, a link to a file outside the application folder.
void tst_profilecommands::linkLeadingOutsideApplicationDirIsRefused_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("answer");
    // ReadFileToStr reports a load failure, while the other commands give no reply.
    QTest::newRow("ReadFileToStr")
        << R"({"funcname":"ReadFileToStr","FilePath":"view/xml/link.xml","Xpath":"/"})"
        << "failure:0:queryProfile load xml file failed!";
    QTest::newRow("queryProfile")
        << R"({"funcname":"queryProfile","filePath":"view/xml/link.xml","xpath":"/"})"
        << QString(ProfilePage::unanswered);
    QTest::newRow("modifyProfile")
        << R"({"funcname":"modifyProfile","filePath":"view/xml/link.xml","xpath":"//o",)"
           R"("attribute":"v","attributeValue":"changed"})"
        << QString(ProfilePage::unanswered);
    QTest::newRow("ModifyFileFromStr")
        << R"({"funcname":"ModifyFileFromStr","FilePath":"view/xml/link.xml",)"
           R"("ContentStr":"<changed/>"})"
        << QString(ProfilePage::unanswered);
}

void tst_profilecommands::linkLeadingOutsideApplicationDirIsRefused()
{
    QFETCH(QString, request);
    QFETCH(QString, answer);
    // The target lives beside the application folder and holds known bytes for the check at the
    // end.
    const QString outside = QDir::cleanPath(page.appDir + "/../profilecommands-outside.xml");
    const QByteArray original("<o v=\"secret\"/>");
    QFile::remove(outside);
    {
        QFile file(outside);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(original), qint64(original.size()));
    }
    // The link inside view/xml points to that target.
    QVERIFY(QFile::link(outside, page.path("view/xml/link.xml")));
    QCOMPARE(page.ask(request), answer);
    // Nothing was cached, so savexml gives no reply and writes nothing.
    QCOMPARE(page.ask(R"({"funcname":"savexml"})"), QString(ProfilePage::unanswered));
    QVERIFY(page.cache().cachedFiles().isEmpty());
    QFile file(outside);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The target outside keeps its bytes.
    QCOMPARE(file.readAll(), original);
    file.close();
    QFile::remove(outside);
}

// Every command that takes a path gets one with a NUL inside it.
void tst_profilecommands::pathHoldingNulIsRefused_data()
{
    QTest::addColumn<QVariantMap>("request");
    QTest::addColumn<QString>("answer");
    // Cut at the NUL, the path would name the profile itself.
    const QString cut = QString("view/xml/p.xml") + QChar(0) + ".other";
    const QString none = ProfilePage::unanswered;
    const QString loadFailed = "failure:0:queryProfile load xml file failed!";
    // ReadFileToStr fails with the load message, and every other command gives no reply.
    QTest::newRow("ReadFileToStr")
        << QVariantMap{{"funcname", "ReadFileToStr"}, {"FilePath", cut}, {"Xpath", "/"}}
        << loadFailed;
    QTest::newRow("queryProfile")
        << QVariantMap{{"funcname", "queryProfile"}, {"filePath", cut}, {"xpath", "/"}} << none;
    QTest::newRow("nodeCounterProfile")
        << QVariantMap{{"funcname", "nodeCounterProfile"}, {"filePath", cut}, {"xpath", "/root"}}
        << none;
    QTest::newRow("queryHexByte") << QVariantMap{{"funcname", "queryHexByte"}, {"filePath", cut},
                                                 {"xpath", "//d"}, {"args", ""}}
                                  << none;
    QTest::newRow("ModifyFileFromStr")
        << QVariantMap{{"funcname", "ModifyFileFromStr"}, {"FilePath", cut},
                       {"ContentStr", "<other/>"}}
        << none;
    // Cut, this one would name a file that is not there yet.
    QTest::newRow("ModifyFileFromStr, a new name")
        << QVariantMap{{"funcname", "ModifyFileFromStr"},
                       {"FilePath", QString("view/xml/a") + QChar(0) + "b.xml"},
                       {"ContentStr", "<other/>"}}
        << none;
    QTest::newRow("modifyProfile")
        << QVariantMap{{"funcname", "modifyProfile"}, {"filePath", cut}, {"xpath", "//d"},
                       {"attribute", "a"}, {"attributeValue", "9"}}
        << none;
    QTest::newRow("modifyProfileEx")
        << QVariantMap{{"funcname", "modifyProfileEx"}, {"filePath", cut}, {"xpath", "//e"},
                       {"subTreeString", "<s/>"}}
        << none;
    QTest::newRow("modifyRemoveProfile")
        << QVariantMap{{"funcname", "modifyRemoveProfile"}, {"filePath", cut}, {"xpath", "//e"}}
        << none;
    QTest::newRow("modifyAddProfile")
        << QVariantMap{{"funcname", "modifyAddProfile"}, {"filePath", cut}, {"xpath", "/root"},
                       {"addNodeName", "n"}, {"attribute", "a"}, {"attributeValue", "1"}}
        << none;
    QTest::newRow("modifyReplaceProfile, source")
        << QVariantMap{{"funcname", "modifyReplaceProfile"}, {"srcFilePath", cut},
                       {"desFilePath", "view/xml/p.xml"}, {"srcXpath", "//e"},
                       {"desXpath", "//c"}}
        << none;
    QTest::newRow("modifyReplaceProfile, destination")
        << QVariantMap{{"funcname", "modifyReplaceProfile"}, {"srcFilePath", "view/xml/p.xml"},
                       {"desFilePath", cut}, {"srcXpath", "//e"}, {"desXpath", "//c"}}
        << none;
    QTest::newRow("resetProfile")
        << QVariantMap{{"funcname", "resetProfile"}, {"srcFilePath", "view/xml/p.xml"},
                       {"desFilePath", cut}}
        << none;
}

void tst_profilecommands::pathHoldingNulIsRefused()
{
    QFETCH(QVariantMap, request);
    QFETCH(QString, answer);
    QCOMPARE(page.ask(request), answer);
    QCOMPARE(page.read("view/xml/p.xml"), profile);
    // A cache key with a NUL in it would mean the path reached the cache.
    for (const QString &key : page.cache().cachedFiles().keys())
        QVERIFY2(!key.contains(QChar(0)), qPrintable(key));
    QVERIFY(page.cache().dirtyFiles().isEmpty());
    // view/xml holds only p.xml, so nothing was created under the cut name or any other.
    QCOMPARE(QDir(page.path("view/xml")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{"p.xml"});
    // Later saves are answered.
    QCOMPARE(page.ask(R"({"funcname":"modifyAddProfile","filePath":"view/xml/p.xml",)"
                      R"("xpath":"/root","addNodeName":"z","attribute":"","attributeValue":""})"),
             QString("success:modifyAddProfile success"));
    QCOMPARE(page.ask(R"({"funcname":"savexml"})"), QString("success:save xml success"));
    QVERIFY(page.read("view/xml/p.xml").contains("<z />"));
}

// One row for each kind of file that is not a regular file.
void tst_profilecommands::fileThatIsNoRegularFileIsNeitherReadNorReplaced_data()
{
    QTest::addColumn<SpecialFiles::Kind>("kind");
    for (SpecialFiles::Kind kind : {SpecialFiles::Kind::Fifo, SpecialFiles::Kind::CharacterDevice,
                                    SpecialFiles::Kind::Socket})
        QTest::newRow(SpecialFiles::name(kind)) << kind;
}

void tst_profilecommands::fileThatIsNoRegularFileIsNeitherReadNorReplaced()
{
    QFETCH(SpecialFiles::Kind, kind);
    const QString special = page.path("view/xml/s.xml");
    // Making some kinds needs rights the test user may lack, and the row is skipped then.
    if (!SpecialFiles::make(kind, special))
        QSKIP("this user cannot make that kind of file");
    // The type before any request, compared after the save at the end.
    const QString type = SpecialFiles::typeAt(special);
    {
        // A FIFO opened as a file would hold the program up until someone wrote to it.
        FifoUnblocker unblocker(special);
        // queryProfile gives no reply, ReadFileToStr a load failure, and resetProfile will not
        // take the file as a destination.
        QCOMPARE(page.ask(R"({"funcname":"queryProfile","filePath":"view/xml/s.xml","xpath":"/"})"),
                 QString(ProfilePage::unanswered));
        QCOMPARE(page.ask(R"({"funcname":"ReadFileToStr","FilePath":"view/xml/s.xml","Xpath":"/"})"),
                 QString("failure:0:queryProfile load xml file failed!"));
        QCOMPARE(page.ask(R"({"funcname":"resetProfile","srcFilePath":"view/xml/p.xml",)"
                          R"("desFilePath":"view/xml/s.xml"})"),
                 QString(ProfilePage::unanswered));
        unblocker.release();
        QVERIFY(!unblocker.unblocked());
    }
    // Nor is it written: replacing it would turn it into a regular file.
    QCOMPARE(page.ask(R"({"funcname":"ModifyFileFromStr","FilePath":"view/xml/s.xml",)"
                      R"("ContentStr":"<s/>"})"),
             QString(ProfilePage::unanswered));
    // The refused write leaves no cache entry for the special file.
    QVERIFY(!page.cache().isCached(special));
    QCOMPARE(page.ask(R"({"funcname":"modifyAddProfile","filePath":"view/xml/p.xml",)"
                      R"("xpath":"/root","addNodeName":"z","attribute":"","attributeValue":""})"),
             QString("success:modifyAddProfile success"));
    QCOMPARE(page.ask(R"({"funcname":"savexml"})"), QString("success:save xml success"));
    // After the save, the special file is still of the type it was made as.
    QCOMPARE(SpecialFiles::typeAt(special), type);
    QVERIFY(page.read("view/xml/p.xml").contains("<z />"));
}

void tst_profilecommands::backslashesSeparateProfilePaths()
{
    // As a page written for Windows sends them.
    QCOMPARE(page.ask(R"({"funcname":"queryProfile","filePath":"view\\xml\\p.xml","xpath":"//e"})"),
             QString("success:<e />\n"));
    // A path mixing both separators reaches the same file.
    QCOMPARE(page.ask(R"({"funcname":"modifyAddProfile","filePath":"view\\xml/p.xml",)"
                      R"("xpath":"/root","addNodeName":"z","attribute":"","attributeValue":""})"),
             QString("success:modifyAddProfile success"));
    // A new file named with backslashes lands in view/xml as n.xml.
    QCOMPARE(page.ask(R"({"funcname":"ModifyFileFromStr","FilePath":"view\\xml\\n.xml",)"
                      R"("ContentStr":"<n/>"})"),
             QString("success:ModifyFileFromStr success"));
    QCOMPARE(page.ask(R"({"funcname":"savexml"})"), QString("success:save xml success"));
    // One file, one cache entry, whichever separator the page used.
    QCOMPARE(page.cache().cachedFiles().keys(),
             (QStringList{page.path("view/xml/n.xml"), page.path("view/xml/p.xml")}));
    QVERIFY(page.read("view/xml/p.xml").contains("<z />"));
    QCOMPARE(page.read("view/xml/n.xml"), QByteArray("<?xml version=\"1.0\"?>\r\n<n />\r\n"));
    // No file was created with a backslash in its name.
    QCOMPARE(QDir(page.path("view/xml")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             (QStringList{"n.xml", "p.xml"}));
}

void tst_profilecommands::backslashesKeepTheConfinement()
{
    const QString escaped = QDir::cleanPath(page.appDir + "/../escaped.xml");
    QFile::remove(escaped);
    // Backslash separators climbing out with ".." are refused just as slashes are.
    QCOMPARE(page.ask(R"({"funcname":"ModifyFileFromStr","FilePath":"view\\..\\..\\escaped.xml",)"
                      R"("ContentStr":"<x/>"})"),
             QString(ProfilePage::unanswered));
    QVERIFY(!QFileInfo::exists(escaped));
    QVERIFY(page.cache().cachedFiles().isEmpty());
}

int main(int argc, char **argv)
{
    // The fixture's environment is set before QApplication is built.
    HostFixture::prepareEnvironment();
    // A QApplication rather than a core one, since the tests use GUI style hints and the fixture's
    // window.
    QApplication app(argc, argv);
    tst_profilecommands test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_profilecommands.moc"
