/*
 * Maps paths sent by a page to the paths the system would open, and checks that they stay inside a
 * folder. resolvedPath strips trailing names until it reaches an existing ancestor, canonicalises
 * that ancestor and re-appends the stripped names. isInsideFolder resolves both folder and path
 * this way and compares them by prefix.
 */
#include "profiles/pagepaths.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include "regularfile.h"

namespace PagePaths {

QString fromPage(const QString &text)
{
    QString path = text;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path;
}

QString resolvedPath(const QString &path)
{
    if (!canNameFile(path))
        return QString();
    QString head = path;
    QStringList rest;
    for (;;) {
        const QFileInfo info(head);
        if (info.exists()) {
            const QString canonical = info.canonicalFilePath();
            if (canonical.isEmpty())
                return QString();
            if (rest.isEmpty())
                return canonical;
            return (canonical.endsWith(QLatin1Char('/')) ? canonical
                                                         : canonical + QLatin1Char('/')) +
                   rest.join(QLatin1Char('/'));
        }
        // A link that does not exist is dangling, so its target is unknown.
        if (info.isSymLink())
            return QString();
        const int slash = head.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            return QString();
        const QString name = head.mid(slash + 1);
        // A ".." below a missing folder cannot be applied without knowing that folder's target.
        if (name == QLatin1String(".."))
            return QString();
        // Empty names (from "//" or a trailing "/") and "." are dropped: "/a/./b/" with only /a
        // existing gives "/a/b".
        if (!name.isEmpty() && name != QLatin1String("."))
            rest.prepend(name);
        // Stripping "/x" leaves "/", not an empty head.
        head = slash == 0 ? QStringLiteral("/") : head.left(slash);
    }
}

bool isInsideFolder(const QString &folder, const QString &path)
{
    const QString resolvedRoot = resolvedPath(folder);
    // A folder that cannot be resolved is compared in its cleaned text form.
    const QString root = resolvedRoot.isEmpty() ? QDir::cleanPath(folder) : resolvedRoot;
    const QString resolved = resolvedPath(path);
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    // The length test rejects the root itself, for example when both resolve to "/".
    return !resolved.isEmpty() && resolved.startsWith(prefix) && resolved.size() > prefix.size();
}

} // namespace PagePaths
