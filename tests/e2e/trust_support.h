// What the trust tests share: local users made for one test, raw connections to a machine's
// socket that speak the wire as any client could, and work done in a child process as one of
// the users.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "nt/status.h"
#include "tvwin32/socket_protocol.h"

namespace e2e {

// A local user that exists for one test: made with useradd, removed with userdel.
class LocalUser {
public:
    LocalUser();
    ~LocalUser();
    LocalUser(const LocalUser &) = delete;
    LocalUser &operator=(const LocalUser &) = delete;
    std::string Name;
    uid_t Uid = (uid_t)-1;
};

// One raw connection to a machine's socket.
class RawSocket {
public:
    explicit RawSocket(const std::string &folder);
    ~RawSocket();
    RawSocket(const RawSocket &) = delete;
    RawSocket &operator=(const RawSocket &) = delete;

    // Sends one request and reads its reply: the status and the reply part; nothing when
    // the connection ended.
    std::optional<NTSTATUS> Ask(const std::vector<BYTE> &frame, std::vector<BYTE> *part = nullptr);
    // Opens an NT name; the handle, or 0.
    ULONGLONG Open(const std::u16string &name, ULONG access, ULONG disposition = 1, ULONG share = 3);
    bool Hello();
    // One engine request on the control device (opened on first use): its status, and its
    // output in *output when given.
    std::optional<NTSTATUS> Control(ULONG code, const std::vector<BYTE> &input, ULONG outputLength = 0,
                                    std::vector<BYTE> *output = nullptr);

    int Fd = -1;
    bool Connected = false;

private:
    ULONGLONG Engine = 0;
};

// Runs work in a child process as uid; the statuses it gives, read back through a pipe.
std::vector<NTSTATUS> AsUser(uid_t uid, const std::function<std::vector<NTSTATUS>()> &work);

// The bytes of a record.
template <typename T> std::vector<BYTE> RecordBytes(const T &record) {
    const BYTE *bytes = reinterpret_cast<const BYTE *>(&record);
    return std::vector<BYTE>(bytes, bytes + sizeof(record));
}

// Each test: two ordinary local users made for it, a test folder they may pass.
class Trust : public E2eTest {
protected:
    void SetUp() override;
    // A folder of the test's own owned by the user, which only that user may enter.
    std::string HomeOf(const LocalUser &user, const std::string &name);
    std::unique_ptr<LocalUser> Other;
    std::unique_ptr<LocalUser> Second;
};

} // namespace e2e
