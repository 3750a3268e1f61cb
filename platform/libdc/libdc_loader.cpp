/*
 * Finds the device library in the program's folder, checks that it is a complete ELF shared object
 * for this machine, loads it and resolves its entry points. The order is libdcPath, then
 * loadLibdc, which runs isWholeSharedObject before QLibrary::load, then resolveLibdcEntries. The
 * check compares the ELF header, the program headers and the loadable and dynamic segments against
 * the file size, so a truncated or foreign file is refused with a reason instead of being mapped.
 * Entry points the library lacks are left null.
 */
#include "libdc_loader.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>

#include <elf.h>
#include <link.h>

#include <cstring>

namespace {

// The ELF class follows the pointer width of this build.
constexpr unsigned char nativeClass = sizeof(void *) == 8 ? ELFCLASS64 : ELFCLASS32;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char nativeData = ELFDATA2LSB;
#else
constexpr unsigned char nativeData = ELFDATA2MSB;
#endif

// offset + count * size within fileSize, without overflow.
bool fits(quint64 offset, quint64 count, quint64 size, quint64 fileSize)
{
    if (offset > fileSize)
        return false;
    // Empty ranges fit once their offset lies inside the file.
    if (count == 0 || size == 0)
        return true;
    return count <= (fileSize - offset) / size;
}

// Always false, so callers can return it directly; the reason is written only when a slot is
// given.
bool refuse(QString *reason, const QString &text)
{
    if (reason)
        *reason = text;
    return false;
}

} // namespace

// Without a QCoreApplication, the folder comes from the resolved /proc/self/exe with its last path
// part cut off.
QString libdcPath()
{
    QString dir;
    if (QCoreApplication::instance())
        dir = QCoreApplication::applicationDirPath();
    else
        dir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section('/', 0, -2);
    return dir + QStringLiteral("/libdc.dll");
}

bool isWholeSharedObject(const QString &path, QString *reason)
{
    const QFileInfo info(path);
    if (!info.exists())
        return refuse(reason, QStringLiteral("no file"));
    if (!info.isFile())
        return refuse(reason, QStringLiteral("not a file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(reason, file.errorString());
    // Every bound below is checked against this size.
    const quint64 fileSize = quint64(file.size());

    ElfW(Ehdr) header;
    if (file.read(reinterpret_cast<char *>(&header), sizeof header) != qint64(sizeof header))
        return refuse(reason, QStringLiteral("shorter than an ELF header"));
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return refuse(reason, QStringLiteral("not an ELF file"));
    if (header.e_ident[EI_CLASS] != nativeClass || header.e_ident[EI_DATA] != nativeData)
        return refuse(reason, QStringLiteral("ELF file of another machine"));
    if (header.e_type != ET_DYN)
        return refuse(reason, QStringLiteral("not a shared object"));
    // An entry size other than the struct's would make the Phdr reads below misparse, so it is
    // refused.
    if (header.e_phnum == 0 || header.e_phentsize != sizeof(ElfW(Phdr)))
        return refuse(reason, QStringLiteral("no usable program headers"));
    if (!fits(header.e_phoff, header.e_phnum, header.e_phentsize, fileSize))
        return refuse(reason, QStringLiteral("program headers beyond the end of the file"));
    // Section headers are checked only when there are any.
    if (header.e_shnum != 0 && !fits(header.e_shoff, header.e_shnum, header.e_shentsize, fileSize))
        return refuse(reason, QStringLiteral("section headers beyond the end of the file"));

    if (!file.seek(qint64(header.e_phoff)))
        return refuse(reason, file.errorString());
    // The headers are read one after another starting at e_phoff; the range check above keeps
    // these reads inside the file.
    for (int i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment;
        if (file.read(reinterpret_cast<char *>(&segment), sizeof segment) != qint64(sizeof segment))
            return refuse(reason, QStringLiteral("program headers cut short"));
        // Only loadable and dynamic segments are checked; each is treated as a single range of
        // p_filesz bytes.
        if ((segment.p_type == PT_LOAD || segment.p_type == PT_DYNAMIC) &&
            !fits(segment.p_offset, 1, segment.p_filesz, fileSize))
            return refuse(reason, QStringLiteral("segment beyond the end of the file"));
    }
    return true;
}

// On failure the reason holds either the check's text or QLibrary's error string.
bool loadLibdc(QLibrary &library, const QString &path, QString *reason)
{
    if (!isWholeSharedObject(path, reason))
        return false;
    library.setFileName(path);
    if (!library.load())
        return refuse(reason, library.errorString());
    return true;
}

// Fills the pointer fields by name; the table's order must match libdcEntryNames.
void resolveLibdcEntries(QLibrary &library, LibdcEntryPoints &entries)
{
    void **table[18] = {reinterpret_cast<void **>(&entries.dcDeviceExist),
                        reinterpret_cast<void **>(&entries.dcDevices),
                        reinterpret_cast<void **>(&entries.dcOnDeviceEvent),
                        reinterpret_cast<void **>(&entries.dconDeviceData),
                        reinterpret_cast<void **>(&entries.dcAsk),
                        reinterpret_cast<void **>(&entries.dcReset),
                        reinterpret_cast<void **>(&entries.dcNotify),
                        reinterpret_cast<void **>(&entries.dcRead),
                        reinterpret_cast<void **>(&entries.dcWrite),
                        reinterpret_cast<void **>(&entries.dcReadProp),
                        reinterpret_cast<void **>(&entries.dcWriteProp),
                        reinterpret_cast<void **>(&entries.dcScriptOut),
                        reinterpret_cast<void **>(&entries.dcIDWrite),
                        reinterpret_cast<void **>(&entries.dcRebootRom),
                        reinterpret_cast<void **>(&entries.dcFinishUpdateRom),
                        reinterpret_cast<void **>(&entries.dcCheckRom),
                        reinterpret_cast<void **>(&entries.dcBornRom),
                        reinterpret_cast<void **>(&entries.dcEraseRom)};
    // QLibrary::resolve gives null for a missing name, so each absent entry point is left null for
    // the caller to test.
    for (int i = 0; i < 18; ++i)
        *table[i] = reinterpret_cast<void *>(library.resolve(libdcEntryNames[i]));
}
