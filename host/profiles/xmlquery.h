#pragma once

// The pugixml work the profile commands share: XPath selections that report a bad expression
// as a result instead of an exception, and the lists and texts the commands build.

#include <QString>
#include <QStringList>

#include <pugixml.hpp>

#include <functional>
#include <string>
#include <vector>

class ProfileCache;

namespace XmlQuery {

// The node set of the XPath in document order. False when the XPath does not compile or
// does not evaluate to a node set; the set is then empty.
bool selectNodes(const pugi::xml_node &root, const QString &xpath, pugi::xpath_node_set &result);

// The first match in document order as a node: an attribute match or no match give the empty
// node. False as for selectNodes.
bool firstNode(const pugi::xml_node &root, const QString &xpath, pugi::xml_node &result);

// The ";"-separated items of a name or value list, with or without the empty items.
QStringList splitList(const QString &text, bool keepEmpty);

// The nodes of the set printed one after the other (tab indent, pugixml's defaults);
// attribute entries print nothing. False when the text cannot be held (see xmlTextLimit).
bool printNodes(const pugi::xpath_node_set &nodes, QString &text);

// What xml_document::save writes with its defaults: declaration line, tab indentation, LF.
// False when the text cannot be held.
bool serialise(const pugi::xml_document &document, QString &text);

// Per entry of the set: whether an entry before it in the set's order is one of its ancestors,
// so that removing or emptying that entry first has freed it. An entry that comes before its
// ancestor (a set in reverse document order) is still there when its turn comes.
std::vector<bool> removedByEarlierEntries(const pugi::xpath_node_set &nodes);

// pugixml's remove_child, for a subtree of any depth: the library frees a subtree by
// recursion, which runs off the stack some 200,000 levels down, so the deepest nodes go first
// here, one at a time. False when the child is not the parent's.
bool removeChild(pugi::xml_node parent, pugi::xml_node child);

std::string utf8(const QString &text);

// Whether the page's text names an element or attribute that the parser reads back as this
// very name: not empty, and only characters the parser takes for a name (no NUL, space,
// markup or control character, no lone surrogate, no digit, "-" or "." first). A name that is
// not one would leave a profile that does not parse, or parses to another document. Names
// that commands copy from a parsed text always are; those the page gives are checked.
bool isXmlName(const QString &name);

enum class EditOutcome { NotCached, Failed, Edited };

// The cache's edit cycle with a change that can refuse (a bad XPath, a source that does not
// load): a failed load or a refused change leaves the cache and the dirty list as they were.
EditOutcome editProfile(ProfileCache &cache, const QString &path,
                        const std::function<bool(pugi::xml_document &document)> &change);

} // namespace XmlQuery
