// The DOS form ("X:\dir\file") of an open file's path.
#pragma once

#include "pool_string.h"

NTSTATUS PxGetDosPathOfFile(PFILE_OBJECT file, ULONG unused1, ULONG unused2, PUNICODE_STRING *path);
