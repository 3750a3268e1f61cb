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

// The most bytes of XML text made in one piece (a cached profile, a printed selection): what
// a QString can hold. Beyond it, as when memory runs out first, the command fails and changes
// nothing.
qsizetype xmlTextLimit();
// Test seam: a lower limit, so that a test need not fill the memory; 0 restores the default.
void setXmlTextLimit(qsizetype bytes);

// Qt main thread only; the owner marshals every other caller there.
class ProfileCache
{
public:
    // TooLarge: the change or its text needed more memory than there is (or than the limit).
    enum class EditResult { NotCached, LoadFailed, Refused, TooLarge, Edited };

    // An empty directory means the running program's directory.
    explicit ProfileCache(const QString &applicationDir = QString());

    QString applicationDir() const;

    // The path of a page-relative file, formed as text: application directory, "/", relative,
    // with "\" read as "/" (pages written for Windows send it).
    QString profilePath(const QString &relativePath) const;

    // Whether the path, resolved as the system opens it (links followed, "." and ".."
    // applied), lies inside the application directory. Paths that do not, and paths that can
    // name no file (NUL), are treated as files that can be neither read nor written.
    bool isInsideApplicationDir(const QString &path) const;

    bool ensureXmlFileCached(const QString &path);
    bool loadCachedXml(const QString &path, pugi::xml_document &document) const;
    // Replaces the cached text with the document's serialisation and marks the path dirty.
    // False, and nothing changed, when the path is outside or the text cannot be held.
    bool cacheXmlDocument(const QString &path, const pugi::xml_document &document);
    // For commands that replace the whole text; marks the path dirty.
    bool setCachedText(const QString &path, const QString &text);
    bool setCachedBytes(const QString &path, const QByteArray &utf8);

    bool isCached(const QString &path) const;
    QString cachedText(const QString &path) const;
    QByteArray cachedBytes(const QString &path) const;

    // The edit cycle: cache, parse, change, re-serialise and mark dirty (also when the change
    // did nothing). An exception thrown by the change leaves the cache as it was; running out
    // of memory, in the change or for the new text, is the result TooLarge.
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
    EditResult editCachedXml(const QString &path,
                             const std::function<bool(pugi::xml_document &)> &change);
    void markDirty(const QString &path);

    QString appDir;
    QMap<QString, QByteArray> xmlFileCache; // path as formed -> whole text (UTF-8, LF line ends)
    QStringList dirtyXmlFiles;           // first-marked order, each path once, each cached
};
