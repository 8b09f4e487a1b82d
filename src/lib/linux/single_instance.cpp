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

}  // namespace

int connect_to_running_instance(const std::string& data_folder) {
  socklen_t length = 0;
  sockaddr_un addr = instance_address(data_folder, length);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SingleInstance::forward_or_listen(const std::string& data_folder,
                                       const std::vector<std::string>& args) {
  socklen_t length = 0;
  sockaddr_un addr = instance_address(data_folder, length);
  std::string message =
      nlohmann::json(args).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (int fd = connect_to_running_instance(data_folder); fd >= 0) {
      bool sent = send_all(fd, message);
      ::close(fd);
      if (sent) return true;
    }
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

// One later start being read. Reading never blocks: the socket is non-blocking and watched by
// the main loop, and a peer that has not finished by the deadline is dropped.
struct SingleInstance::Peer {
  SingleInstance* owner;
  int fd;
  guint watch = 0;
  guint deadline = 0;
  std::string message;
};

void SingleInstance::serve(Receiver receiver) {
  if (listen_fd_ < 0) return;
  receiver_ = std::move(receiver);
  g_unix_fd_add(
      listen_fd_, G_IO_IN,
      [](gint fd, GIOCondition, gpointer self) -> gboolean {
        static_cast<SingleInstance*>(self)->accept_peer(fd);
        return G_SOURCE_CONTINUE;
      },
      this);
}

void SingleInstance::accept_peer(int listen_fd) {
  int client = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (client < 0) return;
  // Anyone on the machine can reach an abstract socket: only our own user is heard.
  ucred cred{};
  socklen_t cred_len = sizeof cred;
  if (peers_ >= kMaxPeers || ::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &cred_len) != 0 ||
      cred.uid != getuid()) {
    ::close(client);
    return;
  }
  auto* peer = new Peer{this, client, 0, 0, {}};
  ++peers_;
  peer->watch = g_unix_fd_add(
      client, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](gint, GIOCondition, gpointer raw) -> gboolean {
        auto* peer = static_cast<Peer*>(raw);
        return peer->owner->read_peer(peer) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      peer);
  peer->deadline = g_timeout_add(
      kPeerDeadlineMs,
      [](gpointer raw) -> gboolean {
        auto* peer = static_cast<Peer*>(raw);
        g_source_remove(peer->watch);
        peer->deadline = 0;
        peer->owner->drop_peer(peer);
        return G_SOURCE_REMOVE;
      },
      peer);
}

bool SingleInstance::read_peer(Peer* peer) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(peer->fd, buf, sizeof buf, 0);
    if (n > 0) {
      peer->message.append(buf, static_cast<std::size_t>(n));
      if (peer->message.size() > kMaxMessage) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    // The peer closed its end: the message is complete.
    std::string message = std::move(peer->message);
    drop_peer(peer);
    if (auto args = parse_handover(message)) receiver_(*args);
    return false;
  }
  drop_peer(peer);
  return false;
}

void SingleInstance::drop_peer(Peer* peer) {
  if (peer->deadline) g_source_remove(peer->deadline);
  ::close(peer->fd);
  --peers_;
  delete peer;
}

std::optional<std::vector<std::string>> parse_handover(std::string_view message) {
  if (message.size() > kMaxMessage) return std::nullopt;
  auto parsed = nlohmann::json::parse(message, nullptr, false);
  if (!parsed.is_array()) return std::nullopt;
  std::vector<std::string> args;
  for (const auto& a : parsed) {
    if (!a.is_string()) return std::nullopt;
    args.push_back(a.get<std::string>());
  }
  return args;
}

}  // namespace corvantis::shell
