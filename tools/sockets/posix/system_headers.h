// The POSIX socket declarations that the shared socket code uses.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

namespace dmtevbus::sockets::native {

using SystemSocket = int;
constexpr int kInvalidArgument = EINVAL;

}  // namespace dmtevbus::sockets::native
