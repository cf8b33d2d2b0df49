// Parsing of host-volume names.
#include "fs/host_path.h"

#include "platform_text/utf.h"

namespace tvnt::fs {
namespace {

// Counted in UTF-16 units before conversion, so an accepted component can take up to 765 bytes of
// UTF-8.
constexpr size_t MaxComponentUnits = 255;

// The backslash is not listed because ParseHostName has already split on it. NUL falls under the
// control characters, so a component is not cut short when used as a C string.
bool ForbiddenUnit(char16_t c) {
    if (c < 0x20)
        return true;
    switch (c) {
    case u'/':
    case u':':
    case u'*':
    case u'?':
    case u'"':
    case u'<':
    case u'>':
    case u'|':
        return true;
    default:
        return false;
    }
}

NTSTATUS CheckComponent(std::u16string_view c) {
    if (c.empty() || c == u"." || c == u".." || c.size() > MaxComponentUnits)
        return STATUS_OBJECT_NAME_INVALID;
    for (char16_t u : c)
        if (ForbiddenUnit(u))
            return STATUS_OBJECT_NAME_INVALID;
    return STATUS_SUCCESS;
}

} // namespace

// "\a\b\" gives the components "a" and "b" with TrailingSeparator set; an empty name and "\" both
// give no components. On failure out may hold the components parsed so far.
NTSTATUS ParseHostName(std::u16string_view ntName, HostName &out) {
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
        if (!tvplatform::Utf16ToUtf8(c, utf8))
            return STATUS_OBJECT_NAME_INVALID;
        out.Components.push_back(std::move(utf8));
        // npos + 1 wraps to 0, so going on from here would remove nothing and loop for ever.
        if (sep == std::u16string_view::npos)
            break;
        rest.remove_prefix(sep + 1);
        // One trailing separator was taken off above, so a second one, as in "\a\\", is caught
        // here.
        if (rest.empty())
            return STATUS_OBJECT_NAME_INVALID;
    }
    return STATUS_SUCCESS;
}

std::u16string HostNameToNt(const std::vector<std::string> &components) {
    std::u16string out;
    for (const std::string &c : components) {
        std::u16string w;
        tvplatform::Utf8ToUtf16(c, w);
        out += u'\\';
        out += w;
    }
    return out.empty() ? std::u16string(u"\\") : out;
}

} // namespace tvnt::fs
