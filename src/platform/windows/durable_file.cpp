#include "platform/windows/durable_file.h"

#include <windows.h>

#include <algorithm>

#include "platform/windows/text.h"

namespace corvantis::platform {

namespace {

// WriteFile and ReadFile take 32-bit sizes; large contents go in pieces.
constexpr std::size_t kChunk = std::size_t{1} << 30;

class FileHandle {
 public:
  explicit FileHandle(HANDLE h) : handle_(h) {}
  ~FileHandle() { close(); }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  // Closing can report a failure of delayed writes; the caller wants to know.
  bool close() {
    if (!valid()) return true;
    const BOOL ok = CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return ok != FALSE;
  }

 private:
  HANDLE handle_;
};

std::string last_error_text() {
  return os_error_text(GetLastError());
}

bool folder_exists(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::string os_error_text(std::uint32_t code) {
  wchar_t buffer[2048];
  const DWORD units =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                     buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
  std::string description;
  if (units == 0) {
    description = "Error del sistema " + std::to_string(code);
  } else {
    description = utf16_to_utf8(std::wstring_view(buffer, units));
    // FormatMessageW ends its texts with "\r\n"; the sentence's own period stays.
    const auto end = description.find_last_not_of(" \t\r\n");
    description.erase(end == std::string::npos ? 0 : end + 1);
  }
  return description + " (os error " + std::to_string(static_cast<std::int32_t>(code)) + ")";
}

activity::FileRead WindowsDurableFile::read_all(const std::filesystem::path& path) {
  FileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return activity::FileRead::missing();
    }
    return activity::FileRead::failure(os_error_text(error));
  }
  std::string content;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file.get(), &size) && size.QuadPart > 0) {
    content.reserve(static_cast<std::size_t>(size.QuadPart));
  }
  // Read to the end rather than trusting the size: the file may grow while we read.
  std::string chunk(64 * 1024, '\0');
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &read, nullptr)) {
      return activity::FileRead::failure(last_error_text());
    }
    if (read == 0) break;
    content.append(chunk.data(), read);
  }
  return activity::FileRead::content(std::move(content));
}

std::optional<std::string> WindowsDurableFile::create_directories(
    const std::filesystem::path& path) {
  if (path.empty()) return std::nullopt;
  if (CreateDirectoryW(path.c_str(), nullptr)) return std::nullopt;
  DWORD error = GetLastError();
  if (error == ERROR_PATH_NOT_FOUND) {
    const auto parent = path.parent_path();
    if (!parent.empty() && parent != path) {
      if (auto cause = create_directories(parent)) return cause;
      if (CreateDirectoryW(path.c_str(), nullptr)) return std::nullopt;
      error = GetLastError();
    }
  }
  // An existing folder is fine, whatever error the system reported for it (a drive root
  // answers "access denied" rather than "already exists").
  if (folder_exists(path)) return std::nullopt;
  return os_error_text(error);
}

activity::ReplaceResult WindowsDurableFile::write_replace(const std::filesystem::path& tmp_path,
                                                          const std::filesystem::path& target_path,
                                                          std::string_view bytes) {
  {
    // Shared for reading, writing and deletion so that a reader (a backup tool, an editor
    // viewing the store) never blocks the save.
    FileHandle file(CreateFileW(tmp_path.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return activity::ReplaceResult::failure(last_error_text());
    std::size_t offset = 0;
    while (offset < bytes.size()) {
      const auto piece = static_cast<DWORD>(std::min(kChunk, bytes.size() - offset));
      DWORD written = 0;
      if (!WriteFile(file.get(), bytes.data() + offset, piece, &written, nullptr)) {
        return activity::ReplaceResult::failure(last_error_text());
      }
      offset += written;
    }
    if (!FlushFileBuffers(file.get())) return activity::ReplaceResult::failure(last_error_text());
    if (!file.close()) return activity::ReplaceResult::failure(last_error_text());
  }
  if (!MoveFileExW(tmp_path.c_str(), target_path.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return activity::ReplaceResult::failure(last_error_text());
  }
  return activity::ReplaceResult::done();
}

}  // namespace corvantis::platform
