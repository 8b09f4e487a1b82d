// One running program per user and data folder. A second start hands its command line to the
// running program (which raises the new-link event for a sign-in callback URL) and ends, so that
// two processes never save the same store. The channel is a named pipe that only the current
// user can open, and a second start talks only to a pipe whose server runs as that same user.
#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvantis::shell {

// The pipe's name for a data folder: per user (SID) and per folder (case-insensitive, as the
// file system is).
std::wstring instance_pipe_name(const std::wstring& user_sid, const std::wstring& data_folder);

// The SID of the user this process runs as, as text; empty when it cannot be read.
std::wstring current_user_sid();

// Reads one later start's message from a connected (or just disconnected) pipe instance: to
// the end, within one overall deadline for the whole message, so that a peer that sends slowly
// or not at all cannot hold the pipe. Nothing when the peer overran the deadline or the size.
// `event` is a manual-reset event for the overlapped reads.
std::optional<std::string> read_instance_message(HANDLE pipe, HANDLE event, DWORD deadline_ms);

// Waits for the next later start on `pipe` (opened for overlapped I/O) and reads its message. A
// start that wrote and closed before the wait began counts as a start: its bytes are still in
// the pipe. Disconnects the peer before returning.
std::optional<std::string> accept_instance_message(HANDLE pipe, HANDLE event);

class SingleInstance {
 public:
  using Receiver = std::function<void(const std::vector<std::string>& args)>;

  enum class Role {
    first,      // this process is the program: it owns the channel and hears later starts
    forwarded,  // a running program took the arguments: this process is done
    refused,    // a program runs but did not take them in time: this process must end
  };

  SingleInstance() = default;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Hands `args` to the program already running for this user and data folder, retrying for a
  // bounded time while it is busy; or becomes that program and starts listening at once (later
  // starts are held until `serve` names who hears them). `first` also when the channel cannot
  // be set up at all (no user identity), so that the program still starts.
  Role forward_or_listen(const std::wstring& data_folder, const std::vector<std::string>& args);
  // Hands each later start's arguments to `receiver`, on the listening thread, beginning with
  // those that arrived before. The object must live until the process ends.
  bool serve(Receiver receiver);

 private:
  void deliver(std::vector<std::string> args);

  std::wstring pipe_name_;
  HANDLE first_instance_ = INVALID_HANDLE_VALUE;
  std::mutex mutex_;
  Receiver receiver_;
  std::vector<std::vector<std::string>> early_;
};

}  // namespace corvantis::shell
