/*
 * Implements binary, list, dictionary and process-message values on one in-memory tree type,
 * Value, whose binary, list and dictionary payloads sit behind shared_ptr. Values crossing the
 * interface are copied: setting a list or dictionary stores a deep copy of its contents, and
 * getting one returns a fresh object built from a deep copy, so edits to a returned child never
 * reach its parent. Only this file's ListValue and DictionaryValue are unpacked; fromList and
 * fromDictionary turn any other implementation into an empty container. A process message owns a
 * ListValue of arguments, and CefRuntime::copyForDelivery gives the receiver a deep, read-only
 * copy.
 */
#include "cef_values.h"
#include "cef_process_message.h"

#include <map>
#include <memory>

namespace {

struct Value;
using Bytes = std::vector<unsigned char>;
using List = std::vector<Value>;
using Dictionary = std::map<std::u16string, Value>;

// A deep value: copying copies the whole tree.
struct Value
{
    // Only the member matching type is meaningful. A default Value is VTYPE_NULL, which is what
    // the slots added by SetSize and by setting past the end hold.
    CefValueType type = VTYPE_NULL;
    bool boolValue = false;
    int intValue = 0;
    double doubleValue = 0.0;
    std::u16string stringValue;
    std::shared_ptr<Bytes> binary;
    std::shared_ptr<List> list;
    std::shared_ptr<Dictionary> dictionary;

    Value deepCopy() const
    {
        // The member-wise copy shares the payload buffers with the source; each present buffer is
        // then replaced by a new one, recursing into children, so the result shares nothing.
        Value v = *this;
        if (binary)
            v.binary = std::make_shared<Bytes>(*binary);
        if (list) {
            v.list = std::make_shared<List>();
            for (const Value &item : *list)
                v.list->push_back(item.deepCopy());
        }
        if (dictionary) {
            v.dictionary = std::make_shared<Dictionary>();
            for (const auto &entry : *dictionary)
                (*v.dictionary)[entry.first] = entry.second.deepCopy();
        }
        return v;
    }
};

class BinaryValue : public CefBinaryValue
{
public:
    explicit BinaryValue(Bytes data) : data(std::move(data)) {}
    bool IsValid() override { return true; }
    bool IsOwned() override { return false; }
    CefRefPtr<CefBinaryValue> Copy() override { return new BinaryValue(data); }
    size_t GetSize() override { return data.size(); }
    size_t GetData(void *buffer, size_t bufferSize, size_t offset) override
    {
        // Copies at most bufferSize bytes from offset and returns the count; with 10 bytes, offset
        // 8 and bufferSize 5, n = min(5, 10 - 8) = 2. A null buffer or an offset at or past the
        // end gives 0.
        if (!buffer || offset >= data.size())
            return 0;
        const size_t n = std::min(bufferSize, data.size() - offset);
        std::copy(data.begin() + static_cast<std::ptrdiff_t>(offset),
                  data.begin() + static_cast<std::ptrdiff_t>(offset + n),
                  static_cast<unsigned char *>(buffer));
        return n;
    }
    const Bytes &bytes() const { return data; }

private:
    Bytes data;
    IMPLEMENT_REFCOUNTING(BinaryValue);
};

class ListValue;
class DictionaryValue;

Value fromBinary(CefRefPtr<CefBinaryValue> value);
Value fromList(CefRefPtr<CefListValue> value);
Value fromDictionary(CefRefPtr<CefDictionaryValue> value);
CefRefPtr<CefListValue> toList(const Value &value);
CefRefPtr<CefDictionaryValue> toDictionary(const Value &value);

Value makeValue(CefValueType type)
{
    Value v;
    v.type = type;
    return v;
}

class ListValue : public CefListValue
{
public:
    ListValue() = default;
    explicit ListValue(List items) : items(std::move(items)) {}

    // Once set, every mutator of this list returns false; nothing clears the flag, but Copy
    // returns a writable list.
    void setReadOnly() { readOnly = true; }
    const List &values() const { return items; }

