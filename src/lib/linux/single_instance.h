// One running app per data folder. A second start hands its command line to the running app
// (which raises the new-link event for a sign-in callback URL) and ends, so that two processes
// never save the same store.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace corvantis::shell {

class SingleInstance {
 public:
  using Receiver = std::function<void(const std::vector<std::string>& args)>;

  // `data_folder` names the instance. True when a running app took `args`: this process is then
  // done. False when this process is the first: it then listens for later starts.
  bool forward_or_listen(const std::string& data_folder, const std::vector<std::string>& args);
  // Starts delivering later starts' arguments on the main loop.
  void serve(Receiver receiver);

 private:
  int listen_fd_ = -1;
  Receiver receiver_;
};

}  // namespace corvantis::shell
