// The descriptor language, as far as device creation and the Win32 layer use it:
//   O:sid  G:sid  D:flags(ace)(ace)...   (each at most once, in any order)
//   flags  P (protected) and AI (auto-inherited)
//   ace    type;flags;rights;;;sid  with type A or D, flags OI CI IO NP ID, rights a run
//          of GA GR GW GX FA FR FW FX or one 0x hex mask
//   sid    S-1-<authority>-<sub>... or SY BA BU WD AU IU
// Anything else is refused with STATUS_INVALID_PARAMETER.
#include "se/se_internal.h"

#include <string_view>
#include <vector>

using namespace tvnt::internal;

namespace {

using Text = std::u16string_view;

// Names must be exactly two characters long, because ParseCodes steps over two for each match.
struct Code {
    const char16_t *Name;
    ULONG Value;
};

constexpr Code Rights[] = {
    {u"GA", GENERIC_ALL}, {u"GR", GENERIC_READ}, {u"GW", GENERIC_WRITE}, {u"GX", GENERIC_EXECUTE},
    {u"FA", 0x001F01FF},  {u"FR", 0x00120089},   {u"FW", 0x00120116},    {u"FX", 0x001200A0},
};

constexpr Code AceFlags[] = {
    {u"OI", OBJECT_INHERIT_ACE},       {u"CI", CONTAINER_INHERIT_ACE}, {u"IO", INHERIT_ONLY_ACE},
    {u"NP", NO_PROPAGATE_INHERIT_ACE}, {u"ID", INHERITED_ACE},
};

struct Alias {
    const char16_t *Name;
    UCHAR Authority;
    // Room for two sub-authorities; Count says how many are in use, so BU becomes S-1-5-32-545 and
    // SY just S-1-5-18.
    ULONG Sub[2];
    UCHAR Count;
};

constexpr Alias Aliases[] = {
    {u"SY", 5, {SECURITY_LOCAL_SYSTEM_RID}, 1},
    {u"BA", 5, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}, 2},
    {u"BU", 5, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS}, 2},
    {u"WD", 1, {SECURITY_WORLD_RID}, 1},
    {u"AU", 5, {SECURITY_AUTHENTICATED_USER_RID}, 1},
    {u"IU", 5, {SECURITY_INTERACTIVE_RID}, 1},
};

// Entries are parsed into this form first, because the ACL's size must be known before the first
// one can be added to it.
struct Ace {
    UCHAR Type = 0;
    UCHAR Flags = 0;
    ACCESS_MASK Mask = 0;
    SidBuffer Sid;
};

// Reads an unsigned number (decimal, or hex after 0x) that fits max.
bool Number(Text &text, ULONGLONG max, ULONGLONG *value) {
    ULONG base = 10;
    // Needs a character after the prefix. A bare "0x" is read as decimal 0 with "x" left over,
    // which ParseAce then refuses.
    if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    ULONGLONG result = 0;
    SIZE_T digits = 0;
    // Stops at the first character that is not a digit in this base and leaves it in text for the
    // caller.
    while (digits < text.size()) {
        char16_t c = text[digits];
        ULONG d;
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        else
            break;
        // Tested before multiplying, so result cannot overflow. With max 4294967295 and result
        // 429496729, a next digit 5 gives a limit of 429496729 and passes; 6 gives 429496728 and
        // fails. max must be at least 15, or max - d would wrap.
        if (result > (max - d) / base)
            return false;
        result = result * base + d;
        digits++;
    }
    if (digits == 0)
        return false;
    text.remove_prefix(digits);
    *value = result;
    return true;
}