    bool IsValid() override { return true; }
    bool IsOwned() override { return false; }
    bool IsReadOnly() override { return readOnly; }
    CefRefPtr<CefListValue> Copy() override { return new ListValue(copyItems()); }
    bool SetSize(size_t size) override
    {
        if (readOnly)
            return false;
        // Growing appends VTYPE_NULL entries; shrinking drops the tail.
        items.resize(size);
        return true;
    }
    size_t GetSize() override { return items.size(); }
    bool Clear() override
    {
        if (readOnly)
            return false;
        items.clear();
        return true;
    }
    bool Remove(int index) override
    {
        if (readOnly || index < 0 || size_t(index) >= items.size())
            return false;
        // Later items shift down by one, so their indexes change.
        items.erase(items.begin() + index);
        return true;
    }
    CefValueType GetType(int index) override
    {
        const Value *v = at(index);
        // VTYPE_INVALID marks an index outside the list, distinct from a stored VTYPE_NULL.
        return v ? v->type : VTYPE_INVALID;
    }
    bool GetBool(int index) override
    {
        const Value *v = at(index);
        return v && v->type == VTYPE_BOOL ? v->boolValue : false;
    }
    int GetInt(int index) override
    {
        const Value *v = at(index);
        // A wrong type or bad index reads as 0, the same as a stored 0; check GetType to tell them
        // apart. A stored double is not converted.
        return v && v->type == VTYPE_INT ? v->intValue : 0;
    }
    double GetDouble(int index) override
    {
        const Value *v = at(index);
        if (!v)
            return 0.0;
        if (v->type == VTYPE_DOUBLE)
            return v->doubleValue;
        // A stored int widens, so 3 reads as 3.0; any other type reads as 0.0.
        return v->type == VTYPE_INT ? v->intValue : 0.0;
    }
    CefString GetString(int index) override
    {
        const Value *v = at(index);
        return v && v->type == VTYPE_STRING ? CefString(v->stringValue) : CefString();
    }
    CefRefPtr<CefBinaryValue> GetBinary(int index) override
    {
        const Value *v = at(index);
        // The caller gets its own BinaryValue holding a copy of the bytes.
        return v && v->type == VTYPE_BINARY ? new BinaryValue(*v->binary) : nullptr;
    }
    CefRefPtr<CefDictionaryValue> GetDictionary(int index) override
    {
        const Value *v = at(index);
        // Returns a detached deep copy; changes to it stay out of this list until written back
        // with SetDictionary.
        return v && v->type == VTYPE_DICTIONARY ? toDictionary(*v) : nullptr;
    }
    CefRefPtr<CefListValue> GetList(int index) override
    {
        const Value *v = at(index);
        return v && v->type == VTYPE_LIST ? toList(*v) : nullptr;
    }
    bool SetNull(int index) override { return set(index, makeValue(VTYPE_NULL)); }
    bool SetBool(int index, bool value) override
    {
        Value v = makeValue(VTYPE_BOOL);
        v.boolValue = value;
        return set(index, v);
    }
    bool SetInt(int index, int value) override
    {
        Value v = makeValue(VTYPE_INT);
        v.intValue = value;
        return set(index, v);
    }
    bool SetDouble(int index, double value) override
    {
        Value v = makeValue(VTYPE_DOUBLE);
        v.doubleValue = value;
        return set(index, v);
    }
    bool SetString(int index, const CefString &value) override
    {
        Value v = makeValue(VTYPE_STRING);
        v.stringValue = value.ToString16();
        return set(index, v);
    }
    bool SetBinary(int index, CefRefPtr<CefBinaryValue> value) override
    {
        // A null value returns false before set runs, leaving the list unchanged; otherwise a copy
        // is stored, so later edits to value are not seen here.
        return value && set(index, fromBinary(value));
    }
    bool SetDictionary(int index, CefRefPtr<CefDictionaryValue> value) override
    {
        return value && set(index, fromDictionary(value));
    }
    bool SetList(int index, CefRefPtr<CefListValue> value) override
    {
        return value && set(index, fromList(value));
    }

    List copyItems() const
    {
        List out;
        for (const Value &v : items)
            out.push_back(v.deepCopy());
        return out;
    }

private:
    const Value *at(int index) const
    {
        if (index < 0 || size_t(index) >= items.size())
            return nullptr;
        return &items[size_t(index)];
    }
    bool set(int index, const Value &value)
    {
        // Negative indexes and read-only lists are refused.
        if (readOnly || index < 0)
            return false;
        // Writing past the end grows the list first: setting index 5 on a 2-item list makes it 6
        // long with null at 2, 3 and 4.
        if (size_t(index) >= items.size())
            items.resize(size_t(index) + 1);
        items[size_t(index)] = value;
        return true;
    }

    List items;
    bool readOnly = false;
    IMPLEMENT_REFCOUNTING(ListValue);
};

// Keys are UTF-16 strings in a std::map, so GetKeys lists them in ascending code-unit order and
// setting an existing key replaces its value. There is no read-only state, so each mutator here
// except Remove returns true.
class DictionaryValue : public CefDictionaryValue
{
public:
    DictionaryValue() = default;
    explicit DictionaryValue(Dictionary entries) : entries(std::move(entries)) {}

