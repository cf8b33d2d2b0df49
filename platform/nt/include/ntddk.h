// The kernel's routines as the drivers include them.
#pragma once

#include "nt/types.h"
#include "nt/status.h"
#include "nt/rtl.h"
#include "nt/ke.h"
#include "nt/ex.h"
#include "nt/ps.h"
#include "nt/ob.h"
#include "nt/io.h"
#include "nt/mm.h"
#include "nt/cm.h"
#include "nt/sysinfo.h"
#include "nt/se.h"
#include "nt/fs.h"
