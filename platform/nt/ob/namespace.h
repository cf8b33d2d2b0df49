// The object namespace as the kernel's components use it: names hang off the object
// header's NameInfo slot, directories hold one reference on each named object, and a
// lookup walks directories, follows symbolic links and stops at a device with the rest
// of the path left for the device's create. Private to the kernel library.
#pragma once

#include <string>

#include "internal/ob.h"

namespace tvnt::internal {

// Upper-cased for comparisons, as the namespace is case-insensitive.
std::u16string ObUpcase(std::u16string_view text);
std::u16string ObToString(PCUNICODE_STRING text);

// Inserts a new object under a name: an absolute path, or a path relative to the
// directory behind root. The directory entry takes its own reference. With OBJ_OPENIF an
// existing object of the same type is returned referenced in *existing with
// STATUS_OBJECT_NAME_EXISTS; otherwise a taken name is STATUS_OBJECT_NAME_COLLISION.
// Missing directories under "\Sessions" are made (a logon makes them on Windows).
NTSTATUS ObInsertObjectName(PVOID object, PCUNICODE_STRING name, HANDLE root, ULONG attributes,
                            PVOID *existing = nullptr);
NTSTATUS ObInsertObjectName(PVOID object, std::u16string_view path, ULONG attributes, PVOID *existing = nullptr);

// Finds the object a path names, referenced. Symbolic links are followed unless the
// last component is a link and OBJ_OPENLINK is given. When the walk meets a device with
// path left, it stops there: *remaining receives the rest ("\dir\file"); without a
// remaining argument that is STATUS_OBJECT_PATH_NOT_FOUND.
NTSTATUS ObLookupObjectName(PCUNICODE_STRING name, HANDLE root, ULONG attributes, PVOID *object,
                            std::u16string *remaining = nullptr);
NTSTATUS ObLookupObjectName(std::u16string_view path, ULONG attributes, PVOID *object,
                            std::u16string *remaining = nullptr);

// Takes the name away (and the directory's reference): IoDeleteDevice, temporary objects.
void ObRemoveObjectName(PVOID object);
// A temporary named object loses its name when its last handle is gone.
void ObDeleteNameCheck(PVOID object);
// Frees the name record of an object being deleted.
void ObFreeNameInfo(ObjectHeader *header);
// The object's full name, empty when it has none.
std::u16string ObFullName(PVOID object);

// Makes "\Sessions\<session>\DosDevices\<high>-<low>" (and its parents) when missing.
NTSTATUS ObCreateLogonSessionDirectory(ULONG sessionId, ULONG logonIdHigh, ULONG logonIdLow);

} // namespace tvnt::internal
