// Token information classes, as SeQueryInformationToken (a pool block) and
// ZwQueryInformationToken (the caller's buffer) hand them out: a fixed record followed
// by the SIDs and ACLs it points to, all in the one buffer.
#include "se/token.h"

using namespace tvnt::internal;

namespace {

// Writes into a buffer when it is large enough, and always counts the bytes needed.
class Writer {
public:
    // Used starts at the size of the fixed record, so the parts go behind it and the record can be
    // written last, once their addresses are known.
    Writer(PVOID buffer, ULONG length, ULONG fixed) : Base(static_cast<PUCHAR>(buffer)), Length(length), Used(fixed) {}

    // Without a buffer nothing fits, which turns the same code into a pure size count. Used only
    // grows, so once a part is too much the answer stays false.
    bool Fits() const { return Base != nullptr && Used <= Length; }
    ULONG Needed() const { return Used; }

    // Places a SID (or ACL) of length bytes after what is there; NULL while counting.
    PVOID Place(const void *part, ULONG length) {
        ULONG at = Used;
        // Counted before the check, so Needed ends up as the full size even when the buffer is too
        // small. With a record of 16 bytes and a SID of 28, Used becomes 44: a 40-byte buffer gets
        // NULL here and still learns that it needs 44.
        Used += length;
        if (!Fits())
            return nullptr;
        std::memcpy(Base + at, part, length);
        return Base + at;
    }

    // Ask for the record after the last Place: only then does Fits speak for the record and all
    // its parts.
    template <typename T> T *Record() { return Fits() ? reinterpret_cast<T *>(Base) : nullptr; }

private:
    PUCHAR Base;
    ULONG Length;
    // Bytes claimed so far, record included; it may exceed Length.
    ULONG Used;
};

template <typename T> NTSTATUS Fixed(const T &value, PVOID buffer, ULONG length, PULONG needed) {
    *needed = sizeof(T);
    // The size has been reported by now, so a caller that fails here knows what to allocate.
    if (buffer == nullptr || length < sizeof(T))
        return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(buffer, &value, sizeof(T));
    return STATUS_SUCCESS;
}

// A record of one pointer to a SID (TOKEN_OWNER, TOKEN_PRIMARY_GROUP) or an ACL.
NTSTATUS PointerRecord(const void *part, ULONG partLength, PVOID buffer, ULONG length, PULONG needed) {
    // The single pointer is the fixed part and the SID or ACL follows it directly.
    Writer writer(buffer, length, sizeof(PVOID));
    PVOID placed = writer.Place(part, partLength);
    *needed = writer.Needed();
    // Has to come before the store below, since both placed and the record are NULL when the
    // buffer is too small.
    if (!writer.Fits())
        return STATUS_BUFFER_TOO_SMALL;
    *writer.Record<PVOID>() = placed;
    return STATUS_SUCCESS;
}

} // namespace

