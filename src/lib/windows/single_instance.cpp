#include "lib/windows/single_instance.h"

#include <sddl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

namespace corvantis::shell {

namespace {

constexpr DWORD kMaxMessage = 64 * 1024;
// The running program gives each later start this long for its whole message.
constexpr DWORD kMessageDeadlineMs = 3000;
// A later start keeps trying to hand over for this long (the running program may be busy with
// another start, which takes at most kMessageDeadlineMs), then ends without a window.
constexpr ULONGLONG kForwardDeadlineMs = 8000;
constexpr DWORD kRetryPauseMs = 200;

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The token user's SID of a process, as text; empty when it cannot be read.
std::wstring process_user_sid(HANDLE process) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
  Handle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<std::uint8_t> buf(size);
  if (!GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size)) return {};
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text))
    return {};
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

// The process id of the pipe's server when it runs as `our_sid`: a second start must not hand
// a sign-in link to a pipe that another user set up first.
std::optional<ULONG> same_user_server(HANDLE pipe, const std::wstring& our_sid) {
  ULONG pid = 0;
  if (!GetNamedPipeServerProcessId(pipe, &pid)) return std::nullopt;
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process || process_user_sid(process.get()) != our_sid) return std::nullopt;
  return pid;
}

bool write_all(HANDLE pipe, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    DWORD n = 0;
    if (!WriteFile(pipe, bytes.data() + sent, static_cast<DWORD>(bytes.size() - sent), &n, nullptr))
      return false;
    sent += n;
  }
  return true;
}

enum class Forward { sent, no_server, busy, refused };

Forward try_forward(const std::wstring& name, const std::wstring& our_sid,
                    const std::string& message) {
  // Identification level only: the running program may learn who we are, not act as us.
  Handle pipe(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
  if (pipe.get() == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    pipe.release();
    if (error == ERROR_PIPE_BUSY) return Forward::busy;
    return error == ERROR_FILE_NOT_FOUND ? Forward::no_server : Forward::refused;
  }
  auto server = same_user_server(pipe.get(), our_sid);
  if (!server) return Forward::refused;
  // This start usually came from the browser, in the foreground; Windows lets the running
  // program raise its window only when the foreground process allows it.
  AllowSetForegroundWindow(*server);
  return write_all(pipe.get(), message) ? Forward::sent : Forward::refused;
}

std::vector<std::string> parse_args(const std::string& message) {
  auto parsed = nlohmann::json::parse(message, nullptr, false);
  if (!parsed.is_array()) return {};
  std::vector<std::string> args;
  for (const auto& a : parsed) {
    if (!a.is_string()) return {};
    args.push_back(a.get<std::string>());
  }
  return args;
}

}  // namespace

std::wstring instance_pipe_name(const std::wstring& user_sid, const std::wstring& data_folder) {
  // FNV-1a over the lower-cased folder: stable across builds, unlike std::hash.
  std::wstring folded = data_folder;
  if (!folded.empty()) CharLowerBuffW(folded.data(), static_cast<DWORD>(folded.size()));
  std::uint64_t hash = 1469598103934665603ull;
  for (wchar_t c : folded) {
    hash ^= static_cast<std::uint16_t>(c);
    hash *= 1099511628211ull;
  }
  wchar_t hex[17];
  std::swprintf(hex, 17, L"%016llx", static_cast<unsigned long long>(hash));
  return L"\\\\.\\pipe\\com.arvelmont.corvantis-desktop." + user_sid + L"." + hex;
}

std::wstring current_user_sid() {
  return process_user_sid(GetCurrentProcess());
}

std::optional<std::string> read_instance_message(HANDLE pipe, HANDLE event, DWORD deadline_ms) {
  const ULONGLONG deadline = GetTickCount64() + deadline_ms;
  std::string message;
  char buf[4096];
  for (;;) {
    OVERLAPPED read{};
    read.hEvent = event;
    ResetEvent(event);
    DWORD n = 0;
    if (!ReadFile(pipe, buf, sizeof buf, &n, &read)) {
      DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE) break;
      if (error != ERROR_IO_PENDING && error != ERROR_MORE_DATA) return std::nullopt;
      if (error == ERROR_IO_PENDING) {
        ULONGLONG now = GetTickCount64();
        DWORD left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        if (WaitForSingleObject(event, left) != WAIT_OBJECT_0) {
          CancelIo(pipe);
          GetOverlappedResult(pipe, &read, &n, TRUE);
          return std::nullopt;
        }
      }
      if (!GetOverlappedResult(pipe, &read, &n, FALSE)) {
        DWORD result = GetLastError();
        if (result == ERROR_BROKEN_PIPE) break;
        if (result != ERROR_MORE_DATA) return std::nullopt;
      }
    }
    if (n == 0) break;
    message.append(buf, n);
    if (message.size() > kMaxMessage) return std::nullopt;
    // Reads that complete at once must not let a trickling peer outlast the deadline either.
    if (GetTickCount64() > deadline) return std::nullopt;
  }
  return message;
}

