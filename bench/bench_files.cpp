// The two file figures against their library floors, measured on the same bytes:
// "modifyProfile" (with the flush it makes) on a 1 MB profile against pugixml's own parse,
// serialise and write of that file, and the unpacking of a 50 MB update package against
// OpenSSL's SHA-1 plus liblzma's decode of the same bytes.

#include "benchfigures.h"

#include "cef.h"
#include "cef_testing.h"
#include "app/cefapplication.h"
#include "browser/clientapp.h"
#include "browser/clienthandler.h"
#include "packagechecks.h"
#include "packageunpack.h"
#include "window/qcef.h"
#include "updatepackage.h"
#include "updatesettings.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QtEndian>

#include <lzma.h>
#include <openssl/sha.h>
#include <pugixml.hpp>

#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Pages this process touched for the first time so far: on a virtual machine each costs
// about as much as copying the page many times over, so the figure shows memory churn.
double minorFaults()
{
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_minflt);
}

// ---- profile --------------------------------------------------------------------------------

const char profileName[] = "view/xml/bench_profile.xml";
constexpr int profileModes = 100;

qcef *window = nullptr;
QByteArray profileBytes;
int edits = 0;

QString appPath(const QString &relative)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + relative;
}

// About 1 MB in the shape of the page's profiles: modes of buttons, directions and macros.
QByteArray makeProfile()
{
    QByteArray text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<profile>\r\n"
                      "\t<modeSetting>\r\n\t\t<modes currentMode=\"1\">\r\n";
    for (int mode = 1; mode <= profileModes; ++mode) {
        text += QByteArray("\t\t\t<mode index=\"") + QByteArray::number(mode) + "\" name=\"Mode "
                + QByteArray::number(mode) + "\">\r\n\t\t\t\t<buttons>\r\n";
        for (int button = 0; button < 64; ++button)
            text += "\t\t\t\t\t<button id=\"B" + QByteArray::number(button) + "\" name=\"Button "
                    + QByteArray::number(button) + "\" code=\"0x02,0x00,0x"
                    + QByteArray::number(button, 16).rightJustified(2, '0') + "\" />\r\n";
        text += "\t\t\t\t</buttons>\r\n\t\t\t\t<direction mode=\"mouse\" speed=\"5\" "
                "deadzone=\"10\" />\r\n\t\t\t\t<macros>\r\n";
        for (int macro = 0; macro < 100; ++macro)
            text += "\t\t\t\t\t<macro id=\"M" + QByteArray::number(macro)
                    + "\" items=\"0,65,1;2,20,0;0,65,0;2,20,0\" />\r\n";
        text += "\t\t\t\t</macros>\r\n\t\t\t</mode>\r\n";
    }
    text += "\t\t</modes>\r\n\t</modeSetting>\r\n</profile>\r\n";
    return text;
}

bool writeProfile()
{
    QDir().mkpath(appPath(QStringLiteral("view/xml")));
    return UpdatePackage::writeFile(appPath(QLatin1String(profileName)), profileBytes);
}

class Answer : public CefMessageRouterBrowserSide::Callback
{
public:
    void Success(const CefString &response) override { text = response.ToQString(); }
    void Failure(int, const CefString &message) override { text = "failure:" + message.ToQString(); }
    QString text;

    IMPLEMENT_REFCOUNTING(Answer);
};

// One command as the page sends it, on a cache as a newly opened window has it: the file is
// read, parsed, edited, serialised and written back.
void ModifyProfile(benchmark::State &state)
{
    if (!window || !writeProfile()) {
        state.SkipWithError("no window or profile");
        return;
    }
    const double faultsBefore = minorFaults();
    for (auto _ : state) {
        window->profileCache() = ProfileCache();
        const int mode = 1 + edits % profileModes;
        QVariantMap args{{"filePath", QLatin1String(profileName)},
                         {"xpath", QStringLiteral("/profile/modeSetting/modes/mode[@index='%1']"
                                                  "/buttons/button[@id='B7']")
                                       .arg(mode)},
                         {"attribute", "name"},
                         {"attributeValue", QStringLiteral("Edit %1").arg(edits++)}};
        CefRefPtr<Answer> answer = new Answer;
        const auto start = Clock::now();
        window->dispatchJsCommand(QStringLiteral("modifyProfile"), args, answer.get());
        state.SetIterationTime(secondsSince(start));
        if (answer->text != QLatin1String("modifyProfile success!")
            || !window->profileCache().dirtyFiles().isEmpty()) {
            state.SkipWithError("the edit was not answered or not written");
            return;
        }
    }
    state.counters["profile_bytes"] = profileBytes.size();
    state.counters["faults"] = benchmark::Counter(minorFaults() - faultsBefore,
                                                  benchmark::Counter::kAvgIterations);
}

