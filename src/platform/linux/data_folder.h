#pragma once

#include <filesystem>
#include <string>

namespace corvantis::platform {

inline constexpr const char* kApplicationIdentifier = "com.arvelmont.corvantis-desktop";

struct DataFolder {
  std::filesystem::path path;  // set on success
  std::string error;           // set when the folder cannot be determined
};

// $XDG_DATA_HOME (when absolute) else $HOME/.local/share, joined with the application identifier.
// The folder is not created here.
DataFolder application_data_folder();

}  // namespace corvantis::platform
