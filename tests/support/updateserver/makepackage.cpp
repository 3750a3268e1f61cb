// Makes what scripts/run.sh serves from the stand-in update service, at run time:
//   varnok_updatepackage keys DIR
//       DIR/package-private.pem and DIR/package-public.pem, a new Ed25519 pair
//   varnok_updatepackage certificates PUBLISHER DIR
//       DIR/anchor.pem (a new authority), DIR/signer.pem and DIR/signer-key.pem (a code
//       signer issued by it whose common name is PUBLISHER)
//   varnok_updatepackage sign SIGNER_PEM SIGNER_KEY_PEM PROGRAM SIGNATURE
//       the detached signature of PROGRAM
//   varnok_updatepackage pack PRIVATE_KEY_PEM VERSION FOLDER OUT
//       a signed package of every file below FOLDER, each placed at its path below FOLDER

#include "updatepackage.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTextStream>

namespace {

int usage()
{
    QTextStream(stderr) << "usage: varnok_updatepackage keys DIR\n"
                           "       varnok_updatepackage certificates PUBLISHER DIR\n"
                           "       varnok_updatepackage sign SIGNER_PEM SIGNER_KEY_PEM PROGRAM "
                           "SIGNATURE\n"
                           "       varnok_updatepackage pack PRIVATE_KEY_PEM VERSION FOLDER OUT\n";
    return 2;
}

bool readFile(const QString &path, QByteArray *bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        QTextStream(stderr) << "cannot read " << path << '\n';
        return false;
    }
    *bytes = file.readAll();
    return true;
}

bool write(const QString &path, const QByteArray &bytes)
{
    if (UpdatePackage::writeFile(path, bytes))
        return true;
    QTextStream(stderr) << "cannot write " << path << '\n';
    return false;
}

int makeKeys(const QString &folder)
{
    const UpdatePackage::KeyPair pair = UpdatePackage::makeSigningKey();
    if (pair.privatePem.isEmpty())
        return 1;
    return write(folder + QStringLiteral("/package-private.pem"), pair.privatePem) &&
                   write(folder + QStringLiteral("/package-public.pem"), pair.publicPem)
               ? 0
               : 1;
}

int makeCertificates(const QString &publisher, const QString &folder)
{
    const UpdatePackage::Certificate authority =
        UpdatePackage::makeAuthority(publisher + QStringLiteral(" test authority"));
    const UpdatePackage::Certificate signer = UpdatePackage::makeSigner(authority, publisher);
    return write(folder + QStringLiteral("/anchor.pem"), authority.certificatePem) &&
                   write(folder + QStringLiteral("/signer.pem"), signer.certificatePem) &&
                   write(folder + QStringLiteral("/signer-key.pem"), signer.privatePem)
               ? 0
               : 1;
}

int signProgram(const QStringList &arguments)
{
    UpdatePackage::Certificate signer;
    if (!readFile(arguments.at(0), &signer.certificatePem) ||
        !readFile(arguments.at(1), &signer.privatePem))
        return 1;
    if (UpdatePackage::signProgram(arguments.at(2), signer, arguments.at(3)))
        return 0;
    QTextStream(stderr) << "cannot sign " << arguments.at(2) << '\n';
    return 1;
}

int pack(const QStringList &arguments)
{
    QByteArray privateKey;
    if (!readFile(arguments.at(0), &privateKey))
        return 1;
    const QDir folder(arguments.at(2));
    QList<UpdatePackage::Entry> entries;
    QDirIterator files(folder.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        UpdatePackage::Entry entry;
        // The unpacker drops the first component of every path.
        entry.path = QStringLiteral("package/") + folder.relativeFilePath(path);
        if (!readFile(path, &entry.data))
            return 1;
        entries << entry;
    }
    if (entries.isEmpty()) {
        QTextStream(stderr) << "no files below " << folder.path() << '\n';
        return 1;
    }
    const QByteArray package =
        UpdatePackage::build(UpdatePackage::payload(arguments.at(1), entries), privateKey);
    return write(arguments.at(3), package) ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    const QString command = arguments.isEmpty() ? QString() : arguments.takeFirst();
    if (command == QLatin1String("keys") && arguments.size() == 1)
        return makeKeys(arguments.at(0));
    if (command == QLatin1String("certificates") && arguments.size() == 2)
        return makeCertificates(arguments.at(0), arguments.at(1));
    if (command == QLatin1String("sign") && arguments.size() == 4)
        return signProgram(arguments);
    if (command == QLatin1String("pack") && arguments.size() == 4)
        return pack(arguments);
    return usage();
}
