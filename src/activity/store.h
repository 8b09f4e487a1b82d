#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "model.h"
#include "ports.h"
#include "store_format.h"
#include "tracker.h"

namespace corvantis::activity {

inline constexpr const char* kStoreFileName = "activity-v2.json";
inline constexpr const char* kStoreTempFileName = "activity-v2.tmp";
inline constexpr const char* kSaveErrorPrefix = "No se pudo guardar la actividad local: ";
inline constexpr const char* kUnflushedSavePrefix =
    "La actividad local se guardó, pero no se pudo confirmar en disco: ";

struct LoadOutcome {
  std::unique_ptr<ActivityTracker> tracker;  // set on success
  std::string error;                         // set on failure
};

// Loads `activity-v2.json` from the application data folder. A missing file gives an empty store;
// an unreadable or invalid file is an error (and is never touched).
LoadOutcome load_store(const std::filesystem::path& data_folder, DurableFile& files, Clock& clock,
                       RandomSource& random);

// The same for an explicit store file path (the temporary file sits beside it).
LoadOutcome load_store_file(const std::filesystem::path& store_path, DurableFile& files,
                            Clock& clock, RandomSource& random);

// Writes the whole store (plus the session in progress once it is 5 s long). The caller holds
// the tracker's lock. Returns the failure message, also kept in `last_save_error`. A save whose
// file is in place but whose folder flush failed is not a failure (the caller keeps its change);
// `last_save_error` then tells the user that the save is not confirmed on disk.
std::optional<std::string> save_store(ActivityTracker& tracker);

}  // namespace corvantis::activity
