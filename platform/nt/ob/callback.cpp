// Callback objects ("\Callback\X"): a list of registered functions that ExNotifyCallback
// calls in registration order. Notifications share the object's lock; registering and
// unregistering take it alone, so an unregistered function is never called afterwards.
#include <list>
#include <mutex>
#include <new>
#include <shared_mutex>

#include "internal/ke.h"
#include "nt/io.h"
#include "nt/kernel.h"
#include "ob/namespace.h"

// Implements callback objects: a list of registrations behind a reader/writer lock, plus one
// built-in object for power state changes. ExCreateCallback looks a name up first and falls back
// to the file-local Create; ExRegisterCallback then hands out the address of the new list element
// as the registration handle. A registration holds a reference on its object until
// ExUnregisterCallback gives it back. Functions are called with the lock held shared, so a
// function must not register or unregister on the same object from inside its call.
struct _CALLBACK_OBJECT;

namespace {

using namespace tvnt::internal;

} // namespace

// One registered function; outside the file-local namespace, since the callback object (a type
// the kernel's headers declare) holds a list of them.
struct CallbackEntry {
    // Lets ExUnregisterCallback get from the bare registration pointer to the lock and list.
    _CALLBACK_OBJECT *Owner;
    PCALLBACK_FUNCTION Function;
    PVOID Context;
};

struct _CALLBACK_OBJECT {
    std::shared_mutex Lock;
    // A std::list, because element addresses are handed out as handles and must stay valid while
    // other entries come and go.
    std::list<CallbackEntry> Registrations;
    bool AllowMultiple;
};

namespace {

// The body was built with placement new, so just its destructor runs here. The list is empty by
// then, as a registration would still hold a reference.
void DeleteCallback(PVOID object) {
    static_cast<PCALLBACK_OBJECT>(object)->~_CALLBACK_OBJECT();
}

OBJECT_TYPE CallbackTypeObject{
    u"Callback", {tvnt::MakePoolTag("Call"), DeleteCallback, nullptr, {}, 0x001F0001, false}, {0}};
POBJECT_TYPE CallbackTypePointer = &CallbackTypeObject;

// kernelLifetime: kept out of the pool's leak report, as the kernel never frees it.
NTSTATUS Create(PCUNICODE_STRING name, HANDLE root, ULONG attributes, BOOLEAN allowMultiple, PCALLBACK_OBJECT *result,
                bool kernelLifetime = false) {
    PVOID object = nullptr;
    NTSTATUS status = kernelLifetime ? ObCreateObjectUntracked(&CallbackTypeObject, sizeof(_CALLBACK_OBJECT), &object)
                                     : ObCreateObject(&CallbackTypeObject, sizeof(_CALLBACK_OBJECT),
                                                      attributes & OBJ_PERMANENT, &object);
    if (!NT_SUCCESS(status))
        return status;
    // The lock and list must be constructed before a dereference can run DeleteCallback on them.
    auto *callback = new (object) _CALLBACK_OBJECT();
    callback->AllowMultiple = allowMultiple;
    if (name != nullptr) {
        PVOID existing = nullptr;
        // OBJ_OPENIF covers a second creator that got in after ExCreateCallback's lookup: the
        // loser gets the winner's object instead of a collision.
        status = ObInsertObjectName(object, name, root, attributes | OBJ_OPENIF, &existing);
        if (status == STATUS_OBJECT_NAME_EXISTS) {
            // Drops the unused new object. The existing one was referenced by the insert, and it
            // keeps its own AllowMultiple, whatever this caller asked for.
            ObfDereferenceObject(object);
            *result = static_cast<PCALLBACK_OBJECT>(existing);
            return STATUS_SUCCESS;
        }
        if (!NT_SUCCESS(status)) {
            ObfDereferenceObject(object);
            return status;
        }
    }
    *result = callback;
    return STATUS_SUCCESS;
}

// "\Callback\PowerState" exists from the start, as the power manager makes it at boot.
PCALLBACK_OBJECT PowerState() {
    // The static's initialiser runs once, even when several threads arrive together.
    static PCALLBACK_OBJECT object = [] {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, u"\\Callback\\PowerState");
        PCALLBACK_OBJECT created = nullptr;
        if (!NT_SUCCESS(Create(&name, nullptr, OBJ_PERMANENT, TRUE, &created, true)))
            KiBugCheck(0x67, 0, 0, 0, 0, "no memory for \\Callback\\PowerState");
        return created; // the kernel keeps this reference
    }();
    return object;
}

} // namespace

