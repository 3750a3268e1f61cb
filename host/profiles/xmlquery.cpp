#include "profiles/xmlquery.h"

#include "profiles/profilecache.h"

#include <algorithm>
#include <limits>
#include <new>
#include <unordered_map>

namespace XmlQuery {

bool selectNodes(const pugi::xml_node &root, const QString &xpath, pugi::xpath_node_set &result)
{
    result = pugi::xpath_node_set();
    try {
        result = root.select_nodes(utf8(xpath).c_str());
        return true;
    } catch (const pugi::xpath_exception &) {
        return false;
    }
}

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
    return text.split(QLatin1Char(';'), keepEmpty ? Qt::KeepEmptyParts : Qt::SkipEmptyParts);
}

namespace {

// Throws std::bad_alloc once the text would pass what can be held, which ends the printing at
// once rather than after it has made what can never be answered.
struct LimitedWriter : xml_string_writer
{
    void write(const void *data, size_t size) override
    {
        if (size > size_t(limit) - result.size())
            throw std::bad_alloc();
        xml_string_writer::write(data, size);
    }
    const qsizetype limit = xmlTextLimit();
};

} // namespace

bool printNodes(const pugi::xpath_node_set &nodes, QString &text)
{
    try {
        LimitedWriter writer;
        for (const pugi::xpath_node &entry : nodes) {
            if (entry.node())
                entry.node().print(writer);
        }
        text = QString::fromStdString(writer.result);
        return true;
    } catch (const std::bad_alloc &) {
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

std::vector<bool> removedByEarlierEntries(const pugi::xpath_node_set &nodes)
{
    constexpr size_t none = std::numeric_limits<size_t>::max();
    std::unordered_map<pugi::xml_node_struct *, size_t> position;
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].node())
            position.emplace(nodes[i].node().internal_object(), i);
    }
    // Per node looked at: the first position in the set among the entries above it. Known
    // answers end each climb, so every node is looked at once however deep the document.
    std::unordered_map<pugi::xml_node_struct *, size_t> firstAbove;
    std::vector<pugi::xml_node_struct *> climbed;
    // The first position among the entries at or above a node, given that above it.
    const auto firstAtOrAbove = [&position](pugi::xml_node_struct *at, size_t above) {
        const auto entry = position.find(at);
        return entry == position.end() ? above : std::min(above, entry->second);
    };
    std::vector<bool> removed(nodes.size(), false);
    for (size_t j = 0; j < nodes.size(); ++j) {
        const pugi::xml_node node = nodes[j].node();
        if (!node)
            continue;
        climbed.clear();
        size_t first = none;
        for (pugi::xml_node at = node; at; at = at.parent()) {
            const auto known = firstAbove.find(at.internal_object());
            if (known != firstAbove.end()) {
                first = firstAtOrAbove(known->first, known->second);
                break;
            }
            climbed.push_back(at.internal_object());
        }
        for (auto it = climbed.rbegin(); it != climbed.rend(); ++it) {
            firstAbove.emplace(*it, first);
            first = firstAtOrAbove(*it, first);
        }
        removed[j] = firstAbove.at(node.internal_object()) < j;
    }
    return removed;
}

bool removeChild(pugi::xml_node parent, pugi::xml_node child)
{
    if (!parent || !child || child.parent() != parent)
        return false;
    // Each node is passed once on the way down and freed on the way back up.
    pugi::xml_node at = child;
    for (;;) {
        while (const pugi::xml_node below = at.first_child())
            at = below;
        if (at == child)
            break;
        pugi::xml_node up = at.parent();
        up.remove_child(at);
        at = up;
    }
    return parent.remove_child(child);
}

std::string utf8(const QString &text)
{
    return text.toStdString();
}

bool isXmlName(const QString &name)
{
    // The parser's name characters: ASCII letters, "_", ":" and every character beyond ASCII;
    // after the first also digits, "-" and ".". An empty name would be written as another one,
    // and a lone surrogate would be converted to "?".
    if (name.isEmpty())
        return false;
    for (int i = 0; i < name.size(); ++i) {
        const char16_t unit = name.at(i).unicode();
        const bool pair = i + 1 < name.size() && name.at(i + 1).isLowSurrogate();
        if (QChar::isHighSurrogate(unit) && pair) {
            ++i;
            continue;
        }
        if (QChar::isSurrogate(unit))
            return false;
        const bool start = (unit >= 'a' && unit <= 'z') || (unit >= 'A' && unit <= 'Z') ||
                           unit == '_' || unit == ':' || unit >= 0x80;
        const bool later = (unit >= '0' && unit <= '9') || unit == '-' || unit == '.';
        if (!start && (i == 0 || !later))
            return false;
    }
    return true;
}

EditOutcome editProfile(ProfileCache &cache, const QString &path,
                        const std::function<bool(pugi::xml_document &document)> &change)
{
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
