// Rtl strings: counted-string routines, case mapping, conversions, integers, the safe
// string routines and the printf table, time fields and the random generator.
#include <string>

#include "kernel_fixture.h"

namespace {

// Length counts bytes, so it is divided by sizeof(WCHAR) to get characters. No terminator is
// looked for, so the helper also works on counted buffers that are filled to their last character.
std::u16string Text(const UNICODE_STRING &s) {
    return std::u16string(s.Buffer, s.Length / sizeof(WCHAR));
}

TEST(RtlStrings, CompareEqualAndPrefix) {
    struct Row {
        const char16_t *A, *B;
        BOOLEAN CaseInsensitive;
        // Just the sign is kept, because the size of a nonzero result is not something to rely on;
        // the loop folds it with (c > 0) - (c < 0), so any positive value becomes 1.
        int Compare; // sign
        bool Equal, Prefix;
    };
    // In the case-sensitive row "abc" sorts after "ABC" because 'a' is 0x61 and 'A' is 0x41. "ab"
    // against "abc" shows that Prefix asks whether A begins B, not the reverse, and that an empty
    // A begins B too.
    const Row rows[] = {
        {u"abc", u"abc", FALSE, 0, true, true},
        {u"abc", u"ABC", FALSE, 1, false, false},
        {u"abc", u"ABC", TRUE, 0, true, true},
        {u"ab", u"abc", FALSE, -1, false, true},
        {u"abd", u"abc", FALSE, 1, false, false},
        {u"", u"x", FALSE, -1, false, true},
        {u"\u00e9t\u00e9", u"\u00c9T\u00c9", TRUE, 0, true, true},
    };
    for (const Row &r : rows) {
        UNICODE_STRING a, b;
        RtlInitUnicodeString(&a, r.A);
        RtlInitUnicodeString(&b, r.B);
        LONG c = RtlCompareUnicodeString(&a, &b, r.CaseInsensitive);
        EXPECT_EQ((c > 0) - (c < 0), r.Compare);
        EXPECT_EQ(RtlEqualUnicodeString(&a, &b, r.CaseInsensitive), r.Equal);
        EXPECT_EQ(RtlPrefixUnicodeString(&a, &b, r.CaseInsensitive), r.Prefix);
    }
}

TEST(RtlStrings, CopyAndAppendRespectMaximumLength) {
    WCHAR buffer[6];
    // MaximumLength is 12 bytes, room for six characters and no terminator, so copying eight
    // characters keeps the first six.
    UNICODE_STRING dest{0, sizeof(buffer), buffer};
    UNICODE_STRING src;
    RtlInitUnicodeString(&src, u"abcdefgh");
    RtlCopyUnicodeString(&dest, &src);
    EXPECT_EQ(Text(dest), u"abcdef") << "copy truncates to the buffer";
    // Cutting Length to 4 bytes keeps "ab" and makes the append start at the third character, over
    // the old text.
    dest.Length = 4;
    EXPECT_EQ(RtlAppendUnicodeToString(&dest, u"xy"), STATUS_SUCCESS);
    EXPECT_EQ(Text(dest), u"abxy");
    // "abxy" takes 8 of the 12 bytes and "123" needs 6 more, 14 in total, so the append is refused
    // as a whole. The later "12" needs 4 and fits exactly.
    EXPECT_EQ(RtlAppendUnicodeToString(&dest, u"123"), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(Text(dest), u"abxy") << "a failed append changes nothing";
    UNICODE_STRING two;
    RtlInitUnicodeString(&two, u"12");
    EXPECT_EQ(RtlAppendUnicodeStringToString(&dest, &two), STATUS_SUCCESS);
    EXPECT_EQ(Text(dest), u"abxy12");
}

TEST(RtlStrings, CaseMappingAndAllocation) {
    struct Row {
        // Up is the expected upper case of In. Down is used just for rows where In is already its
        // own upper case.
        WCHAR In, Up, Down;
    };
    // U+00DF has no upper case of one character and maps to itself, while U+00FF maps to U+0178,
    // outside the Latin-1 range, so adding or subtracting 0x20 would not pass this table.
    const Row rows[] = {{u'a', u'A', u'a'},
                        {u'Z', u'Z', u'z'},
                        {u'1', u'1', u'1'},
                        {u'\u00e9', u'\u00c9', u'\u00e9'},
                        {u'\u00df', u'\u00df', u'\u00df'},
                        {u'\u044f', u'\u042f', u'\u044f'},
                        {u'\u00ff', u'\u0178', u'\u00ff'}};
    for (const Row &r : rows) {
        EXPECT_EQ(RtlUpcaseUnicodeChar(r.In), r.Up) << (int)r.In;
        // The lower-casing starts from Up. For 'a' that is 'A' and must lead back to 'a'; for 'Z'
        // Up equals In, so the expected value comes from Down, 'z'.
        EXPECT_EQ(RtlDowncaseUnicodeChar(r.Up), r.Up == r.In ? r.Down : r.In) << (int)r.In;
    }
    UNICODE_STRING src, up;
    RtlInitUnicodeString(&src, u"Volume\u00e9");
    // TRUE makes the routine allocate the buffer, so up needs no setup but must be given back with
    // RtlFreeUnicodeString, which also clears Buffer.
    ASSERT_EQ(RtlUpcaseUnicodeString(&up, &src, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(Text(up), u"VOLUME\u00c9");
    RtlFreeUnicodeString(&up);
    EXPECT_EQ(up.Buffer, nullptr);
    WCHAR small[3];
    UNICODE_STRING fixed{0, sizeof(small), small};
    // With FALSE the caller's buffer must be large enough: seven characters need 14 bytes and
    // small has 6.
    EXPECT_EQ(RtlUpcaseUnicodeString(&fixed, &src, FALSE), STATUS_BUFFER_OVERFLOW);
}

TEST(RtlStrings, AnsiConversionBothWays) {
    ANSI_STRING ansi;
    RtlInitAnsiString(&ansi, "Disk\xe9");
    UNICODE_STRING wide;
    ASSERT_EQ(RtlAnsiStringToUnicodeString(&wide, &ansi, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(Text(wide), u"Disk\u00e9");
    // Length / 2 is the index just past the last character: five characters give Length 10 and
    // index 5. Length does not count the terminator there.
    EXPECT_EQ(wide.Buffer[wide.Length / 2], 0);
    ANSI_STRING back;
    ASSERT_EQ(RtlUnicodeStringToAnsiString(&back, &wide, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(std::string(back.Buffer, back.Length), "Disk\xe9");
    // back is filled again below, so its first buffer has to be freed before the pointer is
    // overwritten.
    RtlFreeAnsiString(&back);
    RtlFreeUnicodeString(&wide);
    UNICODE_STRING beyond;
    // The euro sign has no byte in the character set this conversion uses, so a '?' takes its
    // place and the call still succeeds.
    RtlInitUnicodeString(&beyond, u"\u20ac");
    ASSERT_EQ(RtlUnicodeStringToAnsiString(&back, &beyond, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(std::string(back.Buffer, back.Length), "?");
    RtlFreeAnsiString(&back);
    // The pool must hold no block with this tag at the end, so the allocated strings have to be
    // freed before this line.
    EXPECT_EQ(tvnt::QueryPoolTag(tvnt::MakePoolTag("Strg")).Blocks, 0u);
}

TEST(RtlStrings, IntegersToAndFromStrings) {
    struct Row {
        const char16_t *Text;
        ULONG Base;
        ULONG Value;
    };
    // Base 0 takes the radix from the prefix 0x, 0o or 0b, and decimal without one. Leading blanks
    // are skipped, parsing stops at the first character that is no digit ("12ab" gives 12), and
    // "-5" wraps to 0xFFFFFFFB. An empty string is a success with value 0.
    const Row parse[] = {{u"123", 10, 123}, {u"  42", 0, 42},       {u"0x1F", 0, 31},
                         {u"ff", 16, 255},  {u"-5", 10, (ULONG)-5}, {u"0b101", 0, 5},
                         {u"0o17", 0, 15},  {u"12ab", 10, 12},      {u"", 10, 0}};
    for (const Row &r : parse) {
        UNICODE_STRING s;
        RtlInitUnicodeString(&s, r.Text);
        // 99 is no row's expected value, so a call that succeeds without writing v is noticed,
        // even for the empty string.
        ULONG v = 99;
        EXPECT_EQ(RtlUnicodeStringToInteger(&s, r.Base, &v), STATUS_SUCCESS);
        EXPECT_EQ(v, r.Value);
    }
    UNICODE_STRING s;
    ULONG v;
    RtlInitUnicodeString(&s, u"1");
    // Bases other than 0, 2, 8, 10 and 16 are refused; v is not looked at afterwards.
    EXPECT_EQ(RtlUnicodeStringToInteger(&s, 7, &v), STATUS_INVALID_PARAMETER);
    WCHAR buffer[12];
    // One buffer serves the whole format table. A conversion starts at the beginning and sets
    // Length anew, so the shorter "FF" leaves nothing of the ten digits before it in the counted
    // text.
    UNICODE_STRING out{0, sizeof(buffer), buffer};
    const Row format[] = {{u"4294967295", 10, 0xFFFFFFFF}, {u"FF", 16, 255}, {u"101", 2, 5}, {u"0", 8, 0}};
    for (const Row &r : format) {
        ASSERT_EQ(RtlIntegerToUnicodeString(r.Value, r.Base, &out), STATUS_SUCCESS);
        EXPECT_EQ(Text(out), r.Text);
    }
    // Two bytes hold one character, and 123 needs three.
    UNICODE_STRING tiny{0, 2, buffer};
    EXPECT_EQ(RtlIntegerToUnicodeString(123, 10, &tiny), STATUS_BUFFER_OVERFLOW);
}

TEST(RtlPrintf, Table) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"Volume7");
    ANSI_STRING ansi;
    RtlInitAnsiString(&ansi, "ansi");
    struct Row {
        const char *Name;
        // Got is computed while the table is being built, so the formatting is over before the
        // loop compares the first row.
        std::u16string Got;
        std::u16string Expected;
    };
    // The result is returned as a std::u16string because buffer ends with the lambda. The status
    // is checked here, so a failing format is reported even if its text happens to match.
    auto print = [](const WCHAR *format, auto... args) {
        WCHAR buffer[128];
        // The Cb routines take the size in bytes, here 256 for 128 characters; the Cch ones used
        // below take characters.
        EXPECT_EQ(RtlStringCbPrintfW(buffer, sizeof(buffer), format, args...), STATUS_SUCCESS);
        return std::u16string(buffer);
    };
    // In a wide format %s is wide and %S narrow, and %wZ and %Z take pointers to counted strings.
    // The sign counts towards the width, so %05d of -42 is "-0042". Precision cuts a string but
    // pads a number with zeros. A star takes its number from the arguments in order: 4 is the
    // width for 7, then 2 the limit for "xyz".
    const Row rows[] = {
        {"%s", print(u"[%s]", u"wide"), u"[wide]"},
        {"%ws", print(u"[%ws]", u"wide"), u"[wide]"},
        {"%S", print(u"[%S]", "narrow"), u"[narrow]"},
        {"%hs", print(u"[%hs]", "narrow"), u"[narrow]"},
        {"%wZ", print(u"[%wZ]", &name), u"[Volume7]"},
        {"%Z", print(u"[%Z]", &ansi), u"[ansi]"},
        {"%c %wc", print(u"%c %wc", u'x', u'y'), u"x y"},
        {"%d %i", print(u"%d %i", -12, 34), u"-12 34"},
        {"%u", print(u"%u", 4294967295u), u"4294967295"},
        {"%x %X", print(u"%x %X", 0xabcu, 0xabcu), u"abc ABC"},
        {"%lu %ld %lx", print(u"%lu %ld %lx", (ULONG)7, (LONG)-7, (ULONG)0xfe), u"7 -7 fe"},
        {"%I64u", print(u"%I64u", 18446744073709551615ULL), u"18446744073709551615"},
        {"%I64x", print(u"%I64x", 0x123456789abcULL), u"123456789abc"},
        {"%I64d", print(u"%I64d", -5000000000LL), u"-5000000000"},
        {"%llu %llx", print(u"%llu %llx", 10ULL, 255ULL), u"10 ff"},
        {"%p", print(u"%p", (void *)0x1234), u"0000000000001234"},
        {"%02X", print(u"%02X%02X", 0x5u, 0xABu), u"05AB"},
        {"width", print(u"[%5d][%-5d][%05d]", 42, 42, -42), u"[   42][42   ][-0042]"},
        {"precision", print(u"[%.3s][%.5d]", u"abcdef", 42), u"[abc][00042]"},
        {"star", print(u"[%*d][%.*s]", 4, 7, 2, u"xyz"), u"[   7][xy]"},
        {"%08X", print(u"\\Device\\%08X", 0x1Fu), u"\\Device\\0000001F"},
        {"null string", print(u"%s", (const WCHAR *)nullptr), u"(null)"},
        {"%%", print(u"100%%"), u"100%"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(r.Got, r.Expected) << r.Name;
}

TEST(RtlPrintf, TruncationAndBadFormats) {
    WCHAR buffer[6];
    // Six characters include the terminator, so five of the text remain.
    EXPECT_EQ(RtlStringCchPrintfW(buffer, 6, u"%s", u"abcdefgh"), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(std::u16string(buffer), u"abcde") << "truncated and terminated";
    // A size of zero leaves no room even for a terminator, so it is an invalid parameter and not a
    // truncation.
    EXPECT_EQ(RtlStringCchPrintfW(buffer, 0, u"x"), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(RtlStringCchPrintfW(buffer, 6, u"%n", nullptr), STATUS_INVALID_PARAMETER);
    // The buffer still began with "abcde" before the %n call, so a zero here shows that a refused
    // format leaves an empty string and not the old text.
    EXPECT_EQ(buffer[0], 0);
    char narrow[8];
    // In a narrow format the two swap their meaning: %s takes char text and %S takes wide text.
    EXPECT_EQ(RtlStringCbPrintfA(narrow, sizeof(narrow), "%s-%S", "ab", u"cd"), STATUS_SUCCESS);
    EXPECT_EQ(std::string(narrow), "ab-cd");
    // Eight bytes leave seven digits and the terminator.
    EXPECT_EQ(RtlStringCbPrintfA(narrow, sizeof(narrow), "%d", 123456789), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(std::string(narrow), "1234567");

    WCHAR counted[4];
    UNICODE_STRING dest{0, sizeof(counted), counted};
    EXPECT_EQ(RtlUnicodeStringPrintf(&dest, u"%u", 12u), STATUS_SUCCESS);
    EXPECT_EQ(Text(dest), u"12");
    EXPECT_EQ(RtlUnicodeStringPrintf(&dest, u"%u", 123456u), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(Text(dest), u"1234") << "a counted string is filled to its end, unterminated";
    // Length 6 is more than MaximumLength 4, which no valid counted string may have, so the call
    // is refused whatever the format is.
    UNICODE_STRING bad{6, 4, counted};
    EXPECT_EQ(RtlUnicodeStringPrintf(&bad, u"x"), STATUS_INVALID_PARAMETER);
}

TEST(RtlSafeStrings, CopyCatAndLength) {
    WCHAR buffer[8];
    EXPECT_EQ(RtlStringCchCopyW(buffer, 8, u"abc"), STATUS_SUCCESS);
    // "abc" and "defgh" need nine characters with the terminator; the buffer has eight, so four of
    // the five are appended and the string still ends properly.
    EXPECT_EQ(RtlStringCchCatW(buffer, 8, u"defgh"), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(std::u16string(buffer), u"abcdefg");
    SIZE_T length = 99;
    EXPECT_EQ(RtlStringCchLengthW(buffer, 8, &length), STATUS_SUCCESS);
    EXPECT_EQ(length, 7u);
    // The seven characters fill the first seven places and the terminator is the eighth, outside
    // the limit given here.
    EXPECT_EQ(RtlStringCchLengthW(buffer, 7, &length), STATUS_INVALID_PARAMETER) << "not terminated within 7";
    // Both sizes are in bytes: 4 bytes of "wxyz" are two characters.
    EXPECT_EQ(RtlStringCbCopyNW(buffer, sizeof(buffer), u"wxyz", 4), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(buffer), u"wx");

    WCHAR counted[5];
    UNICODE_STRING dest{0, sizeof(counted), counted};
    UNICODE_STRING src;
    RtlInitUnicodeString(&src, u"abc");
    EXPECT_EQ(RtlUnicodeStringCopy(&dest, &src), STATUS_SUCCESS);
    // Three and three characters do not fit in five, so the counted string takes "ab" of the
    // second copy and has no terminator.
    EXPECT_EQ(RtlUnicodeStringCat(&dest, &src), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(Text(dest), u"abcab");
    // The copy replaces the old content, and 3 limits the characters taken from the source. The
    // two characters appended next bring the string to exactly five, its full capacity.
    EXPECT_EQ(RtlUnicodeStringCchCopyStringN(&dest, u"\\??\\C:", 3), STATUS_SUCCESS);
    EXPECT_EQ(Text(dest), u"\\??");
    EXPECT_EQ(RtlUnicodeStringCatString(&dest, u"\\C"), STATUS_SUCCESS);
    EXPECT_EQ(Text(dest), u"\\??\\C");
}

TEST(RtlTime, FieldsRoundTrip) {
    struct Row {
        // Counts 100-nanosecond units from the start of 1601, so 10000 of them make a millisecond.
        LONGLONG Time;
        TIME_FIELDS Fields;
    };
    // Weekday counts from Sunday as 0, so 1 January 1601, a Monday, is 1. The 12345678
    // milliseconds in the third row are 3 h (10800000), 25 min (1500000) and 45.678 s. The last
    // row is a leap day in a century year, which exists because 2000 divides by 400.
    const Row rows[] = {
        {0, {1601, 1, 1, 0, 0, 0, 0, 1}},
        {116444736000000000LL, {1970, 1, 1, 0, 0, 0, 0, 4}},
        {132223104000000000LL + 12345678LL * 10000, {2020, 1, 1, 3, 25, 45, 678, 3}},
        {125962560000000000LL, {2000, 2, 29, 0, 0, 0, 0, 2}},
    };
    for (const Row &r : rows) {
        LARGE_INTEGER t;
        t.QuadPart = r.Time;
        TIME_FIELDS f;
        RtlTimeToTimeFields(&t, &f);
        EXPECT_EQ(f.Year, r.Fields.Year);
        EXPECT_EQ(f.Month, r.Fields.Month);
        EXPECT_EQ(f.Day, r.Fields.Day);
        EXPECT_EQ(f.Hour, r.Fields.Hour);
        EXPECT_EQ(f.Minute, r.Fields.Minute);
        EXPECT_EQ(f.Second, r.Fields.Second);
        EXPECT_EQ(f.Milliseconds, r.Fields.Milliseconds);
        EXPECT_EQ(f.Weekday, r.Fields.Weekday);
        LARGE_INTEGER back;
        ASSERT_TRUE(RtlTimeFieldsToTime(&f, &back));
        // The fields go down to milliseconds, so a finer remainder would be lost on the way back;
        // the division drops it from the expected value as well.
        EXPECT_EQ(back.QuadPart, r.Time / 10000 * 10000);
    }
    // 2001 is no leap year. The conversion has to refuse 29 February and not carry it over to 1
    // March.
    TIME_FIELDS bad{2001, 2, 29, 0, 0, 0, 0, 0};
    LARGE_INTEGER t;
    EXPECT_FALSE(RtlTimeFieldsToTime(&bad, &t));
}

TEST(RtlRandom, SameSeedSameSequenceWithinRange) {
    // The two seeds start equal but are separate variables, so the sequences match only if the
    // generator depends on nothing but the seed it is given.
    ULONG a = 12345, b = 12345;
    for (int i = 0; i < 1000; i++) {
        ULONG x = RtlRandomEx(&a);
        EXPECT_EQ(x, RtlRandomEx(&b));
        EXPECT_LT(x, (ULONG)MAXLONG);
        EXPECT_EQ(x, a) << "the seed becomes the result";
    }
}

TEST(RtlLists, InsertRemoveAndCorruption) {
    LIST_ENTRY head, e[3];
    InitializeListHead(&head);
    EXPECT_TRUE(IsListEmpty(&head));
    // The links in e are unset until an insertion writes them. The three calls give the order
    // e[0], e[1], e[2], so after the head is removed, taking out e[2] still leaves e[1] and
    // returns FALSE.
    InsertTailList(&head, &e[1]);
    InsertHeadList(&head, &e[0]);
    InsertTailList(&head, &e[2]);
    EXPECT_EQ(RemoveHeadList(&head), &e[0]);
    EXPECT_FALSE(RemoveEntryList(&e[2]));
    EXPECT_TRUE(RemoveEntryList(&e[1])) << "TRUE once the list is empty";
    // A null Next is the empty stack, so no further setup is needed, and a pop beyond the last
    // entry returns null.
    SINGLE_LIST_ENTRY stack{nullptr}, s1, s2;
    PushEntryList(&stack, &s1);
    PushEntryList(&stack, &s2);
    EXPECT_EQ(PopEntryList(&stack), &s2);
    EXPECT_EQ(PopEntryList(&stack), &s1);
    EXPECT_EQ(PopEntryList(&stack), nullptr);
    // This style runs the test program anew for the death check instead of continuing in a forked
    // copy, which matters when the process has other threads. It has to be set before
    // EXPECT_DEATH.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    InsertTailList(&head, &e[0]);
    // e[1] is no longer in the list and its Flink does not lead to e[0], so the neighbours of e[0]
    // no longer both point back at it. The removal must notice this before it rewrites any link.
    e[0].Blink = &e[1];
    EXPECT_DEATH(RemoveEntryList(&e[0]), "list corruption");
}

TEST(RtlMemory, CompareMemoryCountsEqualBytes) {
    const char a[] = "abcdef", b[] = "abcxef";
    // Counting stops at the first difference, index 3. The equal "ef" after it does not count, so
    // the result is 3 and not 5.
    EXPECT_EQ(RtlCompareMemory(a, b, 6), 3u);
    EXPECT_EQ(RtlCompareMemory(a, a, 6), 6u);
    EXPECT_TRUE(RtlEqualMemory(a, b, 3));
}

} // namespace