// "S-1-5-32-544" or a two-letter alias.
bool ParseSid(Text &text, SidBuffer *out) {
    if (text.starts_with(u"S-1-")) {
        text.remove_prefix(4);
        ULONGLONG authority = 0;
        // The identifier authority is a six-byte field, hence the 48-bit limit.
        if (!Number(text, 0xFFFFFFFFFFFFULL, &authority))
            return false;
        auto *sid = static_cast<PISID>(out->Get());
        sid->Revision = SID_REVISION;
        sid->SubAuthorityCount = 0;
        // The authority is stored with its highest byte first: 5 becomes 0, 0, 0, 0, 0, 5.
        for (int i = 0; i < 6; i++)
            sid->IdentifierAuthority.Value[i] = (UCHAR)(authority >> (8 * (5 - i)));
        // Ends at the first character that is not a dash, so whatever follows the SID stays in
        // text. In S-1-5-32-544 the loop stores 32 and 544.
        while (!text.empty() && text[0] == u'-') {
            text.remove_prefix(1);
            ULONGLONG sub = 0;
            // The count is tested before the store below, so a sixteenth sub-authority is refused,
            // not written past the limit.
            if (sid->SubAuthorityCount == SID_MAX_SUB_AUTHORITIES || !Number(text, MAXULONG, &sub))
                return false;
            SidSubAuthorities(sid)[sid->SubAuthorityCount++] = (ULONG)sub;
        }
        return true;
    }
    for (const Alias &alias : Aliases) {
        if (text.starts_with(alias.Name)) {
            text.remove_prefix(2);
            auto *sid = static_cast<PISID>(out->Get());
            // BuildSid gets no sub-authorities here; the count and the values are filled in from
            // the table afterwards.
            BuildSid(out, alias.Authority, {});
            sid->SubAuthorityCount = alias.Count;
            for (UCHAR i = 0; i < alias.Count; i++)
                SidSubAuthorities(sid)[i] = alias.Sub[i];
            return true;
        }
    }
    return false;
}

// A run of two-letter codes from the table, up to the next ';'.
bool ParseCodes(Text &field, const Code *codes, SIZE_T count, ULONG *value) {
    *value = 0;
    // An empty field succeeds with 0, which suits the flags; ParseAce refuses empty rights itself.
    // "GRGW" gives GENERIC_READ | GENERIC_WRITE, while "GRG" fails on the lone G.
    while (!field.empty()) {
        const Code *found = nullptr;
        for (SIZE_T i = 0; i < count; i++)
            if (field.starts_with(codes[i].Name))
                found = &codes[i];
        if (found == nullptr)
            return false;
        *value |= found->Value;
        field.remove_prefix(2);
    }
    return true;
}

// The next ';'-separated field of an entry.
bool Field(Text &entry, Text *field) {
    // Each field must end in ';'. The SID, last in an entry, has none and is therefore not read
    // through here.
    SIZE_T end = entry.find(u';');
    if (end == Text::npos)
        return false;
    *field = entry.substr(0, end);
    entry.remove_prefix(end + 1);
    return true;
}

// "(A;;GA;;;SY)" without the parentheses.
bool ParseAce(Text entry, Ace *ace) {
    Text type, flags, rights, objectGuid, inheritGuid;
    // For "A;;GA;;;SY" this yields "A", "", "GA", "", "" and leaves "SY" in entry.
    if (!Field(entry, &type) || !Field(entry, &flags) || !Field(entry, &rights) || !Field(entry, &objectGuid) ||
        !Field(entry, &inheritGuid))
        return false;
    if (type == u"A")
        ace->Type = ACCESS_ALLOWED_ACE_TYPE;
    else if (type == u"D")
        ace->Type = ACCESS_DENIED_ACE_TYPE;
    else
        return false;
    ULONG value = 0;
    if (!ParseCodes(flags, AceFlags, RTL_NUMBER_OF(AceFlags), &value))
        return false;
    // The narrowing loses nothing, as the flags in the table all fit in a byte.
    ace->Flags = (UCHAR)value;
    // A mask must be hex and fill the whole field. A decimal one falls through to ParseCodes and
    // is refused.
    if (rights.starts_with(u"0x") || rights.starts_with(u"0X")) {
        ULONGLONG mask = 0;
        if (!Number(rights, MAXULONG, &mask) || !rights.empty())
            return false;
        ace->Mask = (ACCESS_MASK)mask;
    } else if (rights.empty() || !ParseCodes(rights, Rights, RTL_NUMBER_OF(Rights), &ace->Mask)) {
        return false;
    }
    if (!objectGuid.empty() || !inheritGuid.empty())
        return false;
    // The SID must use up the rest of the entry, so trailing text is an error.
    return ParseSid(entry, &ace->Sid) && entry.empty();
}