void PugixmlParseSerialiseWrite(benchmark::State &state)
{
    if (!writeProfile()) {
        state.SkipWithError("no profile");
        return;
    }
    const std::string path = appPath(QLatin1String(profileName)).toStdString();
    const double faultsBefore = minorFaults();
    for (auto _ : state) {
        const auto start = Clock::now();
        pugi::xml_document document;
        const bool done = document.load_file(path.c_str()) && document.save_file(path.c_str());
        state.SetIterationTime(secondsSince(start));
        if (!done) {
            state.SkipWithError("pugixml failed");
            return;
        }
    }
    state.counters["faults"] = benchmark::Counter(minorFaults() - faultsBefore,
                                                  benchmark::Counter::kAvgIterations);
}

// ---- package --------------------------------------------------------------------------------

constexpr int packageFiles = 50;
constexpr int fileBytes = 1024 * 1024;

QTemporaryDir *staging = nullptr;
QByteArray package;

// Raw LZMA1 at the fastest preset, so that building 50 MB stays short; decoding does the
// same work whatever the preset was.
QByteArray compressFast(const QByteArray &data)
{
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 0);
    const lzma_filter filter{LZMA_FILTER_LZMA1, &options};
    uint32_t size = 0;
    lzma_properties_size(&size, &filter);
    QByteArray result(int(size), '\0');
    lzma_properties_encode(&filter, reinterpret_cast<uint8_t *>(result.data()));
    char declared[4];
    qToLittleEndian<qint32>(qint32(data.size()), declared);
    result.append(declared, 4);

    const lzma_filter filters[] = {filter, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&stream, filters) != LZMA_OK)
        return QByteArray();
    QByteArray out(data.size() + data.size() / 2 + 4096, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<const uint8_t *>(data.constData());
    stream.avail_in = size_t(data.size());
    stream.next_out = reinterpret_cast<uint8_t *>(out.data());
    stream.avail_out = size_t(out.size());
    const bool done = lzma_code(&stream, LZMA_FINISH) == LZMA_STREAM_END;
    out.truncate(int(stream.total_out));
    lzma_end(&stream);
    return done ? result + out : QByteArray();
}