extern "C" {

POBJECT_TYPE *ExCallbackObjectType = &CallbackTypePointer;

NTSTATUS ExCreateCallback(PCALLBACK_OBJECT *CallbackObject, POBJECT_ATTRIBUTES ObjectAttributes, BOOLEAN Create,
                          BOOLEAN AllowMultipleCallbacks) {
    *CallbackObject = nullptr;
    if (ObjectAttributes == nullptr)
        return STATUS_INVALID_PARAMETER;
    // Puts the power object in the namespace before the lookup below, so opening it by name works
    // even if no sleep notification has happened yet.
    PowerState();
    if (ObjectAttributes->ObjectName != nullptr) {
        PVOID object = nullptr;
        NTSTATUS status = ObLookupObjectName(ObjectAttributes->ObjectName, ObjectAttributes->RootDirectory,
                                             ObjectAttributes->Attributes, &object);
        if (NT_SUCCESS(status)) {
            if (ObHeader(object)->Type != &CallbackTypeObject) {
                ObfDereferenceObject(object);
                return STATUS_OBJECT_TYPE_MISMATCH;
            }
            *CallbackObject = static_cast<PCALLBACK_OBJECT>(object);
            // The lookup's reference passes to the caller. An existing object is opened even when
            // Create is TRUE.
            return STATUS_SUCCESS;
        }
        // A missing last component is the one failure that leads to creation; a missing directory
        // on the way is returned as it is.
        if (status != STATUS_OBJECT_NAME_NOT_FOUND || !Create)
            return status;
    } else if (!Create) {
        // Without a name there is nothing to open.
        return STATUS_INVALID_PARAMETER;
    }
    // The parameter Create hides the function of that name, hence the "::".
    return ::Create(ObjectAttributes->ObjectName, ObjectAttributes->RootDirectory, ObjectAttributes->Attributes,
                    AllowMultipleCallbacks, CallbackObject);
}

PVOID ExRegisterCallback(PCALLBACK_OBJECT CallbackObject, PCALLBACK_FUNCTION CallbackFunction, PVOID CallbackContext) {
    // Held exclusively so that the emptiness test and the insertion are one step; two threads
    // cannot both become the single registration.
    std::unique_lock guard(CallbackObject->Lock);
    if (!CallbackObject->AllowMultiple && !CallbackObject->Registrations.empty())
        return nullptr;
    CallbackObject->Registrations.push_back({CallbackObject, CallbackFunction, CallbackContext});
    ObfReferenceObject(CallbackObject);
    return &CallbackObject->Registrations.back();
}

VOID ExUnregisterCallback(PVOID CallbackRegistration) {
    auto *registration = static_cast<CallbackEntry *>(CallbackRegistration);
    // Read before the removal, which frees the entry.
    PCALLBACK_OBJECT owner = registration->Owner;
    {
        std::unique_lock guard(owner->Lock);
        // Compares addresses, so a function registered twice with the same context loses just this
        // registration.
        owner->Registrations.remove_if([&](const CallbackEntry &r) { return &r == registration; });
    }
    // Outside the lock's scope, since the last reference destroys the object and the lock in it.
    ObfDereferenceObject(owner);
}

VOID ExNotifyCallback(PVOID CallbackObject, PVOID Argument1, PVOID Argument2) {
    auto *callback = static_cast<PCALLBACK_OBJECT>(CallbackObject);
    std::shared_lock guard(callback->Lock);
    for (const CallbackEntry &registration : callback->Registrations)
        registration.Function(registration.Context, Argument1, Argument2);
}

} // extern "C"

namespace tvnt {

VOID PoNotifySystemSleep(BOOLEAN Entering) {
    // The second argument is 0 on entering sleep and 1 on leaving it.
    ExNotifyCallback(PowerState(), (PVOID)(ULONG_PTR)PO_CB_SYSTEM_STATE_LOCK, (PVOID)(ULONG_PTR)(Entering ? 0 : 1));
}

} // namespace tvnt
