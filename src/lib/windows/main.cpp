// Process entry of the desktop program on Windows.
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lib/app_context.h"
#include "lib/assets.h"
#include "lib/windows/running_mark.h"
#include "lib/windows/wide_text.h"
#include "lib/windows/win_shell.h"
#include "platform/windows/system.h"

#ifndef CORVANTIS_BACKEND_URL
#error "CORVANTIS_BACKEND_URL must be defined by the build"
#endif

namespace {

constexpr SIZE_T kContextStackBytes = 8 * 1024 * 1024;

struct ContextJob {
  corvantis::shell::ContextOutcome outcome;
};

DWORD WINAPI build_context(void* raw) {
  auto* job = static_cast<ContextJob*>(raw);
  std::uint8_t key[32];
  corvantis::platform::SystemRandom().fill(key);
  job->outcome = corvantis::shell::build_app_context(CORVANTIS_BACKEND_URL,
                                                     corvantis::shell::embedded_assets(), key);
  return 0;
}

// The arguments after the program path, as UTF-8.
std::vector<std::string> command_line_args() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; argv && i < argc; ++i) args.push_back(corvantis::shell::to_utf8(argv[i]));
  if (argv) LocalFree(argv);
  return args;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  using namespace corvantis::shell;
  // First of all: the installer must see this process from its start on.
  hold_running_mark();

  // The context is built on a thread of its own with a generous stack; the main thread waits.
  ContextJob job;
  HANDLE thread = CreateThread(nullptr, kContextStackBytes, build_context, &job,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::fflush(stderr);
    return kStartupFailureStatus;
  }
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  if (!job.outcome.context) {
    std::fprintf(stderr, "%s\n", startup_failure_message(job.outcome.error).c_str());
    std::fflush(stderr);
    return kStartupFailureStatus;
  }
  return run_windows_shell(*job.outcome.context, command_line_args());
}
