#include "assets.h"

#include <brotli/decode.h>

namespace corvantis::shell {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string content_type_for(std::string_view path) {
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& t : kTypes) {
    if (ends_with(path, t.ext)) return std::string(t.type);
  }
  return "application/octet-stream";
}

std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size,
                                             std::size_t original_size) {
  std::string out(original_size, '\0');
  std::size_t decoded = original_size;
  auto result =
      BrotliDecoderDecompress(size, data, &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != original_size) return std::nullopt;
  return out;
}

std::optional<std::string> PageAssets::load(std::span<const EmbeddedAsset> assets) {
  files_.clear();
  index_ = nullptr;
  for (const auto& asset : assets) {
    auto bytes = brotli_decompress(asset.data, asset.size, asset.original_size);
    if (!bytes) return std::string("page asset ") + asset.path + " is corrupt";
    files_[asset.path] = PageFile{content_type_for(asset.path), std::move(*bytes)};
  }
  auto index = files_.find("/index.html");
  if (index == files_.end()) return std::string("page asset /index.html is missing");
  index_ = &index->second;
  return std::nullopt;
}

const PageFile& PageAssets::lookup(std::string_view path) const {
  if (path.empty() || path == "/") return *index_;
  auto it = files_.find(path);
  return it == files_.end() ? *index_ : it->second;
}

}  // namespace corvantis::shell
