#include "profiles/profilecache.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QTextStream>

#include "profiles/pagepaths.h"
#include "regularfile.h"
#include "profiles/wholefile.h"

#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace {

// Whether the decoder of a text stream would give these bytes back unchanged: well-formed
// UTF-8 without NUL, byte order mark or noncharacter. Anything else takes the decoder's path.
bool isPlainUtf8(const char *data, qsizetype size)
{
    const auto *at = reinterpret_cast<const unsigned char *>(data);
    const unsigned char *const end = at + size;
    constexpr quint64 highBits = 0x8080808080808080ull;
    constexpr quint64 lowBits = 0x0101010101010101ull;
    // Whether eight bytes hold a byte that is not ASCII or is NUL.
    const auto special = [](quint64 word) {
        return (word | ((word - lowBits) & ~word)) & highBits;
    };
    while (at < end) {
        if (end - at >= 32) {
            quint64 words[4];
            std::memcpy(words, at, sizeof words);
            if ((special(words[0]) | special(words[1]) | special(words[2]) | special(words[3]))
                == 0) {
                at += 32;
                continue;
            }
        }
        if (end - at >= 8) {
            quint64 word;
            std::memcpy(&word, at, sizeof word);
            if (special(word) == 0) {
                at += 8;
                continue;
            }
        }
        const unsigned lead = *at;
        if (lead < 0x80) {
            if (lead == 0)
                return false;
            ++at;
            continue;
        }
        int length;
        unsigned low = 0x80;
        unsigned high = 0xBF;
        char32_t code;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
            if (lead == 0xE0)
                low = 0xA0; // overlong
            else if (lead == 0xED)
                high = 0x9F; // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
            if (lead == 0xF0)
                low = 0x90; // overlong
            else if (lead == 0xF4)
                high = 0x8F; // beyond U+10FFFF
        } else {
            return false;
        }
        if (end - at < length)
            return false;
        for (int i = 1; i < length; ++i) {
            const unsigned next = at[i];
            if (next < low || next > high)
                return false;
            low = 0x80;
            high = 0xBF;
            code = (code << 6) | (next & 0x3F);
        }
        if (code == 0xFEFF || (code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE)
            return false;
        at += length;
    }
    return true;
}

// Text-mode reading drops every CR, also one not followed by LF.
void removeCarriageReturns(QByteArray &bytes)
{
    char *const begin = bytes.data();
    char *const end = begin + bytes.size();
    char *from = static_cast<char *>(std::memchr(begin, '\r', size_t(bytes.size())));
    if (!from)
        return;
    char *to = from;
    while (from < end) {
        ++from; // past the CR
        char *next = static_cast<char *>(std::memchr(from, '\r', size_t(end - from)));
        if (!next)
            next = end;
        std::memmove(to, from, size_t(next - from));
        to += next - from;
        from = next;
    }
    bytes.truncate(int(to - begin));
}

// The text of a file as a UTF-8 text stream with text-mode line ends reads it.
QByteArray textOfFile(QByteArray bytes)
{
    if (isPlainUtf8(bytes.constData(), bytes.size())) {
        removeCarriageReturns(bytes);
        return bytes;
    }
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly | QIODevice::Text);
    QTextStream stream(&buffer);
    stream.setCodec("UTF-8");
    return stream.readAll().toUtf8();
}

// The serialisation as its conversion to a QString and back leaves it.
void normaliseUtf8(QByteArray &bytes)
{
    if (!isPlainUtf8(bytes.constData(), bytes.size()))
        bytes = QString::fromUtf8(bytes.constData(), bytes.size()).toUtf8();
}

qsizetype textLimit = 0; // 0: the default; Qt main thread, like the cache

// Throws std::bad_alloc once the text would pass the limit, which ends the serialisation at
// once rather than after it has written what can never be held.
struct ByteArrayWriter : pugi::xml_writer
{
    explicit ByteArrayWriter(QByteArray &target) : out(target), limit(xmlTextLimit()) {}
    void write(const void *data, size_t size) override
    {
        if (size > size_t(limit - out.size()))
            throw std::bad_alloc();
        out.append(static_cast<const char *>(data), int(size));
    }
    QByteArray &out;
    const qsizetype limit;
};

// The edit cycle's working memory, kept from one edit to the next: taking and giving back
// megabytes on every edit of a large profile costs more than the edit itself.
struct Scratch
{
    static constexpr size_t pieceSize = 64 * 1024;
    // Larger parse buffers are given back after their edit.
    static constexpr size_t keptParseBytes = 16 * 1024 * 1024;

