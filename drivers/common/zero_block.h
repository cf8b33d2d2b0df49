// The zero test the store and the image writer run on every block they would keep or write.
#pragma once

#include "nt/types.h"

// True when every byte is zero; false for a null buffer or a count of 0.
BOOLEAN PxIsZeroBlock(const void *buffer, SIZE_T count);
