/*
 * Keeps whole XML texts in memory, keyed by the path as formed, and refuses paths outside the
 * application directory. Each edit rewrites a cached text through pugixml. Every change marks its
 * path dirty, and flushDirtyXmlFiles writes the dirty paths back to disk in their marking order,
 * with CRLF line ends.
 */
#include "profilecache.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>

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
    return applicationDir() + QLatin1Char('/') + relativePath;
}

bool ProfileCache::isInsideApplicationDir(const QString &path) const
{
    const QString root = QDir::cleanPath(applicationDir());
    const QString cleaned = QDir::cleanPath(path);
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return cleaned.startsWith(prefix) && cleaned.size() > prefix.size();
}

bool ProfileCache::ensureXmlFileCached(const QString &path)
{
    // A path already cached passes without a new directory check and without reading the disk
    // again.
    if (xmlFileCache.contains(path))
        return true;
    if (!isInsideApplicationDir(path))
        return false;
    QFile file(path);
    // Text mode turns CRLF line ends into LF on reading, so the cache holds LF.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    xmlFileCache.insert(path, stream.readAll());
    return true;
}

bool ProfileCache::loadCachedXml(const QString &path, pugi::xml_document &document) const
{
    // An uncached path gives empty text, which pugixml reports as having no document element, so
    // the load fails.
    const QByteArray utf8 = xmlFileCache.value(path).toUtf8();
    return document.load_string(utf8.constData(), pugi::parse_default).status == pugi::status_ok;
}

bool ProfileCache::cacheXmlDocument(const QString &path, const pugi::xml_document &document)
{
    if (!isInsideApplicationDir(path))
        return false;
    xml_string_writer writer;
    document.save(writer);
    xmlFileCache.insert(path, QString::fromStdString(writer.result));
    markDirty(path);
    return true;
}

bool ProfileCache::setCachedText(const QString &path, const QString &text)
{
    if (!isInsideApplicationDir(path))
        return false;
    xmlFileCache.insert(path, text);
    markDirty(path);
    return true;
}

bool ProfileCache::isCached(const QString &path) const
{
    return xmlFileCache.contains(path);
}

QString ProfileCache::cachedText(const QString &path) const
{
    return xmlFileCache.value(path);
}

ProfileCache::EditResult ProfileCache::edit(const QString &path,
                                            const std::function<void(pugi::xml_document &)> &change)
{
    if (!ensureXmlFileCached(path))
        return EditResult::NotCached;
    pugi::xml_document document;
    if (!loadCachedXml(path, document))
        return EditResult::LoadFailed;
    change(document);
    // The change runs on a fresh parse, and the result replaces the cached text even when the
    // change did nothing.
    cacheXmlDocument(path, document);
    return EditResult::Edited;
}

bool ProfileCache::flushDirtyXmlFiles()
{
    // With nothing cached, the dirty list is simply emptied.
    if (!xmlFileCache.isEmpty()) {
        for (const QString &path : qAsConst(dirtyXmlFiles)) {
            // The files travel between machines: Windows text bytes, UTF-8 without BOM.
            QByteArray bytes = xmlFileCache.value(path).toUtf8();
            // For example, "a\nb" becomes "a\r\nb" on disk.
            bytes.replace("\n", "\r\n");
            // Written to a temporary file and renamed, so a failure never truncates the file.
            QSaveFile file(path);
            // Unbuffered: a buffered write reports every byte taken, and a flush cut short by
            // a full disk still lets the commit through.
            if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
                return false;
            if (file.write(bytes) != bytes.size()) {
                file.cancelWriting();
                file.commit();
                return false;
            }
            if (!file.commit())
                return false;
        }
    }
    dirtyXmlFiles.clear();
    return true;
}

void ProfileCache::markDirty(const QString &path)
{
    // Each path is listed once, at its first marking.
    if (!dirtyXmlFiles.contains(path))
        dirtyXmlFiles.append(path);
}