// A client package of files that do not compress (programs and pictures mostly do not).
QByteArray makePackage()
{
    QList<UpdatePackage::Entry> entries;
    QRandomGenerator random(11);
    for (int i = 0; i < packageFiles; ++i) {
        QByteArray data(fileBytes, Qt::Uninitialized);
        random.fillRange(reinterpret_cast<quint32 *>(data.data()), fileBytes / 4);
        entries.append({QStringLiteral("client/bin/file%1.dat").arg(i), data});
    }
    const UpdatePackage::KeyPair key = UpdatePackage::makeSigningKey();
    const QString keyPath = staging->filePath(QStringLiteral("package.pem"));
    if (!UpdatePackage::writeFile(keyPath, key.publicPem))
        return QByteArray();
    QSettings settings(UpdateSettings::settingsFile(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("update/packagePublicKey"), keyPath);
    settings.sync();
    const QByteArray rest =
        compressFast(UpdatePackage::payload(QStringLiteral("9.9.9"), entries));
    return rest.isEmpty() ? QByteArray() : UpdatePackage::seal(rest, key.privatePem);
}

// Built on first use, so that a run of the profile figure alone skips the 50 MB setup.
bool ensurePackage(benchmark::State &state)
{
    static bool tried = false;
    if (!tried) {
        tried = true;
        package = makePackage();
    }
    if (package.isEmpty())
        state.SkipWithError("the package could not be built");
    return !package.isEmpty();
}

void UnpackPackage(benchmark::State &state)
{
    if (!ensurePackage(state))
        return;
    const QString packagePath = staging->filePath(QStringLiteral("client.pkg"));
    for (auto _ : state) {
        // The unpacker deletes the package it unpacked.
        if (!UpdatePackage::writeFile(packagePath, package)) {
            state.SkipWithError("cannot write the package");
            return;
        }
        QString version;
        const auto start = Clock::now();
        const bool unpacked = unpackPackageFile(packagePath, QStringLiteral("client"), &version);
        state.SetIterationTime(secondsSince(start));
        if (!unpacked || version != QLatin1String("9.9.9")) {
            state.SkipWithError("the package did not unpack");
            return;
        }
    }
    state.counters["package_bytes"] = package.size();
}

// What unpacking cannot avoid: the digest of the bytes and the decode of their stream.
void Sha1AndLzmaDecode(benchmark::State &state)
{
    if (!ensurePackage(state))
        return;
    using namespace UpdatePackageLayout;
    const auto *bytes = reinterpret_cast<const uint8_t *>(package.constData());
    const qint32 payloadSize = qFromLittleEndian<qint32>(bytes + payloadSizeOffset);
    std::unique_ptr<uint8_t[]> payload(new uint8_t[size_t(payloadSize)]);
    for (auto _ : state) {
        const auto start = Clock::now();
        unsigned char digest[SHA_DIGEST_LENGTH];
        SHA1(bytes + propertiesOffset, size_t(package.size() - propertiesOffset), digest);

        lzma_filter filter{LZMA_FILTER_LZMA1, nullptr};
        bool decoded = lzma_properties_decode(&filter, nullptr, bytes + propertiesOffset,
                                              propertiesSize) == LZMA_OK;
        lzma_stream stream = LZMA_STREAM_INIT;
        const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, filter.options},
                                       {LZMA_VLI_UNKNOWN, nullptr}};
        decoded = decoded && lzma_raw_decoder(&stream, filters) == LZMA_OK;
        if (decoded) {
            stream.next_in = bytes + streamOffset;
            stream.avail_in = size_t(package.size() - streamOffset);
            stream.next_out = payload.get();
            stream.avail_out = size_t(payloadSize);
            lzma_ret ret = LZMA_OK;
            while (ret == LZMA_OK && stream.avail_out > 0)
                ret = lzma_code(&stream, LZMA_FINISH);
            decoded = stream.avail_out == 0 && (ret == LZMA_OK || ret == LZMA_STREAM_END);
        }
        lzma_end(&stream);
        free(filter.options);
        state.SetIterationTime(secondsSince(start));
        benchmark::DoNotOptimize(digest);
        if (!decoded) {
            state.SkipWithError("liblzma could not decode the stream");
            return;
        }
    }
}

BENCHMARK(ModifyProfile)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(PugixmlParseSerialiseWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(UnpackPackage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Sha1AndLzmaDecode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    // Freed memory stays with the process. By default the allocator gives the heap's top back
    // and maps large blocks afresh, by limits that move with what ran before, so whether a
    // figure pays a page fault per page of its parser's memory (as much as its whole work on
    // this machine) depended on the figure before it; the "faults" counters show what is left.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    qputenv("VARNOK_CEF_ENGINE", "headless");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The update settings (the package key) live in a folder of this run only.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    CefRefPtr<ClientApp> app = new ClientApp;
    CefMainArgs mainArgs(argc, argv);
    if (CefExecuteProcess(mainArgs, app.get(), nullptr) >= 0)
        return 0;
    CefSettings settings;
    settings.no_sandbox = 1;
    settings.multi_threaded_message_loop = 1;
    CefString(&settings.log_file) = "web.log";
    if (!CefInitialize(mainArgs, settings, app.get(), nullptr))
        return 1;
    int result = 1;
    {
        QApplication application(argc, argv);
        g_clientHandler = new ClientHandler;
        QTemporaryDir stagingDir;
        staging = &stagingDir;
        stagingRoot = stagingDir.path() + QLatin1Char('/');
        QDir().mkpath(stagingRoot + QStringLiteral("tupdates/client"));
        profileBytes = makeProfile();
        window = new qcef(QMap<QString, QString>{});
        result = BenchFigures::run(argc, argv,
                                   {{"modifyProfile + flush (1 MB) vs pugixml", "ModifyProfile",
                                     "PugixmlParseSerialiseWrite", "", 1.0, 1.3, true},
                                    {"unpack 50 MB package vs SHA-1 + liblzma", "UnpackPackage",
                                     "Sha1AndLzmaDecode", "", 1.0, 1.3, true}});
        delete window;
        window = nullptr;
        BenchFigures::waitFor([] { return CefTesting::browsers().isEmpty(); }, 10000);
        CefShutdown();
        g_clientHandler = nullptr;
        staging = nullptr;
    }
    return result;
}
