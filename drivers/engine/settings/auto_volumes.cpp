/*
 * Keeps volume definitions in the registry, one subkey per drive letter named like "D:", and reads
 * them back as a packed list. Saving checks all its arguments, drops the letter's earlier subkey
 * and writes a new one value by value. Enumerating walks the subkeys twice with one callback,
 * first to add up sizes and then to fill a single block. Values in an older binary layout are
 * converted by passing them through the same save. Reading repeats many of the checks made on
 * saving, because the registry may have been changed in between.
 */
#include "settings/auto_volumes.h"

#include <string.h>

#include "pool_string.h"
#include "protocol/bit_words.h"
#include "registry.h"

namespace {

// A stored path or label must read back through PxQueryValueString / PxQueryValueBinary:
// value lengths from 0xFFFD (strings, with their terminator) and 0xFFFF (labels) do not.
constexpr ULONG kMaxPathLength = 0xFFFA;
constexpr ULONG kMaxLabelLength = 0xFFFE;
// "S-1-" + authority + 15 sub-authorities of at most 10 digits.
constexpr ULONG kMaxSidCharacters = 4 + 14 + 15 * 11;

// Plain A to Z in either case only, so that the upper-casing done afterwards gives a letter from A
// to Z.
bool IsLetter(WCHAR c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

UNICODE_STRING View(const char16_t *text) {
    UNICODE_STRING string;
    RtlInitUnicodeString(&string, text);
    return string;
}

// Statuses for which a value or key counts as not there.
bool IsMissing(NTSTATUS status) {
    switch (status) {
    case STATUS_NOT_FOUND:
    case STATUS_OBJECT_NAME_INVALID:
    case STATUS_OBJECT_NAME_NOT_FOUND:
    case STATUS_OBJECT_PATH_INVALID:
    case STATUS_OBJECT_PATH_NOT_FOUND:
    case STATUS_OBJECT_PATH_SYNTAX_BAD:
    case STATUS_BAD_NETWORK_PATH:
        return true;
    default:
        return false;
    }
}

// Entries of a u16 byte length and that many bytes, filling the region exactly.
bool FoldersFillExactly(const UCHAR *folders, ULONG length) {
    // Example: the bytes 02 00 41 00 hold one entry of length 2, so at goes 0, 2, 4 and the region
    // is filled. With only the first three bytes, the entry's 2 exceeds the 1 byte left and the
    // region is refused. An empty region passes. Because at never exceeds length, the subtractions
    // below cannot wrap.
    ULONG at = 0;
    while (at < length) {
        if (length - at < sizeof(USHORT)) {
            return false;
        }
        // The entries follow each other without padding and may start at an odd offset, hence the
        // copy instead of a direct read.
        USHORT entry;
        memcpy(&entry, folders + at, sizeof(entry));
        at += sizeof(USHORT);
        if (entry > length - at) {
            return false;
        }
        at += entry;
    }
    return true;
}

bool IsSidString(PCUNICODE_STRING sid) {
    // The shortest accepted form has 7 characters, such as "S-1-5-1". The length is tested before
    // the buffer is touched, so the four prefix characters exist when they are compared.
    ULONG characters = sid->Length / 2;
    if ((sid->Length & 1) != 0 || characters < 7 || characters > kMaxSidCharacters || sid->Buffer[0] != u'S' ||
        sid->Buffer[1] != u'-' || sid->Buffer[2] != u'1' || sid->Buffer[3] != u'-') {
        return false;
    }
    ULONG groups = 0;
    ULONG digits = 0;
    // The loop runs one step past the text and takes a "-" there, which closes the last group like
    // the others. "S-1-5-18" has 8 characters: the groups "5" and "18" are closed at i = 5 and i =
    // 8, so groups ends as 2. A doubled or trailing "-" closes a group without digits and is
    // refused.
    for (ULONG i = 4; i <= characters; ++i) {
        WCHAR c = i < characters ? sid->Buffer[i] : u'-';
        if (c == u'-') {
            if (digits == 0 || digits > 14) {
                return false;
            }
            ++groups;
            digits = 0;
        } else if (c >= u'0' && c <= u'9') {
            ++digits;
        } else {
            return false;
        }
    }
    // The authority and 1 to 15 sub-authorities.
    return groups >= 2 && groups <= 16;
}

NTSTATUS OpenSubkey(HANDLE parent, PCUNICODE_STRING name, ACCESS_MASK access, HANDLE *key) {
    OBJECT_ATTRIBUTES attributes;
    // A kernel handle stays valid in whatever process context the thread runs and cannot be used
    // from user mode.
    InitializeObjectAttributes(&attributes, const_cast<PUNICODE_STRING>(name), OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                               parent, nullptr);
    return ZwOpenKey(key, access, &attributes);
}

NTSTATUS SetValue(HANDLE key, const char16_t *name, ULONG type, const void *data, ULONG size) {
    UNICODE_STRING valueName = View(name);
    // An empty value, such as a label of length 0, may come with a null data pointer, so the call
    // gets the address of a real byte with size 0.
    static const UCHAR none = 0;
    return ZwSetValueKey(key, &valueName, 0, type, const_cast<void *>(size != 0 ? data : &none), size);
}

NTSTATUS DeleteValue(HANDLE key, const char16_t *name) {
    UNICODE_STRING valueName = View(name);
    return PxDeleteValue(key, &valueName);
}

// Writes every value of a definition into its new, empty key; the first failure stops.
NTSTATUS WriteValues(HANDLE key, const TvAutoVolumeRecord &head, PCANSI_STRING label, PCUNICODE_STRING path,
                     const void *folders, PCUNICODE_STRING letters, PCUNICODE_STRING owner) {
    struct Fixed {
        const char16_t *name;
        ULONG type;
        const void *data;
        ULONG size;
    };
    const Fixed fixed[] = {
        {AUTOVOL_MOUNT_FLAGS, REG_DWORD, &head.MountFlags, 4},
        {AUTOVOL_NUMA_NODE, REG_DWORD, &head.NumaNodeIndex, 4},
        {AUTOVOL_PROPERTIES, REG_DWORD, &head.Properties, 4},
        {AUTOVOL_FILE_SYSTEM, REG_DWORD, &head.FileSystem, 4},
        {AUTOVOL_AUTOFLUSH_FLAGS, REG_DWORD, &head.AutoflushFlags, 4},
        {AUTOVOL_AUTOFLUSH_PERIOD, REG_DWORD, &head.AutoflushPeriod, 4},
        {AUTOVOL_VOLUME_SIZE, REG_QWORD, &head.VolumeSize, 8},
    };
    NTSTATUS status = STATUS_SUCCESS;
    for (const Fixed &value : fixed) {
        status = SetValue(key, value.name, value.type, value.data, value.size);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    UNICODE_STRING pathName = View(AUTOVOL_IMAGE_PATH);
    status = path != nullptr ? PxSetValueString(key, &pathName, path) : PxDeleteValue(key, &pathName);
    if (NT_SUCCESS(status)) {
        status = head.FoldersLength != 0
                     ? SetValue(key, AUTOVOL_INITIAL_FOLDERS, REG_BINARY, folders, head.FoldersLength)
                     : DeleteValue(key, AUTOVOL_INITIAL_FOLDERS);
    }
    if (NT_SUCCESS(status)) {
        status = label != nullptr ? SetValue(key, AUTOVOL_VOLUME_LABEL, REG_BINARY, label->Buffer, label->Length)
                                  : DeleteValue(key, AUTOVOL_VOLUME_LABEL);
    }
    // Letters and owner are written only when there are some. ReadLetters takes a missing value as
    // no additional letters, while a missing owner makes SettingsQueryAutoVolumeOwner fail.
    if (NT_SUCCESS(status) && letters->Length != 0) {
        UNICODE_STRING lettersName = View(AUTOVOL_ADDITIONAL_LETTERS);
        status = PxSetValueString(key, &lettersName, letters);
    }
    if (NT_SUCCESS(status) && owner != nullptr) {
        UNICODE_STRING ownerName = View(AUTOVOL_OWNER);
        status = PxSetValueString(key, &ownerName, owner);
    }
    return status;
}

// One definition as read from its subkey, checked; the parts are pool copies.
struct SettingsLoadedAutoVolume {
    TvAutoVolumeRecord head;
    PANSI_STRING label;
    PUNICODE_STRING path;
    PVOID folders;
};

// Works on a partly filled structure too, because ReadDefinition zeroes it before the first read.
// ReadDefinition calls this itself on failure, so its caller frees only after success.
void FreeLoaded(SettingsLoadedAutoVolume *loaded) {
    PxFreeString(&loaded->label);
    PxFreeString(&loaded->path);
    PxFree(loaded->folders);
}

// A missing optional value reads as zero. A definition without the two autoflush values therefore
// loads with flags 0 and period 0 instead of failing.
NTSTATUS ReadFixed(HANDLE key, const char16_t *name, ULONG type, void *out, ULONG size, bool optional) {
    UNICODE_STRING valueName = View(name);
    NTSTATUS status = PxQueryValueFixed(key, &valueName, type, out, size);
    if (optional && IsMissing(status)) {
        memset(out, 0, size);
        return STATUS_SUCCESS;
    }
    return status;
}

NTSTATUS ReadFolders(HANDLE key, SettingsLoadedAutoVolume *loaded) {
    UNICODE_STRING name = View(AUTOVOL_INITIAL_FOLDERS);
    ULONG type = 0, length = 0;
    NTSTATUS status = PxQueryValueData(key, &name, &type, &loaded->folders, &length);
    if (IsMissing(status)) {
        return STATUS_SUCCESS;
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // On this and the next failure the data stays in loaded->folders, and ReadDefinition frees it
    // through FreeLoaded. FoldersLength is set only once the content has passed, so the record
    // never announces folders that were refused.
    if (type != REG_BINARY) {
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    if ((length & 1) != 0 || !FoldersFillExactly(static_cast<const UCHAR *>(loaded->folders), length)) {
        return STATUS_INVALID_PARAMETER;
    }
    loaded->head.FoldersLength = length;
    return STATUS_SUCCESS;
}

NTSTATUS ReadLetters(HANDLE key, TvAutoVolumeRecord *head) {
    UNICODE_STRING name = View(AUTOVOL_ADDITIONAL_LETTERS);
    PUNICODE_STRING letters = nullptr;
    NTSTATUS status = PxQueryValueString(key, &name, &letters);
    if (IsMissing(status)) {
        return STATUS_SUCCESS;
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG count = letters->Length / 2;
    // The limit must be tested before the loop, which writes into the record's fixed array. A
    // stored "ef" has Length 4, so count is 2 and the record gets E and F.
    if (count > TV_MAX_ADDITIONAL_LETTERS) {
        status = STATUS_INVALID_PARAMETER;
    }
    for (ULONG i = 0; NT_SUCCESS(status) && i < count; ++i) {
        if (!IsLetter(letters->Buffer[i])) {
            status = STATUS_INVALID_PARAMETER;
        } else {
            head->AdditionalLetters[i] = RtlUpcaseUnicodeChar(letters->Buffer[i]);
        }
    }
    if (NT_SUCCESS(status)) {
        head->AdditionalLetterCount = static_cast<UCHAR>(count);
    }
    PxFreeString(&letters);
    return status;
}

// Reads and checks the definition in subkey name (letter and ":") of autoKey.
NTSTATUS ReadDefinition(HANDLE autoKey, PCUNICODE_STRING name, SettingsLoadedAutoVolume *loaded) {
    memset(loaded, 0, sizeof(*loaded));
    HANDLE key = nullptr;
    NTSTATUS status = OpenSubkey(autoKey, name, KEY_READ, &key);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    TvAutoVolumeRecord &head = loaded->head;
    // The caller must have checked the name: its first character is taken as the letter without
    // another test.
    head.DriveLetter = RtlUpcaseUnicodeChar(name->Buffer[0]);
    struct Fixed {
        const char16_t *name;
        ULONG type;
        void *out;
        ULONG size;
        bool optional;
    };
    // These start at zero because a failed read skips the ones after it, and the copies into head
    // below are made regardless of status.
    ULONG mountFlags = 0, numaNode = 0, properties = 0, fileSystem = 0, flushFlags = 0, flushPeriod = 0;
    ULONGLONG size = 0;
    const Fixed fixed[] = {
        {AUTOVOL_MOUNT_FLAGS, REG_DWORD, &mountFlags, 4, false},
        {AUTOVOL_NUMA_NODE, REG_DWORD, &numaNode, 4, false},
        {AUTOVOL_PROPERTIES, REG_DWORD, &properties, 4, false},
        {AUTOVOL_VOLUME_SIZE, REG_QWORD, &size, 8, false},
        {AUTOVOL_FILE_SYSTEM, REG_DWORD, &fileSystem, 4, false},
        {AUTOVOL_AUTOFLUSH_FLAGS, REG_DWORD, &flushFlags, 4, true},
        {AUTOVOL_AUTOFLUSH_PERIOD, REG_DWORD, &flushPeriod, 4, true},
    };
    for (const Fixed &value : fixed) {
        if (NT_SUCCESS(status)) {
            status = ReadFixed(key, value.name, value.type, value.out, value.size, value.optional);
        }
    }
    // The flag marks a live request and must not come from the registry.
    // SettingsCreateOwnedBackend adds it again when it opens the image for the owner.
    head.MountFlags = mountFlags & ~static_cast<ULONG>(TV_MOUNT_FROM_REQUEST);
    head.NumaNodeIndex = numaNode;
    head.Properties = properties;
    head.VolumeSize = size;
    head.FileSystem = fileSystem;
    head.AutoflushFlags = flushFlags;
    head.AutoflushPeriod = flushPeriod;
    if (NT_SUCCESS(status) && TvFormatSpecFileSystem(fileSystem) > TV_FS_LAST) {
        status = STATUS_INVALID_PARAMETER;
    }

    if (NT_SUCCESS(status)) {
        UNICODE_STRING pathName = View(AUTOVOL_IMAGE_PATH);
        status = PxQueryValueString(key, &pathName, &loaded->path);
        if (IsMissing(status)) {
            // No path is legitimate for a memory volume, so a missing value is no error. An empty
            // one is freed and made null, the same form SettingsSaveAutoVolume gives it, and the
            // check below then treats both alike.
            status = STATUS_SUCCESS;
        } else if (NT_SUCCESS(status) && loaded->path->Length == 0) {
            PxFreeString(&loaded->path);
        }
    }
    if (NT_SUCCESS(status)) {
        head.PathLength = loaded->path != nullptr ? loaded->path->Length : 0;
        // A file-backed volume without its file cannot be brought back.
        if ((head.MountFlags & TV_MOUNT_MEMORY) == 0 && head.PathLength == 0) {
            status = STATUS_INVALID_PARAMETER;
        }
    }
    if (NT_SUCCESS(status)) {
        status = ReadFolders(key, loaded);
    }
    if (NT_SUCCESS(status)) {
        status = ReadLetters(key, &head);
    }
    if (NT_SUCCESS(status)) {
        // A label that cannot be read is no label.
        UNICODE_STRING labelName = View(AUTOVOL_VOLUME_LABEL);
        if (!NT_SUCCESS(PxQueryValueBinary(key, &labelName, &loaded->label))) {
            loaded->label = nullptr;
        }
        head.LabelLength = loaded->label != nullptr ? loaded->label->Length : 0;
    }
    // The steps above test status instead of returning, so that this close and the clean-up after
    // it are reached once the key is open.
    ZwClose(key);
    if (!NT_SUCCESS(status)) {
        FreeLoaded(loaded);
    }
    return status;
}

// State of one walk over the definitions. In the size pass size and count grow. In the fill pass
// buffer moves forward while space shrinks, and count is held against expected.
struct EnumContext {
    HANDLE autoKey;
    UCHAR *buffer; // null in the size pass
    ULONGLONG space;
    ULONGLONG size;
    ULONG count;
    ULONG expected; // records the size pass counted
};

NTSTATUS SettingsLoadAutoVolumeCallback(PVOID context, HANDLE, PCUNICODE_STRING, PxSubkeyInfo *info, PULONG) {
    auto *walk = static_cast<EnumContext *>(context);
    PCUNICODE_STRING name = info->name;
    // Other subkeys are passed over with success, so that they neither end the walk nor count as
    // definitions. Length is in bytes: 4 means two characters.
    if (name->Length != 4 || !IsLetter(name->Buffer[0]) || name->Buffer[1] != u':') {
        return STATUS_SUCCESS;
    }
    SettingsLoadedAutoVolume loaded;
    NTSTATUS status = ReadDefinition(walk->autoKey, name, &loaded);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Both passes compute the size from the record's own lengths, and the fill pass moves on by
    // this sum. The block therefore fits as long as the definitions stay the same between the
    // passes.
    ULONGLONG size = TvAutoVolumeRecordSize(loaded.head);
    if (walk->buffer == nullptr) {
        walk->size += size;
        ++walk->count;
    } else if (walk->count == walk->expected || walk->space < size) {
        // The key set changed between the passes.
        status = STATUS_BUFFER_OVERFLOW;
    } else {
        // The parts follow the fixed head in the order label, path, folders, without separators. A
        // reader can find them only through the three lengths in the head, so the order must not
        // change.
        UCHAR *at = walk->buffer;
        memcpy(at, &loaded.head, sizeof(loaded.head));
        at += sizeof(loaded.head);
        if (loaded.head.LabelLength != 0) {
            memcpy(at, loaded.label->Buffer, loaded.head.LabelLength);
            at += loaded.head.LabelLength;
        }
        if (loaded.head.PathLength != 0) {
            memcpy(at, loaded.path->Buffer, loaded.head.PathLength);
            at += loaded.head.PathLength;
        }
        if (loaded.head.FoldersLength != 0) {
            memcpy(at, loaded.folders, loaded.head.FoldersLength);
        }
        walk->buffer += size;
        walk->space -= size;
        ++walk->count;
    }
    FreeLoaded(&loaded);
    return status;
}

// Fits SettingsIsAutoVolumeKey to the subkey callback's signature. The verdict travels in the
// NTSTATUS return value, so it is not a status to be tested for success.
NTSTATUS LetterKeyVerdict(PVOID, HANDLE, PCUNICODE_STRING, PxSubkeyInfo *info, PULONG) {
    return static_cast<NTSTATUS>(SettingsIsAutoVolumeKey(info->name));
}

// Older layout of one value: fields at fixed offsets, then the label and the path.
constexpr ULONG kOldLetter = 0, kOldMountFlags = 2, kOldProperties = 6, kOldSize = 10, kOldFormatSpec = 18,
                kOldLabelLength = 22, kOldPathLength = 24, kOldHead = 26;

// What the conversion callback shares with its starter. noted keeps the latest problem and is not
// reset by a value that converts well, so one bad value among several is still reported.
struct ConvertContext {
    HANDLE autoKey;
    NTSTATUS noted;
};

// The old fields are not aligned, for example the 8-byte size at offset 10, so they are copied
// out. The caller must have checked that the data reaches that far.
template <typename T> T ReadAt(const UCHAR *data, ULONG offset) {
    T value;
    memcpy(&value, data + offset, sizeof(T));
    return value;
}

ULONG SettingsConvertValueCallback(PVOID context, HANDLE, PCUNICODE_STRING, PxValueInfo *info) {
    auto *convert = static_cast<ConvertContext *>(context);
    const auto *data = static_cast<const UCHAR *>(info->data);
    // The fixed part of 26 bytes must be there before its fields are read.
    bool wellFormed = info->type == REG_BINARY && info->dataLength >= kOldHead;
    USHORT letter = 0, labelLength = 0, pathLength = 0;
    ULONG spec = 0;
    ULONGLONG size = 0;
    if (wellFormed) {
        letter = ReadAt<USHORT>(data, kOldLetter);
        size = ReadAt<ULONGLONG>(data, kOldSize);
        spec = ReadAt<ULONG>(data, kOldFormatSpec);
        labelLength = ReadAt<USHORT>(data, kOldLabelLength);
        pathLength = ReadAt<USHORT>(data, kOldPathLength);
        // The length must match exactly: a label of 4 bytes and a path of 20 need 26 + 4 + 20 = 50
        // bytes. The sum is made in ULONG, where two 16-bit lengths cannot overflow it.
        wellFormed = IsLetter(letter) && TvFormatSpecFileSystem(spec) <= TV_FS_LAST && size != 0 &&
                     (pathLength & 1) == 0 &&
                     info->dataLength == kOldHead + static_cast<ULONG>(labelLength) + pathLength;
    }
    // A value that cannot be understood is deleted as well, and STATUS_DATA_ERROR is all that
    // remains of it.
    if (!wellFormed) {
        convert->noted = STATUS_DATA_ERROR;
        return PX_VERDICT_DELETE;
    }
    ANSI_STRING label = {labelLength, labelLength, const_cast<PCHAR>(reinterpret_cast<const CHAR *>(data + kOldHead))};
    // The path's bytes are not aligned for WCHAR access in the value: take a copy.
    PUNICODE_STRING path = nullptr;
    NTSTATUS status = STATUS_SUCCESS;
    if (pathLength != 0) {
        status = PxAllocUnicodeString(&path, nullptr, 0, pathLength);
        if (NT_SUCCESS(status)) {
            memcpy(path->Buffer, data + kOldHead + labelLength, pathLength);
            path->Length = pathLength;
        }
    }
    if (NT_SUCCESS(status)) {
        // The old layout has no additional letters, NUMA node, folders, autoflush settings or
        // owner, so zeros and nulls are passed. The save applies its usual checks and replaces a
        // definition already stored for the letter.
        status = SettingsSaveAutoVolume(convert->autoKey, letter, nullptr, 0, ReadAt<ULONG>(data, kOldMountFlags), 0,
                                        ReadAt<ULONG>(data, kOldProperties), size, spec, &label, path, nullptr, 0, 0, 0,
                                        nullptr);
    }
    PxFreeString(&path);
    // The old value stays when the save fails, for example with STATUS_OBJECT_NAME_COLLISION for
    // letter C, so its content is not lost.
    if (!NT_SUCCESS(status)) {
        convert->noted = status;
        return PX_VERDICT_KEEP;
    }
    return PX_VERDICT_DELETE;
}

} // namespace

// name must have room for three characters. The view points into it rather than holding a copy, so
// the buffer must live as long as the view is used. For "d" the result is "D:" with Length 4 and,
// counting the terminator, MaximumLength 6.
NTSTATUS SettingsAutoVolumeKeyName(WCHAR letter, WCHAR *name, UNICODE_STRING *view) {
    if (name == nullptr || view == nullptr || !IsLetter(letter)) {
        return STATUS_INVALID_PARAMETER;
    }
    name[0] = RtlUpcaseUnicodeChar(letter);
    name[1] = u':';
    name[2] = 0;
    view->Buffer = name;
    view->Length = 4;
    view->MaximumLength = 6;
    return STATUS_SUCCESS;
}

BOOLEAN SettingsIsSystemDriveLetter(WCHAR letter) {
    return RtlUpcaseUnicodeChar(letter) == u'C';
}

// Gives the first system drive letter found, upper-cased, or 0 when there is none. With count 0
// the additional pointer is not read and may be null.
WCHAR SettingsSystemDriveLetterIn(WCHAR letter, const WCHAR *additional, ULONG count) {
    if (SettingsIsSystemDriveLetter(letter)) {
        return RtlUpcaseUnicodeChar(letter);
    }
    for (ULONG i = 0; i < count; ++i) {
        if (SettingsIsSystemDriveLetter(additional[i])) {
            return RtlUpcaseUnicodeChar(additional[i]);
        }
    }
    return 0;
}

NTSTATUS SettingsSaveAutoVolume(HANDLE autoKey, WCHAR letter, const WCHAR *additionalLetters, ULONG count,
                                ULONG mountFlags, ULONG numaNode, ULONG properties, ULONGLONG size, ULONG fileSystem,
                                PCANSI_STRING label, PCUNICODE_STRING path, const void *folders, ULONG foldersLength,
                                ULONG autoflushFlags, ULONG autoflushPeriod, PCUNICODE_STRING owner) {
    if (path != nullptr && path->Length == 0) {
        path = nullptr;
    }
    // Folders need an even length, and without a pointer the length must be 0. The limit on count
    // also protects the letters array below, which has exactly that many places.
    if (autoKey == nullptr || TvFormatSpecFileSystem(fileSystem) > TV_FS_LAST ||
        ((mountFlags & TV_MOUNT_MEMORY) == 0 && path == nullptr) ||
        (folders != nullptr ? (foldersLength & 1) != 0 : foldersLength != 0) ||
        (additionalLetters == nullptr && count != 0) || count > TV_MAX_ADDITIONAL_LETTERS) {
        return STATUS_INVALID_PARAMETER;
    }
    if (path != nullptr && (path->Length & 1) != 0) {
        return STATUS_OBJECT_PATH_SYNTAX_BAD;
    }
    // Saves that run without a caller need an image the volume is bound to, as a live
    // request for them does: a load-only memory volume keeps no binding.
    bool savesAsked =
        (properties & (TV_PROPERTY_SAVE_AT_SHUTDOWN | TV_PROPERTY_SAVE_AT_SLEEP)) != 0 || autoflushPeriod != 0;
    // Only the two flags together rule out a binding. A memory volume with a path but without
    // TV_MOUNT_LOAD_ONLY is bound; with both flags set it is not, and a save at shutdown is then
    // refused.
    bool bound = path != nullptr &&
                 (mountFlags & (TV_MOUNT_MEMORY | TV_MOUNT_LOAD_ONLY)) != (TV_MOUNT_MEMORY | TV_MOUNT_LOAD_ONLY);
    if (savesAsked && !bound) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    // What is stored must read back whole.
    if ((path != nullptr && path->Length > kMaxPathLength) || (label != nullptr && label->Length > kMaxLabelLength) ||
        (folders != nullptr && !FoldersFillExactly(static_cast<const UCHAR *>(folders), foldersLength)) ||
        (owner != nullptr && !IsSidString(owner))) {
        return STATUS_INVALID_PARAMETER;
    }
    WCHAR letters[TV_MAX_ADDITIONAL_LETTERS];
    for (ULONG i = 0; i < count; ++i) {
        if (!IsLetter(additionalLetters[i])) {
            return STATUS_INVALID_PARAMETER;
        }
        letters[i] = RtlUpcaseUnicodeChar(additionalLetters[i]);
    }
    UNICODE_STRING lettersView = {static_cast<USHORT>(count * 2), static_cast<USHORT>(count * 2), letters};
    WCHAR nameBuffer[3];
    UNICODE_STRING keyName;
    NTSTATUS status = SettingsAutoVolumeKeyName(letter, nameBuffer, &keyName);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // This is the last check before the registry is changed. New checks belong above it, because
    // once the earlier key is deleted a refusal would cost the user the old definition.
    if (SettingsSystemDriveLetterIn(letter, letters, count) != 0) {
        return STATUS_OBJECT_NAME_COLLISION;
    }

    // The earlier definition goes first, so that none of its values outlives it.
    status = PxDeleteKey(autoKey, &keyName);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &keyName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, autoKey, nullptr);
    HANDLE key = nullptr;
    status = ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Only the fields that WriteValues stores are filled. The letter is carried by the key name,
    // and label and path bring their own lengths.
    TvAutoVolumeRecord head = {};
    head.MountFlags = mountFlags & ~static_cast<ULONG>(TV_MOUNT_FROM_REQUEST);
    head.NumaNodeIndex = numaNode;
    head.Properties = properties;
    head.VolumeSize = size;
    head.FileSystem = fileSystem;
    head.FoldersLength = foldersLength;
    head.AutoflushFlags = autoflushFlags;
    head.AutoflushPeriod = autoflushPeriod;
    status = WriteValues(key, head, label, path, folders, &lettersView, owner);
    if (!NT_SUCCESS(status)) {
        // Closing a temporary key deletes it: nothing half-written stays behind.
        ZwMakeTemporaryObject(key);
    }
    ZwClose(key);
    return status;
}

NTSTATUS SettingsEnumerateAutoVolumes(HANDLE autoKey, TvAutoVolumeRecord **list, ULONG *count) {
    if (autoKey == nullptr || list == nullptr || count == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *list = nullptr;
    *count = 0;
    UNICODE_STRING pattern = View(u"?:");
    // The null buffer selects the size pass.
    EnumContext walk = {autoKey, nullptr, 0, 0, 0, 0};
    NTSTATUS status = PxForEachSubkey(autoKey, &pattern, SettingsLoadAutoVolumeCallback, &walk);
    // Without definitions the answer is success with a null list and count 0, and nothing is
    // allocated.
    if (!NT_SUCCESS(status) || walk.count == 0) {
        return status;
    }
    auto *block = static_cast<UCHAR *>(PxAllocHook(walk.size, PX_TAG_COPY, PagedPool));
    if (block == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    EnumContext fill = {autoKey, block, walk.size, 0, 0, walk.count};
    status = PxForEachSubkey(autoKey, &pattern, SettingsLoadAutoVolumeCallback, &fill);
    // The callback catches added or larger records. This catches a definition that vanished
    // between the passes, so the caller gets a list only when both passes counted the same.
    if (NT_SUCCESS(status) && fill.count != walk.count) {
        status = STATUS_BUFFER_OVERFLOW;
    }
    if (!NT_SUCCESS(status)) {
        PxFree(block);
        return status;
    }
    *list = reinterpret_cast<TvAutoVolumeRecord *>(block);
    *count = fill.count;
    return STATUS_SUCCESS;
}

// Tells only whether the letter's key can be opened, not whether its values would load. A null
// autoKey or an invalid letter gives FALSE too.
BOOLEAN SettingsAutoVolumeDefined(HANDLE autoKey, WCHAR letter) {
    WCHAR nameBuffer[3];
    UNICODE_STRING keyName;
    HANDLE key = nullptr;
    if (autoKey == nullptr || !NT_SUCCESS(SettingsAutoVolumeKeyName(letter, nameBuffer, &keyName)) ||
        !NT_SUCCESS(OpenSubkey(autoKey, &keyName, KEY_READ, &key))) {
        return FALSE;
    }
    ZwClose(key);
    return TRUE;
}

NTSTATUS SettingsDeleteAutoVolume(HANDLE autoKey, WCHAR letter) {
    WCHAR nameBuffer[3];
    UNICODE_STRING keyName;
    NTSTATUS status = SettingsAutoVolumeKeyName(letter, nameBuffer, &keyName);
    if (!NT_SUCCESS(status) || autoKey == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    status = PxDeleteKey(autoKey, &keyName);
    // Deleting what is not there counts as done, so the call can be repeated.
    return IsMissing(status) ? STATUS_SUCCESS : status;
}

ULONG SettingsIsAutoVolumeKey(PCUNICODE_STRING name) {
    return name != nullptr && name->Length == 4 && IsLetter(name->Buffer[0]) ? PX_VERDICT_DELETE : PX_VERDICT_KEEP;
}

NTSTATUS SettingsDeleteAllAutoVolumes(HANDLE autoKey) {
    if (autoKey == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PxDeleteSubkeysContext context = {LetterKeyVerdict, nullptr};
    NTSTATUS status = PxForEachSubkey(autoKey, nullptr, PxDeleteSubkeyCallback, &context);
    // Running out of entries is the normal end of a walk, not a failure.
    return status == STATUS_NO_MORE_ENTRIES ? STATUS_SUCCESS : status;
}

NTSTATUS SettingsConvertOldAutoVolumes(HANDLE autoKey) {
    if (autoKey == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    UNICODE_STRING pattern = View(u"?:");
    ConvertContext convert = {autoKey, STATUS_SUCCESS};
    NTSTATUS status =
        PxDeleteValuesMatching(autoKey, PX_VERDICT_KEEP, &pattern, SettingsConvertValueCallback, &convert);
    // A failure of the walk itself takes precedence. Otherwise the caller learns of the latest
    // value that did not convert, even though others did.
    return NT_SUCCESS(status) ? convert.noted : status;
}

NTSTATUS SettingsQueryAutoVolumeOwner(HANDLE autoKey, WCHAR letter, PUNICODE_STRING *owner) {
    if (owner == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *owner = nullptr;
    WCHAR nameBuffer[3];
    UNICODE_STRING keyName;
    NTSTATUS status = SettingsAutoVolumeKeyName(letter, nameBuffer, &keyName);
    if (!NT_SUCCESS(status) || autoKey == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    HANDLE key = nullptr;
    status = OpenSubkey(autoKey, &keyName, KEY_READ, &key);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    UNICODE_STRING ownerName = View(AUTOVOL_OWNER);
    status = PxQueryValueString(key, &ownerName, owner);
    ZwClose(key);
    // The stored text is checked again because callers turn it into a user to compare with or act
    // as. Text of another form is freed and *owner becomes null, so a failure leaves the caller
    // nothing to free.
    if (NT_SUCCESS(status) && !IsSidString(*owner)) {
        PxFreeString(owner);
        status = STATUS_INVALID_SID;
    }
    return status;
}
