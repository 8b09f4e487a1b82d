#pragma once

#include <filesystem>
#include <string>

namespace corvantis::platform {

inline constexpr const char* kApplicationIdentifier = "com.arvelmont.corvantis-desktop";

struct DataFolder {
  std::filesystem::path path;  // set on success
  std::string error;           // set when the folder cannot be determined
};

// The user's roaming application data folder (known folder RoamingAppData, %APPDATA%) joined
// with the application identifier. The folder is not created here.
DataFolder application_data_folder();

}  // namespace corvantis::platform