    Dictionary copyEntries() const
    {
        Dictionary out;
        for (const auto &entry : entries)
            out[entry.first] = entry.second.deepCopy();
        return out;
    }

    bool IsValid() override { return true; }
    bool IsOwned() override { return false; }
    bool IsReadOnly() override { return false; }
    CefRefPtr<CefDictionaryValue> Copy(bool excludeEmptyChildren) override
    {
        Dictionary copy = copyEntries();
        // Only direct entries that are empty lists or dictionaries are dropped; deeper empty
        // containers stay, and a child dictionary holding only an empty list counts as non-empty.
        if (excludeEmptyChildren) {
            for (auto it = copy.begin(); it != copy.end();) {
                const bool empty =
                    (it->second.type == VTYPE_LIST && it->second.list->empty()) ||
                    (it->second.type == VTYPE_DICTIONARY && it->second.dictionary->empty());
                // erase returns the following iterator, so the walk continues without touching an
                // invalidated one.
                it = empty ? copy.erase(it) : std::next(it);
            }
        }
        return new DictionaryValue(std::move(copy));
    }
    size_t GetSize() override { return entries.size(); }
    bool Clear() override
    {
        entries.clear();
        return true;
    }
    bool HasKey(const CefString &key) override { return entries.count(key.ToString16()) != 0; }
    bool GetKeys(KeyList &keys) override
    {
        keys.clear();
        for (const auto &entry : entries)
            keys.push_back(CefString(entry.first));
        return true;
    }
    // Returns false when the key was absent.
    bool Remove(const CefString &key) override { return entries.erase(key.ToString16()) != 0; }
    CefValueType GetType(const CefString &key) override
    {
        const Value *v = at(key);
        return v ? v->type : VTYPE_INVALID;
    }
    bool GetBool(const CefString &key) override
    {
        const Value *v = at(key);
        return v && v->type == VTYPE_BOOL ? v->boolValue : false;
    }
    int GetInt(const CefString &key) override
    {
        const Value *v = at(key);
        return v && v->type == VTYPE_INT ? v->intValue : 0;
    }
    double GetDouble(const CefString &key) override
    {
        const Value *v = at(key);
        if (!v)
            return 0.0;
        if (v->type == VTYPE_DOUBLE)
            return v->doubleValue;
        return v->type == VTYPE_INT ? v->intValue : 0.0;
    }
    CefString GetString(const CefString &key) override
    {
        const Value *v = at(key);
        return v && v->type == VTYPE_STRING ? CefString(v->stringValue) : CefString();
    }
    CefRefPtr<CefBinaryValue> GetBinary(const CefString &key) override
    {
        const Value *v = at(key);
        return v && v->type == VTYPE_BINARY ? new BinaryValue(*v->binary) : nullptr;
    }
    CefRefPtr<CefDictionaryValue> GetDictionary(const CefString &key) override
    {
        const Value *v = at(key);
        return v && v->type == VTYPE_DICTIONARY ? toDictionary(*v) : nullptr;
    }
    CefRefPtr<CefListValue> GetList(const CefString &key) override
    {
        const Value *v = at(key);
        return v && v->type == VTYPE_LIST ? toList(*v) : nullptr;
    }
    bool SetNull(const CefString &key) override { return set(key, makeValue(VTYPE_NULL)); }
    bool SetBool(const CefString &key, bool value) override
    {
        Value v = makeValue(VTYPE_BOOL);
        v.boolValue = value;
        return set(key, v);
    }
    bool SetInt(const CefString &key, int value) override
    {
        Value v = makeValue(VTYPE_INT);
        v.intValue = value;
        return set(key, v);
    }
    bool SetDouble(const CefString &key, double value) override
    {
        Value v = makeValue(VTYPE_DOUBLE);
        v.doubleValue = value;
        return set(key, v);
    }
    bool SetString(const CefString &key, const CefString &value) override
    {
        Value v = makeValue(VTYPE_STRING);
        v.stringValue = value.ToString16();
        return set(key, v);
    }
    bool SetBinary(const CefString &key, CefRefPtr<CefBinaryValue> value) override
    {
        return value && set(key, fromBinary(value));
    }
    bool SetDictionary(const CefString &key, CefRefPtr<CefDictionaryValue> value) override
    {
        return value && set(key, fromDictionary(value));
    }
    bool SetList(const CefString &key, CefRefPtr<CefListValue> value) override
    {
        return value && set(key, fromList(value));
    }

private:
    const Value *at(const CefString &key) const
    {
        auto it = entries.find(key.ToString16());
        return it == entries.end() ? nullptr : &it->second;
    }
    bool set(const CefString &key, const Value &value)
    {
        entries[key.ToString16()] = value;
        return true;
    }

