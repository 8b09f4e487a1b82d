// One running program per user and data folder. A second start hands its command line to the
// running program (which raises the new-link event for a sign-in callback URL) and ends, so that
// two processes never save the same store. The channel is a named pipe that only the current
// user can open, and a second start talks only to a pipe whose server runs as that same user.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace corvantis::shell {

// The pipe's name for a data folder: per user (SID) and per folder (case-insensitive, as the
// file system is).
std::wstring instance_pipe_name(const std::wstring& user_sid, const std::wstring& data_folder);

// The SID of the user this process runs as, as text; empty when it cannot be read.
std::wstring current_user_sid();

class SingleInstance {
 public:
  using Receiver = std::function<void(const std::vector<std::string>& args)>;

  SingleInstance() = default;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True when a running program took `args`: this process is then done. False when this
  // process is the first (it then owns the pipe) or the channel cannot be set up.
  bool forward_or_listen(const std::wstring& data_folder, const std::vector<std::string>& args);
  // Starts a thread that hands each later start's arguments to `receiver`, on that thread. The
  // object must live until the process ends.
  bool serve(Receiver receiver);

 private:
  std::wstring pipe_name_;
  HANDLE first_instance_ = INVALID_HANDLE_VALUE;
  Receiver receiver_;
};

}  // namespace corvantis::shell
