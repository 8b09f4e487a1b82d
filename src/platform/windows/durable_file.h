#pragma once

#include <cstdint>
#include <string>

#include "activity/ports.h"

namespace corvantis::platform {

// The store's file layer on Windows: the temporary file is written and flushed with
// FlushFileBuffers, then moved over the target with MOVEFILE_WRITE_THROUGH, so the rename itself
// is on disk before the call returns and a crash leaves either the old or the new store.
class WindowsDurableFile final : public activity::DurableFile {
 public:
  activity::FileRead read_all(const std::filesystem::path& path) override;
  std::optional<std::string> create_directories(const std::filesystem::path& path) override;
  activity::ReplaceResult write_replace(const std::filesystem::path& tmp_path,
                                        const std::filesystem::path& target_path,
                                        std::string_view bytes) override;
};

// "<system description of the code> (os error N)", the description as FormatMessageW gives it
// in the user's language, with the trailing line break removed.
std::string os_error_text(std::uint32_t code);

}  // namespace corvantis::platform
