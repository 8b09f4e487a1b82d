#include "lib/windows/single_instance.h"

#include <sddl.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

namespace corvantis::shell {

namespace {

constexpr DWORD kMaxMessage = 64 * 1024;
constexpr DWORD kBusyWaitMs = 2000;
constexpr DWORD kReadTimeoutMs = 2000;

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

// A second start must not hand a sign-in link to a pipe that another user set up first.
bool server_is_same_user(HANDLE pipe, const std::wstring& our_sid) {
  ULONG pid = 0;
  if (!GetNamedPipeServerProcessId(pipe, &pid)) return false;
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return false;
  return process_user_sid(process.get()) == our_sid;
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

enum class Forward { sent, no_server, refused };

Forward try_forward(const std::wstring& name, const std::wstring& our_sid,
                    const std::string& message) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Identification level only: the running program may learn who we are, not act as us.
    Handle pipe(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (pipe.get() != INVALID_HANDLE_VALUE) {
      if (!server_is_same_user(pipe.get(), our_sid)) return Forward::refused;
      return write_all(pipe.get(), message) ? Forward::sent : Forward::refused;
    }
    DWORD error = GetLastError();
    pipe.release();
    if (error != ERROR_PIPE_BUSY) return Forward::no_server;
    WaitNamedPipeW(name.c_str(), kBusyWaitMs);
  }
  return Forward::refused;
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

// One later start's message. A start writes its message and closes at once; a peer that stays
// silent is dropped after a while so that it cannot keep the next start waiting.
std::optional<std::string> read_message(HANDLE pipe, HANDLE event) {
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
      if (error == ERROR_IO_PENDING &&
          WaitForSingleObject(event, kReadTimeoutMs) != WAIT_OBJECT_0) {
        CancelIo(pipe);
        GetOverlappedResult(pipe, &read, &n, TRUE);
        return std::nullopt;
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
  }
  return message;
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

bool SingleInstance::forward_or_listen(const std::wstring& data_folder,
                                       const std::vector<std::string>& args) {
  std::wstring sid = current_user_sid();
  if (sid.empty()) return false;
  pipe_name_ = instance_pipe_name(sid, data_folder);
  std::string message =
      nlohmann::json(args).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  // Only this user may open the pipe or add instances to it.
  std::wstring sddl = L"D:P(A;;GA;;;" + sid + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    return false;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};

  bool forwarded = false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    Forward outcome = try_forward(pipe_name_, sid, message);
    if (outcome == Forward::sent) {
      forwarded = true;
      break;
    }
    if (outcome == Forward::refused) break;
    HANDLE pipe = CreateNamedPipeW(
        pipe_name_.c_str(),
        PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
        kMaxMessage, 0, &attributes);
    if (pipe != INVALID_HANDLE_VALUE) {
      first_instance_ = pipe;
      break;
    }
    // Another start created the pipe between our open and create: hand over to it.
  }
  LocalFree(descriptor);
  return forwarded;
}

bool SingleInstance::serve(Receiver receiver) {
  if (first_instance_ == INVALID_HANDLE_VALUE) return false;
  receiver_ = std::move(receiver);
  std::thread([this] {
    HANDLE pipe = first_instance_;
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return;
    for (;;) {
      OVERLAPPED connect{};
      connect.hEvent = event.get();
      ResetEvent(event.get());
      bool connected = ConnectNamedPipe(pipe, &connect) != 0;
      if (!connected) {
        DWORD error = GetLastError();
        DWORD ignored = 0;
        connected =
            error == ERROR_PIPE_CONNECTED ||
            (error == ERROR_IO_PENDING && GetOverlappedResult(pipe, &connect, &ignored, TRUE));
      }
      if (connected) {
        if (auto message = read_message(pipe, event.get())) {
          auto args = parse_args(*message);
          if (!args.empty() || *message == "[]") receiver_(args);
        }
      }
      DisconnectNamedPipe(pipe);
    }
  }).detach();
  return true;
}

}  // namespace corvantis::shell
