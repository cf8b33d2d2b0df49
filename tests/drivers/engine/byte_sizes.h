// The byte counts the engine's tests size volumes, chunks and images in.
#pragma once

#include <ntddk.h>

constexpr ULONGLONG kMiB = 1ull << 20;
constexpr ULONGLONG kGiB = 1ull << 30;
constexpr ULONGLONG kTiB = 1ull << 40;
