// Preloaded into the cluster servers of the split test (LD_PRELOAD), so that
// two of them can run on one machine and be reached only from it.
//
// The parallel package's server listens on fixed ports (12502 for commands,
// 12501 for data) on every address, and names its pid file after the machine
// (/tmp/.octave-<hostname>.pid), so a second server on the same machine can
// neither bind nor start. With this library loaded, a socket bound to the
// IPv4 wildcard address is bound to WARPMC_BIND_ADDRESS instead (one loopback
// address per server: 127.0.0.2, 127.0.0.3), and uname() reports
// WARPMC_NODENAME as the machine's name (one pid file per server). Such a
// socket also gets SO_REUSEADDR, so that a server can start again on an
// address whose connections of a previous run are still in TIME_WAIT.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/utsname.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

template <typename F>
F next_definition(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int bind(int fd, const struct sockaddr* addr, socklen_t len)
{
    using bind_fn = int (*)(int, const struct sockaddr*, socklen_t);
    static const bind_fn real_bind = next_definition<bind_fn>("bind");
    const char* wanted = std::getenv("WARPMC_BIND_ADDRESS");
    if (wanted != nullptr && addr != nullptr && addr->sa_family == AF_INET &&
        len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        sockaddr_in a;
        std::memcpy(&a, addr, sizeof a);
        if (a.sin_addr.s_addr == htonl(INADDR_ANY)) {
            if (inet_pton(AF_INET, wanted, &a.sin_addr) != 1) {
                errno = EINVAL;
                return -1;
            }
            const int on = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            return real_bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        }
    }
    return real_bind(fd, addr, len);
}

extern "C" int uname(struct utsname* u)
{
    using uname_fn = int (*)(struct utsname*);
    static const uname_fn real_uname = next_definition<uname_fn>("uname");
    const int r = real_uname(u);
    const char* name = std::getenv("WARPMC_NODENAME");
    if (r == 0 && name != nullptr) {
        std::strncpy(u->nodename, name, sizeof u->nodename - 1);
        u->nodename[sizeof u->nodename - 1] = '\0';
    }
    return r;
}
