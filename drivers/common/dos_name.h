// Drive letters and DOS names of storage devices.
#pragma once

#include "pool_string.h"

// "X:" for the first letter A-Z whose "\??\X:" link leads to the device: the target is
// the device's name, or the name followed by a backslash and more.
// STATUS_OBJECT_NAME_NOT_FOUND when no letter does.
NTSTATUS PxGetDriveLetterOfDevice(PDEVICE_OBJECT device, PUNICODE_STRING *letter);
// The device's object name, or with wantDos its DOS name (IoVolumeDeviceToDosName when APCs
// may run, else the drive letter found through the links). Only storage devices.
NTSTATUS PxGetDosName(PDEVICE_OBJECT device, BOOLEAN wantDos, PUNICODE_STRING *name);
