// Drive-letter names and the global link objects the mount manager makes for them.
#include "system/mountmgr/mount_manager.h"

namespace tvnt::mountmgr {
namespace {

constexpr std::u16string_view LetterPrefixes[] = {u"\\DosDevices\\", u"\\??\\", u"\\GLOBAL??\\"};

std::u16string LinkObjectName(WCHAR letter) {
    return std::u16string(u"\\GLOBAL??\\") + letter + u':';
}

} // namespace

bool SameName(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (RtlUpcaseUnicodeChar(a[i]) != RtlUpcaseUnicodeChar(b[i]))
            return false;
    }
    return true;
}

std::optional<WCHAR> LetterOfLinkName(std::u16string_view name) {
    for (std::u16string_view prefix : LetterPrefixes) {
        if (name.size() != prefix.size() + 2 || !SameName(name.substr(0, prefix.size()), prefix) || name.back() != u':')
            continue;
        WCHAR letter = RtlUpcaseUnicodeChar(name[prefix.size()]);
        if (letter >= u'A' && letter <= u'Z')
            return letter;
    }
    return std::nullopt;
}

std::u16string LetterPointName(WCHAR letter) {
    return std::u16string(u"\\DosDevices\\") + letter + u':';
}

std::optional<std::u16string> LetterLinkTarget(WCHAR letter) {
    std::u16string name = LinkObjectName(letter);
    UNICODE_STRING nameView = View(name);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &nameView, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE link = nullptr;
    if (!NT_SUCCESS(ZwOpenSymbolicLinkObject(&link, SYMBOLIC_LINK_QUERY, &attributes)))
        return std::nullopt;
    std::u16string target(64, u'\0');
    UNICODE_STRING targetView{0, (USHORT)(target.size() * sizeof(WCHAR)), target.data()};
    ULONG needed = 0;
    NTSTATUS status = ZwQuerySymbolicLinkObject(link, &targetView, &needed);
    // 0xFFFE is the largest even byte count a USHORT holds. A target of 200 bytes does not fit the
    // first 128, so the query is repeated with room for 200.
    if (status == STATUS_BUFFER_TOO_SMALL && needed <= 0xFFFE) {
        target.resize(needed / sizeof(WCHAR) + 1);
        targetView = UNICODE_STRING{0, (USHORT)needed, target.data()};
        status = ZwQuerySymbolicLinkObject(link, &targetView, &needed);
    }
    ZwClose(link);
    // Differs from nothing: the letter still counts as taken, yet the empty target matches no real
    // device name, so DeleteLetterLinkTo leaves the link in place.
    if (!NT_SUCCESS(status))
        return std::u16string(); // a link, but not one of ours to read
    target.resize(targetView.Length / sizeof(WCHAR));
    return target;
}

NTSTATUS CreateLetterLink(WCHAR letter, const std::u16string &deviceName) {
    std::u16string name = LinkObjectName(letter);
    UNICODE_STRING nameView = View(name);
    UNICODE_STRING targetView = View(deviceName);
    return IoCreateSymbolicLink(&nameView, &targetView);
}

void DeleteLetterLinkTo(WCHAR letter, const std::u16string &deviceName) {
    std::optional<std::u16string> target = LetterLinkTarget(letter);
    if (!target || !SameName(*target, deviceName))
        return;
    std::u16string name = LinkObjectName(letter);
    UNICODE_STRING nameView = View(name);
    IoDeleteSymbolicLink(&nameView);
}

} // namespace tvnt::mountmgr
