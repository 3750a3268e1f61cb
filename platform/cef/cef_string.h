/*
 * Each CefString keeps its text in own or, when built from a mutable cef_string_t pointer, in that
 * field; every accessor and setter goes through data, so the two cases behave the same. Copy and
 * move constructors always fill own, so a copy never aliases a field, while assignment writes into
 * whatever the target refers to. A field-bound string must not outlive the structure that holds
 * the field.
 */
#pragma once

// Browser strings: UTF-16 inside, converted to and from UTF-8 std::string, std::u16string,
// std::wstring and QString.

#include "cef_base.h"

#include <QString>

#include <string>

// A string field of a settings structure; CefString(&field) edits it in place.
struct cef_string_t
{
    std::u16string str;
};

class CefString
{
public:
    CefString() = default;
    CefString(const CefString &other) : own(*other.data) {}
    CefString(CefString &&other) noexcept : own(std::move(*other.data)) {}
    CefString(const char *utf8);
    CefString(const std::string &utf8);
    CefString(const char16_t *utf16);
    CefString(const std::u16string &utf16) : own(utf16) {}
    CefString(const wchar_t *wide);
    CefString(const std::wstring &wide);
    CefString(const QString &text);
    // Refers to the field: reading and assigning through this object reads and writes it.
    CefString(cef_string_t *field) : data(field ? &field->str : &own) {}
    // A const field is copied into own, so later changes to the field are not seen.
    CefString(const cef_string_t *field) : own(field ? field->str : std::u16string()) {}

    CefString &operator=(const CefString &other);
    CefString &operator=(CefString &&other) noexcept;

    std::string ToString() const;
    std::u16string ToString16() const { return *data; }
    std::wstring ToWString() const;
    QString ToQString() const;
    explicit operator QString() const { return ToQString(); }
    operator std::string() const { return ToString(); }
    operator std::u16string() const { return *data; }

    bool FromString(const std::string &utf8);
    bool FromString16(const std::u16string &utf16);
    bool FromWString(const std::wstring &wide);
    bool FromASCII(const char *ascii);

    // The pointer stays valid only until the referred text is changed or its owner is destroyed.
    const char16 *c_str() const { return data->c_str(); }
    size_t length() const { return data->length(); }
    size_t size() const { return data->size(); }
    bool empty() const { return data->empty(); }
    void clear() { data->clear(); }
    // Orders by UTF-16 code unit values, not by locale.
    int compare(const CefString &other) const { return data->compare(*other.data); }

    bool operator==(const CefString &other) const { return *data == *other.data; }
    bool operator!=(const CefString &other) const { return *data != *other.data; }
    bool operator<(const CefString &other) const { return *data < *other.data; }
    bool operator<=(const CefString &other) const { return *data <= *other.data; }
    bool operator>(const CefString &other) const { return *data > *other.data; }
    bool operator>=(const CefString &other) const { return *data >= *other.data; }

private:
    std::u16string own;
    // Points at own unless the field constructor redirected it, and is never null.
    std::u16string *data = &own;
};

typedef CefString CefStringUTF16;
