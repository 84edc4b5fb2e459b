/*
 * Opens a listening socket on a port of the kernel's choice, publishes that port as text and later
 * tells whether anyone connected.
 */
#include "host_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace kst::test {

HostListener HostListener::loopback() {
    HostListener listener{platform::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)), ""};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still zero at bind, which makes the kernel pick one; getsockname then reads it
    // back. A failed socket call also ends here, since bind rejects its descriptor.
    if (::bind(listener.socket.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener.socket.get(), 4) != 0 ||
        ::getsockname(listener.socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("the loopback socket could not listen");
    }
    listener.target = "tcp:" + std::to_string(ntohs(address.sin_port));
    return listener;
}

bool HostListener::accepted_any() const {
    // With nothing waiting this fails at once. Each call takes at most one connection off the
    // queue.
    const int client = ::accept(socket.get(), nullptr, nullptr);
    if (client >= 0) ::close(client);
    return client >= 0;
}

}  // namespace kst::test
