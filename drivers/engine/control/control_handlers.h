// The handler of every control code, by family; each family is served by the file of the
// same name (control_<family>.cpp). The dispatcher finds them through control_table.cpp.
#pragma once

#include "control/control_request.h"

// control_create: volumes made from a request (the outcome travels in TvCreateResult).
NTSTATUS CtlMountImage(CtlRequest &request, ULONG_PTR *information);
NTSTATUS CtlCreateMemoryVolume(CtlRequest &request, ULONG_PTR *information);
// control_image_file: new image files.
NTSTATUS CtlCreateImageFile(CtlRequest &request, ULONG_PTR *information);
// control_unmount
NTSTATUS CtlUnmount(CtlRequest &request, ULONG_PTR *information);
// control_save
NTSTATUS CtlSaveImage(CtlRequest &request, ULONG_PTR *information);
// control_queries: what a volume is, what its device and image are called.
NTSTATUS CtlQueryVolume(CtlRequest &request, ULONG_PTR *information);
// The record IOCTL_TV_QUERY_VOLUME reports of a volume with a backend; the enumeration's
// records are the same.
void CtlReadVolumeInfo(TvVolume *volume, TvVolumeInfo *info);
NTSTATUS CtlGetDeviceName(CtlRequest &request, ULONG_PTR *information);
NTSTATUS CtlGetImageFilePath(CtlRequest &request, ULONG_PTR *information);
// control_enum
NTSTATUS CtlEnumVolumes(CtlRequest &request, ULONG_PTR *information);
// control_clients
NTSTATUS CtlServeRegisterClient(CtlRequest &request, ULONG_PTR *information);
// control_links
NTSTATUS CtlSetLink(CtlRequest &request, ULONG_PTR *information);
// control_properties
NTSTATUS CtlSetProperties(CtlRequest &request, ULONG_PTR *information);
// control_autoflush
NTSTATUS CtlSetFlushState(CtlRequest &request, ULONG_PTR *information);
// control_auto_volumes: the definitions kept under "Options\Auto".
NTSTATUS CtlAddAutoVolume(CtlRequest &request, ULONG_PTR *information);
NTSTATUS CtlGetAutoVolumes(CtlRequest &request, ULONG_PTR *information);
NTSTATUS CtlDeleteAutoVolume(CtlRequest &request, ULONG_PTR *information);
NTSTATUS CtlDeleteAllAutoVolumes(CtlRequest &request, ULONG_PTR *information);
// control_format
NTSTATUS CtlFormatVolume(CtlRequest &request, ULONG_PTR *information);
// control_resize
NTSTATUS CtlResizeVolume(CtlRequest &request, ULONG_PTR *information);
// control_settings
NTSTATUS CtlGetSettings(CtlRequest &request, ULONG_PTR *information);
NTSTATUS CtlSetSettings(CtlRequest &request, ULONG_PTR *information);
