// The printf core: one template for wide and narrow output.
#include "rtl/format.h"

#include "nt/status.h"

namespace tvnt::internal {
namespace {

// Expands a printf-style format into a fixed buffer of wide or narrow characters. Format walks the
// format string, parses what follows each % into a Spec, fetches the argument and passes it to
// PutText or PutNumber, which write through Output. Once the buffer is full, Output drops further
// characters and remembers the overflow, so the rest of the format is still parsed. A later
// unknown conversion is therefore reported even when the text was already truncated. No terminator
// is written.
template <class C> struct Output {
    C *Buffer;
    SIZE_T Capacity;
    SIZE_T Length = 0;
    bool Overflow = false;

    void Put(C c) {
        if (Length < Capacity)
            Buffer[Length++] = c;
        else
            Overflow = true;
    }
    void Repeat(C c, SIZE_T n) {
        while (n-- > 0)
            Put(c);
    }
};

// va_list is an array type on x86-64; keeping it in a struct lets it pass by reference.
struct Arguments {
    va_list List;
};

struct Spec {
    bool Left = false, Plus = false, Space = false, Alternate = false, Zero = false;
    int Width = 0;
    // -1 means no precision was given, which differs from 0: "%.0s" writes no text, while "%s"
    // writes all of it.
    int Precision = -1;
    enum { Default, Short, Char, Long32, Long64, Wide, Narrow, PointerSize } Size = Default;
};

// Fits a character to the output width. In narrow output anything above 0xFF becomes '?'.
template <class C> C Convert(ULONG c) {
    if constexpr (sizeof(C) == 1)
        return (C)(c <= 0xFF ? c : '?');
    else
        return (C)c;
}

// Writes count characters of text (narrow or wide) with the spec's width and precision.
template <class C, class T> void PutText(Output<C> &out, const Spec &spec, const T *text, SIZE_T count) {
    // Precision cuts the text before the width pads it: "%-6.3s" with "abcdef" gives "abc" and
    // three blanks.
    if (spec.Precision >= 0 && (SIZE_T)spec.Precision < count)
        count = (SIZE_T)spec.Precision;
    SIZE_T pad = spec.Width > 0 && (SIZE_T)spec.Width > count ? (SIZE_T)spec.Width - count : 0;
    if (!spec.Left)
        out.Repeat((C)' ', pad);
    // Narrow characters go through UCHAR so that bytes from 0x80 up are not sign-extended.
    for (SIZE_T i = 0; i < count; i++)
        out.Put(Convert<C>(sizeof(T) == 1 ? (ULONG)(UCHAR)text[i] : (ULONG)text[i]));
    if (spec.Left)
        out.Repeat((C)' ', pad);
}

template <class T> SIZE_T TextLength(const T *text, int precision) {
    SIZE_T n = 0;
    // The precision is tested before text[n] is read, so "%.4s" looks at no more than four
    // characters and the text needs no terminator.
    while ((precision < 0 || n < (SIZE_T)precision) && text[n] != 0)
        n++;
    return n;
}

template <class C>
void PutNumber(Output<C> &out, Spec spec, ULONGLONG magnitude, bool negative, unsigned base, bool upper,
               const char *prefix) {
    // Large enough for any 64-bit value: the longest case, octal, takes 22 digits.
    char digits[24];
    int n = 0;
    const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Digits come out lowest first and are written back in reverse below. Zero produces none at
    // all.
    while (magnitude != 0) {
        digits[n++] = set[magnitude % base];
        magnitude /= base;
    }
    // The default of 1 makes zero print as "0" through the zeros count. An explicit precision of 0
    // prints nothing for zero.
    int precision = spec.Precision >= 0 ? spec.Precision : 1;
    int zeros = precision > n ? precision - n : 0;
    char sign = negative ? '-' : spec.Plus ? '+' : spec.Space ? ' ' : 0;
    int prefixLength = 0;
    while (prefix[prefixLength] != 0)
        prefixLength++;
    int body = (sign ? 1 : 0) + prefixLength + zeros + n;
    int pad = spec.Width > body ? spec.Width - body : 0;
    // Zero padding turns the blanks into leading zeros, which go after the sign and prefix. "%06d"
    // with -42 has a body of 3 and a pad of 3, giving "-00042". A '-' flag or an explicit
    // precision switches it off.
    if (spec.Zero && !spec.Left && spec.Precision < 0) {
        zeros += pad;
        pad = 0;
    }
    if (!spec.Left)
        out.Repeat((C)' ', (SIZE_T)pad);
    if (sign)
        out.Put((C)sign);
    for (int i = 0; i < prefixLength; i++)
        out.Put((C)prefix[i]);
    out.Repeat((C)'0', (SIZE_T)zeros);
    while (n > 0)
        out.Put((C)digits[--n]);
    if (spec.Left)
        out.Repeat((C)' ', (SIZE_T)pad);
}

template <class C> bool IsDigit(C c) {
    return c >= (C)'0' && c <= (C)'9';
}

// Moves f past the digits. With no digits the result is 0, so "%.d" means precision 0.
template <class C> int ReadNumber(const C *&f) {
    int value = 0;
    while (IsDigit(*f)) {
        // Stops the value growing at six digits so it cannot overflow an int. Further digits are
        // skipped without being counted.
        if (value < 100000)
            value = value * 10 + (*f - (C)'0');
        f++;
    }
    return value;
}

template <class C> FormatResult Format(C *buffer, SIZE_T capacity, const C *format, va_list list) {
    Output<C> out{buffer, capacity};
    Arguments args;
    // Arguments are taken from a copy, so the caller's list is not advanced.
    va_copy(args.List, list);
    constexpr bool WideOutput = sizeof(C) == 2;
    bool invalid = false;
    // invalid is tested before *f for a reason: a format ending in a lone '%' leaves f on the
    // terminator, and the loop step then moves it one past the end.
    for (const C *f = format; !invalid && *f != 0; f++) {
        if (*f != (C)'%') {
            out.Put(*f);
            continue;
        }
        f++;
        Spec spec;
        // Flags may come in any order and repeat. A leading '0' is consumed here, so "%08x" sets
        // Zero and then reads width 8.
        for (;; f++) {
            if (*f == (C)'-')
                spec.Left = true;
            else if (*f == (C)'+')
                spec.Plus = true;
            else if (*f == (C)' ')
                spec.Space = true;
            else if (*f == (C)'#')
                spec.Alternate = true;
            else if (*f == (C)'0')
                spec.Zero = true;
            else
                break;
        }
        if (*f == (C)'*') {
            spec.Width = va_arg(args.List, int);
            // A negative '*' width means left alignment: -8 acts like "%-8".
            if (spec.Width < 0) {
                spec.Left = true;
                spec.Width = -spec.Width;
            }
            f++;
        } else {
            spec.Width = ReadNumber(f);
        }
        if (*f == (C)'.') {
            f++;
            if (*f == (C)'*') {
                spec.Precision = va_arg(args.List, int);
                if (spec.Precision < 0)
                    spec.Precision = -1;
                f++;
            } else {
                spec.Precision = ReadNumber(f);
            }
        }
        if (*f == (C)'h') {
            f++;
            spec.Size = Spec::Short;
            if (*f == (C)'h') {
                spec.Size = Spec::Char;
                f++;
            }
        } else if (*f == (C)'l') {
            f++;
            spec.Size = Spec::Long32;
            if (*f == (C)'l') {
                spec.Size = Spec::Long64;
                f++;
            }
        } else if (*f == (C)'w') {
            spec.Size = Spec::Wide;
            f++;
        } else if (*f == (C)'I') {
            f++;
            if (f[0] == (C)'6' && f[1] == (C)'4') {
                spec.Size = Spec::Long64;
                f += 2;
            } else if (f[0] == (C)'3' && f[1] == (C)'2') {
                spec.Size = Spec::Long32;
                f += 2;
            } else {
                spec.Size = Spec::PointerSize;
            }
        } else if (*f == (C)'z' || *f == (C)'j' || *f == (C)'t') {
            spec.Size = Spec::PointerSize;
            f++;
        }
        // With no size prefix, %s in wide output compares true == true and is wide, while %S
        // compares false == true and is narrow. Narrow output reverses both. The prefixes w and l
        // force wide text and h forces narrow.
        C conversion = *f;
        // Which width of text a %s / %c names in this routine, after any size prefix.
        bool wideText = spec.Size == Spec::Wide || spec.Size == Spec::Long32 ? true
                        : spec.Size == Spec::Short                           ? false
                                                   : (conversion == (C)'s' || conversion == (C)'c') == WideOutput;
        switch (conversion) {
        case (C)'%':
            out.Put((C)'%');
            break;
        case (C)'c':
        case (C)'C': {
            // Characters arrive promoted to int, whatever their width.
            ULONG c = (ULONG)va_arg(args.List, int);
            if (wideText) {
                WCHAR w = (WCHAR)c;
                // Only the alignment and width are passed on, so a precision such as "%.0c" cannot
                // remove the character. A zero character is written too, because the count is
                // fixed at 1.
                PutText(out, Spec{spec.Left, false, false, false, false, spec.Width, -1}, &w, 1);
            } else {
                CHAR a = (CHAR)c;
                PutText(out, Spec{spec.Left, false, false, false, false, spec.Width, -1}, &a, 1);
            }
            break;
        }
        case (C)'s':
        case (C)'S': {
            const void *p = va_arg(args.List, const void *);
            // The replacement text obeys width and precision like any other: "%.3s" with a null
            // pointer gives "(nu".
            if (p == nullptr)
                PutText(out, spec, "(null)", 6);
            else if (wideText)
                PutText(out, spec, static_cast<PCWSTR>(p), TextLength(static_cast<PCWSTR>(p), spec.Precision));
            else
                PutText(out, spec, static_cast<PCSTR>(p), TextLength(static_cast<PCSTR>(p), spec.Precision));
            break;
        }
        case (C)'Z': {
            const void *p = va_arg(args.List, const void *);
            if (p == nullptr) {
                PutText(out, spec, "(null)", 6);
            } else if (spec.Size == Spec::Wide) {
                // The length comes from the string itself, in bytes for UNICODE_STRING, so Length
                // 6 writes 3 characters and no terminator is needed.
                auto *s = static_cast<PCUNICODE_STRING>(p);
                if (s->Buffer == nullptr)
                    PutText(out, spec, "(null)", 6);
                else
                    PutText(out, spec, s->Buffer, s->Length / sizeof(WCHAR));
            } else {
                auto *s = static_cast<PCANSI_STRING>(p);
                if (s->Buffer == nullptr)
                    PutText(out, spec, "(null)", 6);
                else
                    PutText(out, spec, s->Buffer, s->Length);
            }
            break;
        }
        case (C)'d':
        case (C)'i': {
            LONGLONG v;
            if (spec.Size == Spec::Long64 || spec.Size == Spec::PointerSize)
                v = va_arg(args.List, LONGLONG);
            else
                v = va_arg(args.List, int);
            // The argument is fetched as a full int and narrowed afterwards: "%hd" with 70000
            // prints 4464 and "%hhd" with 200 prints -56.
            if (spec.Size == Spec::Short)
                v = (SHORT)v;
            else if (spec.Size == Spec::Char)
                v = (signed char)v;
            // Negating in unsigned arithmetic also handles the lowest LONGLONG, whose magnitude of
            // 2^63 does not fit the signed type.
            ULONGLONG magnitude = v < 0 ? 0 - (ULONGLONG)v : (ULONGLONG)v;
            PutNumber(out, spec, magnitude, v < 0, 10, false, "");
            break;
        }
        case (C)'u':
        case (C)'x':
        case (C)'X':
        case (C)'o': {
            ULONGLONG v;
            if (spec.Size == Spec::Long64 || spec.Size == Spec::PointerSize)
                v = va_arg(args.List, ULONGLONG);
            else
                v = va_arg(args.List, unsigned int);
            if (spec.Size == Spec::Short)
                v = (USHORT)v;
            else if (spec.Size == Spec::Char)
                v = (UCHAR)v;
            unsigned base = conversion == (C)'u' ? 10 : conversion == (C)'o' ? 8 : 16;
            bool upper = conversion == (C)'X';
            const char *prefix = "";
            // '#' adds nothing to zero. Otherwise 255 gives "0xff" with %#x, and 8 gives "010"
            // with %#o.
            if (spec.Alternate && v != 0)
                prefix = base == 16 ? (upper ? "0X" : "0x") : base == 8 ? "0" : "";
            spec.Plus = spec.Space = false;
            PutNumber(out, spec, v, false, base, upper, prefix);
            break;
        }
        case (C)'p': {
            auto v = (ULONGLONG)(ULONG_PTR)va_arg(args.List, const void *);
            // Pointers print as 16 upper-case digits without a prefix, so 0x1234 gives
            // 0000000000001234. A precision written in the format is replaced.
            spec.Precision = 16;
            spec.Plus = spec.Space = false;
            PutNumber(out, spec, v, false, 16, true, "");
            break;
        }
        default: // %n and anything unknown
            invalid = true;
            break;
        }
    }
    va_end(args.List);
    // This outranks an overflow. The length is reported as 0 even though earlier characters may
    // already be in the buffer.
    if (invalid)
        return {0, STATUS_INVALID_PARAMETER};
    return {out.Length, out.Overflow ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS};
}

} // namespace

FormatResult RtlFormatWide(PWSTR out, SIZE_T capacity, PCWSTR format, va_list args) {
    return Format(out, capacity, format, args);
}

FormatResult RtlFormatNarrow(PSTR out, SIZE_T capacity, PCSTR format, va_list args) {
    return Format(out, capacity, format, args);
}

} // namespace tvnt::internal
