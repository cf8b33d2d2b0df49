// Records a driver copies whole into a caller's buffer. Every byte of a record goes out, its
// padding too: a record with padding is filled inside a PxReplyRecord, which clears it whole
// first and is never copied (a copy, as a parameter by value or a return, may leave the padding
// to whatever the stack held). PxCopyReply takes either a record without padding or a
// PxReplyRecord, so a record with padding that skips the clearing does not compile.
#pragma once

#include <ntddk.h>

#include <type_traits>

template <typename T> struct PxReplyRecord {
    static_assert(std::is_trivially_copyable_v<T>);
    T Value;
    PxReplyRecord() { RtlZeroMemory(&Value, sizeof(T)); }
    PxReplyRecord(const PxReplyRecord &) = delete;
    PxReplyRecord &operator=(const PxReplyRecord &) = delete;
    T *operator->() { return &Value; }
};

// The bytes of a record as they go out: its own when it has no padding.
template <typename T> const void *PxReplyBytes(const T &record) {
    static_assert(std::has_unique_object_representations_v<T>, "a record with padding is filled in a PxReplyRecord");
    return &record;
}
template <typename T> const void *PxReplyBytes(const PxReplyRecord<T> &record) {
    return &record.Value;
}

template <typename T> constexpr ULONG PxReplySize(const T &) {
    return sizeof(T);
}
template <typename T> constexpr ULONG PxReplySize(const PxReplyRecord<T> &) {
    return sizeof(T);
}

// Copies the record whole into out.
template <typename R> void PxCopyReply(PVOID out, const R &record) {
    RtlCopyMemory(out, PxReplyBytes(record), PxReplySize(record));
}
