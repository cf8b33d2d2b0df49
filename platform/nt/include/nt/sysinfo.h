// Processor topology and system information: the processor-group, NUMA and
// ZwQuerySystemInformation routines, with the record layouts of the 64-bit kernel.
#pragma once

#include "nt/types.h"
#include "nt/status.h"

#ifndef ANYSIZE_ARRAY
// Trailing arrays are declared with one element but hold as many as the count field beside them
// says, so sizeof of such a struct covers the first entry only.
#define ANYSIZE_ARRAY 1
#endif

// Takes the place of a group number in the Ex count routines, to ask for the total over all
// groups; it fits the USHORT parameter exactly.
#define ALL_PROCESSOR_GROUPS 0xffff
// One KAFFINITY bit per processor, so a 64-bit mask sets this limit.
#define MAXIMUM_PROC_PER_GROUP 64
#define LTP_PC_SMT 0x1

// Number counts within Group and stays below 64. It is not the system-wide index;
// KeGetProcessorIndexFromNumber and KeGetProcessorNumberFromIndex convert between the two.
typedef struct _PROCESSOR_NUMBER {
    USHORT Group;
    UCHAR Number;
    UCHAR Reserved;
} PROCESSOR_NUMBER, *PPROCESSOR_NUMBER;

// Bit n of Mask stands for processor n of this Group, so masks of different groups must not be
// combined or compared without their group numbers.
typedef struct _GROUP_AFFINITY {
    KAFFINITY Mask;
    USHORT Group;
    USHORT Reserved[3];
} GROUP_AFFINITY, *PGROUP_AFFINITY;

typedef enum _LOGICAL_PROCESSOR_RELATIONSHIP : int {
    RelationProcessorCore = 0,
    RelationNumaNode = 1,
    RelationCache = 2,
    RelationProcessorPackage = 3,
    RelationGroup = 4,
    RelationProcessorDie = 5,
    RelationNumaNodeEx = 6,
    RelationProcessorModule = 7,
    // A request for every kind of record at once, not a kind that a returned record carries.
    RelationAll = 0xffff
} LOGICAL_PROCESSOR_RELATIONSHIP;

typedef struct _PROCESSOR_RELATIONSHIP {
    BYTE Flags;           // LTP_PC_SMT when the core runs more than one logical processor
    BYTE EfficiencyClass; // higher is faster; all 0 on a homogeneous machine
    BYTE Reserved[20];
    WORD GroupCount;
    GROUP_AFFINITY GroupMask[ANYSIZE_ARRAY];
} PROCESSOR_RELATIONSHIP, *PPROCESSOR_RELATIONSHIP;

typedef struct _NUMA_NODE_RELATIONSHIP {
    DWORD NodeNumber;
    BYTE Reserved[18];
    WORD GroupCount; // 1 for RelationNumaNode; all the node's groups for RelationNumaNodeEx
    // Both names cover the same storage: GroupMask reads the first entry, GroupMasks indexes up to
    // GroupCount entries.
    union {
        GROUP_AFFINITY GroupMask;
        GROUP_AFFINITY GroupMasks[ANYSIZE_ARRAY];
    };
} NUMA_NODE_RELATIONSHIP, *PNUMA_NODE_RELATIONSHIP;

typedef enum _PROCESSOR_CACHE_TYPE : int { CacheUnified, CacheInstruction, CacheData, CacheTrace } PROCESSOR_CACHE_TYPE;

// The fields before the union take 32 bytes, not the 24 of the processor and node forms, so the
// group masks start 8 bytes later here.
typedef struct _CACHE_RELATIONSHIP {
    BYTE Level;
    BYTE Associativity;
    WORD LineSize;
    DWORD CacheSize;
    PROCESSOR_CACHE_TYPE Type;
    BYTE Reserved[18];
    WORD GroupCount;
    union {
        GROUP_AFFINITY GroupMask;
        GROUP_AFFINITY GroupMasks[ANYSIZE_ARRAY];
    };
} CACHE_RELATIONSHIP, *PCACHE_RELATIONSHIP;

