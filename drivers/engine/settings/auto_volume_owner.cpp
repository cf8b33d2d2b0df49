/*
 * Ties a stored volume definition to a user: it reads the caller's SID as text, compares it with
 * the one stored for a letter, and opens images with that user's rights. The SID text is the link
 * between the two times of use. It comes from the caller's token when a definition is made, and is
 * turned back into a SID to impersonate when the definition is used.
 */
#include "settings/auto_volume_owner.h"

#include "image/backend.h"
#include "image/image_file.h"
#include "pool_string.h"
#include "protocol/bit_words.h"
#include "protocol/image_problem.h"
#include "security.h"
#include "settings/auto_volumes.h"

NTSTATUS SettingsCallerSid(PUNICODE_STRING *sid) {
    if (sid == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *sid = nullptr;
    SECURITY_SUBJECT_CONTEXT subject;
    SeCaptureSubjectContext(&subject);
    SeLockSubjectContext(&subject);
    PSID user = nullptr;
    NTSTATUS status = PxGetTokenUserSid(SeQuerySubjectContextToken(&subject), &user);
    SeUnlockSubjectContext(&subject);
    SeReleaseSubjectContext(&subject);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    UNICODE_STRING text = {};
    status = RtlConvertSidToUnicodeString(&text, user, TRUE);
    PxFree(user);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The converted text belongs to the runtime library and needs RtlFreeUnicodeString, so the
    // caller gets a pool copy instead.
    status = PxDupUnicodeString(sid, &text);
    RtlFreeUnicodeString(&text);
    return status;
}

BOOLEAN SettingsCallerOwnsAutoVolume(HANDLE autoKey, WCHAR letter) {
    if (!SettingsAutoVolumeDefined(autoKey, letter)) {
        return TRUE;
    }
    PUNICODE_STRING stored = nullptr, caller = nullptr;
    // The chain stops at the first failure, so an owner that cannot be read counts as a different
    // user. Both pointers start as null, which lets the two frees below run in either case.
    BOOLEAN same = NT_SUCCESS(SettingsQueryAutoVolumeOwner(autoKey, letter, &stored)) &&
                   NT_SUCCESS(SettingsCallerSid(&caller)) && RtlEqualUnicodeString(stored, caller, TRUE);
    PxFreeString(&stored);
    PxFreeString(&caller);
    return same;
}

NTSTATUS SettingsCheckImageAccess(PCUNICODE_STRING path, ULONG mountFlags) {
    ACCESS_MASK access =
        FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE | (ImgVolumeWritesImage(mountFlags) ? FILE_WRITE_DATA : 0);
    HANDLE file = nullptr;
    NTSTATUS status = ImgFileOpen(path, FILE_OPEN, access, FILE_SHARE_READ | FILE_SHARE_WRITE, 0, TRUE, &file);
    if (NT_SUCCESS(status)) {
        ZwClose(file);
    }
    return status;
}

NTSTATUS SettingsCreateOwnedBackend(PCUNICODE_STRING owner, ULONG mountFlags, ULONG numaNode, ULONGLONG size,
                                    PCUNICODE_STRING path, TvBackend **backend, ULONG *problem) {
    if (owner == nullptr || path == nullptr || backend == nullptr || problem == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *backend = nullptr;
    *problem = TV_PROBLEM_EARLY;
    PSID sid = nullptr;
    NTSTATUS status = PxSidFromString(owner, &sid);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = PxImpersonateSid(sid);
    PxFree(sid);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Stored flags never carry TV_MOUNT_FROM_REQUEST, so it is added here. Nothing may return
    // between this call and the revert, or the thread would keep acting as the owner.
    status = ImgCreateBackend(mountFlags | TV_MOUNT_FROM_REQUEST, numaNode, size, path, backend, problem);
    PxRevertImpersonation();
    return status;
}
