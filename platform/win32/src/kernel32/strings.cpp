/*
 * Converts text between UTF-8 and UTF-16 and offers case-insensitive helpers for wide strings.
 * Both conversions build the whole result in a temporary string and pass it to Deliver, which
 * answers size queries and checks the caller's capacity. Upper-casing and the alphabetic test
 * share one locale, created on first use, with an ASCII fallback should it not be available. The
 * search is built on the bounded comparison, which folds both sides one UTF-16 unit at a time.
 */
#include <clocale>
#include <cwctype>
#include <string>

#include "errhandlingapi.h"
#include "kernel32/paths.h"
#include "platform_text/utf.h"
#include "stringapiset.h"

namespace {

// towupper needs a locale that knows more than ASCII; C.UTF-8 is always there in glibc.
locale_t Utf8Locale() {
    static locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
    return locale;
}

WCHAR Upper(WCHAR c) {
    // Half of a surrogate pair is not a character by itself, so it stays as it is.
    if (c >= 0xD800 && c <= 0xDFFF)
        return c;
    locale_t locale = Utf8Locale();
    wint_t upper = locale ? ::towupper_l(c, locale) : ((c >= u'a' && c <= u'z') ? c - 32 : c);
    // A result that needs more than one 16-bit unit cannot be returned, so the character is kept.
    return upper <= 0xFFFF ? (WCHAR)upper : c;
}

// Copies a result into a caller's buffer the way both conversions do: size query with 0,
// ERROR_INSUFFICIENT_BUFFER when it does not fit.
template <typename Out, typename Text> int Deliver(const Text &text, Out *buffer, int capacity) {
    // Tested before the buffer, so a size query may pass a null one.
    if (capacity == 0)
        return (int)text.size();
    if (!buffer || capacity < (int)text.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(text.begin(), text.end(), buffer);
    return (int)text.size();
}

} // namespace

extern "C" int MultiByteToWideChar(UINT CodePage, DWORD, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                                   int cchWideChar) {
    if ((CodePage != CP_UTF8 && CodePage != CP_ACP) || !lpMultiByteStr || cbMultiByte < -1 || cchWideChar < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // -1 counts the terminator in, as the system does.
    std::string_view text(lpMultiByteStr,
                          cbMultiByte == -1 ? std::char_traits<char>::length(lpMultiByteStr) + 1 : (size_t)cbMultiByte);
    std::u16string wide;
    if (!tvplatform::Utf8ToUtf16(text, wide)) {
        SetLastError(1113); // ERROR_NO_UNICODE_TRANSLATION
        return 0;
    }
    return Deliver(wide, lpWideCharStr, cchWideChar);
}

extern "C" int WideCharToMultiByte(UINT CodePage, DWORD, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                                   int cbMultiByte, LPCSTR, LPBOOL lpUsedDefaultChar) {
    if ((CodePage != CP_UTF8 && CodePage != CP_ACP) || !lpWideCharStr || cchWideChar < -1 || cbMultiByte < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With -1 the terminator is counted and converted too: "ab" gives 3. An explicit length adds
    // none.
    std::u16string_view text(lpWideCharStr, cchWideChar == -1 ? std::char_traits<char16_t>::length(lpWideCharStr) + 1
                                                              : (size_t)cchWideChar);
    std::string narrow;
    if (!tvplatform::Utf16ToUtf8(text, narrow)) {
        SetLastError(1113);
        return 0;
    }
    // No substitute character is ever used: text that does not convert has already failed above.
    if (lpUsedDefaultChar)
        *lpUsedDefaultChar = FALSE;
    return Deliver(narrow, lpMultiByteStr, cbMultiByte);
}

extern "C" LPWSTR CharUpperW(LPWSTR lpsz) {
    // A value with nothing above its low 16 bits is a single character, not a pointer, and comes
    // back the same way.
    if (((ULONG_PTR)lpsz >> 16) == 0)
        return (LPWSTR)(ULONG_PTR)Upper((WCHAR)(ULONG_PTR)lpsz);
    for (LPWSTR p = lpsz; *p; ++p)
        *p = Upper(*p);
    return lpsz;
}

extern "C" BOOL IsCharAlphaW(WCHAR ch) {
    locale_t locale = Utf8Locale();
    if (ch >= 0xD800 && ch <= 0xDFFF)
        return FALSE;
    return (locale ? ::iswalpha_l(ch, locale) : ((ch | 0x20) >= u'a' && (ch | 0x20) <= u'z')) ? TRUE : FALSE;
}

extern "C" int lstrlenW(LPCWSTR lpString) {
    return lpString ? (int)std::char_traits<char16_t>::length(lpString) : 0;
}

extern "C" LPWSTR lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength) {
    if (!lpString1 || !lpString2 || iMaxLength <= 0)
        return nullptr;
    int i = 0;
    // Stops one short of the limit to leave room for the terminator: a limit of 4 copies at most 3
    // units.
    for (; i < iMaxLength - 1 && lpString2[i]; ++i)
        lpString1[i] = lpString2[i];
    lpString1[i] = 0;
    return lpString1;
}

extern "C" int StrCmpNIW(PCWSTR psz1, PCWSTR psz2, int nChar) {
    for (int i = 0; i < nChar; ++i) {
        WCHAR a = Upper(psz1[i]), b = Upper(psz2[i]);
        if (a != b)
            return a < b ? -1 : 1;
        // Both strings end here, since the units were equal; reading on would pass their
        // terminators.
        if (!a)
            return 0;
    }
    return 0;
}

extern "C" PWSTR StrStrIW(PCWSTR pszFirst, PCWSTR pszSrch) {
    if (!pszFirst || !pszSrch || !*pszSrch)
        return nullptr;
    // The comparison covers just the length of the searched text, so a match may be followed by
    // anything.
    int length = lstrlenW(pszSrch);
    for (PCWSTR p = pszFirst; *p; ++p)
        if (StrCmpNIW(p, pszSrch, length) == 0)
            return const_cast<PWSTR>(p);
    return nullptr;
}