typedef struct _PROCESSOR_GROUP_INFO {
    BYTE MaximumProcessorCount;
    BYTE ActiveProcessorCount;
    BYTE Reserved[38];
    KAFFINITY ActiveProcessorMask;
} PROCESSOR_GROUP_INFO, *PPROCESSOR_GROUP_INFO;

typedef struct _GROUP_RELATIONSHIP {
    WORD MaximumGroupCount;
    WORD ActiveGroupCount;
    BYTE Reserved[20];
    PROCESSOR_GROUP_INFO GroupInfo[ANYSIZE_ARRAY];
} GROUP_RELATIONSHIP, *PGROUP_RELATIONSHIP;

// Variable-size records, back to back; Size is the byte size of each one.
typedef struct _SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX {
    // Says which union member is valid, so read it before touching the union.
    LOGICAL_PROCESSOR_RELATIONSHIP Relationship;
    // Step to the next record by adding this to the record's byte address, not by incrementing a
    // typed pointer. A core record with one group takes 8 + 24 + 16 = 48 bytes, while sizeof this
    // struct is 80, because the group form is the largest (8 + 24 + 48). For the same reason, a
    // bounds check against sizeof would turn down a valid last record.
    DWORD Size;
    union {
        PROCESSOR_RELATIONSHIP Processor;
        NUMA_NODE_RELATIONSHIP NumaNode;
        CACHE_RELATIONSHIP Cache;
        GROUP_RELATIONSHIP Group;
    };
} SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, *PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX;

// These checks pin the binary layout that callers walk by offset: a changed Reserved size or field
// type stops the build instead of shifting the masks.
static_assert(sizeof(GROUP_AFFINITY) == 16);
static_assert(offsetof(PROCESSOR_RELATIONSHIP, GroupMask) == 24);
static_assert(offsetof(NUMA_NODE_RELATIONSHIP, GroupMask) == 24);
static_assert(sizeof(PROCESSOR_GROUP_INFO) == 48);
static_assert(offsetof(GROUP_RELATIONSHIP, GroupInfo) == 24);
static_assert(offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Processor) == 8);

// A fixed underlying type: callers may pass any class number and get STATUS_INVALID_INFO_CLASS.
typedef enum _SYSTEM_INFORMATION_CLASS : int {
    SystemBasicInformation = 0,
    SystemPerformanceInformation = 2,
} SYSTEM_INFORMATION_CLASS;

// Seven ULONGs end at byte 28, so 4 bytes of padding precede MinimumUserModeAddress at 32; the
// single byte at 56 is then padded out to 64.
typedef struct _SYSTEM_BASIC_INFORMATION {
    ULONG Reserved;
    ULONG TimerResolution;
    ULONG PageSize;
    // A count of pages, not bytes. Widen it before multiplying by PageSize: 1,048,576 pages of
    // 4096 bytes are 2^32 bytes, which wraps to 0 in a ULONG.
    ULONG NumberOfPhysicalPages;
    ULONG LowestPhysicalPageNumber;
    ULONG HighestPhysicalPageNumber;
    ULONG AllocationGranularity;
    ULONG_PTR MinimumUserModeAddress;
    ULONG_PTR MaximumUserModeAddress;
    // Has room for one group's 64 processors only; the group-aware routines below describe larger
    // machines.
    KAFFINITY ActiveProcessorsAffinityMask;
    CCHAR NumberOfProcessors;
} SYSTEM_BASIC_INFORMATION, *PSYSTEM_BASIC_INFORMATION;
static_assert(sizeof(SYSTEM_BASIC_INFORMATION) == 64);

