// Drive letters: the engine makes the links, the cache records them, the shell hears of them.
#include "tvapi_internal.h"

namespace tvapi {

// Assigning a letter checks the arguments, takes the lock, sends the link request, tells the shell
// and then updates the volume's cache entry; if a step after the request fails, the links are
// removed again. Removal runs the same stages for an entry marked as having letters.
// LinkRemoveLetter takes no lock itself, and both of its callers here hold it, so the entry and
// the engine's links change together. Session-local links also record the session and logon they
// belong to.
bool ShellNotifyDrive(WCHAR letter, bool arrived);

namespace {

WCHAR Upper(WCHAR letter) {
    return (WCHAR)(ULONG_PTR)CharUpperW((LPWSTR)(ULONG_PTR)letter);
}

// Drive letters are A to Z; other alphabetic characters name no drive (and no unit bit).
bool IsDriveLetter(WCHAR letter) {
    // Both cases pass, as 'd' is tested as 'D'. A letter such as 'é' is alphabetic but its upper
    // case lies outside A to Z, so it is refused.
    WCHAR upper = Upper(letter);
    return IsCharAlphaW(letter) && upper >= u'A' && upper <= u'Z';
}

bool LetterInUse(WCHAR letter) {
    WCHAR root[] = {letter, u':', u'\\', 0};
    // DRIVE_UNKNOWN is 0 and DRIVE_NO_ROOT_DIR is 1, so a higher value means something is mounted
    // at the root, for instance "T:\".
    return IsCharAlphaW(letter) && GetDriveTypeW(root) > DRIVE_NO_ROOT_DIR;
}

bool DevSendLink(TvVolumeHandle handle, ULONG flags, ULONG partition, ULONG operation, WCHAR letter,
                 const WCHAR *extraLetters, UCHAR extraCount, UCHAR sessionLocal) {
    // The record holds 26; the engine refuses more, so nothing past them is ever read.
    if (extraCount > TV_MAX_ADDITIONAL_LETTERS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Checked before anything is sent, so a used letter, main or additional, fails without a
    // change to the volume. The flag skips the check.
    if (operation == TV_LINK_CREATE && !(flags & TVAPI_LINK_TAKE_USED_LETTER)) {
        bool used = LetterInUse(letter);
        for (UCHAR i = 0; i < extraCount && !used; i++)
            used = LetterInUse(extraLetters[i]);
        if (used) {
            SetLastError(ERROR_ALREADY_ASSIGNED);
            return false;
        }
    }
    TvLinkRequest request{};
    // A delete names no letter or logon: those fields stay zero, and handle and partition select
    // what goes.
    if (operation != TV_LINK_DELETE) {
        ULONGLONG logonId = 0;
        if (!GetLogonId(&logonId))
            return false;
        request.LogonId = logonId;
        request.DriveLetter = Upper(letter);
        request.SessionLocal = sessionLocal;
    }
    request.Operation = operation;
    request.Handle = handle;
    request.PartitionSelector = partition;
    request.AdditionalLetterCount = extraCount;
    for (UCHAR i = 0; i < extraCount; i++)
        request.AdditionalLetters[i] = Upper(extraLetters[i]);
    return SendRequest(IOCTL_TV_SET_LINK, &request, sizeof(request), nullptr, 0);
}

BOOL8 LinkAssignLetter(TvVolumeHandle handle, ULONG flags, ULONG partition, WCHAR letter, const WCHAR *extraLetters,
                       UCHAR extraCount, UCHAR sessionLocal, bool notify) {
    if (!handle || !IsDriveLetter(letter) || (!extraLetters && extraCount))
        return Fail(ERROR_INVALID_PARAMETER);
    for (UCHAR i = 0; i < extraCount; i++)
        if (!IsDriveLetter(extraLetters[i]))
            return Fail(ERROR_INVALID_PARAMETER);
    letter = Upper(letter);
    LockScope lock;
    VolumeCacheEntry *entry = CacheCurrent(handle);
    if (!entry)
        return FALSE;
    // Kept apart from ok, because the clean-up below depends on whether the engine accepted the
    // request and not on which later step failed.
    bool sent = DevSendLink(handle, flags, partition, TV_LINK_CREATE, letter, extraLetters, extraCount, sessionLocal);
    bool ok = sent;
    if (ok && notify)
        ok = ShellNotifyDrive(letter, true);
    if (ok) {
        entry->DriveLetter = letter;
        entry->SessionLocal = sessionLocal;
        entry->State |= TV_STATE_HAS_LETTERS;
        if (sessionLocal) {
            DWORD sessionId = 0;
            ULONGLONG logonId = 0;
            // If either ID cannot be read the whole assignment fails and is undone, although the
            // links were made.
            ok = ProcessIdToSessionId(GetCurrentProcessId(), &sessionId) && GetLogonId(&logonId);
            if (ok) {
                entry->SessionId = sessionId;
                entry->LogonId = logonId;
            }
        }
    }
    if (ok)
        return TRUE;
    // Saved first, because a successful LinkRemoveLetter sets the last error to
    // ERROR_ALREADY_ASSIGNED and would hide the real cause.
    DWORD error = GetLastError();
    // Only what this call made is taken back. A refused request made nothing: the letters
    // the volume already had stay its own. An accepted one was made on a volume without
    // letters (the engine refuses a second set), so removing them all removes just these.
    if (sent) {
        // When the shell notification failed the entry was not yet updated. Without the flag
        // LinkRemoveLetter would return early and leave the links in place, and without the letter
        // it could not tell the shell which drive went.
        entry->DriveLetter = letter;
        entry->State |= TV_STATE_HAS_LETTERS;
        LinkRemoveLetter(handle, partition);
    }
    SetLastError(error);
    return FALSE;
}

} // namespace

bool GetLogonId(ULONGLONG *logonId) {
    HANDLE token = nullptr;
    // The thread's token comes first, so an impersonating thread gets its client's logon;
    // otherwise the process token is used.
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token) &&
        !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    TOKEN_STATISTICS statistics{};
    DWORD length = 0;
    bool ok = GetTokenInformation(token, TokenStatistics, &statistics, sizeof(statistics), &length) != FALSE;
    // HighPart is signed; the cast through ULONG stops a negative value from spreading into the
    // upper bits. High 1 and low 0x3E7 give 0x1000003E7.
    if (ok)
        *logonId = (ULONGLONG)(ULONG)statistics.AuthenticationId.HighPart << 32 | statistics.AuthenticationId.LowPart;
    KeepLastError keep;
    CloseHandle(token);
    return ok;
}

bool LinkRemoveLetter(TvVolumeHandle handle, ULONG partition) {
    VolumeCacheEntry *entry = CacheCurrent(handle);
    if (!entry)
        return false;
    // Nothing to remove counts as success, so a repeated delete does no harm.
    if (!(entry->State & TV_STATE_HAS_LETTERS)) {
        SetLastError(ERROR_ALREADY_ASSIGNED);
        return true;
    }
    if (!DevSendLink(handle, 0, partition, TV_LINK_DELETE, 0, nullptr, 0, 0))
        return false;
    // The shell is told while the entry still holds the letter. If that fails, the entry stays
    // marked as having letters.
    if (!ShellNotifyDrive(entry->DriveLetter, false))
        return false;
    entry->State &= ~TV_STATE_HAS_LETTERS;
    entry->DriveLetter = 0;
    SetLastError(ERROR_ALREADY_ASSIGNED);
    return true;
}

} // namespace tvapi

using namespace tvapi;

extern "C" BOOL8 TvapiCreateLink(TvVolumeHandle handle, ULONG flags, WCHAR letter, UCHAR sessionLocal) {
    return LinkAssignLetter(handle, flags, TV_ALL_PARTITIONS, letter, nullptr, 0, sessionLocal, true);
}

extern "C" BOOL8 TvapiCreateLinkEx(TvVolumeHandle handle, ULONG flags, ULONG partition, WCHAR letter,
                                   const WCHAR *extraLetters, UCHAR extraCount, UCHAR sessionLocal, UCHAR noNotify) {
    // Only the value 1 turns the shell notification off.
    return LinkAssignLetter(handle, flags, partition, letter, extraLetters, extraCount, sessionLocal, noNotify != 1);
}

extern "C" BOOL8 TvapiIsLetterUsed(WCHAR letter) {
    return LetterInUse(letter) ? TRUE : FALSE;
}

extern "C" BOOL8 TvapiDeleteLink(TvVolumeHandle handle, ULONG partition) {
    if (!handle)
        return Fail(ERROR_INVALID_PARAMETER);
    LockScope lock;
    return LinkRemoveLetter(handle, partition);
}
