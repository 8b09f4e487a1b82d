// One running app per data folder. A second start hands its command line to the running app
// (which raises the new-link event for a sign-in callback URL) and ends, so that two processes
// never save the same store.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvantis::shell {

// A connection to the app running on `data_folder`, or -1 when none listens.
int connect_to_running_instance(const std::string& data_folder);

class SingleInstance {
 public:
  using Receiver = std::function<void(const std::vector<std::string>& args)>;

  // `data_folder` names the instance. True when a running app took `args`: this process is then
  // done. False when this process is the first: it then listens for later starts.
  bool forward_or_listen(const std::string& data_folder, const std::vector<std::string>& args);
  // Starts delivering later starts' arguments on the main loop.
  void serve(Receiver receiver);

 private:
  struct Peer;
  static constexpr int kMaxPeers = 8;
  // A later start writes its message and closes at once; this is plenty.
  static constexpr unsigned kPeerDeadlineMs = 2000;

  void accept_peer(int listen_fd);
  // False once the peer is finished (delivered or dropped) and freed.
  bool read_peer(Peer* peer);
  void drop_peer(Peer* peer);

  int listen_fd_ = -1;
  int peers_ = 0;
  Receiver receiver_;
};

// The arguments of a later start as it sends them (a JSON array of texts); nothing when the
// message is anything else or too long.
std::optional<std::vector<std::string>> parse_handover(std::string_view message);

}  // namespace corvantis::shell
