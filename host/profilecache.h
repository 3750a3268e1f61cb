#pragma once

// Write-back cache of the page's XML profile files: commands edit the cached text, and files
// reach the disk only when the dirty ones are flushed.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <pugixml.hpp>

#include <functional>
#include <string>

// pugixml output sink that collects the serialised XML (UTF-8) in memory.
struct xml_string_writer : pugi::xml_writer
{
    std::string result;

    ~xml_string_writer() override;
    void write(const void *data, size_t size) override;
};

// Qt main thread only; the owner marshals every other caller there.
class ProfileCache
{
public:
    enum class EditResult { NotCached, LoadFailed, Refused, Edited };

    // An empty directory means the running program's directory.
    explicit ProfileCache(const QString &applicationDir = QString());

    QString applicationDir() const;

    // The path of a page-relative file, formed as text: application directory, "/", relative.
    QString profilePath(const QString &relativePath) const;

    // Whether the path, resolved as the system opens it (links followed, "." and ".."
    // applied), lies inside the application directory. Paths that do not are treated as
    // files that can be neither read nor written.
    bool isInsideApplicationDir(const QString &path) const;

    bool ensureXmlFileCached(const QString &path);
    bool loadCachedXml(const QString &path, pugi::xml_document &document) const;
    // Replaces the cached text with the document's serialisation and marks the path dirty.
    bool cacheXmlDocument(const QString &path, const pugi::xml_document &document);
    // For commands that replace the whole text; marks the path dirty.
    bool setCachedText(const QString &path, const QString &text);
    bool setCachedBytes(const QString &path, const QByteArray &utf8);

    bool isCached(const QString &path) const;
    QString cachedText(const QString &path) const;
    QByteArray cachedBytes(const QString &path) const;

    // The edit cycle: cache, parse, change, re-serialise and mark dirty (also when the change
    // did nothing). An exception thrown by the change leaves the cache as it was.
    EditResult edit(const QString &path, const std::function<void(pugi::xml_document &)> &change);
    // As edit, with a change that can refuse (false): a refusal leaves the cache and the dirty
    // list as they were.
    EditResult editIf(const QString &path,
                      const std::function<bool(pugi::xml_document &)> &change);

    // Writes the dirty files in the order of their first marking. A file that cannot be
    // written leaves the whole list dirty; the others are written all the same. Returns
    // whether all were written.
    bool flushDirtyXmlFiles();

    const QMap<QString, QByteArray> &cachedFiles() const { return xmlFileCache; }
    const QStringList &dirtyFiles() const { return dirtyXmlFiles; }

private:
    void markDirty(const QString &path);

    QString appDir;
    QMap<QString, QByteArray> xmlFileCache; // path as formed -> whole text (UTF-8, LF line ends)
    QStringList dirtyXmlFiles;           // first-marked order, each path once, each cached
};
