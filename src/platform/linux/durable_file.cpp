#include "durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace corvantis::platform {

using activity::FileRead;

std::string os_error_text(int code) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(code, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closing can report a delayed write error, so callers that wrote check it.
  int release_and_close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

std::optional<std::string> last_error() {
  return os_error_text(errno);
}

}  // namespace

FileRead LinuxDurableFile::read_all(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return FileRead::missing();
    return FileRead::failure(os_error_text(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return FileRead::failure(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return FileRead::failure(os_error_text(EISDIR));
  std::string data;
  if (st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FileRead::failure(os_error_text(errno));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  return FileRead::content(std::move(data));
}

std::optional<std::string> LinuxDurableFile::create_directories(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return os_error_text(ec.value());
  // create_directories reports success for an existing non-folder on some library versions.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return last_error();
  if (!S_ISDIR(st.st_mode)) return os_error_text(ENOTDIR);
  return std::nullopt;
}

activity::ReplaceResult LinuxDurableFile::write_replace(const std::filesystem::path& tmp_path,
                                                        const std::filesystem::path& target_path,
                                                        std::string_view bytes) {
  using activity::ReplaceResult;
  const auto failed = [] { return ReplaceResult::failure(os_error_text(errno)); };
  {
    Fd fd(::open(tmp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.get() < 0) return failed();
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
      const ssize_t n = ::write(fd.get(), p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return failed();
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) return failed();
    if (fd.release_and_close() != 0) return failed();
  }
  if (::rename(tmp_path.c_str(), target_path.c_str()) != 0) return failed();

  // Make the rename itself durable. The new bytes are already in place whatever happens here.
  std::filesystem::path folder = target_path.parent_path();
  if (folder.empty()) folder = ".";
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 || (::fsync(dir.get()) != 0 && errno != EINVAL)) {
    return ReplaceResult::rename_not_flushed(os_error_text(errno));
  }
  return ReplaceResult::done();
}

}  // namespace corvantis::platform
