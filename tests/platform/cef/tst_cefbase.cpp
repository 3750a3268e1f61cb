// The layer's plain types: reference counting, strings, command lines and value lists.

#include "cef.h"

#include <QtTest>

namespace {

// A reference-counted object that adds one to a counter owned by the test when it is destroyed, so
// each test can see exactly when the last reference went away; the counter must outlive every
// instance.
class Counted : public virtual CefBaseRefCounted
{
public:
    explicit Counted(int *destroyed) : destroyed(destroyed) {}
    ~Counted() override { ++*destroyed; }

private:
    int *destroyed;
    IMPLEMENT_REFCOUNTING(Counted);
};

// Derived adds nothing of its own; it lets the test hold a CefRefPtr<Derived> and convert it into
// a CefRefPtr<Counted>.
class Derived : public Counted
{
public:
    using Counted::Counted;
};

} // namespace

class tst_cefbase : public QObject
{
    Q_OBJECT

private slots:
    void refPtrOwnsWhileReferenced();
    void refCountIsThreadSafe();
    void stringConvertsWithoutLoss_data();
    void stringConvertsWithoutLoss();
    void stringEditsAttachedField();
    void commandLineReadsSwitches_data();
    void commandLineReadsSwitches();
    void listValueKeepsTypes();
    void listValueCopiesAreIndependent();
    void processMessageCopyIsDeep();
};

// One object is passed through a converting copy, a move and a self-assignment, and the test
// checks that destroyed stays 0 while any pointer still holds it and becomes 1 only when the scope
// ends.
void tst_cefbase::refPtrOwnsWhileReferenced()
{
    int destroyed = 0;
    {
        CefRefPtr<Derived> a = new Derived(&destroyed);
        QVERIFY(a->HasOneRef());
        CefRefPtr<Counted> b = a; // converting copy
        QVERIFY(!a->HasOneRef());
        // The move empties b without touching the count, so after a is cleared c is the sole owner
        // and HasOneRef holds.
        CefRefPtr<Counted> c = std::move(b);
        QVERIFY(!b);
        QVERIFY(c == a);
        a = nullptr;
        QCOMPARE(destroyed, 0);
        QVERIFY(c->HasOneRef());
        CefRefPtr<Counted> &same = c;
        // If self-assignment released before adding, the count would drop to zero here and the
        // object would be deleted while c still points at it.
        c = same; // self-assignment keeps the object
        QCOMPARE(destroyed, 0);
    }
    QCOMPARE(destroyed, 1);

    // Release reports the last reference.
    auto *raw = new Counted(&destroyed);
    // The fresh object is not counted until AddRef, so two AddRef calls give a count of two: the
    // first Release returns false, the second returns true and deletes, which brings destroyed
    // from 1 to 2.
    raw->AddRef();
    raw->AddRef();
    QVERIFY(!raw->Release());
    QVERIFY(raw->Release());
    QCOMPARE(destroyed, 2);
}

// Four threads each make and drop 20000 copies of one pointer at the same time; a lost update in
// the count would leave HasOneRef false or delete the object early.
void tst_cefbase::refCountIsThreadSafe()
{
    int destroyed = 0;
    CefRefPtr<Counted> shared = new Counted(&destroyed);
    QList<QThread *> threads;
    for (int t = 0; t < 4; ++t) {
        // The lambda captures shared by value, so each thread object holds one extra reference
        // until it is deleted below, and only then can the count be back at one.
        threads << QThread::create([shared] {
            for (int i = 0; i < 20000; ++i) {
                CefRefPtr<Counted> copy = shared;
                copy = nullptr;
            }
        });
        threads.last()->start();
    }
    for (QThread *thread : threads) {
        QVERIFY(thread->wait(10000));
        delete thread;
    }
    QVERIFY(shared->HasOneRef());
    shared = nullptr;
    QCOMPARE(destroyed, 1);
}

// The rows cover the empty string, plain ASCII and two non-ASCII strings given as UTF-8 bytes; the
// last row, as its name says, lies outside the basic plane, so it needs two UTF-16 units.
void tst_cefbase::stringConvertsWithoutLoss_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("ascii") << "web.log";
    QTest::newRow("latin and cjk")
        << QString::fromUtf8("gr\xc3\xbc\xc3\x9f \xe6\x89\x8b\xe6\x9f\x84");
    QTest::newRow("outside the basic plane") << QString::fromUtf8("pad \xf0\x9f\x8e\xae");
}