std::optional<std::string> accept_instance_message(HANDLE pipe, HANDLE event) {
  OVERLAPPED connect{};
  connect.hEvent = event;
  ResetEvent(event);
  bool connected = ConnectNamedPipe(pipe, &connect) != 0;
  if (!connected) {
    DWORD error = GetLastError();
    DWORD ignored = 0;
    if (error == ERROR_IO_PENDING) {
      connected = GetOverlappedResult(pipe, &connect, &ignored, TRUE) != 0;
    } else {
      // ERROR_NO_DATA: the start came, wrote and closed before this wait; its bytes are still
      // in the pipe. ERROR_PIPE_CONNECTED: it came and is still there.
      connected = error == ERROR_NO_DATA || error == ERROR_PIPE_CONNECTED;
    }
  }
  std::optional<std::string> message;
  if (connected) {
    message = read_instance_message(pipe, event, kMessageDeadlineMs);
  } else {
    Sleep(kRetryPauseMs);  // an unexpected failure must not turn into a busy loop
  }
  DisconnectNamedPipe(pipe);
  return message;
}

SingleInstance::Role SingleInstance::forward_or_listen(const std::wstring& data_folder,
                                                       const std::vector<std::string>& args) {
  std::wstring sid = current_user_sid();
  if (sid.empty()) return Role::first;
  pipe_name_ = instance_pipe_name(sid, data_folder);
  std::string message =
      nlohmann::json(args).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  // Only this user may open the pipe or add instances to it.
  std::wstring sddl = L"D:P(A;;GA;;;" + sid + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    return Role::first;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};

  const ULONGLONG deadline = GetTickCount64() + kForwardDeadlineMs;
  Role role = Role::refused;
  for (;;) {
    Forward outcome = try_forward(pipe_name_, sid, message);
    if (outcome == Forward::sent) {
      role = Role::forwarded;
      break;
    }
    if (outcome == Forward::no_server) {
      HANDLE pipe = CreateNamedPipeW(
          pipe_name_.c_str(),
          PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
          PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
          kMaxMessage, 0, &attributes);
      if (pipe != INVALID_HANDLE_VALUE) {
        first_instance_ = pipe;
        role = Role::first;
        break;
      }
      // Another start created the pipe between our open and create: hand over to it.
    }
    ULONGLONG now = GetTickCount64();
    if (now >= deadline) break;
    DWORD pause = static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, kRetryPauseMs));
    if (outcome == Forward::busy) {
      WaitNamedPipeW(pipe_name_.c_str(), pause);
    } else {
      Sleep(pause);
    }
  }
  LocalFree(descriptor);
  if (role != Role::first) return role;

  // Listen at once: a start that comes while this program is still setting up must find the
  // pipe served, and its arguments wait in `early_` until `serve` names their receiver.
  std::thread([this] {
    HANDLE pipe = first_instance_;
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return;
    for (;;) {
      auto message = accept_instance_message(pipe, event.get());
      if (!message) continue;
      auto args = parse_args(*message);
      if (!args.empty() || *message == "[]") deliver(std::move(args));
    }
  }).detach();
  return Role::first;
}

void SingleInstance::deliver(std::vector<std::string> args) {
  std::lock_guard lock(mutex_);
  if (receiver_) {
    receiver_(args);
  } else if (early_.size() < 16) {
    early_.push_back(std::move(args));
  }
}

bool SingleInstance::serve(Receiver receiver) {
  if (first_instance_ == INVALID_HANDLE_VALUE) return false;
  std::lock_guard lock(mutex_);
  receiver_ = std::move(receiver);
  for (const auto& args : early_) receiver_(args);
  early_.clear();
  return true;
}

}  // namespace corvantis::shell
