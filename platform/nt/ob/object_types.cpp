// The well-known object types whose owners come later or live elsewhere: the I/O
// manager, the registry and security give them procedures with ObSetTypeProcedures.
#include "internal/ob.h"
#include "nt/kernel.h"

namespace {

using tvnt::MakePoolTag;

// Defines the type objects statically and exports them through two levels of pointer. Each
// exported symbol holds the address of a pointer variable, which in turn points at the type
// object, so a user dereferences the symbol once to get a POBJECT_TYPE. Events and semaphores have
// their access mask set here, while the other types start with little more than a pool tag.
OBJECT_TYPE EventTypeObject{u"Event", {MakePoolTag("Even"), nullptr, nullptr, {}, EVENT_ALL_ACCESS, true}, {0}};
OBJECT_TYPE SemaphoreTypeObject{
    u"Semaphore", {MakePoolTag("Sema"), nullptr, nullptr, {}, SEMAPHORE_ALL_ACCESS, true}, {0}};
// Fields not listed take their defaults until the owner calls ObSetTypeProcedures, which replaces
// the tag as well.
OBJECT_TYPE FileTypeObject{u"File", {MakePoolTag("File")}, {0}};
OBJECT_TYPE DeviceTypeObject{u"Device", {MakePoolTag("Devi")}, {0}};
OBJECT_TYPE DriverTypeObject{u"Driver", {MakePoolTag("Driv")}, {0}};
OBJECT_TYPE TokenTypeObject{u"Token", {MakePoolTag("Toke")}, {0}};
OBJECT_TYPE KeyTypeObject{u"Key", {MakePoolTag("Key ")}, {0}};

POBJECT_TYPE EventType = &EventTypeObject;
POBJECT_TYPE SemaphoreType = &SemaphoreTypeObject;
POBJECT_TYPE FileType = &FileTypeObject;
POBJECT_TYPE DeviceType = &DeviceTypeObject;
POBJECT_TYPE DriverType = &DriverTypeObject;
POBJECT_TYPE TokenObjectType = &TokenTypeObject;
POBJECT_TYPE KeyType = &KeyTypeObject;

} // namespace

extern "C" {
POBJECT_TYPE *ExEventObjectType = &EventType;
POBJECT_TYPE *ExSemaphoreObjectType = &SemaphoreType;
POBJECT_TYPE *IoFileObjectType = &FileType;
POBJECT_TYPE *IoDeviceObjectType = &DeviceType;
POBJECT_TYPE *IoDriverObjectType = &DriverType;
POBJECT_TYPE *SeTokenObjectType = &TokenObjectType;
POBJECT_TYPE *CmKeyObjectType = &KeyType;
}
