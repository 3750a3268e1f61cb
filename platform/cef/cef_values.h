/*
 * Declares the abstract, reference-counted value containers: a byte blob, a string-keyed
 * dictionary and an index-addressed list. Each is made through its static Create factory and
 * otherwise used only through pure virtual methods. Dictionaries and lists hold one another and
 * blobs through their typed getters and setters, so a whole tree of values can be built and handed
 * across as one object.
 */
#pragma once

// Value containers that cross between the browser and the renderer side. Setting a value
// into a container copies it.

#include "cef_types.h"

#include <vector>

// Opaque byte buffer read through GetSize and the offset-based GetData, so a reader can fetch a
// large blob in chunks by advancing data_offset by each returned count.
class CefBinaryValue : public virtual CefBaseRefCounted
{
public:
    static CefRefPtr<CefBinaryValue> Create(const void *data, size_t data_size);

    virtual bool IsValid() = 0;
    virtual bool IsOwned() = 0;
    virtual CefRefPtr<CefBinaryValue> Copy() = 0;
    virtual size_t GetSize() = 0;
    // Copies up to buffer_size bytes from data_offset; returns the number copied.
    virtual size_t GetData(void *buffer, size_t buffer_size, size_t data_offset) = 0;
};

// Forward declaration so the dictionary can return and accept lists before the list type is
// defined.
class CefListValue;

class CefDictionaryValue : public virtual CefBaseRefCounted
{
public:
    // The container GetKeys fills with the dictionary's keys.
    typedef std::vector<CefString> KeyList;

    static CefRefPtr<CefDictionaryValue> Create();

    virtual bool IsValid() = 0;
    virtual bool IsOwned() = 0;
    virtual bool IsReadOnly() = 0;
    virtual CefRefPtr<CefDictionaryValue> Copy(bool exclude_empty_children) = 0;
    virtual size_t GetSize() = 0;
    virtual bool Clear() = 0;
    virtual bool HasKey(const CefString &key) = 0;
    virtual bool GetKeys(KeyList &keys) = 0;
    virtual bool Remove(const CefString &key) = 0;
    // Reports the kind stored under a key, so a caller can pick the matching typed getter before
    // reading.
    virtual CefValueType GetType(const CefString &key) = 0;
    virtual bool GetBool(const CefString &key) = 0;
    virtual int GetInt(const CefString &key) = 0;
    virtual double GetDouble(const CefString &key) = 0;
    virtual CefString GetString(const CefString &key) = 0;
    virtual CefRefPtr<CefBinaryValue> GetBinary(const CefString &key) = 0;
    virtual CefRefPtr<CefDictionaryValue> GetDictionary(const CefString &key) = 0;
    virtual CefRefPtr<CefListValue> GetList(const CefString &key) = 0;
    virtual bool SetNull(const CefString &key) = 0;
    virtual bool SetBool(const CefString &key, bool value) = 0;
    virtual bool SetInt(const CefString &key, int value) = 0;
    virtual bool SetDouble(const CefString &key, double value) = 0;
    virtual bool SetString(const CefString &key, const CefString &value) = 0;
    virtual bool SetBinary(const CefString &key, CefRefPtr<CefBinaryValue> value) = 0;
    virtual bool SetDictionary(const CefString &key, CefRefPtr<CefDictionaryValue> value) = 0;
    virtual bool SetList(const CefString &key, CefRefPtr<CefListValue> value) = 0;
};

// Setting at an index at or beyond the size grows the list (new places are null).
class CefListValue : public virtual CefBaseRefCounted
{
public:
    // The class is abstract, so Create is the only way shown here to obtain a list.
    static CefRefPtr<CefListValue> Create();

    virtual bool IsValid() = 0;
    virtual bool IsOwned() = 0;
    virtual bool IsReadOnly() = 0;
    virtual CefRefPtr<CefListValue> Copy() = 0;
    virtual bool SetSize(size_t size) = 0;
    virtual size_t GetSize() = 0;
    virtual bool Clear() = 0;
    virtual bool Remove(int index) = 0;
    virtual CefValueType GetType(int index) = 0;
    // A getter of the wrong type yields false, 0, 0.0, an empty string or null.
    virtual bool GetBool(int index) = 0;
    virtual int GetInt(int index) = 0;
    virtual double GetDouble(int index) = 0;
    virtual CefString GetString(int index) = 0;
    virtual CefRefPtr<CefBinaryValue> GetBinary(int index) = 0;
    virtual CefRefPtr<CefDictionaryValue> GetDictionary(int index) = 0;
    virtual CefRefPtr<CefListValue> GetList(int index) = 0;
    virtual bool SetNull(int index) = 0;
    virtual bool SetBool(int index, bool value) = 0;
    virtual bool SetInt(int index, int value) = 0;
    virtual bool SetDouble(int index, double value) = 0;
    virtual bool SetString(int index, const CefString &value) = 0;
    virtual bool SetBinary(int index, CefRefPtr<CefBinaryValue> value) = 0;
    virtual bool SetDictionary(int index, CefRefPtr<CefDictionaryValue> value) = 0;
    virtual bool SetList(int index, CefRefPtr<CefListValue> value) = 0;
};