// "D:" with no entries still sets SE_DACL_PRESENT, giving an empty DACL that grants nothing; that
// differs from a string with no D: part, which leaves the DACL null.
bool ParseDacl(Text &text, SECURITY_DESCRIPTOR_CONTROL *control, std::vector<Ace> *aces) {
    *control |= SE_DACL_PRESENT;
    for (;;) {
        if (text.starts_with(u"P")) {
            *control |= SE_DACL_PROTECTED;
            text.remove_prefix(1);
        } else if (text.starts_with(u"AI")) {
            *control |= SE_DACL_AUTO_INHERITED;
            text.remove_prefix(2);
        } else {
            break;
        }
    }
    // Stops at the first character other than '(', leaving the next part's letter for the caller.
    // For "(A;;GA;;;SY)" end is 11, so ParseAce gets the 10 characters between.
    while (text.starts_with(u"(")) {
        SIZE_T end = text.find(u')');
        if (end == Text::npos)
            return false;
        Ace ace;
        if (!ParseAce(text.substr(1, end - 1), &ace))
            return false;
        aces->push_back(ace);
        text.remove_prefix(end + 1);
    }
    return true;
}

} // namespace

extern "C" NTSTATUS SeSddlToSecurityDescriptor(PCUNICODE_STRING Sddl, ULONG PoolTag,
                                               PSECURITY_DESCRIPTOR *SecurityDescriptor, PULONG Length) {
    // Length counts bytes, so an odd value cannot be whole UTF-16 units. A null buffer is accepted
    // only with length zero.
    if (Sddl == nullptr || SecurityDescriptor == nullptr || (Sddl->Length & 1) ||
        (Sddl->Buffer == nullptr && Sddl->Length != 0))
        return STATUS_INVALID_PARAMETER;
    *SecurityDescriptor = nullptr;
    Text text(Sddl->Buffer, Sddl->Length / sizeof(WCHAR));
    SidBuffer owner, group;
    bool haveOwner = false, haveGroup = false, haveDacl = false;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    std::vector<Ace> aces;
    // Each parser consumes just its own part, so every round must begin with a letter and a colon:
    // in "O:SYG:BA" the first round leaves "G:BA".
    while (!text.empty()) {
        if (text.size() < 2 || text[1] != u':')
            return STATUS_INVALID_PARAMETER;
        char16_t part = text[0];
        text.remove_prefix(2);
        bool ok = false;
        // ok stays false for an unknown letter and for a part already seen, since its flag is set
        // by then.
        if (part == u'O' && !haveOwner)
            ok = haveOwner = ParseSid(text, &owner);
        else if (part == u'G' && !haveGroup)
            ok = haveGroup = ParseSid(text, &group);
        else if (part == u'D' && !haveDacl)
            ok = haveDacl = ParseDacl(text, &control, &aces);
        if (!ok)
            return STATUS_INVALID_PARAMETER;
    }

    ULONG aclSize = sizeof(ACL);
    // SidStart is where the SID begins, so the offset covers the header and mask. One entry for SY
    // needs 8 + 8 + 12 = 28 bytes with the ACL header.
    for (Ace &ace : aces)
        aclSize += FIELD_OFFSET(ACCESS_ALLOWED_ACE, SidStart) + SidLength(ace.Sid.Get());
    // The ACL header stores its size in 16 bits.
    if (aclSize > MAXUSHORT)
        return STATUS_INVALID_PARAMETER;
    // ULONG elements give the ACL its four-byte alignment; the byte count is rounded up, so 28
    // bytes take 7 elements.
    std::vector<ULONG> aclBuffer((aclSize + 3) / 4);
    auto *acl = reinterpret_cast<PACL>(aclBuffer.data());
    if (haveDacl) {
        RtlCreateAcl(acl, aclSize, ACL_REVISION);
        for (Ace &ace : aces) {
            // Allow and deny entries have the same layout, so the size summed above fits both.
            // They are added in the order of the text.
            NTSTATUS status = ace.Type == ACCESS_ALLOWED_ACE_TYPE
                                  ? RtlAddAccessAllowedAceEx(acl, ACL_REVISION, ace.Flags, ace.Mask, ace.Sid.Get())
                                  : RtlAddAccessDeniedAceEx(acl, ACL_REVISION, ace.Flags, ace.Mask, ace.Sid.Get());
            if (!NT_SUCCESS(status))
                return STATUS_INVALID_PARAMETER;
        }
    }
    // These parts point at locals, so the self-relative block must be written before this function
    // returns. The caller owns that block and frees it with PoolTag.
    DescriptorParts parts;
    parts.Control = control;
    parts.Owner = haveOwner ? owner.Get() : nullptr;
    parts.Group = haveGroup ? group.Get() : nullptr;
    parts.Dacl = haveDacl ? acl : nullptr;
    return AllocateSelfRelative(parts, PagedPool, PoolTag, SecurityDescriptor, Length);
}