typedef struct _SYSTEM_PERFORMANCE_INFORMATION {
    LARGE_INTEGER IdleProcessTime;
    LARGE_INTEGER IoReadTransferCount;
    LARGE_INTEGER IoWriteTransferCount;
    LARGE_INTEGER IoOtherTransferCount;
    // The operation counts are 32-bit and wrap far sooner than the 64-bit transfer totals above;
    // take differences between samples in ULONG arithmetic.
    ULONG IoReadOperationCount;
    ULONG IoWriteOperationCount;
    ULONG IoOtherOperationCount;
    ULONG AvailablePages;
    ULONG CommittedPages;
    ULONG CommitLimit;
    ULONG PeakCommitment;
    ULONG PageFaultCount;
    ULONG CopyOnWriteCount;
    ULONG TransitionCount;
    ULONG CacheTransitionCount;
    ULONG DemandZeroCount;
    ULONG PageReadCount;
    ULONG PageReadIoCount;
    ULONG CacheReadCount;
    ULONG CacheIoCount;
    ULONG DirtyPagesWriteCount;
    ULONG DirtyWriteIoCount;
    ULONG MappedPagesWriteCount;
    ULONG MappedWriteIoCount;
    ULONG PagedPoolPages;
    ULONG NonPagedPoolPages;
    ULONG PagedPoolAllocs;
    ULONG PagedPoolFrees;
    ULONG NonPagedPoolAllocs;
    ULONG NonPagedPoolFrees;
    ULONG FreeSystemPtes;
    ULONG ResidentSystemCodePage;
    ULONG TotalSystemDriverPages;
    ULONG TotalSystemCodePages;
    ULONG NonPagedPoolLookasideHits;
    ULONG PagedPoolLookasideHits;
    ULONG AvailablePagedPoolPages;
    ULONG ResidentSystemCachePage;
    ULONG ResidentPagedPoolPage;
    ULONG ResidentSystemDriverPage;
    // Keeps the place of 30 ULONGs (120 bytes), so that ContextSwitches stays at offset 296.
    ULONG CcCounters[30]; // cache-manager counters, always 0 here
    ULONG ContextSwitches;
    ULONG FirstLevelTbFills;
    ULONG SecondLevelTbFills;
    ULONG SystemCalls;
} SYSTEM_PERFORMANCE_INFORMATION, *PSYSTEM_PERFORMANCE_INFORMATION;
// Four 8-byte totals and three ULONG counts come first: 32 + 12 = 44.
static_assert(offsetof(SYSTEM_PERFORMANCE_INFORMATION, AvailablePages) == 44);
static_assert(sizeof(SYSTEM_PERFORMANCE_INFORMATION) == 312);

extern "C" {

NTSTATUS ZwQuerySystemInformation(SYSTEM_INFORMATION_CLASS SystemInformationClass, PVOID SystemInformation,
                                  ULONG SystemInformationLength, PULONG ReturnLength);

ULONG KeQueryMaximumProcessorCount();
ULONG KeQueryMaximumProcessorCountEx(USHORT GroupNumber);
ULONG KeQueryActiveProcessorCount(KAFFINITY *ActiveProcessors);
ULONG KeQueryActiveProcessorCountEx(USHORT GroupNumber);
KAFFINITY KeQueryActiveProcessors();
USHORT KeQueryActiveGroupCount();
USHORT KeQueryMaximumGroupCount();
// The thread can move to another processor right after this returns, unless the caller prevents
// it, for example by running at DISPATCH_LEVEL. The same holds for the Ex form and for
// KeGetCurrentNodeNumber.
ULONG KeGetCurrentProcessorNumber();
ULONG KeGetCurrentProcessorNumberEx(PPROCESSOR_NUMBER ProcNumber);
ULONG KeGetProcessorIndexFromNumber(PPROCESSOR_NUMBER ProcNumber);
NTSTATUS KeGetProcessorNumberFromIndex(ULONG ProcIndex, PPROCESSOR_NUMBER ProcNumber);
// The needed size varies with the machine, so callers usually ask first with a short buffer, read
// the size from *Length, allocate and call again. A null ProcessorNumber asks about all
// processors.
NTSTATUS KeQueryLogicalProcessorRelationship(PPROCESSOR_NUMBER ProcessorNumber,
                                             LOGICAL_PROCESSOR_RELATIONSHIP RelationshipType,
                                             PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX Information, PULONG Length);
// The highest number, not a count: a machine with a single node gives 0, so loops over nodes must
// include the returned value.
USHORT KeQueryHighestNodeNumber();
USHORT KeGetCurrentNodeNumber();
VOID KeQueryNodeActiveAffinity(USHORT NodeNumber, PGROUP_AFFINITY Affinity, PUSHORT Count);

} // extern "C"

// KeGetProcessorIndexFromNumber returns this when the group and number name no processor; test for
// it before using the result as an array index.
#define INVALID_PROCESSOR_INDEX 0xffffffff
