#include "lib/linux/startup_code.h"

#include <sys/mman.h>

#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace corvantis::shell {

namespace {

struct Mapping {
  CodeRange range{};
  bool code = false;  // executable and not writable
  std::string_view file;
  bool counted = false;    // the map said how many private dirty pages it holds
  bool own_pages = false;  // a private dirty or anonymous page
};

std::optional<std::uintptr_t> hex(std::string_view text) {
  std::uintptr_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A mapping's header line: "begin-end perms offset dev inode   path". Nothing for field lines.
std::optional<Mapping> header(std::string_view line) {
  const auto dash = line.find('-');
  const auto space = line.find(' ');
  if (dash == std::string_view::npos || space == std::string_view::npos || dash > space)
    return std::nullopt;
  const auto begin = hex(line.substr(0, dash));
  const auto end = hex(line.substr(dash + 1, space - dash - 1));
  if (!begin || !end || *end <= *begin) return std::nullopt;
  std::string_view rest = line.substr(space + 1);
  const std::string_view perms = rest.substr(0, rest.find(' '));
  if (perms.size() != 4) return std::nullopt;
  // Skip the permissions, offset, device and inode; what follows the padding is the path,
  // spaces and all.
  for (int field = 0; field < 4; ++field) {
    const auto next = rest.find(' ');
    if (next == std::string_view::npos) {
      rest = {};
      break;
    }
    rest = rest.substr(next + 1);
  }
  const auto path_start = rest.find_first_not_of(' ');
  const std::string_view path = path_start == std::string_view::npos ? "" : rest.substr(path_start);
  Mapping m;
  m.range = {*begin, *end};
  m.code = perms[0] == 'r' && perms[1] == '-' && perms[2] == 'x';
  m.file = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  if (path.empty() || path.front() != '/') m.file = {};
  return m;
}

// Reads "Private_Dirty:   12 kB" and "Anonymous:  0 kB" into the mapping; other fields are
// ignored. An unreadable count counts as pages of its own.
void read_field(std::string_view line, Mapping& mapping) {
  for (std::string_view field : {"Private_Dirty:", "Anonymous:"}) {
    if (line.substr(0, field.size()) != field) continue;
    const auto digits = line.find_first_of("0123456789", field.size());
    const bool none = digits != std::string_view::npos &&
                      line.substr(digits, line.find(' ', digits) - digits) == "0";
    if (!none) mapping.own_pages = true;
    if (field == "Private_Dirty:") mapping.counted = true;
  }
}

}  // namespace

std::vector<CodeRange> clean_code_ranges(std::string_view smaps, std::string_view library) {
  std::vector<CodeRange> ranges;
  std::optional<Mapping> current;
  auto close = [&] {
    if (current && current->code && current->counted && !current->own_pages && !library.empty() &&
        current->file.substr(0, library.size()) == library)
      ranges.push_back(current->range);
  };
  while (!smaps.empty()) {
    const auto newline = smaps.find('\n');
    const std::string_view line = smaps.substr(0, newline);
    smaps = newline == std::string_view::npos ? std::string_view{} : smaps.substr(newline + 1);
    if (auto next = header(line)) {
      close();
      current = next;
    } else if (current) {
      read_field(line, *current);
    }
  }
  close();
  return ranges;
}

std::uintptr_t release_startup_code(std::string_view library) {
  std::ifstream file("/proc/self/smaps");
  if (!file) return 0;
  std::ostringstream text;
  text << file.rdbuf();
  const std::string smaps = text.str();
  std::uintptr_t released = 0;
  for (const CodeRange& range : clean_code_ranges(smaps, library)) {
    if (madvise(reinterpret_cast<void*>(range.begin), range.end - range.begin, MADV_DONTNEED) == 0)
      released += range.end - range.begin;
  }
  return released;
}

}  // namespace corvantis::shell
