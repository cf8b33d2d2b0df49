/*
 * Reads, deletes, creates and compares object-manager symbolic links. The comparison runs through
 * the query, which tries a fixed buffer first and sizes a second one from the length the kernel
 * reports. Strings handed out are new pool strings that the caller must release with PxFreeString,
 * and output pointers are written only on success. The routines keep no shared state, so a link
 * can change between any two calls.
 */
#include "symlinks.h"

#include "logon_dos_devices.h"

namespace {

// Both values are bytes, as they end up in MaximumLength: 1024 bytes hold 512 characters.
constexpr ULONG FirstQueryCapacity = 1024;
constexpr ULONG QueryCapacitySlack = 64;

// One ZwQuerySymbolicLinkObject into a fresh string of the given capacity.
NTSTATUS QueryInto(HANDLE link, ULONG capacity, PUNICODE_STRING *out, PULONG returnedLength) {
    PUNICODE_STRING target = nullptr;
    NTSTATUS status = PxAllocUnicodeString(&target, nullptr, 0, capacity);
    if (!NT_SUCCESS(status))
        return status;
    // Keep room for the terminator behind the characters.
    target->MaximumLength = static_cast<USHORT>(capacity);
    *returnedLength = 0;
    status = ZwQuerySymbolicLinkObject(link, target, returnedLength);
    if (!NT_SUCCESS(status)) {
        PxFreeString(&target);
        return status;
    }
    target->MaximumLength = static_cast<USHORT>(capacity + sizeof(WCHAR));
    // Length counts bytes, hence the division. A target that fills all 1024 bytes puts the
    // terminator at index 512, the extra WCHAR that the query was not told about.
    target->Buffer[target->Length / sizeof(WCHAR)] = 0;
    *out = target;
    return STATUS_SUCCESS;
}

} // namespace

BOOLEAN PxIsNotFoundStatus(NTSTATUS status) {
    switch (status) {
    case STATUS_NOT_FOUND:
    case STATUS_OBJECT_NAME_INVALID:
    case STATUS_OBJECT_NAME_NOT_FOUND:
    case STATUS_OBJECT_PATH_INVALID:
    case STATUS_OBJECT_PATH_NOT_FOUND:
    case STATUS_OBJECT_PATH_SYNTAX_BAD:
    case STATUS_BAD_NETWORK_PATH:
        return TRUE;
    default:
        return FALSE;
    }
}

NTSTATUS PxQuerySymbolicLink(PCUNICODE_STRING linkName, PUNICODE_STRING *target) {
    if (linkName == nullptr || linkName->Buffer == nullptr || target == nullptr)
        return STATUS_INVALID_PARAMETER;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, const_cast<PUNICODE_STRING>(linkName),
                               OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE link = nullptr;
    NTSTATUS status = ZwOpenSymbolicLinkObject(&link, SYMBOLIC_LINK_QUERY, &attributes);
    if (!NT_SUCCESS(status))
        return status;
    ULONG needed = 0;
    PUNICODE_STRING result = nullptr;
    status = QueryInto(link, FirstQueryCapacity, &result, &needed);
    // Only a too-small buffer earns a second try. With needed at 1500 the new capacity is 1564;
    // the slack covers a target that grows a little between the two queries, and one that grows
    // more makes the call fail. The cap is there because UNICODE_STRING lengths are 16-bit, and
    // the mask keeps whole WCHARs.
    if (status == STATUS_BUFFER_OVERFLOW || status == STATUS_BUFFER_TOO_SMALL) {
        ULONG capacity = needed + QueryCapacitySlack;
        capacity = capacity > PX_MAX_UNICODE_CAPACITY ? PX_MAX_UNICODE_CAPACITY : capacity & ~1u;
        status = QueryInto(link, capacity, &result, &needed);
    }
    // Kernel handles belong to no user process, so closing here is closing in the
    // System process.
    ZwClose(link);
    if (NT_SUCCESS(status))
        *target = result;
    return status;
}

NTSTATUS PxDeleteSymbolicLink(PCUNICODE_STRING linkName, BOOLEAN repeat) {
    if (linkName == nullptr || linkName->Buffer == nullptr)
        return STATUS_INVALID_PARAMETER;
    auto *name = const_cast<PUNICODE_STRING>(linkName);
    NTSTATUS status = IoDeleteSymbolicLink(name);
    if (NT_SUCCESS(status) && repeat) {
        // A name can carry several link objects (made by different owners).
        while (NT_SUCCESS(status))
            status = IoDeleteSymbolicLink(name);
    }
    // The repeat loop always ends on a failure, normally a not-found status, which becomes success
    // here. Another error is returned even if some links were already deleted.
    return PxIsNotFoundStatus(status) ? STATUS_SUCCESS : status;
}

NTSTATUS PxCreateSymbolicLink(WCHAR letter, ULONG unused1, ULONG unused2, PCUNICODE_STRING target,
                              PUNICODE_STRING *linkName) {
    if (target == nullptr || target->Buffer == nullptr)
        return STATUS_INVALID_PARAMETER;
    PUNICODE_STRING name = nullptr;
    // The session id comes from the current process, so this must run in the context of the
    // process the letter is meant for.
    NTSTATUS status = PxGetCallerLogonPath(PsGetCurrentProcessSessionId(), letter, &name);
    if (!NT_SUCCESS(status))
        return status;
    status = IoCreateSymbolicLink(name, const_cast<PUNICODE_STRING>(target));
    // The link does not need the name string once it is created: the caller takes it over if it
    // asked for it, otherwise it is freed.
    if (NT_SUCCESS(status) && linkName != nullptr)
        *linkName = name;
    else
        PxFreeString(&name);
    return status;
}

BOOLEAN PxLinkPointsTo(PCUNICODE_STRING linkName, PCUNICODE_STRING target) {
    if (linkName == nullptr || target == nullptr)
        return FALSE;
    PUNICODE_STRING current = nullptr;
    // A failed query also gives FALSE, so FALSE does not prove that the link is absent.
    if (!NT_SUCCESS(PxQuerySymbolicLink(linkName, &current)))
        return FALSE;
    BOOLEAN same = RtlEqualUnicodeString(current, target, TRUE);
    PxFreeString(&current);
    return same;
}
