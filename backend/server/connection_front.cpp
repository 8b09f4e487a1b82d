#include "connection_front.h"

#include "request_framing.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <unordered_map>

namespace corvantis::backend {

namespace {

using Clock = std::chrono::steady_clock;

int millis_until(Clock::time_point deadline, std::chrono::milliseconds cap) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<long long>(0, std::min(left, cap).count()));
}

void address_of(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                      : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    port = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    port = ntohs(a->sin6_port);
  }
  ip = text;
}

// A served request's connection: reads come from the request the front already read whole
// (nothing past it is taken from the socket: it belongs to the next request), writes go to
// the socket, each bounded, and the whole answer by the request's deadline.
class FrontStream final : public httplib::Stream {
 public:
  FrontStream(int fd, std::string buffer, const FrontLimits& limits)
      : fd_(fd),
        buffer_(std::move(buffer)),
        io_timeout_(limits.io_timeout),
        deadline_(Clock::now() + limits.request_deadline) {}

  bool is_readable() const override { return offset_ < buffer_.size(); }
  bool is_writable() const override { return wait_for(POLLOUT); }

  ssize_t read(char* ptr, size_t size) override {
    const size_t n = std::min(size, buffer_.size() - offset_);
    std::copy_n(buffer_.data() + offset_, n, ptr);
    offset_ += n;
    return static_cast<ssize_t>(n);
  }

  // The answer said "Connection: close" (a refused body that was never read, say): the
  // connection cannot carry another request.
  bool answer_closes() const { return answer_closes_; }

