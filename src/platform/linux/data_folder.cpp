#include "data_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace corvantis::platform {

namespace {

std::filesystem::path home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  // No usable $HOME (e.g. started by a service manager): ask the user database.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* result = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr && result->pw_dir[0] == '/') {
    return result->pw_dir;
  }
  return {};
}

}  // namespace

DataFolder application_data_folder() {
  // The XDG rules say a relative $XDG_DATA_HOME is invalid and must be ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return {std::filesystem::path(xdg) / kApplicationIdentifier, {}};
  }
  const std::filesystem::path home = home_folder();
  if (home.empty()) {
    return {{}, "No se pudo determinar la carpeta de datos del usuario"};
  }
  return {home / ".local" / "share" / kApplicationIdentifier, {}};
}

}  // namespace corvantis::platform
