// The page's files, compiled into the executable Brotli-compressed and served decompressed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvantis::shell {

struct EmbeddedAsset {
  const char* path;  // "/index.html", "/assets/index-abc.js"
  const unsigned char* data;
  std::size_t size;
  std::size_t original_size;
};

// Generated at build time from the page build.
std::span<const EmbeddedAsset> embedded_assets();

struct PageFile {
  std::string content_type;
  std::string bytes;
};

// Every page file, decompressed once at start.
class PageAssets {
 public:
  // An error text when an embedded file cannot be decompressed or index.html is missing.
  std::optional<std::string> load(std::span<const EmbeddedAsset> assets);
  // The file for a request path; anything unknown is answered with index.html.
  const PageFile& lookup(std::string_view path) const;
  std::size_t size() const { return files_.size(); }

 private:
  std::map<std::string, PageFile, std::less<>> files_;
  const PageFile* index_ = nullptr;
};

std::string content_type_for(std::string_view path);

std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size,
                                             std::size_t original_size);

}  // namespace corvantis::shell
