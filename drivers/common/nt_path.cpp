/*
 * Gives callers a separate NT path only for drive paths, leaving the link lookup to
 * PxNormalizePath; success with a null result means the caller's own string is the one to use.
 */
#include "nt_path.h"

#include "paths.h"

namespace {

bool IsDrivePath(PCUNICODE_STRING path) {
    if (path->Length < 4 || path->Buffer == nullptr || path->Buffer[1] != u':') {
        return false;
    }
    WCHAR letter = path->Buffer[0];
    return (letter >= u'A' && letter <= u'Z') || (letter >= u'a' && letter <= u'z');
}

} // namespace

NTSTATUS PxNtFormOfPath(PCUNICODE_STRING path, PUNICODE_STRING *ntPath) {
    if (ntPath == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *ntPath = nullptr;
    if (path == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (!IsDrivePath(path)) {
        return STATUS_SUCCESS;
    }
    PUNICODE_STRING normalized = nullptr;
    if (!NT_SUCCESS(PxNormalizePath(path, &normalized)) || normalized == nullptr) {
        return STATUS_OBJECT_NAME_INVALID;
    }
    // PxNormalizePath may hand back path itself; passing that on would have the caller free its
    // own string.
    if (normalized == path) {
        return STATUS_SUCCESS;
    }
    *ntPath = normalized;
    return STATUS_SUCCESS;
}