// Builds one CefString from UTF-8 and one from the QString, then checks that they are equal and
// that each conversion (std::string, QString, wide, UTF-16) gives back the input.
void tst_cefbase::stringConvertsWithoutLoss()
{
    QFETCH(QString, text);
    const std::string utf8 = text.toStdString();
    const CefString fromUtf8(utf8);
    const CefString fromQt(text);
    QCOMPARE(fromUtf8, fromQt);
    QCOMPARE(fromUtf8.ToString(), utf8);
    QCOMPARE(fromQt.ToQString(), text);
    QCOMPARE(std::string(fromQt), utf8);
    QCOMPARE(CefString(fromQt.ToWString()).ToQString(), text);
    // UTF-16 inside: one unit per QChar.
    QCOMPARE(fromQt.length(), size_t(text.size()));
    QCOMPARE(CefString(fromQt.ToString16()), fromQt);
}

void tst_cefbase::stringEditsAttachedField()
{
    CefSettings settings;
    // A CefString made from a field's address writes straight into that field of the settings
    // struct.
    CefString(&settings.log_file) = "web.log";
    CefString(&settings.cache_path) = std::string("/tmp/Cache");
    QCOMPARE(CefString(&settings.log_file).ToString(), std::string("web.log"));
    QCOMPARE(CefString(&settings.cache_path).ToQString(), QStringLiteral("/tmp/Cache"));
    // A copy of an attached string is a value of its own.
    CefString attached(&settings.log_file);
    // Copying an attached string makes an independent value, so assigning "other" to the copy
    // leaves settings.log_file at "web.log".
    CefString copy(attached);
    copy = "other";
    QCOMPARE(CefString(&settings.log_file).ToString(), std::string("web.log"));
    // A field that was never assigned reads as empty.
    QVERIFY(CefString(&settings.locale).empty());
}

// Columns are argv, the switch to look up, whether it is present, its value and the count of
// non-switch arguments; in the typical row only "page.html" is an argument, because the program
// name and switches are not counted.
void tst_cefbase::commandLineReadsSwitches_data()
{
    QTest::addColumn<QStringList>("argv");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("has");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("arguments");
    const QStringList typical{"Varnok.exe", "--type=renderer", "-autostart",
                              "--Mouse-Cursor-Change-Disabled", "page.html"};
    QTest::newRow("value") << typical << "type" << true << "renderer" << 1;
    QTest::newRow("single dash") << typical << "autostart" << true << "" << 1;
    QTest::newRow("names ignore case")
        << typical << "mouse-cursor-change-disabled" << true << "" << 1;
    QTest::newRow("absent") << typical << "no-sandbox" << false << "" << 1;
    // After "--" nothing is parsed as a switch, so y is absent and "--y=2" is the one argument.
    QTest::newRow("after the end of switches")
        << QStringList{"a", "--x=1", "--", "--y=2"} << "y" << false << "" << 1;
    QTest::newRow("empty value") << QStringList{"a", "--lang="} << "lang" << true << "" << 0;
    // Only the first '=' splits name from value, so k gets "a=b".
    QTest::newRow("value with equals") << QStringList{"a", "--k=a=b"} << "k" << true << "a=b" << 0;
    // A lone "-" is not a switch prefix, so it stays as one argument.
    QTest::newRow("lone dash is an argument") << QStringList{"a", "-"} << "" << false << "" << 1;
}

// The arguments are copied into std::string storage before any pointer is taken, so the c_str
// pointers stay valid while InitFromArgv reads them.
void tst_cefbase::commandLineReadsSwitches()
{
    QFETCH(QStringList, argv);
    QFETCH(QString, name);
    QFETCH(bool, has);
    QFETCH(QString, value);
    QFETCH(int, arguments);
    std::vector<std::string> storage;
    for (const QString &arg : argv)
        storage.push_back(arg.toStdString());
    std::vector<const char *> pointers;
    for (const std::string &arg : storage)
        pointers.push_back(arg.c_str());

    CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
    line->InitFromArgv(int(pointers.size()), pointers.data());
    QCOMPARE(line->GetProgram().ToQString(), argv.first());
    QCOMPARE(line->HasSwitch(name), has);
    QCOMPARE(line->GetSwitchValue(name).ToQString(), value);
    CefCommandLine::ArgumentList list;
    line->GetArguments(list);
    QCOMPARE(int(list.size()), arguments);
}

