#pragma once

// What this run knows of the yearly archive files beside the store (archive.h moves sessions
// into them and reads them back).

#include <map>
#include <optional>
#include <set>
#include <string>

#include "time.h"

namespace corvantis::activity {

struct ArchiveYear {
  bool readable = true;  // false: the file is damaged and is left as it is
  // Owner → the work dates the file holds sessions of.
  std::map<std::string, std::set<std::string>, std::less<>> dates;
};

struct ArchiveShelf {
  bool surveyed = false;             // every archive file has been looked at
  std::map<int, ArchiveYear> years;  // the archive files that exist, by year
  std::optional<UtcTime> last_pass_at;
  // The last archive pass's failure, or a damaged archive; shown with the capture status.
  std::optional<std::string> error;
};

}  // namespace corvantis::activity