    Dictionary entries;
    IMPLEMENT_REFCOUNTING(DictionaryValue);
};

Value fromBinary(CefRefPtr<CefBinaryValue> value)
{
    Value v = makeValue(VTYPE_BINARY);
    // Reads the payload through the interface, so any CefBinaryValue implementation works; an
    // empty payload skips GetData.
    Bytes bytes(value->GetSize());
    if (!bytes.empty())
        value->GetData(bytes.data(), bytes.size(), 0);
    v.binary = std::make_shared<Bytes>(std::move(bytes));
    return v;
}

Value fromList(CefRefPtr<CefListValue> value)
{
    Value v = makeValue(VTYPE_LIST);
    // A CefListValue of another class fails this cast and is stored as an empty list.
    auto *impl = dynamic_cast<ListValue *>(value.get());
    v.list = std::make_shared<List>(impl ? impl->copyItems() : List());
    return v;
}

Value fromDictionary(CefRefPtr<CefDictionaryValue> value)
{
    Value v = makeValue(VTYPE_DICTIONARY);
    auto *impl = dynamic_cast<DictionaryValue *>(value.get());
    v.dictionary = std::make_shared<Dictionary>(impl ? impl->copyEntries() : Dictionary());
    return v;
}

CefRefPtr<CefListValue> toList(const Value &value)
{
    List items;
    // Expects a VTYPE_LIST value; fromList is the only place such values are made and it always
    // sets list.
    for (const Value &item : *value.list)
        items.push_back(item.deepCopy());
    return new ListValue(std::move(items));
}

CefRefPtr<CefDictionaryValue> toDictionary(const Value &value)
{
    const Value copy = value.deepCopy();
    // A value with no dictionary buffer yields an empty dictionary.
    return new DictionaryValue(copy.dictionary ? *copy.dictionary : Dictionary());
}

class ProcessMessage : public CefProcessMessage
{
public:
    ProcessMessage(const CefString &name, CefRefPtr<ListValue> arguments, bool readOnly)
        : name(name), arguments(arguments), readOnly(readOnly)
    {
        // Locks the argument list itself, so writes through GetArgumentList on a read-only message
        // also fail.
        if (readOnly)
            arguments->setReadOnly();
    }

    bool IsValid() override { return true; }
    bool IsReadOnly() override { return readOnly; }
    CefRefPtr<CefProcessMessage> Copy() override
    {
        // Always writable, whatever this message's state, and built from a deep copy of the
        // arguments.
        return new ProcessMessage(name, new ListValue(arguments->copyItems()), false);
    }
    CefString GetName() override { return name; }
    // Returns the live list, so writes through it change this message.
    CefRefPtr<CefListValue> GetArgumentList() override { return arguments.get(); }

    // What the receiving side gets: a read-only copy.
    CefRefPtr<CefProcessMessage> receivedCopy()
    {
        return new ProcessMessage(name, new ListValue(arguments->copyItems()), true);
    }

private:
    CefString name;
    CefRefPtr<ListValue> arguments;
    bool readOnly;
    IMPLEMENT_REFCOUNTING(ProcessMessage);
};

} // namespace

namespace CefRuntime {

CefRefPtr<CefProcessMessage> copyForDelivery(CefRefPtr<CefProcessMessage> message)
{
    // A message of this file's class yields a deep read-only copy; any other implementation falls
    // back to its own Copy, with whatever read-only state that gives.
    if (auto *impl = dynamic_cast<ProcessMessage *>(message.get()))
        return impl->receivedCopy();
    return message->Copy();
}

} // namespace CefRuntime

CefRefPtr<CefBinaryValue> CefBinaryValue::Create(const void *data, size_t dataSize)
{
    const auto *bytes = static_cast<const unsigned char *>(data);
    // A null pointer gives an empty value whatever dataSize says; otherwise dataSize bytes are
    // copied out, so the caller keeps its buffer.
    return new BinaryValue(bytes ? Bytes(bytes, bytes + dataSize) : Bytes());
}

CefRefPtr<CefDictionaryValue> CefDictionaryValue::Create()
{
    return new DictionaryValue;
}

CefRefPtr<CefListValue> CefListValue::Create()
{
    return new ListValue;
}

CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString &name)
{
    // New messages start writable with an empty argument list.
    return new ProcessMessage(name, new ListValue, false);
}
