// Names and lookups. One lock guards every directory and name record; references are
// never dropped under it, since a last dereference runs delete procedures.
#include "ob/namespace.h"

#include <mutex>
#include <new>
#include <vector>

#include "internal/ke.h"
#include "nt/io.h"
#include "nt/kernel.h"
#include "ob/caller_logon.h"
#include "ob/namespace_types.h"

namespace tvnt::internal {
namespace {

// Keeps the object namespace as a tree of directory objects, each mapping upper-cased names to
// referenced children. Public lookups and insertions end in Lookup and Insert, which resolve the
// root handle and the caller's session path before taking the lock, then run WalkLocked to parse
// the path. Link sets both directions, the directory's entry and the child's NameInfo, and
// ObFullName follows the latter back up to the root.
constexpr int MaxReparse = 32;

std::mutex &NamespaceLock() {
    static auto *lock = new std::mutex; // used by delete procedures until the very end
    return *lock;
}

// Detaches the children under the lock and dereferences them after it. A child that is itself a
// directory comes back into this function, and the mutex cannot be taken twice by one thread.
void DeleteDirectory(PVOID object) {
    auto *body = static_cast<ObDirectoryBody *>(object);
    std::vector<PVOID> released;
    {
        std::lock_guard guard(NamespaceLock());
        for (auto &[key, child] : body->Entries) {
            ObjectHeader *header = ObHeader(child);
            delete static_cast<ObNameInfo *>(header->NameInfo);
            // The record points at this directory, which is about to go, so a child that lives on
            // must become unnamed.
            header->NameInfo = nullptr;
            released.push_back(child);
        }
        body->Entries.clear();
    }
    for (PVOID child : released)
        ObfDereferenceObject(child);
    body->~ObDirectoryBody();
}

void DeleteLink(PVOID object) {
    static_cast<ObSymbolicLinkBody *>(object)->~ObSymbolicLinkBody();
}

// The generic mapping is empty, so a handle asked for with GENERIC_ALL gets DIRECTORY_ALL_ACCESS
// through MapAccess.
OBJECT_TYPE DirectoryTypeObject{
    u"Directory", {MakePoolTag("Dire"), DeleteDirectory, nullptr, {}, DIRECTORY_ALL_ACCESS, false}, {0}};
OBJECT_TYPE LinkTypeObject{
    u"SymbolicLink", {MakePoolTag("Symb"), DeleteLink, nullptr, {}, SYMBOLIC_LINK_ALL_ACCESS, false}, {0}};
POBJECT_TYPE DirectoryTypePointer = &DirectoryTypeObject;
POBJECT_TYPE LinkTypePointer = &LinkTypeObject;

bool IsDirectory(PVOID object) {
    return ObHeader(object)->Type == &DirectoryTypeObject;
}
bool IsLink(PVOID object) {
    return ObHeader(object)->Type == &LinkTypeObject;
}
bool IsDevice(PVOID object) {
    return ObHeader(object)->Type == *IoDeviceObjectType;
}

// Null for an unnamed object. The record may be deleted by another thread, so callers hold the
// lock while using it.
ObNameInfo *NameOf(PVOID object) {
    return static_cast<ObNameInfo *>(ObHeader(object)->NameInfo);
}

// Under the lock: a new directory entry with its reference.
void Link(ObDirectoryBody *directory, std::u16string_view name, PVOID object) {
    // The key is upper-cased for lookups that ignore case, while NameInfo keeps the spelling for
    // ObFullName. The assignment replaces whatever is there, so the caller must know that the key
    // is free.
    directory->Entries[ObUpcase(name)] = object;
    ObHeader(object)->NameInfo = new ObNameInfo{directory, std::u16string(name)};
    ObfReferenceObject(object);
}

// With a parent, the returned pointer carries no reference of its own, as the entry holds it.
// Without one, the creation reference remains and keeps the root alive.
ObDirectoryBody *MakeDirectoryLocked(ObDirectoryBody *parent, std::u16string_view name) {
    PVOID object = nullptr;
    if (!NT_SUCCESS(ObCreateObjectUntracked(&DirectoryTypeObject, sizeof(ObDirectoryBody), &object)))
        KiBugCheck(0x67 /* CONFIG_INITIALIZATION_FAILED */, 0, 0, 0, 0, "no memory for a namespace directory");
    new (object) ObDirectoryBody();
    if (parent != nullptr) {
        Link(parent, name, object);
        ObfDereferenceObject(object); // the entry keeps it
    }
    return static_cast<ObDirectoryBody *>(object);
}

ObDirectoryBody *Root() {
    // Nothing can reach these directories before the initialisation ends: no lock needed.
    static ObDirectoryBody *root = [] {
        // The first call may come from a function that already holds the namespace lock, such as
        // ObFullName, so nothing in this initialiser may take it.
        ObDirectoryBody *r = MakeDirectoryLocked(nullptr, u"");
        for (const char16_t *name : {u"Device", u"Driver", u"FileSystem", u"Callback", u"GLOBAL??", u"Sessions",
                                     u"ObjectTypes", u"KernelObjects"})
            MakeDirectoryLocked(r, name);
        // "\DosDevices" is the older name drivers use for "\??".
        PVOID dosDevices = nullptr;
        if (!NT_SUCCESS(ObCreateObjectUntracked(&LinkTypeObject, sizeof(ObSymbolicLinkBody), &dosDevices)))
            KiBugCheck(0x67 /* CONFIG_INITIALIZATION_FAILED */, 0, 0, 0, 0, "no memory for a namespace link");
        new (dosDevices) ObSymbolicLinkBody{u"\\??", {}};
        Link(r, u"DosDevices", dosDevices);
        ObfDereferenceObject(dosDevices);
        return r;
    }();
    return root;
}

// Null means either a missing name or an object that is not a directory.
ObDirectoryBody *Child(ObDirectoryBody *directory, std::u16string_view name) {
    auto it = directory->Entries.find(ObUpcase(name));
    if (it == directory->Entries.end() || !IsDirectory(it->second))
        return nullptr;
    return static_cast<ObDirectoryBody *>(it->second);
}

// Under the lock: the directory of an absolute path made only of directories, or null.
ObDirectoryBody *FindDirectoryLocked(std::u16string_view path) {
    ObDirectoryBody *directory = Root();
    // Skips the leading backslash. For "\Sessions\1" the loop takes "Sessions" at 1 and "1" at 10,
    // then pos is 12, past the size of 11.
    size_t pos = 1;
    while (directory != nullptr && pos < path.size()) {
        size_t end = path.find(u'\\', pos);
        if (end == std::u16string_view::npos)
            end = path.size();
        directory = Child(directory, path.substr(pos, end - pos));
        pos = end + 1;
    }
    return directory;
}

// True just when something follows the prefix; "\Sessions\" alone does not count.
bool IsUnderSessions(std::u16string_view path) {
    constexpr std::u16string_view prefix = u"\\SESSIONS\\";
    return path.size() > prefix.size() && ObUpcase(path.substr(0, prefix.size())) == prefix;
}

// Lookup resolves the whole path to an object. Parent stops at the directory that would hold the
// last component, without checking whether that name is taken.
enum class Mode { Lookup, Parent };

struct Walk {
    PVOID Object = nullptr;            // Lookup: the object found (not yet referenced)
    ObDirectoryBody *Parent = nullptr; // Parent: the directory to insert into
    std::u16string Last;               // Parent: the last component
    std::u16string Remaining;          // Lookup: path left after a device
};

// Refuses doubled and trailing backslashes: "\Device\" ends in an empty component.
bool ValidComponent(std::u16string_view component) {
    return !component.empty();
}

// Under the lock. path is absolute when start is the root, else relative to start.
NTSTATUS WalkLocked(std::u16string path, ObDirectoryBody *start, ULONG attributes, Mode mode,
                    const std::u16string &sessionPath, Walk *out) {
    int reparse = 0;
    ObDirectoryBody *directory = start;
    size_t pos = 0;
    if (directory == Root()) {
        if (path.empty() || path[0] != u'\\')
            return STATUS_OBJECT_PATH_SYNTAX_BAD;
        pos = 1;
    }
    // The path names the starting directory itself: "\" or an empty name relative to a handle. A
    // lookup returns it, but there is no component to insert.
    if (pos >= path.size()) {
        if (mode == Mode::Parent)
            return STATUS_OBJECT_NAME_COLLISION;
        out->Object = directory;
        return STATUS_SUCCESS;
    }
    // On each pass, directory is where the component at pos is looked up. A pass returns, moves
    // pos beyond the component, or restarts at the root with a link's target.
    for (;;) {
        size_t end = path.find(u'\\', pos);
        bool last = end == std::u16string::npos;
        if (last)
            end = path.size();
        std::u16string_view component = std::u16string_view(path).substr(pos, end - pos);
        if (!ValidComponent(component))
            return STATUS_OBJECT_NAME_INVALID;
        std::u16string key = ObUpcase(component);

        // "\??" is the caller's logon-session DOS devices first, then the global ones.
        if (directory == Root() && key == u"??") {
            ObDirectoryBody *global = Child(Root(), u"GLOBAL??");
            ObDirectoryBody *session = sessionPath.empty() ? nullptr : FindDirectoryLocked(sessionPath);
            if (last) {
                if (mode == Mode::Parent)
                    return STATUS_OBJECT_NAME_COLLISION;
                out->Object = global;
                return STATUS_SUCCESS;
            }
            size_t nextEnd = path.find(u'\\', end + 1);
            std::u16string next = ObUpcase(std::u16string_view(path).substr(
                end + 1, nextEnd == std::u16string::npos ? std::u16string::npos : nextEnd - end - 1));
            bool nextIsLast = nextEnd == std::u16string::npos;
            if (session != nullptr && (mode == Mode::Parent && nextIsLast ? true : session->Entries.count(next) != 0))
                directory = session;
            else
                directory = global;
            pos = end + 1;
            continue;
        }

        // Returns before the entry is looked up, so a link with this name is not followed; Insert
        // decides about collisions.
        if (last && mode == Mode::Parent) {
            out->Parent = directory;
            out->Last = std::u16string(component);
            return STATUS_SUCCESS;
        }
        auto it = directory->Entries.find(key);
        if (it == directory->Entries.end()) {
            // The last component has returned above, so this makes intermediate directories alone.
            // A path relative to a handle does not begin with the prefix and gets none.
            if (mode == Mode::Parent && IsUnderSessions(path)) {
                directory = MakeDirectoryLocked(directory, component); // as a logon would have
                pos = end + 1;
                continue;
            }
            // Callers rely on the difference: ExCreateCallback creates an object when the last
            // name is missing, but not when a directory on the way is.
            return last ? STATUS_OBJECT_NAME_NOT_FOUND : STATUS_OBJECT_PATH_NOT_FOUND;
        }
        PVOID object = it->second;
        // Keeps its leading backslash, so it can be appended to a link's target or handed on with
        // a device.
        std::u16string rest = last ? std::u16string() : path.substr(end);

        // OBJ_OPENLINK returns the link itself, but just as the last component; links in the
        // middle are still followed.
        if (IsLink(object) && !(last && (attributes & OBJ_OPENLINK))) {
            // Up to 32 links are followed and the next one fails, so a link that leads back to
            // itself ends in an error rather than an endless loop.
            if (++reparse > MaxReparse)
                return STATUS_OBJECT_PATH_NOT_FOUND;
            // A copy, since the trailing backslash may be cut off below and the link must keep its
            // target.
            std::u16string target = static_cast<ObSymbolicLinkBody *>(object)->Target;
            // The walk restarts at the root, so a relative target has no meaning.
            if (target.empty() || target[0] != u'\\')
                return STATUS_OBJECT_PATH_SYNTAX_BAD;
            // Joining "\Device\X\" and "\a" unchanged would give an empty component between them.
            if (target.size() > 1 && target.back() == u'\\' && !rest.empty())
                target.pop_back();
            // component is a view into the old path and must not be used after this; rest is a
            // copy.
            path = target + rest;
            directory = Root();
            pos = 1;
            // The target was "\" with nothing after it, so the path is the root itself.
            if (pos >= path.size()) {
                if (mode == Mode::Parent)
                    return STATUS_OBJECT_NAME_COLLISION;
                out->Object = directory;
                return STATUS_SUCCESS;
            }
            continue;
        }
        if (last) {
            out->Object = object;
            return STATUS_SUCCESS;
        }
        if (IsDirectory(object)) {
            directory = static_cast<ObDirectoryBody *>(object);
            pos = end + 1;
            continue;
        }
        // A device ends the walk, and what follows is left for its driver: "\Device\X\a\b" gives
        // the device X and "\a\b". Names cannot be inserted below a device.
        if (IsDevice(object) && mode == Mode::Lookup) {
            out->Object = object;
            out->Remaining = std::move(rest);
            return STATUS_SUCCESS;
        }
        return STATUS_OBJECT_PATH_NOT_FOUND;
    }
}

// Whoever calls ResolveRoot successfully must drop RootObject, or pass its reference on.
struct Start {
    PVOID RootObject = nullptr; // referenced root handle object, if any
    ObDirectoryBody *Directory = nullptr;
};

NTSTATUS ResolveRoot(HANDLE root, Start *start) {
    start->Directory = Root();
    if (root == nullptr)
        return STATUS_SUCCESS;
    PVOID object = nullptr;
    // The reference keeps the starting directory alive during the walk, even if the handle is
    // closed meanwhile.
    NTSTATUS status = ObReferenceObjectByHandle(root, 0, nullptr, KernelMode, &object, nullptr);
    if (!NT_SUCCESS(status))
        return status;
    start->RootObject = object;
    // For another type, Directory stays at the root, so callers must check RootObject before they
    // walk.
    if (IsDirectory(object))
        start->Directory = static_cast<ObDirectoryBody *>(object);
    return STATUS_SUCCESS;
}

NTSTATUS Lookup(std::u16string path, HANDLE root, ULONG attributes, PVOID *object, std::u16string *remaining) {
    *object = nullptr;
    Start start;
    NTSTATUS status = ResolveRoot(root, &start);
    if (!NT_SUCCESS(status))
        return status;
    // A device handle as root: the whole name is the device's to interpret.
    if (start.RootObject != nullptr && !IsDirectory(start.RootObject)) {
        // A caller without remaining has nowhere to receive the name, so it cannot use a device as
        // root.
        if (remaining == nullptr || !IsDevice(start.RootObject)) {
            ObfDereferenceObject(start.RootObject);
            return STATUS_OBJECT_TYPE_MISMATCH;
        }
        *object = start.RootObject;
        *remaining = path.empty() || path[0] == u'\\' ? path : u"\\" + path;
        // The reference from ResolveRoot passes to the caller. A name "a" has become "\a", while
        // an empty one stays empty and means the device itself.
        return STATUS_SUCCESS;
    }
    // Fetched before the lock, so the security routines do not run under it.
    std::u16string session = ObCallerDosDevicesPath();
    Walk walk;
    {
        std::lock_guard guard(NamespaceLock());
        status = WalkLocked(std::move(path), start.Directory, attributes, Mode::Lookup, session, &walk);
        // The path went on beyond a device, which a caller without remaining cannot handle.
        if (NT_SUCCESS(status) && !walk.Remaining.empty() && remaining == nullptr)
            status = STATUS_OBJECT_PATH_NOT_FOUND;
        // Taken under the lock, because another thread could remove the name and free the object
        // right after it.
        if (NT_SUCCESS(status))
            ObfReferenceObject(walk.Object);
    }
    if (start.RootObject != nullptr)
        ObfDereferenceObject(start.RootObject);
    if (!NT_SUCCESS(status))
        return status;
    *object = walk.Object;
    if (remaining != nullptr)
        *remaining = std::move(walk.Remaining);
    return STATUS_SUCCESS;
}

NTSTATUS Insert(PVOID object, std::u16string path, HANDLE root, ULONG attributes, PVOID *existing) {
    if (existing != nullptr)
        *existing = nullptr;
    // NameInfo holds one record, so an object has at most one name.
    if (ObHeader(object)->NameInfo != nullptr)
        return STATUS_INVALID_PARAMETER;
    Start start;
    NTSTATUS status = ResolveRoot(root, &start);
    if (!NT_SUCCESS(status))
        return status;
    if (start.RootObject != nullptr && !IsDirectory(start.RootObject)) {
        ObfDereferenceObject(start.RootObject);
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    std::u16string session = ObCallerDosDevicesPath();
    {
        std::lock_guard guard(NamespaceLock());
        Walk walk;
        status = WalkLocked(std::move(path), start.Directory, attributes, Mode::Parent, session, &walk);
        if (NT_SUCCESS(status)) {
            auto it = walk.Parent->Entries.find(ObUpcase(walk.Last));
            if (it != walk.Parent->Entries.end()) {
                // An existing object is opened just when it has the same type; otherwise
                // OBJ_OPENIF ends in a collision too.
                if ((attributes & OBJ_OPENIF) && existing != nullptr &&
                    ObHeader(it->second)->Type == ObHeader(object)->Type) {
                    ObfReferenceObject(it->second);
                    *existing = it->second;
                    // This counts as success although the new object was not linked, so callers
                    // must test for it and use existing.
                    status = STATUS_OBJECT_NAME_EXISTS;
                } else {
                    status = STATUS_OBJECT_NAME_COLLISION;
                }
            } else {
                Link(walk.Parent, walk.Last, object);
            }
        }
    }
    if (start.RootObject != nullptr)
        ObfDereferenceObject(start.RootObject);
    return status;
}

} // namespace

std::u16string ObUpcase(std::u16string_view text) {
    std::u16string out(text);
    for (auto &c : out)
        c = RtlUpcaseUnicodeChar(c);
    return out;
}

std::u16string ObToString(PCUNICODE_STRING text) {
    if (text == nullptr || text->Buffer == nullptr)
        return {};
    // Length is in bytes, so 14 gives 7 characters; the buffer needs no terminator.
    return std::u16string(text->Buffer, text->Length / sizeof(WCHAR));
}

POBJECT_TYPE ObDirectoryType() {
    return &DirectoryTypeObject;
}
POBJECT_TYPE ObSymbolicLinkType() {
    return &LinkTypeObject;
}
ObDirectoryBody *ObRootDirectory() {
    return Root();
}

NTSTATUS ObInsertObjectName(PVOID object, PCUNICODE_STRING name, HANDLE root, ULONG attributes, PVOID *existing) {
    // An odd byte length cannot be whole UTF-16 units.
    if (name == nullptr || name->Length == 0 || (name->Length & 1))
        return STATUS_OBJECT_NAME_INVALID;
    return Insert(object, ObToString(name), root, attributes, existing);
}

NTSTATUS ObInsertObjectName(PVOID object, std::u16string_view path, ULONG attributes, PVOID *existing) {
    return Insert(object, std::u16string(path), nullptr, attributes, existing);
}

NTSTATUS ObLookupObjectName(PCUNICODE_STRING name, HANDLE root, ULONG attributes, PVOID *object,
                            std::u16string *remaining) {
    *object = nullptr;
    // An empty name is allowed with a root handle, where it means the root object itself.
    if (name == nullptr || (name->Length & 1) || (name->Length == 0 && root == nullptr))
        return STATUS_OBJECT_NAME_INVALID;
    return Lookup(ObToString(name), root, attributes, object, remaining);
}

NTSTATUS ObLookupObjectName(std::u16string_view path, ULONG attributes, PVOID *object, std::u16string *remaining) {
    return Lookup(std::u16string(path), nullptr, attributes, object, remaining);
}

void ObRemoveObjectName(PVOID object) {
    {
        std::lock_guard guard(NamespaceLock());
        ObNameInfo *name = NameOf(object);
        // Of two threads removing the same name, the second stops here, so the entry's reference
        // is dropped once.
        if (name == nullptr)
            return;
        name->Directory->Entries.erase(ObUpcase(name->Name));
        delete name;
        ObHeader(object)->NameInfo = nullptr;
    }
    // Drops the directory entry's reference, possibly the last one, so a caller that goes on using
    // the object needs its own.
    ObfDereferenceObject(object);
}

void ObDeleteNameCheck(PVOID object) {
    ObjectHeader *header = ObHeader(object);
    // Called by CloseEntry after the last handle is gone; a permanent object keeps its name
    // without handles.
    if (header->HandleCount == 0 && !(header->Flags & ObFlagPermanent) && header->NameInfo != nullptr)
        ObRemoveObjectName(object);
}

// Leaves the directory entry alone, so it suits an object that no directory holds any more.
void ObFreeNameInfo(ObjectHeader *header) {
    std::lock_guard guard(NamespaceLock());
    delete static_cast<ObNameInfo *>(header->NameInfo);
    header->NameInfo = nullptr;
}

std::u16string ObFullName(PVOID object) {
    std::lock_guard guard(NamespaceLock());
    if (object == Root())
        return u"\\";
    std::u16string name;
    // Builds the path from the end: "X" in "Device" gives "\X", then "\Device\X". The root has no
    // record, which ends the loop; an unnamed object gives an empty string.
    for (ObNameInfo *info = NameOf(object); info != nullptr; info = NameOf(info->Directory))
        name = u"\\" + info->Name + name;
    return name;
}

// Makes the directories that are missing along the path and keeps those that exist, so a repeated
// call succeeds.
NTSTATUS ObCreateLogonSessionDirectory(ULONG sessionId, ULONG logonIdHigh, ULONG logonIdLow) {
    std::u16string path = ObDosDevicesPath(sessionId, logonIdHigh, logonIdLow);
    std::lock_guard guard(NamespaceLock());
    ObDirectoryBody *directory = Root();
    size_t pos = 1;
    while (pos < path.size()) {
        size_t end = path.find(u'\\', pos);
        if (end == std::u16string::npos)
            end = path.size();
        std::u16string_view component = std::u16string_view(path).substr(pos, end - pos);
        ObDirectoryBody *child = Child(directory, component);
        if (child == nullptr) {
            // Child returned null, so an entry here is something other than a directory.
            if (directory->Entries.count(ObUpcase(component)))
                return STATUS_OBJECT_NAME_COLLISION;
            child = MakeDirectoryLocked(directory, component);
        }
        directory = child;
        pos = end + 1;
    }
    return STATUS_SUCCESS;
}

} // namespace tvnt::internal

extern "C" {
POBJECT_TYPE *ObDirectoryObjectType = &tvnt::internal::DirectoryTypePointer;
POBJECT_TYPE *ObSymbolicLinkObjectType = &tvnt::internal::LinkTypePointer;
}
