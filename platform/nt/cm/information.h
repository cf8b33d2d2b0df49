// Building the variable-size records of the key and value queries, and returning them
// with the documented length rules. Private to the kernel library.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "nt/cm.h"

namespace tvnt::internal {

// The classes this registry answers; any other number is refused before a key is looked at.
inline bool CmValidKeyClass(KEY_INFORMATION_CLASS c) {
    return c >= KeyBasicInformation && c <= KeyNameInformation;
}
inline bool CmValidValueClass(KEY_VALUE_INFORMATION_CLASS c) {
    return c >= KeyValueBasicInformation && c <= KeyValuePartialInformation;
}

class CmRecord {
public:
    // Starts with the fixed part of a record structure, cut at `fixedBytes`.
    template <typename T> CmRecord(const T &fixed, size_t fixedBytes) : fixed_(fixedBytes) {
        bytes_.resize(fixedBytes);
        std::memcpy(bytes_.data(), &fixed, fixedBytes);
    }
    void Append(const void *data, size_t bytes) {
        auto p = static_cast<const UCHAR *>(data);
        bytes_.insert(bytes_.end(), p, p + bytes);
    }
    void Append(const std::u16string &s) { Append(s.data(), s.size() * sizeof(char16_t)); }
    void AlignTo(size_t alignment) { bytes_.resize((bytes_.size() + alignment - 1) / alignment * alignment, 0); }
    size_t Size() const { return bytes_.size(); }

    // Too small for the fixed part: STATUS_BUFFER_TOO_SMALL. Fixed part but not all:
    // STATUS_BUFFER_OVERFLOW with as much copied as fits. ResultLength is the full size.
    NTSTATUS Return(PVOID buffer, ULONG length, PULONG resultLength) const {
        if (!resultLength || (!buffer && length))
            return STATUS_INVALID_PARAMETER;
        *resultLength = static_cast<ULONG>(bytes_.size());
        if (length < fixed_)
            return STATUS_BUFFER_TOO_SMALL;
        size_t copy = length < bytes_.size() ? length : bytes_.size();
        std::memcpy(buffer, bytes_.data(), copy);
        return copy < bytes_.size() ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
    }

private:
    std::vector<UCHAR> bytes_;
    size_t fixed_;
};

inline ULONG CmBytes(const std::u16string &s) {
    return static_cast<ULONG>(s.size() * sizeof(char16_t));
}

} // namespace tvnt::internal
