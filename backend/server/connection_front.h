#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvantis::backend {

struct FrontLimits {
  // From the first byte of a request to the end of its headers, however slowly they come.
  std::chrono::milliseconds header_deadline{10000};
  // From the first byte of a request to the end of its body.
  std::chrono::milliseconds body_deadline{20000};
  // Larger bodies are refused from their headers, unread.
  std::size_t max_body_bytes = 1 << 20;
  // How long a kept-alive connection may wait for its next request.
  std::chrono::milliseconds idle_timeout{15000};
  // Kept-alive connections waiting between requests; beyond it the longest waiting goes.
  std::size_t max_idle = 64;
  // Connections held while their headers arrive or while they wait, idle ones included.
  std::size_t max_waiting = 512;
  std::size_t max_header_bytes = 16 * 1024;
  std::size_t workers = 16;
  // Each read or write of a request being served, and the whole request.
  std::chrono::milliseconds io_timeout{5000};
  std::chrono::milliseconds request_deadline{30000};
  std::chrono::milliseconds linger{2000};
};

// The HTTP server with an event-driven front: one thread waits on every connection
// while its request arrives (headers and body, each with a total deadline) and while it is
// idle between requests; a worker thread is taken only by a request that has arrived
// whole. Idle or slow connections cost a socket, never a worker. Bytes that follow a
// request (pipelined requests) stay with the connection for its next turn.
class FrontServer : public httplib::Server {
 public:
  explicit FrontServer(FrontLimits limits) : limits_(limits) {}
  ~FrontServer() override;

  bool bind_front(const std::string& host, int port);
  // Serves until stop_front(); returns false when it could not start.
  bool run_front();
  // Safe from a signal handler.
  void stop_front();

 private:
  struct Waiting {
    int fd;
    std::string buffer;  // bytes of the next request read so far
    std::chrono::steady_clock::time_point since;
    std::chrono::steady_clock::time_point first_byte;
    // Answered and shut for writing: what the client still sends is read and dropped
    // for a moment, so that closing does not reset the connection before the answer
    // is read.
    bool closing = false;
    bool head_done = false;  // the headers are in; the body is awaited
    bool continue_sent = false;
  };
  struct Job {
    int fd;
    std::string request;  // one whole request
    std::string rest;     // what the client sent after it
    bool close_after = false;
  };
  struct Returned {
    int fd;
    bool closing;
    std::string rest;
  };

  void worker_loop();
  void serve(Job job);
  void hand_back(int fd, bool closing, std::string rest);

  FrontLimits limits_;
  int listen_fd_ = -1;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  std::atomic<bool> stopping_{false};

  std::mutex jobs_mutex_;
  std::condition_variable jobs_ready_;
  std::deque<Job> jobs_;
  std::mutex returned_mutex_;
  std::vector<Returned> returned_;
  std::vector<std::thread> workers_;
};

}  // namespace corvantis::backend
