/*
 * Turns the name in an OBJECT_ATTRIBUTES into a start key and a list of components, then follows
 * them down the tree. CmParsePath runs first and does not check that the keys exist; CmWalk does
 * the lookup, and its caller holds CmLock across it and whatever is done with the key.
 */
#include "cm/key_path.h"

#include "cm/key_object.h"

namespace tvnt::internal {
namespace {

bool ValidString(PCUNICODE_STRING s) {
    return s->Length % 2 == 0 && s->Length <= s->MaximumLength && (s->Buffer || s->Length == 0);
}

} // namespace

NTSTATUS CmParsePath(POBJECT_ATTRIBUTES attributes, CmPath &path) {
    CmCheckIrql();
    if (!attributes || attributes->Length != sizeof(OBJECT_ATTRIBUTES) ||
        (attributes->Attributes & ~OBJ_VALID_ATTRIBUTES))
        return STATUS_INVALID_PARAMETER;
    std::u16string name;
    if (attributes->ObjectName) {
        if (!ValidString(attributes->ObjectName))
            return STATUS_OBJECT_NAME_INVALID;
        name.assign(attributes->ObjectName->Buffer, attributes->ObjectName->Length / sizeof(WCHAR));
    }
    bool absolute = !attributes->RootDirectory;
    if (absolute) {
        if (name.empty() || name[0] != u'\\')
            return STATUS_OBJECT_PATH_SYNTAX_BAD;
        name.erase(0, 1);
    } else {
        if (!name.empty() && name[0] == u'\\')
            return STATUS_OBJECT_PATH_SYNTAX_BAD;
        NTSTATUS status = CmReferenceKey(attributes->RootDirectory, 0, path.Start);
        if (!NT_SUCCESS(status))
            return status;
    }
    path.Components.clear();
    size_t at = 0;
    // The bound includes name.size() so that a trailing backslash yields an empty part and is
    // refused: in "Registry\" the second round starts at 9, the length. An empty relative name
    // gives no components and means the start key itself.
    while (!name.empty() && at <= name.size()) {
        size_t end = name.find(u'\\', at);
        if (end == std::u16string::npos)
            end = name.size();
        std::u16string part = name.substr(at, end - at);
        if (part.empty() || part.size() > kCmMaxKeyNameChars)
            return STATUS_OBJECT_NAME_INVALID;
        path.Components.push_back(std::move(part));
        at = end + 1;
    }
    if (absolute) {
        if (path.Components.empty() || CmUpcase(path.Components[0]) != u"REGISTRY")
            return STATUS_OBJECT_NAME_NOT_FOUND; // not a registry name
        path.Components.erase(path.Components.begin());
        path.Start = CmRoot();
        if (!path.Start)
            return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CmWalk(const CmPath &path, size_t leave, std::shared_ptr<CmKey> &key) {
    key = path.Start;
    if (key->Deleted)
        return STATUS_KEY_DELETED;
    // With Machine, System, New and leave 1, the walk ends at System. Adding leave to i avoids the
    // wrap that subtracting it from a shorter list would cause.
    for (size_t i = 0; i + leave < path.Components.size(); ++i) {
        auto it = key->Subkeys.find(CmUpcase(path.Components[i]));
        if (it == key->Subkeys.end())
            return STATUS_OBJECT_NAME_NOT_FOUND;
        key = it->second;
    }
    return STATUS_SUCCESS;
}

} // namespace tvnt::internal