// Slots 0 to 6 each get one value of a different type; setting slot 9 then grows the list to 10
// and leaves slots 7 and 8 null, while index 10 and -1 read as invalid.
void tst_cefbase::listValueKeepsTypes()
{
    CefRefPtr<CefListValue> list = CefListValue::Create();
    QVERIFY(list->SetBool(0, true));
    QVERIFY(list->SetInt(1, -7));
    QVERIFY(list->SetDouble(2, 2.5));
    QVERIFY(list->SetString(3, "text"));
    const char bytes[] = {1, 2, 3};
    QVERIFY(list->SetBinary(4, CefBinaryValue::Create(bytes, sizeof bytes)));
    QVERIFY(list->SetDictionary(5, CefDictionaryValue::Create()));
    CefRefPtr<CefListValue> inner = CefListValue::Create();
    inner->SetString(0, "deep");
    QVERIFY(list->SetList(6, inner));
    // Setting past the end grows the list with nulls.
    QVERIFY(list->SetInt(9, 1));
    QCOMPARE(list->GetSize(), size_t(10));

    const QList<CefValueType> types{VTYPE_BOOL,   VTYPE_INT,        VTYPE_DOUBLE, VTYPE_STRING,
                                    VTYPE_BINARY, VTYPE_DICTIONARY, VTYPE_LIST,   VTYPE_NULL,
                                    VTYPE_NULL,   VTYPE_INT};
    for (int i = 0; i < types.size(); ++i)
        QCOMPARE(list->GetType(i), types.at(i));
    QCOMPARE(list->GetType(10), VTYPE_INVALID);
    QCOMPARE(list->GetType(-1), VTYPE_INVALID);
    QCOMPARE(list->GetBool(0), true);
    QCOMPARE(list->GetInt(1), -7);
    QCOMPARE(list->GetDouble(2), 2.5);
    QCOMPARE(list->GetString(3).ToString(), std::string("text"));
    QCOMPARE(list->GetBinary(4)->GetSize(), size_t(3));
    QCOMPARE(list->GetList(6)->GetString(0).ToString(), std::string("deep"));
    // A getter of the wrong type gives the empty value.
    QCOMPARE(list->GetInt(3), 0);
    QVERIFY(list->GetString(1).empty());
    QVERIFY(!list->GetList(0));
    // A negative index is refused by the setter.
    QVERIFY(!list->SetInt(-1, 1));
}

void tst_cefbase::listValueCopiesAreIndependent()
{
    CefRefPtr<CefListValue> inner = CefListValue::Create();
    inner->SetInt(0, 1);
    CefRefPtr<CefListValue> list = CefListValue::Create();
    list->SetList(0, inner);
    // SetList stores a copy of inner, so changing inner to 2 afterwards leaves the list's entry at
    // 1.
    inner->SetInt(0, 2); // set copies: the list keeps 1
    QCOMPARE(list->GetList(0)->GetInt(0), 1);
    // Copy is deep: replacing slot 0 of the original with a string leaves the copy's nested list
    // and its 1 untouched.
    CefRefPtr<CefListValue> copy = list->Copy();
    list->SetString(0, "replaced");
    QCOMPARE(copy->GetType(0), VTYPE_LIST);
    QCOMPARE(copy->GetList(0)->GetInt(0), 1);
}

void tst_cefbase::processMessageCopyIsDeep()
{
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("devicesChanged");
    message->GetArgumentList()->SetInt(0, 0x2345);
    // The copy gets its own argument list, so writing 1 into the original leaves the copy at
    // 0x2345, and the copy is writable.
    CefRefPtr<CefProcessMessage> copy = message->Copy();
    message->GetArgumentList()->SetInt(0, 1);
    QCOMPARE(copy->GetName().ToString(), std::string("devicesChanged"));
    QCOMPARE(copy->GetArgumentList()->GetInt(0), 0x2345);
    QVERIFY(!copy->IsReadOnly());
}

QTEST_GUILESS_MAIN(tst_cefbase)
#include "tst_cefbase.moc"