  ssize_t write(const char* ptr, size_t size) override {
    if (!answer_head_done_) {
      answer_head_.append(ptr, std::min<size_t>(size, 16 * 1024));
      const auto end = answer_head_.find("\r\n\r\n");
      if (end != std::string::npos || answer_head_.size() >= 16 * 1024) {
        answer_head_done_ = true;
        std::string head = answer_head_.substr(0, end);
        std::transform(head.begin(), head.end(), head.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        answer_closes_ = head.find("\r\nconnection: close") != std::string::npos;
      }
    }
    for (;;) {
      if (!wait_for(POLLOUT)) return -1;
      const ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      return n;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address_of(fd_, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address_of(fd_, false, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  bool wait_for(short events) const {
    pollfd p{fd_, events, 0};
    for (;;) {
      const int rc = ::poll(&p, 1, millis_until(deadline_, io_timeout_));
      if (rc < 0 && errno == EINTR) continue;
      return rc > 0 && (p.revents & (events | POLLHUP | POLLERR));
    }
  }

  int fd_;
  std::string buffer_;
  size_t offset_ = 0;
  std::string answer_head_;
  bool answer_head_done_ = false;
  bool answer_closes_ = false;
  std::chrono::milliseconds io_timeout_;
  Clock::time_point deadline_;
};

}  // namespace

FrontServer::~FrontServer() {
  stop_front();
  for (auto& t : workers_)
    if (t.joinable()) t.join();
  for (int fd : {listen_fd_, epoll_fd_, wake_fd_})
    if (fd >= 0) ::close(fd);
}

bool FrontServer::bind_front(const std::string& host, int port) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return false;
  const int yes = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return false;
  return ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
         ::listen(listen_fd_, SOMAXCONN) == 0;
}

void FrontServer::stop_front() {
  stopping_ = true;
  if (wake_fd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
  }
}

void FrontServer::hand_back(int fd, bool closing, std::string rest) {
  {
    std::lock_guard lock(returned_mutex_);
    returned_.push_back(Returned{fd, closing, std::move(rest)});
  }
  const uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
}

void FrontServer::worker_loop() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(jobs_mutex_);
      jobs_ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    serve(std::move(job));
  }
}

void FrontServer::serve(Job job) {
  FrontStream stream(job.fd, std::move(job.request), limits_);
  bool closed = false;
  const bool ok = process_request(stream, stopping_, closed, [](httplib::Request&) {});
  if (stopping_) {
    ::close(job.fd);
  } else if (!ok || closed || job.close_after || stream.answer_closes()) {
    // Requests sent after this one go unanswered on a closed connection, which tells the
    // client to send them again.
    ::shutdown(job.fd, SHUT_WR);
    hand_back(job.fd, true, {});
  } else {
    hand_back(job.fd, false, std::move(job.rest));
  }
}

bool FrontServer::run_front() {
  if (listen_fd_ < 0) return false;
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (epoll_fd_ < 0 || wake_fd_ < 0) return false;
  auto watch = [&](int fd) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    return ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) == 0;
  };
  if (!watch(listen_fd_) || !watch(wake_fd_)) return false;
  for (std::size_t i = 0; i < std::max<std::size_t>(1, limits_.workers); ++i)
    workers_.emplace_back([this] { worker_loop(); });

  std::unordered_map<int, Waiting> waiting;
  auto drop = [&](int fd) {
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    waiting.erase(fd);
  };
  // Makes room by closing the connection that has waited longest among those that pass
  // `eligible`.
  auto drop_oldest = [&](auto eligible) {
    int oldest = -1;
    Clock::time_point since = Clock::time_point::max();
    for (const auto& [fd, w] : waiting) {
      if (eligible(w) && w.since < since) {
        oldest = fd;
        since = w.since;
      }
    }
    if (oldest >= 0) drop(oldest);
    return oldest >= 0;
  };
  auto is_idle = [](const Waiting& w) { return !w.closing && w.buffer.empty(); };
  auto idle_count = [&] {
    return static_cast<std::size_t>(std::count_if(
        waiting.begin(), waiting.end(), [&](const auto& e) { return is_idle(e.second); }));
  };
  // Hands the connection's request to a worker once it has arrived whole; asks for the
  // body when the client waits to be asked.
  auto take_request = [&](int fd) {
    auto it = waiting.find(fd);
    if (it == waiting.end() || it->second.closing || it->second.buffer.empty()) return;
    Waiting& w = it->second;
    const RequestFrame frame = frame_request(w.buffer, limits_.max_body_bytes);
    w.head_done = frame.head_done;
    if (frame.state == RequestFrame::State::incomplete) {
      if (!frame.head_done && w.buffer.size() > limits_.max_header_bytes) {
        drop(fd);
      } else if (frame.head_done && frame.expects_continue && !w.continue_sent) {
        w.continue_sent = true;
        static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        [[maybe_unused]] auto n = ::send(fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL);
      }
      return;
    }
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
    Job job{fd, w.buffer.substr(0, frame.end), w.buffer.substr(frame.end),
            frame.state == RequestFrame::State::refused};
    waiting.erase(it);
    {
      std::lock_guard lock(jobs_mutex_);
      jobs_.push_back(std::move(job));
    }
    jobs_ready_.notify_one();
  };
  auto add_waiting = [&](int fd, bool closing, std::string rest) {
    if (!watch(fd)) {
      ::close(fd);
      return;
    }
    const auto now = Clock::now();
    const bool pending = !rest.empty();
    waiting[fd] = Waiting{fd, std::move(rest), now, now, closing};
    if (waiting.size() > limits_.max_waiting) drop_oldest([](const Waiting&) { return true; });
    if (idle_count() > limits_.max_idle) drop_oldest(is_idle);
    if (pending) take_request(fd);
  };

  std::vector<epoll_event> events(256);
  auto last_sweep = Clock::now();
  while (!stopping_) {
    const int n = ::epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), 200);
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == wake_fd_) {
        uint64_t count;
        [[maybe_unused]] auto r = ::read(wake_fd_, &count, sizeof count);
        std::vector<Returned> back;
        {
          std::lock_guard lock(returned_mutex_);
          back.swap(returned_);
        }
        for (auto& b : back) add_waiting(b.fd, b.closing, std::move(b.rest));
      } else if (fd == listen_fd_) {
        for (;;) {
          const int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (c < 0) {
            // Out of descriptors: the longest-waiting connection makes room.
            if ((errno == EMFILE || errno == ENFILE) &&
                drop_oldest([](const Waiting&) { return true; }))
              continue;
            break;
          }
          const int yes = 1;
          ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
          add_waiting(c, false, {});
        }
      } else {
        auto it = waiting.find(fd);
        if (it == waiting.end()) continue;
        Waiting& w = it->second;
        char chunk[4096];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          drop(fd);
          continue;
        }
        if (got < 0 || w.closing) continue;
        if (w.buffer.empty()) w.first_byte = Clock::now();
        w.buffer.append(chunk, static_cast<size_t>(got));
        take_request(fd);
      }
    }
    const auto now = Clock::now();
    if (now - last_sweep >= std::chrono::milliseconds(100)) {
      last_sweep = now;
      std::vector<int> expired;
      for (const auto& [fd, w] : waiting) {
        const bool late = w.closing          ? now - w.since > limits_.linger
                          : w.buffer.empty() ? now - w.since > limits_.idle_timeout
                          : w.head_done      ? now - w.first_byte > limits_.body_deadline
                                             : now - w.first_byte > limits_.header_deadline;
        if (late) expired.push_back(fd);
      }
      for (int fd : expired) drop(fd);
    }
  }

  stopping_ = true;
  jobs_ready_.notify_all();
  for (auto& t : workers_) t.join();
  workers_.clear();
  for (auto& [fd, w] : waiting) ::close(fd);
  {
    std::lock_guard lock(returned_mutex_);
    for (const auto& entry : returned_) ::close(entry.fd);
    returned_.clear();
  }
  return true;
}

}  // namespace corvantis::backend
