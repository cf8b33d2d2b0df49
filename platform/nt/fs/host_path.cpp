// Parsing of host-volume names and the UTF-16/UTF-8 conversions they need.
#include "fs/host_path.h"

namespace tvnt::fs {
namespace {

constexpr size_t MaxComponentUnits = 255;

bool ForbiddenUnit(char16_t c)
{
    if (c < 0x20)
        return true;
    switch (c) {
    case u'/': case u':': case u'*': case u'?': case u'"': case u'<': case u'>': case u'|':
        return true;
    default:
        return false;
    }
}

NTSTATUS CheckComponent(std::u16string_view c)
{
    if (c.empty() || c == u"." || c == u".." || c.size() > MaxComponentUnits)
        return STATUS_OBJECT_NAME_INVALID;
    for (char16_t u : c)
        if (ForbiddenUnit(u))
            return STATUS_OBJECT_NAME_INVALID;
    return STATUS_SUCCESS;
}

void AppendUtf8(std::string &out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

bool Utf16ToUtf8(std::u16string_view in, std::string &out)
{
    out.clear();
    for (size_t i = 0; i < in.size(); i++) {
        char32_t cp = in[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= in.size() || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF)
                return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            i++;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
        }
        AppendUtf8(out, cp);
    }
    return true;
}

bool Utf8ToUtf16(std::string_view in, std::u16string &out)
{
    out.clear();
    for (size_t i = 0; i < in.size();) {
        unsigned char b = static_cast<unsigned char>(in[i]);
        size_t extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : 4;
        if (extra == 4 || i + extra >= in.size())
            return false;
        char32_t cp = extra == 0 ? b : b & (0x3F >> extra);
        for (size_t k = 1; k <= extra; k++) {
            unsigned char c = static_cast<unsigned char>(in[i + k]);
            if ((c & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        static constexpr char32_t MinForLength[] = {0, 0x80, 0x800, 0x10000};
        if (cp < MinForLength[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        if (cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += extra + 1;
    }
    return true;
}

NTSTATUS ParseHostName(std::u16string_view ntName, HostName &out)
{
    out = {};
    if (ntName.empty())
        return STATUS_SUCCESS;
    if (ntName.front() != u'\\')
        return STATUS_OBJECT_NAME_INVALID;
    std::u16string_view rest = ntName.substr(1);
    if (!rest.empty() && rest.back() == u'\\') {
        out.TrailingSeparator = true;
        rest.remove_suffix(1);
    }
    while (!rest.empty()) {
        size_t sep = rest.find(u'\\');
        std::u16string_view c = rest.substr(0, sep);
        NTSTATUS status = CheckComponent(c);
        if (!NT_SUCCESS(status))
            return status;
        std::string utf8;
        if (!Utf16ToUtf8(c, utf8))
            return STATUS_OBJECT_NAME_INVALID;
        out.Components.push_back(std::move(utf8));
        if (sep == std::u16string_view::npos)
            break;
        rest.remove_prefix(sep + 1);
        if (rest.empty())
            return STATUS_OBJECT_NAME_INVALID;
    }
    return STATUS_SUCCESS;
}

std::u16string HostNameToNt(const std::vector<std::string> &components)
{
    std::u16string out;
    for (const std::string &c : components) {
        std::u16string w;
        Utf8ToUtf16(c, w);
        out += u'\\';
        out += w;
    }
    return out.empty() ? std::u16string(u"\\") : out;
}

} // namespace tvnt::fs