    std::vector<char> parse; // the text the parser works in, while parsing is true
    bool parsing = false;
    QByteArray text; // where a document is serialised before it replaces its cached text
    std::unique_ptr<char[]> piece{new char[pieceSize]}; // one piece of a file being written
};

// One per thread, so that no two caches ever share it.
Scratch &scratch()
{
    static thread_local Scratch memory;
    return memory;
}

// The text up to its first NUL, where the parser has always stopped.
size_t parsedLength(const QByteArray &text)
{
    const void *nul = std::memchr(text.constData(), '\0', size_t(text.size()));
    return nul ? size_t(static_cast<const char *>(nul) - text.constData()) : size_t(text.size());
}

// Writes the text with every LF as CR LF, a piece at a time, so that no second copy of a
// large file is made. False as soon as a piece is not taken whole.
bool writeWithCrLf(QIODevice &device, const QByteArray &text)
{
    constexpr size_t pieceSize = Scratch::pieceSize;
    char *const piece = scratch().piece.get();
    size_t used = 0;
    const auto writePiece = [&] {
        const bool whole = device.write(piece, qint64(used)) == qint64(used);
        used = 0;
        return whole;
    };
    const char *at = text.constData();
    const char *const end = at + text.size();
    while (at < end) {
        const char *lineEnd = static_cast<const char *>(std::memchr(at, '\n', size_t(end - at)));
        const char *stop = lineEnd ? lineEnd : end;
        while (at < stop) {
            const size_t count = std::min(size_t(stop - at), pieceSize - used);
            std::memcpy(piece + used, at, count);
            used += count;
            at += count;
            if (used == pieceSize && !writePiece())
                return false;
        }
        if (lineEnd) {
            if (pieceSize - used < 2 && !writePiece())
                return false;
            piece[used++] = '\r';
            piece[used++] = '\n';
            at = lineEnd + 1;
        }
    }
    return used == 0 || writePiece();
}

} // namespace

xml_string_writer::~xml_string_writer() = default;

void xml_string_writer::write(const void *data, size_t size)
{
    result.append(static_cast<const char *>(data), size);
}

ProfileCache::ProfileCache(const QString &applicationDir) : appDir(applicationDir) {}

QString ProfileCache::applicationDir() const
{
    return appDir.isEmpty() ? QCoreApplication::applicationDirPath() : appDir;
}

QString ProfileCache::profilePath(const QString &relativePath) const
{
    return applicationDir() + QLatin1Char('/') + PagePaths::fromPage(relativePath);
}

bool ProfileCache::isInsideApplicationDir(const QString &path) const
{
    // A path that can name no file is never cached: no flush could ever write it.
    return PagePaths::isInsideFolder(applicationDir(), path);
}

bool ProfileCache::ensureXmlFileCached(const QString &path)
{
    if (xmlFileCache.contains(path))
        return true;
    if (!isInsideApplicationDir(path))
        return false;
    QByteArray bytes;
    if (!readRegularFile(path, bytes))
        return false;
    xmlFileCache.insert(path, textOfFile(bytes));
    return true;
}

bool ProfileCache::loadCachedXml(const QString &path, pugi::xml_document &document) const
{
    const auto found = xmlFileCache.constFind(path);
    if (found == xmlFileCache.constEnd())
        return document.load_string("", pugi::parse_default).status == pugi::status_ok;
    const QByteArray &text = found.value();
    return document.load_buffer(text.constData(), parsedLength(text), pugi::parse_default,
                                pugi::encoding_utf8)
               .status == pugi::status_ok;
}

bool ProfileCache::cacheXmlDocument(const QString &path, const pugi::xml_document &document)
{
    if (!isInsideApplicationDir(path))
        return false;
    // Serialised apart from the cached text, which stays whole when the new one cannot be held.
    QByteArray &text = scratch().text;
    if (text.isDetached()) {
        text.reserve(text.size()); // keeps the memory when the size drops to 0
        text.resize(0);
    } else {
        text = QByteArray();
    }
    try {
        ByteArrayWriter writer(text);
        document.save(writer);
        normaliseUtf8(text);
    } catch (const std::bad_alloc &) {
        text = QByteArray();
        return false;
    }
    xmlFileCache[path].swap(text);
    // The old text's memory serves the next edit, unless it is too much to keep.
    if (size_t(text.capacity()) > Scratch::keptParseBytes)
        text = QByteArray();
    markDirty(path);
    return true;
}

