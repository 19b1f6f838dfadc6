// Requests leave without Nagle's algorithm.
//
// Qt 5's HTTP stack hands a request's body to the socket in a write of its
// own, after the header, and leaves Nagle's algorithm on: the body of every
// POST then waits until the server acknowledges the header, which a server
// that delays its acknowledgements does after about 40 ms. An upload asks the
// service for a signature before every file and every part, so that wait was
// most of the time a small file took. Qt gives no access to the sockets of
// its HTTP connections, so the program has a connect() of its own, found
// before the C library's by every library of the process: it sets
// TCP_NODELAY on every TCP socket the process connects, as browsers and curl
// do, and connects through the C library's.
//
// It is part of executables only (the tcp_nodelay object library), never of
// a library: the libraries' calls reach it only while the executable exports
// the symbol, which a version script, -fvisibility=hidden or --exclude-libs
// would stop, and in a static link it would find no connect() to call
// (ENOSYS). tst_tcpnodelay checks the program's executable.

#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>

namespace {
using Connect = int (*)(int, const sockaddr*, socklen_t);
std::atomic<Connect> libraryConnect {nullptr};
} // namespace

// The option is set before the connection is made, so the first request
// already goes out without delay. Sockets of other kinds are left alone.
extern "C" int connect(int socket, const sockaddr* address, socklen_t length)
{
    Connect next = libraryConnect.load();
    if (!next) {
        next = reinterpret_cast<Connect>(dlsym(RTLD_NEXT, "connect"));
        if (!next) {
            errno = ENOSYS;
            return -1;
        }
        libraryConnect.store(next);
    }
    if (address && (address->sa_family == AF_INET || address->sa_family == AF_INET6)) {
        int type = 0;
        socklen_t typeLength = sizeof type;
        if (getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_STREAM) {
            const int on = 1;
            setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
    }
    return next(socket, address, length);
}
