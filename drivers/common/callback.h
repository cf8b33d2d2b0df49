// A stored callback: a routine and the context it is called with.
#pragma once

#include "nt/types.h"

typedef void (*PX_CALLBACK_ROUTINE)(PVOID context, ULONG_PTR argument1, ULONG_PTR argument2, ULONG_PTR argument3,
                                    ULONG_PTR argument4, ULONG_PTR argument5, ULONG_PTR argument6, ULONG_PTR argument7);

typedef struct _PxStoredCallback {
    PX_CALLBACK_ROUTINE routine;
    PVOID context;
} PxStoredCallback;

// Calls routine(context, arguments) when the record and its routine are set.
void PxCallCallback(const PxStoredCallback *callback, ULONG_PTR argument1 = 0, ULONG_PTR argument2 = 0,
                    ULONG_PTR argument3 = 0, ULONG_PTR argument4 = 0, ULONG_PTR argument5 = 0, ULONG_PTR argument6 = 0,
                    ULONG_PTR argument7 = 0);
