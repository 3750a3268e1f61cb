// The files the code-signature check reads before the updater starts: the signature beside the
// program (CMS, DER or PEM) and the trust anchors (PEM certificates), with the program's bytes.
//
// Input: 2 bytes of the signature's length (little-endian), the signature, 2 bytes of the
// anchors' length, the anchors, then the program's bytes.

#include "codesign.h"
#include "fuzz_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

const QString publisher = QStringLiteral("Varnok");

struct Harness
{
    QTemporaryDir dir;
    QString program = dir.filePath(QStringLiteral("Updater"));
};

// The next part of the input: its 2-byte length, then as many bytes as there are.
QByteArray take(QByteArray &input)
{
    if (input.size() < 2) {
        input.clear();
        return QByteArray();
    }
    const int length = uint8_t(input[0]) | (uint8_t(input[1]) << 8);
    const QByteArray part = input.mid(2, length);
    input.remove(0, 2 + part.size());
    return part;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Harness *harness = new Harness;
    QByteArray input(reinterpret_cast<const char *>(data), int(size));
    const QByteArray signature = take(input);
    const QByteArray anchors = take(input);
    const QByteArray program = input;
    if (!writeFile(harness->program, program) ||
        !writeFile(CodeSign::signatureFile(harness->program), signature))
        return 0;

    const CodeSign::Verdict verdict =
        CodeSign::verifyProgram(harness->program, anchors, publisher);
    // The same files give the same verdict: no state of a check reaches the next one.
    if (CodeSign::verifyProgram(harness->program, anchors, publisher) != verdict)
        __builtin_trap();
    if (verdict == CodeSign::Verdict::NoFile)
        __builtin_trap();
    // Nothing is trusted without an anchor, nor for another publisher.
    if (CodeSign::verifyProgram(harness->program, QByteArray(), publisher) ==
            CodeSign::Verdict::Trusted ||
        CodeSign::verifyProgram(harness->program, anchors, publisher + QLatin1Char('x')) ==
            CodeSign::Verdict::Trusted)
        __builtin_trap();
    if (verdict == CodeSign::Verdict::Trusted) {
        // A trusted signature covers every byte: one byte more, or one changed, is refused.
        QByteArray changed = program;
        if (changed.isEmpty())
            changed.append('\0');
        else
            changed[changed.size() / 2] = char(changed.at(changed.size() / 2) ^ 1);
        if (!writeFile(harness->program, changed))
            return 0;
        if (CodeSign::verifyProgram(harness->program, anchors, publisher) !=
            CodeSign::Verdict::BadSignature)
            __builtin_trap();
    }
    return 0;
}
