// Counted strings over the tests' literals, and their text back for comparisons and messages.
#pragma once

#include <ntddk.h>

#include <string>

inline UNICODE_STRING View(const char16_t *text) {
    UNICODE_STRING s;
    RtlInitUnicodeString(&s, reinterpret_cast<PCWSTR>(text));
    return s;
}

inline std::string Narrow(PCUNICODE_STRING s) {
    return s == nullptr ? "(null)" : std::string(s->Buffer, s->Buffer + s->Length / sizeof(WCHAR));
}

inline std::string Narrow(const char16_t *text) {
    return text == nullptr ? "(null)" : std::string(text, text + std::char_traits<char16_t>::length(text));
}
