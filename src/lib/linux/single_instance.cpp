#include "lib/linux/single_instance.h"

#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>

namespace corvantis::shell {

namespace {

constexpr std::size_t kMaxMessage = 64 * 1024;

// Abstract socket names leave no file behind; the data folder's hash keeps instances with
// different folders (tests, other users) apart.
sockaddr_un instance_address(const std::string& data_folder, socklen_t& length) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string name = "com.arvelmont.corvantis-desktop." + std::to_string(getuid()) + "." +
                     std::to_string(std::hash<std::string>{}(data_folder));
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return addr;
}

bool send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool try_forward(const sockaddr_un& addr, socklen_t length, const std::string& message) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), length) == 0 && send_all(fd, message);
  ::close(fd);
  return ok;
}

}  // namespace

bool SingleInstance::forward_or_listen(const std::string& data_folder,
                                       const std::vector<std::string>& args) {
  socklen_t length = 0;
  sockaddr_un addr = instance_address(data_folder, length);
  std::string message =
      nlohmann::json(args).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (try_forward(addr, length, message)) return true;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), length) == 0 && ::listen(fd, 8) == 0) {
      listen_fd_ = fd;
      return false;
    }
    ::close(fd);
    // Another start won the name between our connect and bind: hand over to it.
  }
  return false;
}

void SingleInstance::serve(Receiver receiver) {
  if (listen_fd_ < 0) return;
  receiver_ = std::move(receiver);
  g_unix_fd_add(
      listen_fd_, G_IO_IN,
      [](gint fd, GIOCondition, gpointer self) -> gboolean {
        int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return G_SOURCE_CONTINUE;
        // Anyone on the machine can reach an abstract socket: only our own user is heard.
        ucred peer{};
        socklen_t peer_len = sizeof peer;
        if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &peer_len) != 0 ||
            peer.uid != getuid()) {
          ::close(client);
          return G_SOURCE_CONTINUE;
        }
        // A second start writes its message and closes at once; a silent peer cannot hold
        // the window's loop for long.
        timeval timeout{0, 500 * 1000};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::string message;
        char buf[4096];
        for (;;) {
          ssize_t n = ::recv(client, buf, sizeof buf, 0);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          message.append(buf, static_cast<std::size_t>(n));
          if (message.size() > kMaxMessage) break;
        }
        ::close(client);
        auto parsed = nlohmann::json::parse(message, nullptr, false);
        if (!parsed.is_array() || message.size() > kMaxMessage) return G_SOURCE_CONTINUE;
        std::vector<std::string> args;
        for (const auto& a : parsed) {
          if (!a.is_string()) return G_SOURCE_CONTINUE;
          args.push_back(a.get<std::string>());
        }
        static_cast<SingleInstance*>(self)->receiver_(args);
        return G_SOURCE_CONTINUE;
      },
      this);
}

}  // namespace corvantis::shell
