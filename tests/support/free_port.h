// A loopback TCP port that nothing listens on: bound to port 0, read back and
// released, for tests whose terminal must be told its port in advance.
#ifndef HOSTLINK_TESTS_SUPPORT_FREE_PORT_H
#define HOSTLINK_TESTS_SUPPORT_FREE_PORT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

inline uint16_t FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

#endif  // HOSTLINK_TESTS_SUPPORT_FREE_PORT_H
