/*
 * Bounces fixed-size messages between the calling thread and an echo thread over a connected
 * socket pair, and returns the best round's time divided by its trips.
 */
#include "socket_baseline.h"

#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "best_seconds.h"

namespace {

constexpr int kTrips = 20000;

// One recv on a stream may deliver only part of a message, so this loops until length reaches
// zero; end of stream or an error gives false.
bool Exact(int fd, void *buffer, size_t length) {
    auto *p = static_cast<char *>(buffer);
    while (length > 0) {
        ssize_t n = ::recv(fd, p, length, 0);
        if (n <= 0)
            return false;
        p += n;
        length -= (size_t)n;
    }
    return true;
}

} // namespace

double BareSocketRoundTrip(size_t requestBytes, size_t replyBytes) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return 0;
    std::thread echo([&] {
        std::vector<char> request(requestBytes), reply(replyBytes, 1);
        while (Exact(pair[1], request.data(), requestBytes))
            if (::send(pair[1], reply.data(), replyBytes, MSG_NOSIGNAL) != (ssize_t)replyBytes)
                break;
    });
    std::vector<char> request(requestBytes, 2), reply(replyBytes);
    double seconds = BestSeconds(3, [&] {
        for (int i = 0; i < kTrips; ++i) {
            ::send(pair[0], request.data(), requestBytes, MSG_NOSIGNAL);
            Exact(pair[0], reply.data(), replyBytes);
        }
    });
    ::shutdown(pair[0], SHUT_RDWR);
    // The shutdown wakes the echo thread's blocked recv with end of stream, so its loop ends and
    // this join can return.
    echo.join();
    ::close(pair[0]);
    ::close(pair[1]);
    return seconds / kTrips;
}
