// Build-time generator: compresses every file under a folder with Brotli and writes a C++ source
// holding them as byte arrays, with their paths relative to that folder.
//
//   corvantis-embed-assets OUTPUT.cpp FOLDER
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: corvantis-embed-assets OUTPUT.cpp FOLDER\n";
    return 2;
  }
  fs::path root = argv[2];
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  if (ec || files.empty()) {
    std::cerr << "corvantis-embed-assets: no files under " << root << "\n";
    return 1;
  }
  std::sort(files.begin(), files.end());

  std::ostringstream out;
  out << "// Generated at build time from the page build. Do not edit.\n"
      << "#include \"lib/assets.h\"\n\nnamespace corvantis::shell {\nnamespace {\n";
  std::ostringstream table;
  int index = 0;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      std::cerr << "corvantis-embed-assets: cannot read " << file << "\n";
      return 1;
    }
    std::vector<std::uint8_t> packed(BrotliEncoderMaxCompressedSize(raw.size()) + 16);
    std::size_t packed_size = packed.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               raw.size(), reinterpret_cast<const std::uint8_t*>(raw.data()),
                               &packed_size, packed.data())) {
      std::cerr << "corvantis-embed-assets: compression failed for " << file << "\n";
      return 1;
    }
    out << "const unsigned char kAsset" << index << "[] = {";
    for (std::size_t i = 0; i < packed_size; ++i) {
      if (i % 24 == 0) out << "\n";
      out << static_cast<unsigned>(packed[i]) << ",";
    }
    out << "\n};\n";
    std::string rel = "/" + fs::relative(file, root).generic_string();
    table << "    {\"" << rel << "\", kAsset" << index << ", sizeof kAsset" << index << ", "
          << raw.size() << "u},\n";
    ++index;
  }
  out << "}  // namespace\n\nstd::span<const EmbeddedAsset> embedded_assets() {\n"
      << "  static const EmbeddedAsset kAssets[] = {\n"
      << table.str() << "  };\n  return kAssets;\n}\n\n}  // namespace corvantis::shell\n";

  std::string tmp = std::string(argv[1]) + ".tmp";
  {
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    o << out.str();
    if (!o) {
      std::cerr << "corvantis-embed-assets: cannot write " << tmp << "\n";
      return 1;
    }
  }
  fs::rename(tmp, argv[1]);
  return 0;
}
