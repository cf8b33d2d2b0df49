// The Win32 subset the library and the tools call, one header per family.
#pragma once

#include "errhandlingapi.h"
#include "fileapi.h"
#include "handleapi.h"
#include "heapapi.h"
#include "ioapiset.h"
#include "libloaderapi.h"
#include "minwindef.h"
#include "processenv.h"
#include "processthreadsapi.h"
#include "synchapi.h"
#include "securitybaseapi.h"
#include "shlobj.h"
#include "stringapiset.h"
#include "winerror.h"
#include "winreg.h"
