#pragma once

#include "activity/ports.h"

namespace corvantis::platform {

// The store's file layer on POSIX: write the temporary file, fsync it, rename it over the target
// and fsync the folder, so a crash leaves either the old or the new store.
class LinuxDurableFile final : public activity::DurableFile {
 public:
  activity::FileRead read_all(const std::filesystem::path& path) override;
  std::optional<std::string> create_directories(const std::filesystem::path& path) override;
  activity::ReplaceResult write_replace(const std::filesystem::path& tmp_path,
                                        const std::filesystem::path& target_path,
                                        std::string_view bytes) override;
};

// "<strerror text> (os error N)"
std::string os_error_text(int code);

}  // namespace corvantis::platform
