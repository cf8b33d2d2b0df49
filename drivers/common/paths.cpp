/*
 * Converts paths between DOS and NT forms, joins and splits them, expands short names and matches
 * wildcards. The DOS to NT direction reads one letter's symbolic link and joins its target with
 * the rest of the path; the reverse tries the letters in turn until a link target is a prefix of
 * the path. Both build their result with PxJoinPath, so separators come out the same way. Helpers
 * that return a UNICODE_STRING by value or fill one in give views into another buffer, while
 * results passed through a PUNICODE_STRING pointer are normally new pool strings, except where
 * PxNormalizePath returns its input.
 */
#include "paths.h"

#include "file.h"
#include "logon_dos_devices.h"
#include "symlinks.h"

namespace {

constexpr WCHAR Backslash = u'\\';
constexpr ULONG MaxJoinedLength = 0xFFF8;
constexpr ULONG DirectoryBufferSize = 0x20060;
constexpr ULONG PX_TAG_BUFFER = PxTag("Xbuf");
constexpr ULONG LinkFormChars = 6;        // "\??\X:"
constexpr ULONG DosDevicesFormChars = 14; // "\DosDevices\X:"
constexpr ACCESS_MASK DirectoryListAccess = 0x1000A9;
constexpr ACCESS_MASK FileReadAccess = 0x100089;

ULONG Chars(PCUNICODE_STRING s) {
    return s->Length / sizeof(WCHAR);
}

bool IsLetter(WCHAR c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// Accepts an empty string with a null buffer, so callers must check the length before reading a
// character. Odd byte lengths are refused, which makes Chars exact.
bool Valid(PCUNICODE_STRING s) {
    return s != nullptr && (s->Buffer != nullptr || s->Length == 0) && !(s->Length & 1);
}

// Whether path starts with text exactly (caseless: ignoring case).
bool StartsWith(PCUNICODE_STRING path, const char16_t *text, ULONG chars, bool caseless) {
    if (Chars(path) < chars)
        return false;
    for (ULONG i = 0; i < chars; ++i) {
        WCHAR a = path->Buffer[i];
        WCHAR b = text[i];
        if (caseless ? RtlUpcaseUnicodeChar(a) != RtlUpcaseUnicodeChar(b) : a != b)
            return false;
    }
    return true;
}

// The length test comes before the reads at 4 and 5, since a match of the first four characters
// says nothing about what follows. Text after the colon is not examined.
bool BeginsWithLinkForm(PCUNICODE_STRING path) {
    return StartsWith(path, u"\\??\\", 4, false) && Chars(path) >= LinkFormChars && IsLetter(path->Buffer[4]) &&
           path->Buffer[5] == u':';
}

bool BeginsWithDosDevicesForm(PCUNICODE_STRING path) {
    return StartsWith(path, u"\\DosDevices\\", 12, true) && Chars(path) >= DosDevicesFormChars &&
           IsLetter(path->Buffer[12]) && path->Buffer[13] == u':';
}

bool IsDrivePath(PCUNICODE_STRING path) {
    return Chars(path) >= 2 && IsLetter(path->Buffer[0]) && path->Buffer[1] == u':';
}

// A string grown piece by piece; each append reallocates to the exact size.
NTSTATUS Append(PUNICODE_STRING *result, const WCHAR *text, ULONG chars) {
    // A null *result counts as empty, so the first append also creates the string. Appending zero
    // characters is valid and yields an empty, terminated string.
    ULONG have = *result != nullptr ? (*result)->Length : 0;
    ULONG length = have + chars * sizeof(WCHAR);
    if (length > PX_MAX_UNICODE_CAPACITY)
        return STATUS_NAME_TOO_LONG;
    PUNICODE_STRING grown = nullptr;
    NTSTATUS status = PxAllocUnicodeString(&grown, nullptr, 0, length);
    if (!NT_SUCCESS(status))
        return status;
    if (have != 0)
        RtlCopyMemory(grown->Buffer, (*result)->Buffer, have);
    if (chars != 0)
        RtlCopyMemory(reinterpret_cast<UCHAR *>(grown->Buffer) + have, text, chars * sizeof(WCHAR));
    grown->Length = static_cast<USHORT>(length);
    grown->Buffer[length / sizeof(WCHAR)] = 0;
    // The old string is released only after the new one is complete, so on failure *result is
    // unchanged and still the caller's to free. It also lets text point into the old string.
    PxFreeString(result);
    *result = grown;
    return STATUS_SUCCESS;
}

NTSTATUS AppendString(PUNICODE_STRING *result, PCUNICODE_STRING text) {
    return Append(result, text->Buffer, Chars(text));
}

// The long name of component in directory when component is that entry's short name.
bool LongNameOf(PCUNICODE_STRING directory, PCUNICODE_STRING component, PDEVICE_OBJECT hint, PVOID buffer,
                UNICODE_STRING *longName) {
    HANDLE handle = nullptr;
    // Opening fails for a parent that is not a file system directory, such as an object namespace
    // directory; the caller then keeps the component as it stands.
    NTSTATUS status = PxOpenFile(directory, hint, 0, FILE_OPEN, 0, 0, DirectoryListAccess,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, 0, 0, &handle);
    if (!NT_SUCCESS(status))
        return false;
    IO_STATUS_BLOCK io{};
    // Asks for a single entry, with component as the search name and the scan restarted. The file
    // system may match it by long or short name, so the short name is compared again below.
    status = ZwQueryDirectoryFile(handle, nullptr, nullptr, nullptr, &io, buffer, DirectoryBufferSize,
                                  FileBothDirectoryInformation, TRUE, const_cast<PUNICODE_STRING>(component), TRUE);
    ZwClose(handle);
    if (!NT_SUCCESS(status))
        return false;
    auto *entry = static_cast<PFILE_BOTH_DIR_INFORMATION>(buffer);
    ULONG shortLength = static_cast<UCHAR>(entry->ShortNameLength);
    // A zero length means the entry has no short name. The other two tests keep both names inside
    // the entry and the buffer before views are made of them.
    if (shortLength == 0 || shortLength > sizeof(entry->ShortName) ||
        entry->FileNameLength > DirectoryBufferSize - offsetof(FILE_BOTH_DIR_INFORMATION, FileName))
        return false;
    UNICODE_STRING shortName{static_cast<USHORT>(shortLength), static_cast<USHORT>(shortLength), entry->ShortName};
    if (!RtlEqualUnicodeString(&shortName, component, TRUE))
        return false;
    // The result points into buffer, so it lasts only until the next query reuses that buffer or
    // the caller frees it.
    longName->Buffer = entry->FileName;
    longName->Length = longName->MaximumLength = static_cast<USHORT>(entry->FileNameLength);
    return true;
}

// The rest of path after its first chars characters, as a view.
UNICODE_STRING RestAfter(PCUNICODE_STRING path, ULONG chars) {
    UNICODE_STRING rest;
    rest.Buffer = path->Buffer + chars;
    rest.Length = rest.MaximumLength = static_cast<USHORT>(path->Length - chars * sizeof(WCHAR));
    return rest;
}

// The letter's link target in the caller's view of "\??" when it begins path on a
// component boundary: *out = "X:" joined with the rest.
NTSTATUS ResolveThrough(PCUNICODE_STRING link, WCHAR letter, PCUNICODE_STRING path, PUNICODE_STRING *out) {
    PUNICODE_STRING target = nullptr;
    NTSTATUS status = PxQuerySymbolicLink(link, &target);
    if (!NT_SUCCESS(status))
        return status;
    // The target must match from position 0 and end on a component boundary. With target
    // "\Device\HarddiskVolume1", the path "\Device\HarddiskVolume10\a" is refused because "0"
    // follows the prefix, while "\Device\HarddiskVolume1\a" is accepted.
    ULONG position = 0;
    ULONG targetChars = Chars(target);
    bool prefix = targetChars != 0 && PxCompareStringNoCase(path, target, 0, &position) && position == 0 &&
                  (Chars(path) == targetChars || path->Buffer[targetChars] == Backslash ||
                   target->Buffer[targetChars - 1] == Backslash);
    status = STATUS_OBJECT_NAME_NOT_FOUND;
    if (prefix) {
        WCHAR drive[2] = {letter, u':'};
        UNICODE_STRING driveName{sizeof(drive), sizeof(drive), drive};
        // When path equals the target the rest is empty, and PxJoinPath still adds its backslash:
        // the result is "C:\" for letter C.
        UNICODE_STRING rest = RestAfter(path, targetChars);
        status = PxJoinPath(&driveName, &rest, out);
    }
    PxFreeString(&target);
    return status;
}

} // namespace

NTSTATUS PxParseDriveLetter(PWCHAR letter, PCUNICODE_STRING path) {
    if (letter == nullptr || !Valid(path))
        return STATUS_INVALID_PARAMETER;
    if (IsDrivePath(path))
        *letter = path->Buffer[0];
    else if (BeginsWithLinkForm(path))
        *letter = path->Buffer[4];
    else if (BeginsWithDosDevicesForm(path))
        *letter = path->Buffer[12];
    else
        return STATUS_OBJECT_NAME_INVALID;
    return STATUS_SUCCESS;
}

BOOLEAN PxIsDosPath(PCUNICODE_STRING path) {
    if (!Valid(path))
        return FALSE;
    return (Chars(path) == LinkFormChars && BeginsWithLinkForm(path)) ||
           (Chars(path) == DosDevicesFormChars && BeginsWithDosDevicesForm(path));
}

BOOLEAN PxIsGlobalDosPath(PCUNICODE_STRING path) {
    return Valid(path) && (BeginsWithDosDevicesForm(path) || BeginsWithLinkForm(path));
}

NTSTATUS PxNormalizePath(PCUNICODE_STRING path, PUNICODE_STRING *out) {
    if (!Valid(path) || out == nullptr)
        return STATUS_INVALID_PARAMETER;
    // Number of leading characters that the link target will replace. Zero marks a path that is in
    // none of the three drive forms.
    ULONG restChars = IsDrivePath(path)                ? 2
                      : BeginsWithLinkForm(path)       ? LinkFormChars
                      : BeginsWithDosDevicesForm(path) ? DosDevicesFormChars
                                                       : 0;
    // No copy is made here, so a caller has to compare *out with path before freeing it.
    if (restChars == 0) {
        *out = const_cast<PUNICODE_STRING>(path);
        return STATUS_SUCCESS;
    }
    WCHAR letter = 0;
    NTSTATUS status = PxParseDriveLetter(&letter, path);
    if (!NT_SUCCESS(status))
        return status;
    WCHAR linkText[LinkFormChars] = {u'\\', u'?', u'?', u'\\', letter, u':'};
    UNICODE_STRING link{sizeof(linkText), sizeof(linkText), linkText};
    PUNICODE_STRING target = nullptr;
    status = PxQuerySymbolicLink(&link, &target);
    if (!NT_SUCCESS(status))
        return status;
    UNICODE_STRING rest = RestAfter(path, restChars);
    status = PxJoinPath(target, &rest, out);
    PxFreeString(&target);
    return status;
}

NTSTATUS PxJoinPath(PCUNICODE_STRING first, PCUNICODE_STRING second, PUNICODE_STRING *out) {
    if (out == nullptr || (first != nullptr && !Valid(first)) || (second != nullptr && !Valid(second)))
        return STATUS_INVALID_PARAMETER;
    ULONG firstChars = first != nullptr ? Chars(first) : 0;
    ULONG secondChars = second != nullptr ? Chars(second) : 0;
    // The limit leaves room for the separator: 0xFFF8 bytes plus 2 make 0xFFFA, which still fits a
    // USHORT length along with a terminating NUL.
    if ((firstChars + secondChars) * sizeof(WCHAR) > MaxJoinedLength)
        return STATUS_NAME_TOO_LONG;

    // First part without its trailing backslashes, then exactly one.
    ULONG firstKeep = firstChars;
    while (firstKeep > 0 && first->Buffer[firstKeep - 1] == Backslash)
        --firstKeep;
    // Second part without leading backslashes; without a first part one of them stays.
    ULONG skip = 0;
    while (skip < secondChars && second->Buffer[skip] == Backslash)
        ++skip;
    // Tested on the original length, not the trimmed one, so a first part of "\" still counts: "\"
    // and "a" give "\a". An empty first part is treated like a null one.
    bool hasFirst = firstChars != 0;
    if (!hasFirst && skip > 0)
        --skip;

    // For "\a\" and "\b", firstKeep is 2 and skip is 1, so the length is (2 + 1 + 1) * 2 = 8
    // bytes, for "\a\b".
    ULONG length = (firstKeep + (hasFirst ? 1 : 0) + (secondChars - skip)) * sizeof(WCHAR);
    PUNICODE_STRING joined = nullptr;
    NTSTATUS status = PxAllocUnicodeString(&joined, nullptr, 0, length);
    if (!NT_SUCCESS(status))
        return status;
    WCHAR *at = joined->Buffer;
    if (firstKeep != 0)
        RtlCopyMemory(at, first->Buffer, firstKeep * sizeof(WCHAR));
    at += firstKeep;
    if (hasFirst)
        *at++ = Backslash;
    if (secondChars > skip)
        RtlCopyMemory(at, second->Buffer + skip, (secondChars - skip) * sizeof(WCHAR));
    joined->Length = static_cast<USHORT>(length);
    joined->Buffer[length / sizeof(WCHAR)] = 0;
    *out = joined;
    return STATUS_SUCCESS;
}

// Trailing backslashes are passed over first, so "\a\b\" has end 4 and start 3, giving "b". A path
// of backslashes alone gives an empty view. The view shares path's buffer and is not necessarily
// NUL-terminated.
NTSTATUS PxLastPathComponent(PCUNICODE_STRING path, PUNICODE_STRING view) {
    if (path == nullptr || view == nullptr || path->Buffer == nullptr || (path->Length & 1))
        return STATUS_INVALID_PARAMETER;
    ULONG end = Chars(path);
    while (end > 0 && path->Buffer[end - 1] == Backslash)
        --end;
    if (end == 0) {
        view->Buffer = path->Buffer;
        view->Length = view->MaximumLength = 0;
        return STATUS_SUCCESS;
    }
    ULONG start = end;
    while (start > 0 && path->Buffer[start - 1] != Backslash)
        --start;
    if (start == 0) {
        // No separator before the tail: the whole path, trailing backslashes included.
        *view = {path->Length, path->Length, path->Buffer};
        return STATUS_SUCCESS;
    }
    view->Buffer = path->Buffer + start;
    view->Length = view->MaximumLength = static_cast<USHORT>((end - start) * sizeof(WCHAR));
    return STATUS_SUCCESS;
}

// Rebuilds the path from the left, so each component is looked up in a parent whose names are
// already expanded. A component whose lookup fails is copied unchanged; only invalid arguments, a
// failed allocation or an overlong result end the call with an error.
NTSTATUS PxExpandShortNames(PCUNICODE_STRING path, PDEVICE_OBJECT hint, PUNICODE_STRING *out) {
    if (!Valid(path) || out == nullptr || path->Length < 2)
        return STATUS_INVALID_PARAMETER;
    PVOID buffer = PxAllocHook(DirectoryBufferSize, PX_TAG_BUFFER, NonPagedPoolNx);
    if (buffer == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    PUNICODE_STRING result = nullptr;
    // Carries over a leading backslash, or creates an empty string for a path without one, so
    // result is not null in the steps that follow.
    NTSTATUS status = Append(&result, u"\\", path->Buffer[0] == Backslash ? 1 : 0);
    UNICODE_STRING component{};
    UNICODE_STRING rest{};
    FsRtlDissectName(*path, &component, &rest);
    // The first component has no parent to search and is copied as it is.
    if (NT_SUCCESS(status))
        status = AppendString(&result, &component);
    while (NT_SUCCESS(status) && rest.Length != 0) {
        UNICODE_STRING next{};
        FsRtlDissectName(rest, &component, &next);
        rest = next;
        if (component.Length == 0)
            break; // a trailing backslash (kept below)
        status = Append(&result, u"\\", 1);
        if (!NT_SUCCESS(status))
            break;
        UNICODE_STRING longName{};
        // result serves as the directory and is replaced by the append after it. longName stays
        // valid across that append because it points into buffer, not into result.
        bool expand = LongNameOf(result, &component, hint, buffer, &longName);
        status = AppendString(&result, expand ? &longName : &component);
    }
    // Puts back a trailing backslash that the dissection dropped. The second test keeps a path of
    // just "\" from becoming "\\".
    if (NT_SUCCESS(status) && path->Buffer[Chars(path) - 1] == Backslash &&
        result->Buffer[Chars(result) - 1] != Backslash)
        status = Append(&result, u"\\", 1);
    PxFreeHook(&buffer);
    if (!NT_SUCCESS(status)) {
        PxFreeString(&result);
        return status;
    }
    *out = result;
    return STATUS_SUCCESS;
}

// --- wildcards ---

BOOLEAN PxMatchWildcard(const WCHAR *text, const WCHAR *pattern, BOOLEAN option1, BOOLEAN option2) {
    auto matchesOne = [](WCHAR p) { return p == u'?' || p == u'>'; };
    if (text == nullptr || pattern == nullptr)
        return FALSE;
    if (*text == 0) {
        // An empty text matches a pattern made only of wildcards (or an empty one).
        while (*pattern == u'*' || matchesOne(*pattern))
            ++pattern;
        return *pattern == 0 ? TRUE : FALSE;
    }
    // Iterative match with one backtrack point: the last "*" seen and where it resumed.
    const WCHAR *star = nullptr;
    const WCHAR *resume = nullptr;
    // On a mismatch the last "*" takes one more character and matching restarts after it. For
    // "aab" against "*ab", "b" fails on the second "a", so text resumes at index 1 and "ab" then
    // matches. Earlier stars need no retry, since a later one can absorb whatever they could.
    while (*text != 0) {
        if (*pattern == u'*') {
            star = pattern++;
            if (*pattern == 0)
                return TRUE; // a final "*" takes the rest of the text
            resume = text;
        } else if (matchesOne(*pattern) || *pattern == *text) {
            ++pattern;
            ++text;
        } else if (star != nullptr) {
            pattern = star + 1;
            text = ++resume;
        } else {
            return FALSE;
        }
    }
    // The text is used up, so only stars, which can match nothing, may remain: "ab" matches "ab*"
    // but not "ab?".
    while (*pattern == u'*')
        ++pattern;
    return *pattern == 0 ? TRUE : FALSE;
}

BOOLEAN PxMatchPattern(PCUNICODE_STRING text, PCUNICODE_STRING pattern, ULONG flags) {
    // An empty pattern matches nothing here, not even an empty text.
    if (!Valid(text) || !Valid(pattern) || pattern->Length < 2)
        return FALSE;
    // Both sides are copied into pool strings, which end in the NUL the matcher needs
    // (a counted string need not have one).
    PUNICODE_STRING matchText = nullptr;
    PUNICODE_STRING matchPattern = nullptr;
    bool ignoreCase = (flags & PX_MATCH_IGNORE_CASE) != 0;
    BOOLEAN match = FALSE;
    NTSTATUS status = ignoreCase ? PxUpcaseUnicodeString(&matchText, text) : PxDupUnicodeString(&matchText, text);
    if (NT_SUCCESS(status))
        status =
            ignoreCase ? PxUpcaseUnicodeString(&matchPattern, pattern) : PxDupUnicodeString(&matchPattern, pattern);
    // A failed copy leaves match FALSE, so callers cannot tell lack of memory from a mismatch.
    if (NT_SUCCESS(status))
        match = PxMatchWildcard(matchText->Buffer, matchPattern->Buffer, (flags >> 1) & 1, (flags >> 2) & 1);
    PxFreeString(&matchText);
    PxFreeString(&matchPattern);
    return match;
}

// --- DOS forms ---

NTSTATUS PxResolveLinkPath(PCUNICODE_STRING path, PUNICODE_STRING *out) {
    if (!Valid(path) || out == nullptr)
        return STATUS_INVALID_PARAMETER;
    if (StartsWith(path, u"\\??\\", 4, false)) {
        UNICODE_STRING rest = RestAfter(path, 4);
        return PxDupUnicodeString(out, &rest);
    }
    if (StartsWith(path, u"\\DosDevices\\", 12, true)) {
        UNICODE_STRING rest = RestAfter(path, 12);
        return PxDupUnicodeString(out, &rest);
    }
    ULONG session = PsGetCurrentProcessSessionId();
    // Letters are tried in alphabetical order and the first match wins, so a volume reachable
    // through both D: and F: is reported as D:. A failure for one letter just moves the search on.
    for (WCHAR letter = u'A'; letter <= u'Z'; ++letter) {
        // The caller's own logon-session letter first, then the letter as the caller's
        // "\??" sees it (which includes the global letters).
        PUNICODE_STRING sessionLink = nullptr;
        NTSTATUS status = PxGetCallerLogonPath(session, letter, &sessionLink);
        if (NT_SUCCESS(status)) {
            status = ResolveThrough(sessionLink, letter, path, out);
            PxFreeString(&sessionLink);
            if (NT_SUCCESS(status))
                return status;
        }
        WCHAR linkText[LinkFormChars] = {u'\\', u'?', u'?', u'\\', letter, u':'};
        UNICODE_STRING link{sizeof(linkText), sizeof(linkText), linkText};
        if (NT_SUCCESS(ResolveThrough(&link, letter, path, out)))
            return STATUS_SUCCESS;
    }
    return STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS PxGetDosPathOfName(PCUNICODE_STRING path, PUNICODE_STRING *out) {
    if (!Valid(path) || out == nullptr)
        return STATUS_INVALID_PARAMETER;
    // The length test guards the read of the first character, so an empty path is copied like any
    // other that lacks a leading backslash.
    if (path->Length < 2 || path->Buffer[0] != Backslash)
        return PxDupUnicodeString(out, path);
    return PxResolveLinkPath(path, out);
}

NTSTATUS PxNewSessionLinkName(WCHAR letter, PUNICODE_STRING *out) {
    if (out == nullptr || !IsLetter(letter))
        return STATUS_INVALID_PARAMETER;
    WCHAR text[DosDevicesFormChars] = {
        u'\\', u'D', u'o', u's', u'D', u'e', u'v', u'i', u'c', u'e', u's', u'\\', RtlUpcaseUnicodeChar(letter), u':'};
    return PxAllocUnicodeString(out, text, sizeof(text), sizeof(text)); // MaximumLength 30
}
