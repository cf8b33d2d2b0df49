// The control-request handlers with routines of their own, the administrator test behind
// the access rule, and the deletion of the control device on a failed start.
#pragma once

#include <ntddk.h>

#include "control/control_cases.h"

// Whether the caller's token (its impersonation token, else its primary token) holds
// the Administrators group.
BOOLEAN CtlCallerIsAdmin();

NTSTATUS CtlCreateImageFile(CtlRequest &request);
NTSTATUS CtlQueryVolume(CtlRequest &request, ULONG_PTR *information);
NTSTATUS CtlSetLink(CtlRequest &request);
NTSTATUS CtlGetImageFilePath(CtlRequest &request, ULONG_PTR *information);
// Stores the auto volume. A requester outside the System process must be able to open
// the image as the volume would use it (the open is checked against the requester); an
// ordinary user is recorded as the definition's owner.
NTSTATUS CtlAddAutoVolume(CtlRequest &request);

// Deletes the control device's link and the device itself, and clears DispControlDevice.
void EngDeleteControlDevice();
