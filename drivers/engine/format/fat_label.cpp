/*
 * Checks a volume label by length first, then by its leading byte, then character by character, so
 * a label that breaks several rules gets the status of the earliest test.
 */
#include "fat_label.h"

#include "format_status.h"

namespace {

constexpr char Forbidden[] = "*?.,;:/\\|+=<>[]\"";

bool IsForbidden(UCHAR c) {
    if (c < 0x20) {
        return true;
    }
    for (const char *at = Forbidden; *at != '\0'; ++at) {
        if (c == static_cast<UCHAR>(*at)) {
            return true;
        }
    }
    return false;
}

} // namespace

NTSTATUS FatCheckLabel(PCSTR label) {
    if (label == nullptr || label[0] == '\0') {
        return STATUS_SUCCESS;
    }
    ULONG length = 0;
    while (label[length] != '\0') {
        if (++length > FAT_LABEL_MAX) {
            return STATUS_INVALID_PARAMETER;
        }
    }
    // Compared as unsigned: where char is signed, 0xE5 would be negative and never match.
    auto first = static_cast<UCHAR>(label[0]);
    if (first == ' ' || first == 0xE5) {
        return STATUS_INVALID_VOLUME_LABEL;
    }
    for (ULONG i = 0; i < length; ++i) {
        if (IsForbidden(static_cast<UCHAR>(label[i]))) {
            return STATUS_INVALID_VOLUME_LABEL;
        }
    }
    return STATUS_SUCCESS;
}
