/*
 * Checks how the upgrader window loads the firmware file: the check-value function, which byte
 * sequences load as valid and with what payload size, the fixed-size image copied from the file,
 * and the messages shown when the file is missing, is a directory, or is a FIFO, device or socket.
 * init and cleanup remove the file and any directory left at its path, so each test starts without
 * a file; init also sets languageIndex to 1. Files come from FirmwareFile::Builder and are written
 * by FirmwareFileWriter before the window loads them, either at construction or through
 * loadFirmware.
 */
#include "firmwareimage.h"
#include "specialfiles.h"
#include "tools.h"
#include "upgraderrun.h"

#include <QDir>
#include <QtTest>

class tst_upgrader_firmware : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void checkValueIsZlibCrc32();
    void load_data();
    void load();
    void missingFileAtStartShowsMessageAndNoVersion();
    void unreadableFileShowsOpenFailure();
    void fileThatIsNoRegularFileShowsOpenFailure_data();
    void fileThatIsNoRegularFileShowsOpenFailure();
    void failedLoadKeepsThePreviousImage();
};

void tst_upgrader_firmware::init()
{
    loadLanguageFiles();
    languageIndex = 1;
    FirmwareFileWriter::remove();
}

void tst_upgrader_firmware::cleanup()
{
    // Removes the directory that unreadableFileShowsOpenFailure puts at the path; when there is
    // none, rmdir returns false and changes nothing.
    QDir().rmdir(FirmwareFileWriter::path());
    FirmwareFileWriter::remove();
}

void tst_upgrader_firmware::checkValueIsZlibCrc32()
{
    // 0xCBF43926 is the standard CRC-32 check value for "123456789"; empty input gives 0.
    QCOMPARE(FirmwareFile::crc32("123456789"), 0xCBF43926u);
    QCOMPARE(FirmwareFile::crc32(QByteArray()), 0u);
}

void tst_upgrader_firmware::load_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<quint64>("payloadSize");

    const QByteArray payload = FirmwareFile::payloadOfSize(4000);
    FirmwareFile::Builder builder;
    builder.payload = payload;
    QTest::newRow("whole image") << builder.bytes() << true << quint64(4000);

    // A file that ends before the size and check fields would read as an empty payload.
    QTest::newRow("8-byte header only")
        << QByteArray("\x16\x10\0\0\0\0\0\0", 8) << false << quint64(0);
    // 30,000 bytes still ends before the size and check fields, so the reported size is 0, as for
    // the 8-byte file.
    QTest::newRow("cut at 30,000 bytes") << builder.bytes().left(30000) << false << quint64(0);
    // 66,154 bytes reaches the size field (4000) but ends one byte short of the full check value;
    // 66,155 completes it and loads.
    QTest::newRow("cut inside the check value")
        << builder.bytes().left(66154) << false << quint64(4000);
    QTest::newRow("ends right after the check value")
        << builder.bytes().left(66155) << true << quint64(4000);

    FirmwareFile::Builder empty = builder;
    empty.payload.clear();
    // A zero payload size fails even though the file is otherwise complete.
    QTest::newRow("payload size 0") << empty.bytes() << false << quint64(0);

    FirmwareFile::Builder wrongProduct = builder;
    wrongProduct.productWord = 0x1017;
    QTest::newRow("product word 0x1017") << wrongProduct.bytes() << false << quint64(4000);

    FirmwareFile::Builder nonZero = builder;
    nonZero.secondWord = 1;
    QTest::newRow("second word not zero") << nonZero.bytes() << false << quint64(4000);

    FirmwareFile::Builder longer = builder;
    // A 70,000-byte file is valid; the image keeps only its first imageSize bytes.
    longer.fileSize = 70000;
    QTest::newRow("70000-byte file") << longer.bytes() << true << quint64(4000);

    FirmwareFile::Builder largest;
    largest.payload = FirmwareFile::payloadOfSize(FirmwareFile::maxPayloadSize);
    // maxPayloadSize (65,819 here) loads, while one more in the size field fails but is still
    // reported.
    QTest::newRow("largest payload") << largest.bytes() << true << quint64(65819);

    FirmwareFile::Builder oversized = largest;
    oversized.payloadSize = FirmwareFile::maxPayloadSize + 1;
    QTest::newRow("payload size past the layout") << oversized.bytes() << false << quint64(65820);

    FirmwareFile::Builder huge = builder;
    huge.payloadSize = 0x100000000LL + 10;
    // A size past 32 bits is reported in full and rejected rather than wrapped.
    QTest::newRow("64-bit payload size") << huge.bytes() << false << quint64(0x100000000LL + 10);

    QTest::newRow("empty file") << QByteArray() << false << quint64(0);
}

