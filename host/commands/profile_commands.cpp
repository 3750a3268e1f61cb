// The page commands that read and edit the XML profile files through the main window's cache.

#include "commands/commands.h"

#include <QDebug>
#include <QFileInfo>

#include "cef_logging.h"
#include "window/qcef.h"
#include "desktop/systemsettings.h"
#include "profiles/wholefile.h"
#include "profiles/xmlquery.h"

namespace {

using XmlQuery::EditOutcome;

// Resolves the page's path through the cache's profilePath, so every command addresses a profile
// the way the cache names it.
QString profilePath(qcef &window, const QVariantMap &args, const char *key)
{
    return window.profileCache().profilePath(PageValues::text(args, key));
}

// Answers an edit's outcome: nothing for a file that is neither cached nor readable.
void answerEdit(QueryCallback callback, EditOutcome outcome, const QString &success,
                const QString &failure)
{
    // NotCached matches neither branch, which leaves the request unanswered.
    if (outcome == EditOutcome::Edited)
        sendQuerySuccess(callback, success);
    else if (outcome == EditOutcome::Failed)
        sendQueryFailure(callback, 0, failure);
}

// Prints the selected nodes; unanswered when the file is not cached and must be.
void printSelection(qcef &window, const QString &path, const QString &xpath, QueryCallback callback)
{
    const QString failure = QStringLiteral("queryProfile load xml file failed!");
    pugi::xml_document document;
    pugi::xpath_node_set nodes;
    QString text;
    // A failure in any of the three steps gives the same load-failure text, even when the file
    // loaded and only the XPath or the printing failed.
    if (!window.loadCachedXml(path, document) || !XmlQuery::selectNodes(document, xpath, nodes) ||
        !XmlQuery::printNodes(nodes, text)) {
        sendQueryFailure(callback, 0, failure);
        return;
    }
    sendQuerySuccess(callback, text);
}

void readFileToStr(qcef &window, const QVariantMap &args, QueryCallback callback)
{
    if (!PageValues::hasKeys(args, {"FilePath"}))
        return;
    // Only FilePath is required. An absent Xpath reaches printSelection as empty text.
    const QString path = profilePath(window, args, "FilePath");
    // An unreadable file leaves an empty text, which answers the load failure.
    window.ensureXmlFileCached(path);
    printSelection(window, path, PageValues::text(args, "Xpath"), callback);
}

void queryProfile(qcef &window, const QVariantMap &args, QueryCallback callback)
{
    if (!PageValues::hasKeys(args, {"filePath", "xpath"}))
        return;
    const QString path = profilePath(window, args, "filePath");
    qDebug() << "queryProfile==xml==" << path;
    // Unlike readFileToStr, a file that cannot be cached ends this request with no reply.
    if (!window.ensureXmlFileCached(path))
        return;
    printSelection(window, path, PageValues::text(args, "xpath"), callback);
}

void nodeCounterProfile(qcef &window, const QVariantMap &args, QueryCallback callback)
{
    if (!PageValues::hasKeys(args, {"filePath", "xpath"}))
        return;
    const QString path = profilePath(window, args, "filePath");
    if (!window.ensureXmlFileCached(path))
        return;
    pugi::xml_document document;
    pugi::xml_node node;
    if (!window.loadCachedXml(path, document) ||
        !XmlQuery::firstNode(document, PageValues::text(args, "xpath"), node)) {
        sendQueryFailure(callback, 0, QStringLiteral("nodeCounterProfile load xml file failed!"));
        return;
    }
    int count = 0;
    // Every child node is counted, including text and comment nodes, not only elements. pugixml
    // gives an empty node no children, so an empty node counts 0.
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
        ++count;
    sendQuerySuccess(callback, QString::number(count));
}

// Fills the "%" items among the first four of the code with the argument items in order;
// placeholders left over once the arguments run out stay "%".
QString fillPlaceholders(const QString &code, const QString &argumentList)
{
    // Code with no "%" comes back unchanged, without being split.
    if (!code.contains(QLatin1Char('%')))
        return code;
    // Empty argument items are dropped, so "1,,2" gives two arguments. Empty code items are kept,
    // so the join restores the code's other items exactly.
    const QStringList arguments = argumentList.split(QLatin1Char(','), Qt::SkipEmptyParts);
    QStringList items = code.split(QLatin1Char(','), Qt::KeepEmptyParts);
    int next = 0;
    // For example, code "a0,%,%,%,%" with arguments "1,2" gives "a0,1,2,%,%". The fourth item
    // finds no argument left, and the fifth lies past the first four.
    for (int i = 0; i < items.size() && i < 4; ++i) {
        if (items.at(i) == QLatin1String("%") && next < arguments.size())
            items[i] = arguments.at(next++);
    }
    return items.join(QLatin1Char(','));
}

// Answers with the code attribute of the first node that the XPath selects, with its placeholders
// filled from args.
void queryHexByte(qcef &window, const QVariantMap &args, QueryCallback callback)
{
    if (!PageValues::hasKeys(args, {"filePath", "xpath", "args"}))
        return;
    const QString path = profilePath(window, args, "filePath");
    if (!window.ensureXmlFileCached(path))
        return;
    pugi::xml_document document;
    pugi::xml_node node;
    if (!window.loadCachedXml(path, document) ||
        !XmlQuery::firstNode(document, PageValues::text(args, "xpath"), node)) {
        sendQueryFailure(callback, 0, QStringLiteral("modifyProfile load xml file failed!"));
        return;
    }
    // A node without a code attribute reads as empty text, which holds no "%" and is answered as
    // it is.
    const QString code = QString::fromUtf8(node.attribute("code").value());
    sendQuerySuccess(callback, fillPlaceholders(code, PageValues::text(args, "args")));
}

// Sets a profile's text from ContentStr and creates the file when it does not exist yet. No key is
// required, and an absent FilePath or ContentStr is read as empty text.
void modifyFileFromStr(qcef &window, const QVariantMap &args, QueryCallback callback)
{
    ProfileCache &cache = window.profileCache();
    const QString path = profilePath(window, args, "FilePath");
    // Files outside the application directory are never read or written. Nor is a folder,
    // device, FIFO or socket taken as a file: no flush may replace it, and kept dirty it would
    // fail every flush.
    const QFileInfo existing(path);
    if (!cache.isInsideApplicationDir(path) || (existing.exists() && !existing.isFile()))
        return;
    pugi::xml_document document;
    const std::string content = XmlQuery::utf8(PageValues::text(args, "ContentStr"));
    document.load_string(content.c_str(), pugi::parse_default);
    QString text;
    // The text goes through pugixml, so what gets written and cached is pugixml's serialisation of
    // ContentStr, not ContentStr itself.
    if (!XmlQuery::serialise(document, text))
        return;
    // An existing file is not written here. It changes only in the cache below and, as the comment
    // above says, is flushed later.
    if (!QFileInfo::exists(path)) {
        // A new file is written at once, whole or not at all; its text stays as pugixml saves
        // it. One that cannot be written (its folder missing, say) is refused.
        if (!writeWholeFile(path, text.toUtf8()))
            return;
    }
    // The log line is tagged with the name "qcef.cpp" together with this file's __LINE__.
    cef_logging::writeLine("qcef.cpp", __LINE__, cef_logging::LOG_INFO, text.toStdString());
    cache.setCachedText(path, text);
    sendQuerySuccess(callback, QStringLiteral("ModifyFileFromStr success"));
}

void modifyProfile(qcef &window, const QVariantMap &args, QueryCallback callback)
{
    // The page relies on this reset of the double-click time, even for a request it got wrong.
    setDoubleClickSpeed(0);
    // The reset happens before the key check, so a request with missing keys still changes the
    // setting but gets no reply.
    if (!PageValues::hasKeys(args, {"filePath", "xpath", "attribute", "attributeValue"}))
        return;
    const QString xpath = PageValues::text(args, "xpath");
    // Names and values pair up by position: attribute "x,y" with attributeValue "1" sets only x.
    // The two lists are split with different splitList flags.
    const QStringList names = XmlQuery::splitList(PageValues::text(args, "attribute"), false);
    const QStringList values = XmlQuery::splitList(PageValues::text(args, "attributeValue"), true);
    const EditOutcome outcome = XmlQuery::editProfile(
        window.profileCache(), profilePath(window, args, "filePath"),
        [&](pugi::xml_document &document) {
            pugi::xpath_node_set nodes;
            // Only an XPath that is no node set fails the edit. An XPath that matches nothing
            // still returns true.
            if (!XmlQuery::selectNodes(document, xpath, nodes))
                return false;
            for (const pugi::xpath_node &entry : nodes) {
                // A name without a value is skipped, and no attribute is ever added. No
                // element carries a name that is not one: it is not cut down to another.
                for (int i = 0; i < names.size() && i < values.size(); ++i) {
                    if (!XmlQuery::isXmlName(names.at(i)))
                        continue;
                    // An entry that is an attribute has an empty node(), and pugixml finds no
                    // attribute on an empty node, so such entries are left alone.
                    pugi::xml_attribute attribute =
                        entry.node().attribute(XmlQuery::utf8(names.at(i)).c_str());
                    if (attribute)
                        attribute.set_value(XmlQuery::utf8(values.at(i)).c_str());
                }
            }
            return true;
        });
    answerEdit(callback, outcome, QStringLiteral("modifyProfile success!"),
               QStringLiteral("modifyProfile load xml file failed!"));
    // A flush happens only after a successful edit, and only after the reply has been sent.
    if (outcome == EditOutcome::Edited)
        window.flushDirtyXmlFiles();
}

// Replaces the children of each selected node with the top nodes of subTreeString.
void modifyProfileEx(qcef &window, const QVariantMap &args, QueryCallback callback)
{
    if (!PageValues::hasKeys(args, {"filePath", "xpath", "subTreeString"}))
        return;
    const QString xpath = PageValues::text(args, "xpath");
    pugi::xml_document source;
    const std::string subTree = XmlQuery::utf8(PageValues::text(args, "subTreeString"));
    // The sub-tree is parsed once, outside the edit, so every entry draws on the same source
    // document.
    source.load_string(subTree.c_str(), pugi::parse_default);
    const EditOutcome outcome =
        XmlQuery::editProfile(window.profileCache(), profilePath(window, args, "filePath"),
                              [&](pugi::xml_document &document) {
                                  pugi::xpath_node_set nodes;
                                  if (!XmlQuery::selectNodes(document, xpath, nodes))
                                      return false;
                                  // An entry that an earlier one has emptied away is freed: it
                                  // is skipped, never touched.
                                  const std::vector<bool> removed =
                                      XmlQuery::removedByEarlierEntries(nodes);
                                  // removed is indexed in the same order as the node set, so
                                  // removed[i] belongs to nodes[i].
                                  for (size_t i = 0; i < nodes.size(); ++i) {
                                      if (removed[i])
                                          continue;
                                      pugi::xml_node node = nodes[i].node();
                                      while (node.first_child())
                                          XmlQuery::removeChild(node, node.first_child());
                                      // The first entry uses the source up; later entries are only
                                      // emptied.
                                      while (pugi::xml_node top = source.first_child()) {
                                          node.append_copy(top);
                                          // Each top node is copied into node and then dropped
                                          // from the source, so the loop ends once the source is
                                          // empty.
                                          XmlQuery::removeChild(source, top);
                                      }
                                  }
                                  return true;
                              });
    answerEdit(callback, outcome, QStringLiteral("modifyProfileEx success"),
               QStringLiteral("modifyProfileEx load xml file failed!"));
}

// Removes every node the XPath selects, each together with its whole sub-tree.
void modifyRemoveProfile(qcef &window, const QVariantMap &args, QueryCallback callback)
{
    if (!PageValues::hasKeys(args, {"filePath", "xpath"}))
        return;
    const QString xpath = PageValues::text(args, "xpath");
    const EditOutcome outcome =
        XmlQuery::editProfile(window.profileCache(), profilePath(window, args, "filePath"),
                              [&](pugi::xml_document &document) {
                                  pugi::xpath_node_set nodes;
                                  if (!XmlQuery::selectNodes(document, xpath, nodes))
                                      return false;
                                  // An entry that went with an earlier one is freed: it is
                                  // skipped, never touched.
                                  const std::vector<bool> removed =
                                      XmlQuery::removedByEarlierEntries(nodes);
                                  for (size_t i = 0; i < nodes.size(); ++i) {
                                      // An attribute entry has an empty node() and is skipped, so
                                      // an XPath that names attributes removes nothing.
                                      if (!removed[i] && nodes[i].node())
                                          XmlQuery::removeChild(nodes[i].parent(),
                                                                nodes[i].node());
                                  }
                                  return true;
                              });
    answerEdit(callback, outcome, QStringLiteral("modifyRemoveProfile success"),
               QStringLiteral("modifyProfile load xml file failed!"));
}

// Appends a new child named addNodeName, carrying the given attributes, to each selected element.
void modifyAddProfile(qcef &window, const QVariantMap &args, QueryCallback callback)
{
    if (!PageValues::hasKeys(args, {"filePath", "xpath", "attribute", "attributeValue"}))
        return;
    const QString xpath = PageValues::text(args, "xpath");
    const QString addNodeName = PageValues::text(args, "addNodeName");
    const std::string nodeName = XmlQuery::utf8(addNodeName);
    const QStringList names = XmlQuery::splitList(PageValues::text(args, "attribute"), false);
    // Unlike modifyProfile, both lists are split with false. addNodeName is not among the required
    // keys, so when it is absent it is empty text and must still pass isXmlName.
    const QStringList values = XmlQuery::splitList(PageValues::text(args, "attributeValue"), false);
    const EditOutcome outcome = XmlQuery::editProfile(
        window.profileCache(), profilePath(window, args, "filePath"),
        [&](pugi::xml_document &document) {
            // Every name the command would add must read back as itself.
            if (!XmlQuery::isXmlName(addNodeName))
                return false;
            // All names are checked before the XPath runs, so a bad name leaves the document
            // unchanged and is answered with the failure text.
            for (int i = 0; i < names.size() && i < values.size(); ++i) {
                if (!XmlQuery::isXmlName(names.at(i)))
                    return false;
            }
            pugi::xpath_node_set nodes;
            if (!XmlQuery::selectNodes(document, xpath, nodes))
                return false;
            for (const pugi::xpath_node &entry : nodes) {
                if (!entry.node())
                    continue;
                // The new child goes after the element's existing children. For example, two
                // matches with names "id,n" and values "7,x" each get a child carrying id="7" and
                // n="x".
                pugi::xml_node child = entry.node().append_child(nodeName.c_str());
                // A name without a value is skipped.
                for (int i = 0; i < names.size() && i < values.size(); ++i)
                    child.append_attribute(XmlQuery::utf8(names.at(i)).c_str())
                        .set_value(XmlQuery::utf8(values.at(i)).c_str());
            }
            return true;
        });
    answerEdit(callback, outcome, QStringLiteral("modifyAddProfile success"),
               QStringLiteral("modifyProfile load xml file failed!"));
}

void modifyReplaceProfile(qcef &window, const QVariantMap &args, QueryCallback callback)
{
    if (!PageValues::hasKeys(args, {"srcFilePath", "desFilePath", "srcXpath", "desXpath"}))
        return;
    ProfileCache &cache = window.profileCache();
    const QString sourcePath = profilePath(window, args, "srcFilePath");
    const QString destinationPath = profilePath(window, args, "desFilePath");
    // Both files must be cacheable, or the request ends unanswered. The source is loaded outside
    // the edit, so only the destination goes through editProfile.
    if (!cache.ensureXmlFileCached(sourcePath) || !cache.ensureXmlFileCached(destinationPath))
        return;
    pugi::xml_document source;
    if (!cache.loadCachedXml(sourcePath, source)) {
        sendQueryFailure(callback, 0, QStringLiteral("modifyReplaceProfile load xml file failed!"));
        return;
    }
    const EditOutcome outcome =
        XmlQuery::editProfile(cache, destinationPath, [&](pugi::xml_document &destination) {
            pugi::xml_node from;
            pugi::xml_node target;
            if (!XmlQuery::firstNode(source, PageValues::text(args, "srcXpath"), from) ||
                !XmlQuery::firstNode(destination, PageValues::text(args, "desXpath"), target))
                return false;
            // When the target is the document's root element, its parent is the document itself,
            // and the copy is placed among the document's children.
            pugi::xml_node parent = target.parent();
            // The copy takes the target's place. For a first child it is prepended. Otherwise the
            // previous sibling is taken before the removal, and the copy is inserted after it, so
            // children a, t, c with target t become a, copy, c.
            if (target == parent.first_child()) {
                XmlQuery::removeChild(parent, target);
                parent.prepend_copy(from);
            } else {
                const pugi::xml_node before = target.previous_sibling();
                XmlQuery::removeChild(parent, target);
                parent.insert_copy_after(from, before);
            }
            return true;
        });
    answerEdit(callback, outcome, QStringLiteral("modifyReplaceProfile success"),
               QStringLiteral("modifyReplaceProfile load xml file failed!"));
}

void resetProfile(qcef &window, const QVariantMap &args, QueryCallback callback)
{
    if (!PageValues::hasKeys(args, {"srcFilePath", "desFilePath"}))
        return;
    ProfileCache &cache = window.profileCache();
    const QString sourcePath = profilePath(window, args, "srcFilePath");
    const QString destinationPath = profilePath(window, args, "desFilePath");
    if (!cache.ensureXmlFileCached(sourcePath) || !cache.ensureXmlFileCached(destinationPath))
        return;
    // Copies the source's cached bytes over the destination's cache entry. No flush is made here.
    cache.setCachedBytes(destinationPath, cache.cachedBytes(sourcePath));
    sendQuerySuccess(callback, QStringLiteral("resetProfile success"));
}

void savexml(qcef &window, const QVariantMap &, QueryCallback callback)
{
    ProfileCache &cache = window.profileCache();
    // When nothing is cached, and likewise when a flush fails, the request gets no reply.
    if (cache.cachedFiles().isEmpty())
        return;
    if (!cache.flushDirtyXmlFiles())
        return;
    sendQuerySuccess(callback, QStringLiteral("save xml success"));
}

} // namespace

// As with the exported-file commands, each handler is stored under the exact, mixed-case name the
// page sends, such as "ReadFileToStr" next to "queryProfile".
void PageCommands::addProfileCommands(PageCommandTable &table)
{
    table.insert(QStringLiteral("ReadFileToStr"), readFileToStr);
    table.insert(QStringLiteral("queryProfile"), queryProfile);
    table.insert(QStringLiteral("nodeCounterProfile"), nodeCounterProfile);
    table.insert(QStringLiteral("queryHexByte"), queryHexByte);
    table.insert(QStringLiteral("ModifyFileFromStr"), modifyFileFromStr);
    table.insert(QStringLiteral("modifyProfile"), modifyProfile);
    table.insert(QStringLiteral("modifyProfileEx"), modifyProfileEx);
    table.insert(QStringLiteral("modifyRemoveProfile"), modifyRemoveProfile);
    table.insert(QStringLiteral("modifyAddProfile"), modifyAddProfile);
    table.insert(QStringLiteral("modifyReplaceProfile"), modifyReplaceProfile);
    table.insert(QStringLiteral("resetProfile"), resetProfile);
    table.insert(QStringLiteral("savexml"), savexml);
}