bool ProfileCache::setCachedText(const QString &path, const QString &text)
{
    return setCachedBytes(path, text.toUtf8());
}

bool ProfileCache::setCachedBytes(const QString &path, const QByteArray &utf8)
{
    if (!isInsideApplicationDir(path))
        return false;
    xmlFileCache.insert(path, utf8);
    markDirty(path);
    return true;
}

bool ProfileCache::isCached(const QString &path) const
{
    return xmlFileCache.contains(path);
}

QString ProfileCache::cachedText(const QString &path) const
{
    const QByteArray bytes = xmlFileCache.value(path);
    return QString::fromUtf8(bytes.constData(), bytes.size());
}

QByteArray ProfileCache::cachedBytes(const QString &path) const
{
    return xmlFileCache.value(path);
}

ProfileCache::EditResult ProfileCache::edit(const QString &path,
                                            const std::function<void(pugi::xml_document &)> &change)
{
    return editIf(path, [&change](pugi::xml_document &document) {
        change(document);
        return true;
    });
}

ProfileCache::EditResult ProfileCache::editIf(
    const QString &path, const std::function<bool(pugi::xml_document &)> &change)
{
    if (!ensureXmlFileCached(path))
        return EditResult::NotCached;
    try {
        return editCachedXml(path, change);
    } catch (const std::bad_alloc &) {
        // Nothing has replaced the cached text or marked it dirty before this.
        return EditResult::TooLarge;
    }
}

ProfileCache::EditResult ProfileCache::editCachedXml(
    const QString &path, const std::function<bool(pugi::xml_document &)> &change)
{
    Scratch &memory = scratch();
    // An edit started from inside another one parses from a copy of its own.
    const bool ownsScratch = !memory.parsing;
    struct Release
    {
        Scratch &memory;
        bool owned;
        ~Release()
        {
            if (!owned)
                return;
            memory.parsing = false;
            if (memory.parse.size() > Scratch::keptParseBytes)
                std::vector<char>().swap(memory.parse);
        }
    } release{memory, ownsScratch};
    // Declared after the release, so that it goes before the buffer it points into.
    pugi::xml_document document;
    bool loaded = false;
    if (ownsScratch) {
        memory.parsing = true;
        const QByteArray text = xmlFileCache.value(path);
        const size_t length = parsedLength(text);
        if (memory.parse.size() < length)
            memory.parse.resize(length);
        std::memcpy(memory.parse.data(), text.constData(), length);
        loaded = document.load_buffer_inplace(memory.parse.data(), length, pugi::parse_default,
                                              pugi::encoding_utf8)
                     .status == pugi::status_ok;
    } else {
        loaded = loadCachedXml(path, document);
    }
    if (!loaded)
        return EditResult::LoadFailed;
    if (!change(document))
        return EditResult::Refused;
    if (!cacheXmlDocument(path, document))
        return EditResult::TooLarge;
    return EditResult::Edited;
}

qsizetype xmlTextLimit()
{
    // What one QString of the text can hold, so that every text made from it fits as well.
    constexpr qsizetype largest = (std::numeric_limits<int>::max() - 64) / 2;
    return textLimit > 0 ? textLimit : largest;
}

void setXmlTextLimit(qsizetype bytes)
{
    textLimit = bytes;
}

bool ProfileCache::flushDirtyXmlFiles()
{
    // A file that cannot be written keeps the whole list dirty, yet the files after it are
    // written all the same: one lasting failure must not keep every later edit off the disk.
    bool written = true;
    for (const QString &path : qAsConst(dirtyXmlFiles)) {
        // A link may have been pointed elsewhere since the file was cached. The files travel
        // between machines: Windows text bytes, UTF-8 without BOM.
        const QByteArray text = xmlFileCache.value(path);
        const auto writeText = [&text](QIODevice &file) { return writeWithCrLf(file, text); };
        if (!isInsideApplicationDir(path) || !writeWholeFileWith(path, writeText))
            written = false;
    }
    if (written)
        dirtyXmlFiles.clear();
    return written;
}

void ProfileCache::markDirty(const QString &path)
{
    if (!dirtyXmlFiles.contains(path))
        dirtyXmlFiles.append(path);
}
