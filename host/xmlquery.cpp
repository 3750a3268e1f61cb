/*
 * Wraps pugixml lookups and printing for the host's XML handling, so that XPath syntax errors and
 * oversized output come back as false returns instead of exceptions. Selections feed printNodes or
 * insideOtherEntries. Printing and serialising share one writer capped at xmlTextLimit().
 * editProfile maps the profile cache's edit results onto three outcomes.
 */
#include "xmlquery.h"

#include "profilecache.h"

#include <new>
#include <unordered_set>

namespace XmlQuery {

bool selectNodes(const pugi::xml_node &root, const QString &xpath, pugi::xpath_node_set &result)
{
    // Cleared first, so a caller that ignores the false return still sees an empty set after a
    // malformed expression.
    result = pugi::xpath_node_set();
    try {
        result = root.select_nodes(utf8(xpath).c_str());
        return true;
    } catch (const pugi::xpath_exception &) {
        return false;
    }
}

// Returns true with a null node when the expression is valid but matches nothing; only a malformed
// expression gives false.
bool firstNode(const pugi::xml_node &root, const QString &xpath, pugi::xml_node &result)
{
    result = pugi::xml_node();
    try {
        result = root.select_node(utf8(xpath).c_str()).node();
        return true;
    } catch (const pugi::xpath_exception &) {
        return false;
    }
}

QStringList splitList(const QString &text, bool keepEmpty)
{
    // "a;;b" gives a, "", b when keepEmpty is set and a, b otherwise; an empty text gives one
    // empty entry or none.
    return text.split(QLatin1Char(';'), keepEmpty ? Qt::KeepEmptyParts : Qt::SkipEmptyParts);
}

namespace {

// Throws std::bad_alloc once the text would pass what can be held, which ends the printing at
// once rather than after it has made what can never be answered.
struct LimitedWriter : xml_string_writer
{
    void write(const void *data, size_t size) override
    {
        // Checked before anything is appended, so the collected text never passes the limit.
        if (size > size_t(limit) - result.size())
            throw std::bad_alloc();
        xml_string_writer::write(data, size);
    }
    const qsizetype limit = xmlTextLimit();
};

} // namespace

bool printNodes(const pugi::xpath_node_set &nodes, QString &text)
{
    // text keeps its old value until the whole set has printed; null entries, such as attribute
    // matches, are skipped.
    try {
        LimitedWriter writer;
        for (const pugi::xpath_node &entry : nodes) {
            if (entry.node())
                entry.node().print(writer);
        }
        text = QString::fromStdString(writer.result);
        return true;
    } catch (const std::bad_alloc &) {
        // A half-printed text is never handed out.
        text.clear();
        return false;
    }
}

bool serialise(const pugi::xml_document &document, QString &text)
{
    try {
        LimitedWriter writer;
        document.save(writer);
        text = QString::fromStdString(writer.result);
        return true;
    } catch (const std::bad_alloc &) {
        text.clear();
        return false;
    }
}

// Returns one flag per entry, in set order, true when any ancestor of the entry is itself in the
// set; for //div over a div nested in another div, the outer gets false and the inner true. A null
// entry has no parent and gets false.
std::vector<bool> insideOtherEntries(const pugi::xpath_node_set &nodes)
{
    std::unordered_set<pugi::xml_node_struct *> selected;
    for (const pugi::xpath_node &entry : nodes) {
        if (entry.node())
            selected.insert(entry.node().internal_object());
    }
    std::vector<bool> inside;
    inside.reserve(nodes.size());
    for (const pugi::xpath_node &entry : nodes) {
        bool covered = false;
        for (pugi::xml_node up = entry.node().parent(); up && !covered; up = up.parent())
            covered = selected.count(up.internal_object()) > 0;
        inside.push_back(covered);
    }
    return inside;
}

std::string utf8(const QString &text)
{
    // toStdString yields UTF-8.
    return text.toStdString();
}

EditOutcome editProfile(ProfileCache &cache, const QString &path,
                        const std::function<bool(pugi::xml_document &document)> &change)
{
    // Load failure, refusal and size excess all collapse into Failed; a value outside the listed
    // cases also ends there.
    switch (cache.editIf(path, change)) {
    case ProfileCache::EditResult::NotCached:
        return EditOutcome::NotCached;
    case ProfileCache::EditResult::Edited:
        return EditOutcome::Edited;
    case ProfileCache::EditResult::LoadFailed:
    case ProfileCache::EditResult::Refused:
    case ProfileCache::EditResult::TooLarge:
        break;
    }
    return EditOutcome::Failed;
}

} // namespace XmlQuery
