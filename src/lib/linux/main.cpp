// Process entry of the desktop app on Linux.
#include <pthread.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lib/app_config.h"
#include "lib/app_context.h"
#include "lib/assets.h"
#include "lib/linux/gtk_shell.h"
#include "platform/linux/system.h"

#ifndef CORVANTIS_BACKEND_URL
#error "CORVANTIS_BACKEND_URL must be defined by the build"
#endif

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

struct ContextJob {
  corvantis::shell::ContextOutcome outcome;
};

void* build_context(void* raw) {
  auto* job = static_cast<ContextJob*>(raw);
  std::uint8_t key[32];
  corvantis::platform::SystemRandom().fill(key);
  job->outcome = corvantis::shell::build_app_context(CORVANTIS_BACKEND_URL,
                                                     corvantis::shell::embedded_assets(), key);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvantis::shell;

  // The context is built on a thread of its own with a generous stack; the main thread waits.
  ContextJob job;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextStackBytes) != 0 ||
      pthread_create(&thread, &attr, build_context, &job) != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    return kStartupFailureStatus;
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.outcome.context) {
    std::fprintf(stderr, "%s\n", startup_failure_message(job.outcome.error).c_str());
    return kStartupFailureStatus;
  }

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return run_gtk_shell(*job.outcome.context, args);
}
