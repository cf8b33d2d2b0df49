/*
 * Turns a registry tree into the bytes of one file and back, and keeps that file on disk in two
 * generations. A save runs CmSerializeHive, where Writer builds the payload that the header's
 * checksum covers, then CmWriteHiveFile, which moves a finished temporary file into place. A load
 * runs CmLoadHiveFile, which tries the current file and then the previous one, handing the bytes
 * to CmParseHive; that checks the header before Reader walks the payload. Writer and Reader must
 * agree field by field, so a change to one needs the same change in the other.
 */
#include "cm/hive_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

namespace tvnt::internal {

const char kCmHiveFileName[] = "registry.hive";

namespace {

const char kMagic[8] = {'T', 'V', 'R', 'E', 'G', 'H', 'I', 'V'};
constexpr ULONG kVersion = 1;
constexpr size_t kHeaderBytes = 32;
constexpr size_t kMaxClassChars = 255;

// The common reflected CRC-32, one table lookup per byte. The table is filled by the initializer
// of the static flag, which C++ runs once even when several threads arrive together. Empty input
// gives 0xFFFFFFFF ^ 0xFFFFFFFF = 0.
ULONG Crc32(const UCHAR *data, size_t size) {
    static ULONG table[256];
    static bool ready = [] {
        for (ULONG i = 0; i < 256; ++i) {
            ULONG c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        return true;
    }();
    (void)ready;
    ULONG crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

class Writer {
public:
    std::vector<UCHAR> Bytes;
    // Writes the low byte first whatever the host's byte order: Put(0x0102, 2) appends 02, then
    // 01. Bits above the n bytes are dropped.
    void Put(ULONGLONG v, int n) {
        for (int i = 0; i < n; ++i)
            Bytes.push_back(static_cast<UCHAR>(v >> (8 * i)));
    }
    void PutString(const std::u16string &s) {
        // The length counts characters, not bytes, and has 16 bits, so a string of more than 65535
        // characters would not read back.
        Put(s.size(), 2);
        for (char16_t c : s)
            Put(c, 2);
    }
    void PutKey(const CmKey &key) {
        PutString(key.Name);
        PutString(key.Class);
        Put(static_cast<ULONGLONG>(key.LastWriteTime), 8);
        Put(key.Values.size(), 4);
        for (const CmValue &v : key.Values) {
            PutString(v.Name);
            Put(v.Type, 4);
            Put(v.Data.size(), 4);
            Bytes.insert(Bytes.end(), v.Data.begin(), v.Data.end());
        }
        // Volatile subkeys are skipped together with all that lies below them, so the count is
        // known only after the loop. Four zero bytes hold its place and are patched afterwards:
        // with three subkeys, one of them volatile, they become 2. The place is kept as an index
        // because the recursion can reallocate Bytes.
        size_t countAt = Bytes.size();
        Put(0, 4);
        ULONG count = 0;
        for (auto &[upName, sub] : key.Subkeys)
            if (!sub->Volatile)
                PutKey(*sub), ++count;
        for (int i = 0; i < 4; ++i)
            Bytes[countAt + i] = static_cast<UCHAR>(count >> (8 * i));
    }
};

class Reader {
public:
    Reader(const UCHAR *data, size_t size) : data_(data), size_(size) {}
    std::string Error;

    bool Get(ULONGLONG &v, int n) {
        // at_ never passes size_, so the subtraction cannot wrap, as at_ + n could. The other
        // length checks in this class have the same form.
        if (size_ - at_ < size_t(n))
            return Fail("the file ends inside a record");
        v = 0;
        for (int i = 0; i < n; ++i)
            v |= ULONGLONG(data_[at_ + i]) << (8 * i);
        at_ += n;
        return true;
    }
    bool GetString(std::u16string &s, size_t maxChars, const char *what) {
        ULONGLONG chars;
        if (!Get(chars, 2))
            return false;
        if (chars > maxChars)
            return Fail(std::string(what) + " is too long");
        if (size_ - at_ < chars * 2)
            return Fail("the file ends inside a name");
        s.resize(chars);
        for (size_t i = 0; i < chars; ++i)
            s[i] = static_cast<char16_t>(data_[at_ + 2 * i] | (data_[at_ + 2 * i + 1] << 8));
        at_ += chars * 2;
        return true;
    }
    // Reads the fields in the order PutKey writes them and recurses for the subkeys. The root has
    // depth 0, so a key at depth 512 still loads and one at 513 is refused, which bounds the stack
    // a file can use. On failure the key is left half filled, and the caller drops the whole tree.
    bool GetKey(CmKey &key, size_t depth) {
        if (depth > kCmMaxDepth)
            return Fail("keys nest too deep");
        if (!GetString(key.Name, kCmMaxKeyNameChars, "a key name") ||
            !GetString(key.Class, kMaxClassChars, "a key class"))
            return false;
        if (key.Name.empty() || key.Name.find(u'\\') != std::u16string::npos)
            return Fail("a key name is empty or holds a backslash");
        ULONGLONG time, values, subkeys;
        if (!Get(time, 8) || !Get(values, 4))
            return false;
        key.LastWriteTime = static_cast<LONGLONG>(time);
        // Each value takes at least 10 bytes: refuse counts the file cannot hold.
        if (values > (size_ - at_) / 10)
            return Fail("a value count exceeds the file");
        std::set<std::u16string> seen;
        for (ULONGLONG i = 0; i < values; ++i) {
            CmValue v;
            ULONGLONG type, bytes;
            if (!GetString(v.Name, kCmMaxValueNameChars, "a value name") || !Get(type, 4) || !Get(bytes, 4))
                return false;
            if (bytes > kCmMaxValueData || bytes > size_ - at_)
                return Fail("value data exceeds the file");
            // Names are compared in upper case, so Start and START clash. CmFindValue would only
            // ever reach the first of them.
            if (!seen.insert(CmUpcase(v.Name)).second)
                return Fail("a key holds two values of one name");
            v.Type = static_cast<ULONG>(type);
            v.Data.assign(data_ + at_, data_ + at_ + bytes);
            at_ += bytes;
            key.Values.push_back(std::move(v));
        }
        if (!Get(subkeys, 4))
            return false;
        // A subkey needs more than 18 bytes, as its two string lengths, time and two counts take 2
        // + 2 + 8 + 4 + 4 = 20 before any name. A larger count therefore cannot fit, and it is
        // refused before the loop starts.
        if (subkeys > (size_ - at_) / 18)
            return Fail("a subkey count exceeds the file");
        for (ULONGLONG i = 0; i < subkeys; ++i) {
            auto sub = std::make_shared<CmKey>();
            if (!GetKey(*sub, depth + 1))
                return false;
            // The parent pointer stays good because each CmKey sits in its own shared allocation
            // and does not move while the tree is built.
            sub->Parent = &key;
            if (!key.Subkeys.emplace(CmUpcase(sub->Name), sub).second)
                return Fail("a key holds two subkeys of one name");
        }
        return true;
    }
    bool AtEnd() const { return at_ == size_; }

private:
    // Keeps the first reason. The outer GetKey calls just pass false upward, so the message names
    // the innermost fault.
    bool Fail(const std::string &why) {
        if (Error.empty())
            Error = why;
        return false;
    }
    const UCHAR *data_;
    size_t size_;
    size_t at_ = 0;
};

// The top byte is widened before the shift, since 0x80 << 24 does not fit a signed int.
ULONG ReadU32(const UCHAR *p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (ULONG(p[3]) << 24);
}

// Every name of the hive lives in the state folder (itself no link; the machine checked each
// folder on its way) and is reached through the folder's descriptor, never followed as a link: a link planted in the
// folder under one of them redirects no read, write, rename or removal.
class Folder {
public:
    explicit Folder(const std::string &path)
        : fd_(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {}
    ~Folder() {
        if (fd_ >= 0)
            close(fd_);
    }
    // A copy would close the same descriptor a second time.
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
    bool Ok() const { return fd_ >= 0; }
    int Fd() const { return fd_; }

private:
    int fd_;
};

// True means the reading itself went well, not that the content is good: an empty file, or one
// that shrank after fstat, returns true with the bytes there were, and CmParseHive refuses them.
// On false, errno tells the caller why.
bool ReadFile(const Folder &folder, const std::string &name, std::vector<UCHAR> &bytes) {
    int fd = openat(folder.Fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        // A folder or device under this name sets no errno of its own, and the caller stays silent
        // on ENOENT, so a definite other code is set.
        errno = EINVAL;
        return false;
    }
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    ssize_t n = 1;
    while (done < bytes.size()) {
        n = read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    // close may change errno, which the caller prints.
    int saved = errno;
    close(fd);
    bytes.resize(done);
    errno = saved;
    return n >= 0;
}

// A new file of our own: whatever holds the name (an unfinished save, or something planted)
// is removed as a name, and the file is made fresh, never opened through a link.
int CreateFresh(const Folder &folder, const std::string &name) {
    // The first pass may find the name taken and remove it, and the second then creates the file.
    // ENOENT from the removal is fine, as the name is already gone. If the name is taken again by
    // then, the save fails with EEXIST instead of looping.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = openat(folder.Fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
        if (unlinkat(folder.Fd(), name.c_str(), 0) != 0 && errno != ENOENT)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

} // namespace

std::vector<UCHAR> CmSerializeHive(const CmKey &root) {
    Writer payload;
    payload.PutKey(root);
    Writer file;
    file.Bytes.insert(file.Bytes.end(), kMagic, kMagic + 8);
    file.Put(kVersion, 4);
    file.Put(0, 4);
    file.Put(payload.Bytes.size(), 8);
    file.Put(Crc32(payload.Bytes.data(), payload.Bytes.size()), 4);
    // Must come last: the fields so far make 8 + 4 + 4 + 8 + 4 = 28 bytes, and this sum covers all
    // of them, including the payload's own checksum.
    file.Put(Crc32(file.Bytes.data(), file.Bytes.size()), 4);
    file.Bytes.insert(file.Bytes.end(), payload.Bytes.begin(), payload.Bytes.end());
    // A member of a local is not moved implicitly on return, so without the move the whole file
    // would be copied.
    return std::move(file.Bytes);
}

std::shared_ptr<CmKey> CmParseHive(const std::vector<UCHAR> &file, std::string &error) {
    // The size check comes first because the fixed offsets read below, up to byte 31, rely on it.
    if (file.size() < kHeaderBytes || std::memcmp(file.data(), kMagic, 8) != 0) {
        error = "not a hive file (bad magic or shorter than its header)";
        return nullptr;
    }
    // The version first: a later format may lay out its header differently.
    ULONG version = ReadU32(file.data() + 8);
    if (version != kVersion) {
        error = "version " + std::to_string(version) + " is not known to this kernel";
        return nullptr;
    }
    if (ReadU32(file.data() + 28) != Crc32(file.data(), 28)) {
        error = "the header checksum does not match";
        return nullptr;
    }
    ULONGLONG payload = ReadU32(file.data() + 16) | (ULONGLONG(ReadU32(file.data() + 20)) << 32);
    // The sizes must match exactly: a file of 132 bytes has to announce 100. This also keeps the
    // checksum and Reader within the buffer.
    if (payload != file.size() - kHeaderBytes) {
        error = "the file is truncated or has trailing bytes";
        return nullptr;
    }
    if (ReadU32(file.data() + 24) != Crc32(file.data() + kHeaderBytes, payload)) {
        error = "the payload checksum does not match";
        return nullptr;
    }
    Reader reader(file.data() + kHeaderBytes, payload);
    auto root = std::make_shared<CmKey>();
    // Reader can stop early without an error of its own when the root key ends before the payload
    // does, hence the separate message.
    if (!reader.GetKey(*root, 0) || !reader.AtEnd()) {
        error = reader.Error.empty() ? "bytes after the root key" : reader.Error;
        return nullptr;
    }
    return root;
}

bool CmWriteHiveFile(const std::string &path, const std::vector<UCHAR> &bytes) {
    Folder folder(path);
    if (!folder.Ok())
        return false;
    const std::string current = kCmHiveFileName;
    const std::string temp = current + ".tmp";
    int fd = CreateFresh(folder, temp);
    if (fd < 0)
        return false;
    size_t done = 0;
    bool ok = true;
    // write may take only part of the data, so the loop goes on from what is done. An interrupted
    // call is repeated; any other result that makes no progress ends the save.
    while (ok && done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += size_t(n);
        else
            ok = n < 0 && errno == EINTR;
    }
    // The data must be on disk before the renames, or a crash could leave the current name on a
    // file with missing content.
    ok = ok && fsync(fd) == 0;
    int saved = errno;
    close(fd);
    if (!ok) {
        unlinkat(folder.Fd(), temp.c_str(), 0);
        errno = saved;
        return false;
    }
    // The current file becomes the previous generation; a crash between the renames
    // leaves that one to load.
    struct stat st;
    // On the first save, or after a refused file was set aside, there is no current file; the
    // rename is then skipped and an existing previous generation stays.
    if (fstatat(folder.Fd(), current.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        renameat(folder.Fd(), current.c_str(), folder.Fd(), (current + ".prev").c_str()) != 0)
        return false;
    if (renameat(folder.Fd(), temp.c_str(), folder.Fd(), current.c_str()) != 0)
        return false;
    // Renames change the folder, so the folder needs its own fsync before they are sure to survive
    // a crash.
    return fsync(folder.Fd()) == 0;
}

std::shared_ptr<CmKey> CmLoadHiveFile(const std::string &path) {
    Folder folder(path);
    if (!folder.Ok())
        return nullptr;
    const std::string current = kCmHiveFileName;
    unlinkat(folder.Fd(), (current + ".tmp").c_str(), 0); // an unfinished save: never committed
    for (const std::string &candidate : {current, current + ".prev"}) {
        std::vector<UCHAR> bytes;
        if (!ReadFile(folder, candidate, bytes)) {
            // A missing file is normal, as on a first start, and is passed over without a message.
            if (errno != ENOENT)
                std::fprintf(stderr, "tvnt: registry: cannot read %s/%s: %s\n", path.c_str(), candidate.c_str(),
                             std::strerror(errno));
            continue;
        }
        std::string error;
        auto root = CmParseHive(bytes, error);
        if (root)
            return root;
        std::fprintf(stderr, "tvnt: registry: refusing %s/%s: %s\n", path.c_str(), candidate.c_str(), error.c_str());
        if (candidate == current) {
            // Set aside, so the next save does not turn it into the previous generation.
            std::string aside = current + ".bad";
            if (renameat(folder.Fd(), current.c_str(), folder.Fd(), aside.c_str()) == 0)
                std::fprintf(stderr, "tvnt: registry: kept the refused file as %s/%s\n", path.c_str(), aside.c_str());
        }
    }
    return nullptr;
}

} // namespace tvnt::internal
