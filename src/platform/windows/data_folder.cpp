#include "platform/windows/data_folder.h"

#include <windows.h>
// windows.h first: the shell headers need its types.
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include "platform/windows/durable_file.h"

namespace corvantis::platform {

DataFolder application_data_folder() {
  PWSTR roaming = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &roaming);
  DataFolder result;
  if (FAILED(hr) || roaming == nullptr) {
    result.error = "No se pudo determinar la carpeta de datos de la aplicación: " +
                   os_error_text(static_cast<std::uint32_t>(hr));
  } else {
    result.path = std::filesystem::path(roaming) / kApplicationIdentifier;
  }
  // The shell allocates the path even on some failures; it is always ours to free.
  CoTaskMemFree(roaming);
  return result;
}

}  // namespace corvantis::platform
