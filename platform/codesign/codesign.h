#pragma once

// Code-signature checks of programs before they are started, in place of Authenticode: a
// program's signature is a detached CMS (PKCS #7) signature of its bytes, DER or PEM, in a
// file beside it named as the program plus ".p7s". It verifies when the signature covers the
// file's bytes, the signer's certificate chains to one of the configured trust anchors, allows
// code signing and names the expected publisher as its subject's common name.

#include <QByteArray>
#include <QString>

namespace CodeSign {

enum class Verdict {
    Trusted,
    NoFile,         // the program does not exist
    NoSignature,    // no signature file, or one that is not a CMS signature
    BadSignature,   // the signature does not cover these bytes
    Untrusted,      // no chain to a trust anchor, or no code-signing use
    WrongPublisher, // a trusted signer that is not the expected publisher
};

// The file a start of `program` runs: a name ending in ".exe" stands for the file without the
// suffix when only that exists, as starts of programs find it.
QString programFile(const QString &program);
// Where the signature of `program` lies: programFile(program) + ".p7s".
QString signatureFile(const QString &program);

// trustAnchorsPem: one or more PEM certificates; none means nothing is trusted.
Verdict verifyProgram(const QString &program, const QByteArray &trustAnchorsPem,
                      const QString &publisher);

const char *verdictName(Verdict verdict);

} // namespace CodeSign
