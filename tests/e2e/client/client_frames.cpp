// "frames TVCMD-WORDS...": runs one tvcmd command in this process over a road that counts
// the frames it sends to the machine, and prints "frames: N" after the command's output.
#include <cstdio>
#include <memory>

#include "cli_main.h"
#include "client.h"
#include "tvwin32/transport.h"

namespace {

// Every call on the road is one request frame to the machine (and one reply).
class CountingTransport : public tvwin32::Transport {
public:
    // Takes a share in the real transport, which does the work; this class adds nothing but the
    // count.
    explicit CountingTransport(std::shared_ptr<tvwin32::Transport> road) : Road(std::move(road)) {}
    // Never reset, so the number covers everything sent through this object since it was made.
    unsigned Frames = 0;

    // This and the other counted calls raise Frames before they forward, so a call that fails is
    // counted like one that succeeds. Arguments, results and status pass through unchanged. A
    // request method added to Transport needs the same increment here, or the printed total comes
    // out too low.
    NTSTATUS Open(const std::u16string &ntPath, ULONG desiredAccess, ULONG shareAccess, ULONG disposition,
                  ULONG options, ULONGLONG *handle) override {
        Frames++;
        return Road->Open(ntPath, desiredAccess, shareAccess, disposition, options, handle);
    }
    NTSTATUS DeviceControl(ULONGLONG handle, ULONG code, const void *input, ULONG inputLength, void *output,
                           ULONG outputLength, ULONG_PTR *information) override {
        Frames++;
        return Road->DeviceControl(handle, code, input, inputLength, output, outputLength, information);
    }
    NTSTATUS OpenThread(ULONGLONG cookie, ULONGLONG *handle) override {
        Frames++;
        return Road->OpenThread(cookie, handle);
    }
    NTSTATUS Close(ULONGLONG handle) override {
        Frames++;
        return Road->Close(handle);
    }
    NTSTATUS QueryVolume(ULONGLONG handle, ULONG informationClass, void *buffer, ULONG length,
                         ULONG_PTR *information) override {
        Frames++;
        return Road->QueryVolume(handle, informationClass, buffer, length, information);
    }
    NTSTATUS RegOpenKey(ULONGLONG parent, const std::u16string &path, ULONG desiredAccess, bool create, ULONG options,
                        ULONGLONG *key, ULONG *disposition) override {
        Frames++;
        return Road->RegOpenKey(parent, path, desiredAccess, create, options, key, disposition);
    }
    NTSTATUS RegQueryValue(ULONGLONG key, const std::u16string &name, ULONG capacity, ULONG *type,
                           std::vector<BYTE> *data, ULONG *fullLength) override {
        Frames++;
        return Road->RegQueryValue(key, name, capacity, type, data, fullLength);
    }
    NTSTATUS RegSetValue(ULONGLONG key, const std::u16string &name, ULONG type, const void *data,
                         ULONG length) override {
        Frames++;
        return Road->RegSetValue(key, name, type, data, length);
    }
    NTSTATUS RegDeleteValue(ULONGLONG key, const std::u16string &name) override {
        Frames++;
        return Road->RegDeleteValue(key, name);
    }
    NTSTATUS RegEnumKey(ULONGLONG key, ULONG index, std::u16string *name) override {
        Frames++;
        return Road->RegEnumKey(key, index, name);
    }
    NTSTATUS RegDeleteKey(ULONGLONG key) override {
        Frames++;
        return Road->RegDeleteKey(key);
    }
    NTSTATUS StartService(const std::u16string &name) override {
        Frames++;
        return Road->StartService(name);
    }
    NTSTATUS QueryCaller(tvwin32::CallerInfo *caller) override {
        Frames++;
        return Road->QueryCaller(caller);
    }
    // Installing the sink and asking whether the road is broken are forwarded without being
    // counted, so neither shows in the total.
    void SetEventSink(tvwin32::EventSink sink) override { Road->SetEventSink(std::move(sink)); }
    bool Broken() const override { return Road->Broken(); }

private:
    std::shared_ptr<tvwin32::Transport> Road;
};

} // namespace

int RunCountedTvcmd(int argc, char **argv) {
    // The connection is made on the bare transport before the wrapper exists, so connecting is not
    // part of the count.
    auto road = tvwin32::ConnectSocketTransport(tvwin32::SocketPath());
    if (!road) {
        std::fprintf(stderr, "no machine answers at %s\n", tvwin32::SocketPath().c_str());
        return 1;
    }
    auto counting = std::make_shared<CountingTransport>(road);
    // Must come before CliMain, so that the command's calls go through the counter and not over a
    // road of their own. The local pointer keeps the object alive for reading Frames after the
    // command has returned.
    tvwin32::SetTransport(counting);
    // The command writes to this program's own stdout, the stream the count is printed to, so the
    // count line follows the command's output in order.
    CliRun run{stdout, stderr};
    // argv[0] stands for the program, as tvcmd's own argv[0] does.
    int code = CliMain(run, argc, argv);
    // The command's exit code is reported in the text only. This function returns 0 even when the
    // command failed, so a caller must look for "exit 0" in the output.
    std::printf("exit %d, frames: %u\n", code, counting->Frames);
    return 0;
}