namespace tvnt::internal {

// One routine serves for sizing and for filling: a NULL buffer gives STATUS_BUFFER_TOO_SMALL with
// the size in *needed. needed itself must not be NULL. Pointers in the result lead into buffer,
// not into the token, so the result outlives the token but cannot be moved to another address.
NTSTATUS SeQueryTokenInto(const SeToken *token, TOKEN_INFORMATION_CLASS informationClass, PVOID buffer, ULONG length,
                          PULONG needed) {
    switch (informationClass) {
    case TokenUser: {
        Writer writer(buffer, length, sizeof(TOKEN_USER));
        PVOID sid = writer.Place(token->User.Sid, SidLength(token->User.Sid));
        *needed = writer.Needed();
        if (!writer.Fits())
            return STATUS_BUFFER_TOO_SMALL;
        *writer.Record<TOKEN_USER>() = {{sid, token->User.Attributes}};
        return STATUS_SUCCESS;
    }
    case TokenGroups: {
        // Counted from the array's offset, because sizeof(TOKEN_GROUPS) already includes one
        // element. On a 64-bit build six groups take 8 + 6 * 16 = 104 bytes, and the first SID
        // starts at 104.
        ULONG fixed = FIELD_OFFSET(TOKEN_GROUPS, Groups) + token->GroupCount * (ULONG)sizeof(SID_AND_ATTRIBUTES);
        Writer writer(buffer, length, fixed);
        // Places the SIDs and drops the returned addresses; the entries cannot be written before
        // it is known that everything fits.
        for (ULONG i = 0; i < token->GroupCount; i++)
            writer.Place(token->Groups[i].Sid, SidLength(token->Groups[i].Sid));
        *needed = writer.Needed();
        if (!writer.Fits())
            return STATUS_BUFFER_TOO_SMALL;
        auto *groups = writer.Record<TOKEN_GROUPS>();
        groups->GroupCount = token->GroupCount;
        // Walks the SIDs again in the same order and with the same lengths as the placing loop,
        // which gives the same addresses. The two loops must change together.
        PUCHAR sid = static_cast<PUCHAR>(buffer) + fixed;
        for (ULONG i = 0; i < token->GroupCount; i++) {
            // Reached by address: the declared array has one element.
            SID_AND_ATTRIBUTES entry = {sid, token->Groups[i].Attributes};
            std::memcpy(reinterpret_cast<PUCHAR>(groups) + FIELD_OFFSET(TOKEN_GROUPS, Groups) +
                            i * sizeof(SID_AND_ATTRIBUTES),
                        &entry, sizeof entry);
            sid += SidLength(token->Groups[i].Sid);
        }
        return STATUS_SUCCESS;
    }
    case TokenPrivileges: {
        // Privileges hold no pointers, so no Writer is needed. Five of them take 4 + 5 * 12 = 64
        // bytes.
        ULONG size =
            FIELD_OFFSET(TOKEN_PRIVILEGES, Privileges) + token->PrivilegeCount * (ULONG)sizeof(LUID_AND_ATTRIBUTES);
        *needed = size;
        if (buffer == nullptr || length < size)
            return STATUS_BUFFER_TOO_SMALL;
        auto *out = static_cast<PUCHAR>(buffer);
        std::memcpy(out, &token->PrivilegeCount, sizeof(ULONG));
        std::memcpy(out + FIELD_OFFSET(TOKEN_PRIVILEGES, Privileges), token->Privileges,
                    token->PrivilegeCount * sizeof(LUID_AND_ATTRIBUTES));
        return STATUS_SUCCESS;
    }
    case TokenOwner:
        // The owner may be one of the token's groups rather than its user; its SID is copied
        // either way.
        return PointerRecord(token->Owner, SidLength(token->Owner), buffer, length, needed);
    case TokenPrimaryGroup:
        return PointerRecord(token->PrimaryGroup, SidLength(token->PrimaryGroup), buffer, length, needed);
    case TokenDefaultDacl:
        // A token without a default DACL is a valid answer: success with a NULL pointer in the
        // record.
        if (token->DefaultDacl == nullptr)
            return Fixed(TOKEN_DEFAULT_DACL{nullptr}, buffer, length, needed);
        return PointerRecord(token->DefaultDacl, token->DefaultDacl->AclSize, buffer, length, needed);
    case TokenSource:
        return Fixed(token->Source, buffer, length, needed);
    case TokenType:
        return Fixed(token->Type, buffer, length, needed);
    case TokenImpersonationLevel:
        // The level stored in a primary token is only a filler, so the class is refused instead of
        // reporting it.
        if (token->Type != TokenImpersonation)
            return STATUS_INVALID_INFO_CLASS;
        return Fixed(token->Level, buffer, length, needed);
    case TokenStatistics: {
        // Zeroed first, so that fields not set below read 0 rather than stack contents.
        TOKEN_STATISTICS statistics = {};
        statistics.TokenId = token->TokenId;
        statistics.AuthenticationId = token->AuthenticationId;
        statistics.ExpirationTime = token->ExpirationTime;
        statistics.TokenType = token->Type;
        statistics.ImpersonationLevel = token->Level;
        statistics.GroupCount = token->GroupCount;
        statistics.PrivilegeCount = token->PrivilegeCount;
        statistics.ModifiedId = token->ModifiedId;
        return Fixed(statistics, buffer, length, needed);
    }
    case TokenSessionId:
        return Fixed(token->SessionId, buffer, length, needed);
    case TokenElevation: {
        // Elevated here means that the Administrators group was enabled when the token was built.
        TOKEN_ELEVATION elevation = {token->Administrator ? 1U : 0U};
        return Fixed(elevation, buffer, length, needed);
    }
    default:
        *needed = 0;
        return STATUS_INVALID_INFO_CLASS;
    }
}

} // namespace tvnt::internal

extern "C" {

// Asks for the size, allocates that much and asks again. Tokens do not change once made, so both
// calls arrive at the same size. On success the block belongs to the caller, who has to free it;
// on failure *TokenInformation stays NULL.
NTSTATUS SeQueryInformationToken(PACCESS_TOKEN Token, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                 PVOID *TokenInformation) {
    if (Token == nullptr || TokenInformation == nullptr)
        return STATUS_INVALID_PARAMETER;
    *TokenInformation = nullptr;
    ULONG needed = 0;
    NTSTATUS status = SeQueryTokenInto(AsToken(Token), TokenInformationClass, nullptr, 0, &needed);
    // Success is impossible with a NULL buffer, so another status is an error, such as a class
    // that is not supported, and nothing has been allocated yet.
    if (status != STATUS_BUFFER_TOO_SMALL)
        return status;
    PVOID block = ExAllocatePoolWithTag(PagedPool, needed, SeInformationTag);
    if (block == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    status = SeQueryTokenInto(AsToken(Token), TokenInformationClass, block, needed, &needed);
    if (!NT_SUCCESS(status)) {
        ExFreePoolWithTag(block, SeInformationTag);
        return status;
    }
    *TokenInformation = block;
    return STATUS_SUCCESS;
}

NTSTATUS ZwQueryInformationToken(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                 PVOID TokenInformation, ULONG TokenInformationLength, PULONG ReturnLength) {
    // Required even when the buffer is large enough, because the query writes the size through it.
    if (ReturnLength == nullptr)
        return STATUS_INVALID_PARAMETER;
    PVOID token = nullptr;
    NTSTATUS status =
        ObReferenceObjectByHandle(TokenHandle, TOKEN_QUERY, *SeTokenObjectType, KernelMode, &token, nullptr);
    if (!NT_SUCCESS(status))
        return status;
    status =
        SeQueryTokenInto(AsToken(token), TokenInformationClass, TokenInformation, TokenInformationLength, ReturnLength);
    // Released only after the query, which reads SIDs and arrays inside the token's block. The
    // query's status, including a too small buffer, is passed on.
    ObfDereferenceObject(token);
    return status;
}

} // extern "C"
