/*
 * Implements CefString's conversions by routing UTF-8 and wide text through QString, and its
 * assignments and From setters by writing through data, so a string bound to a settings field
 * updates that field.
 */
#include "cef_string.h"

namespace {

// Copies the QString's UTF-16 code units unchanged, so unpaired surrogates survive.
std::u16string fromQString(const QString &text)
{
    return std::u16string(reinterpret_cast<const char16_t *>(text.utf16()),
                          static_cast<size_t>(text.size()));
}

} // namespace

// A null pointer gives an empty string, as in the UTF-16 and wide constructors.
CefString::CefString(const char *utf8)
    : own(utf8 ? fromQString(QString::fromUtf8(utf8)) : std::u16string())
{
}

CefString::CefString(const std::string &utf8)
    : own(fromQString(QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size()))))
{
}

CefString::CefString(const char16_t *utf16) : own(utf16 ? std::u16string(utf16) : std::u16string())
{
}

CefString::CefString(const wchar_t *wide)
    : own(wide ? fromQString(QString::fromWCharArray(wide)) : std::u16string())
{
}

CefString::CefString(const std::wstring &wide) : own(fromQString(QString::fromStdWString(wide))) {}

CefString::CefString(const QString &text) : own(fromQString(text)) {}

// Assigns into *data rather than own, so the target field of a field-bound string changes.
CefString &CefString::operator=(const CefString &other)
{
    if (this != &other)
        *data = *other.data;
    return *this;
}

CefString &CefString::operator=(CefString &&other) noexcept
{
    if (this != &other)
        *data = std::move(*other.data);
    return *this;
}

std::string CefString::ToString() const
{
    return ToQString().toStdString();
}

std::wstring CefString::ToWString() const
{
    return ToQString().toStdWString();
}

QString CefString::ToQString() const
{
    return QString::fromUtf16(data->data(), static_cast<int>(data->size()));
}

bool CefString::FromString(const std::string &utf8)
{
    *data = CefString(utf8).ToString16();
    return true;
}

bool CefString::FromString16(const std::u16string &utf16)
{
    *data = utf16;
    return true;
}

bool CefString::FromWString(const std::wstring &wide)
{
    *data = CefString(wide).ToString16();
    return true;
}

// Clears first and stops at the first byte above 0x7f: for two ASCII letters followed by such a
// byte, data keeps the two letters and the call returns false.
bool CefString::FromASCII(const char *ascii)
{
    data->clear();
    if (!ascii)
        return true;
    for (const char *p = ascii; *p; ++p) {
        if (static_cast<unsigned char>(*p) > 0x7f)
            return false;
        data->push_back(static_cast<char16_t>(*p));
    }
    return true;
}