void tst_upgrader_firmware::load()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, valid);
    QFETCH(quint64, payloadSize);

    tools window;
    QVERIFY(FirmwareFileWriter::write(file));
    // The version label is expected to read the same whether or not the load succeeds.
    QCOMPARE(window.loadFirmware(), valid);
    QCOMPARE(widget<QLabel>(window, "lb_fversion")->text(), QStringLiteral("Firmware Ver.2.00"));
    QCOMPARE(window.firmwareImage().payloadSize(), payloadSize);

    // The image is the file's first 67,200 bytes, zero-filled behind a shorter file.
    QByteArray expected = file.left(FirmwareFile::imageSize);
    // The 30,000-byte row expects its 30,000 file bytes followed by 37,200 zeros.
    expected.append(QByteArray(FirmwareFile::imageSize - expected.size(), '\0'));
    const FirmwareImage &image = window.firmwareImage();
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(image.bytes.data()), FirmwareImage::size),
             expected);
}

void tst_upgrader_firmware::missingFileAtStartShowsMessageAndNoVersion()
{
    tools window;
    QCOMPARE(widget<QLabel>(window, "lb_progress")->text(),
             QStringLiteral("Upgrade File Was Not Found: update.bin\r\n"));
    QCOMPARE(widget<QLabel>(window, "lb_fversion")->text(), QString());
    // With no file, a later loadFirmware fails as well.
    QVERIFY(!window.loadFirmware());

    // The recorded id re-renders in another language.
    window.slotLngJP();
    QCOMPARE(widget<QLabel>(window, "lb_progress")->text(),
             QStringLiteral("ディレクトルートに対象ファイルが見つかりません: update.bin\r\n"));
}

void tst_upgrader_firmware::unreadableFileShowsOpenFailure()
{
    // A directory in its place exists but cannot be opened as a file.
    QVERIFY(QDir().mkdir(FirmwareFileWriter::path()));
    tools window;
    QVERIFY(!window.loadFirmware());
    QCOMPARE(widget<QLabel>(window, "lb_progress")->text(),
             QStringLiteral("Upgrade File Open Failed\r\n"));
    QCOMPARE(widget<QLabel>(window, "lb_fversion")->text(), QString());
}

void tst_upgrader_firmware::fileThatIsNoRegularFileShowsOpenFailure_data()
{
    QTest::addColumn<SpecialFiles::Kind>("kind");
    for (SpecialFiles::Kind kind : {SpecialFiles::Kind::Fifo, SpecialFiles::Kind::CharacterDevice,
                                    SpecialFiles::Kind::Socket})
        QTest::newRow(SpecialFiles::name(kind)) << kind;
}

void tst_upgrader_firmware::fileThatIsNoRegularFileShowsOpenFailure()
{
    QFETCH(SpecialFiles::Kind, kind);
    if (!SpecialFiles::make(kind, FirmwareFileWriter::path()))
        QSKIP("this user cannot make that kind of file");
    // Opening a FIFO as a file would wait for a writer: the window would never appear.
    FifoUnblocker unblocker(FirmwareFileWriter::path());
    tools window;
    // release runs only after construction has returned; the check expects the unblocker to have
    // found nothing to unblock.
    unblocker.release();
    QVERIFY(!unblocker.unblocked());
    QCOMPARE(widget<QLabel>(window, "lb_progress")->text(),
             QStringLiteral("Upgrade File Open Failed\r\n"));
    QCOMPARE(widget<QLabel>(window, "lb_fversion")->text(), QString());
    QVERIFY(!window.loadFirmware());
}

void tst_upgrader_firmware::failedLoadKeepsThePreviousImage()
{
    tools window;
    // A valid 3000-byte payload loads first, so there is an image to compare with after the
    // failure.
    QVERIFY(FirmwareFileWriter::write(FirmwareFile::image(FirmwareFile::payloadOfSize(3000))));
    QVERIFY(window.loadFirmware());
    const auto before = window.firmwareImage().bytes;
    FirmwareFileWriter::remove();
    QVERIFY(!window.loadFirmware());
    // The failed load must leave the earlier image bytes unchanged rather than clearing or
    // zero-filling them.
    QVERIFY(window.firmwareImage().bytes == before);
}

QTEST_MAIN(tst_upgrader_firmware)
#include "tst_upgrader_firmware.moc"
