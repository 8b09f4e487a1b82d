#include "archive.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <set>
#include <unordered_set>

#include "store.h"
#include "store_format.h"

namespace corvantis::activity {

namespace {

// Oldest first: work date, then start. Archives are kept in this order.
bool older(const FocusSession& a, const FocusSession& b) {
  if (a.work_date != b.work_date) return a.work_date < b.work_date;
  return a.started_at < b.started_at;
}

ArchiveYear catalogue(const DiskData& data) {
  ArchiveYear year;
  for (const auto& [owner, account] : data.accounts) {
    auto& dates = year.dates[owner];
    for (const auto& s : account.sessions) dates.insert(s.work_date);
  }
  return year;
}

struct ArchiveRead {
  enum class Status { missing, ok, damaged } status = Status::missing;
  DiskData data;
  std::string error;
};

ArchiveRead read_archive(DurableFile& files, const std::filesystem::path& path) {
  ArchiveRead out;
  FileRead read = files.read_all(path);
  if (read.status == FileRead::Status::not_found) return out;
  if (read.status == FileRead::Status::error) {
    out.status = ArchiveRead::Status::damaged;
    out.error = path.filename().string() + ": " + read.data;
    return out;
  }
  ParseOutcome parsed = parse_disk_data(read.data);
  if (!parsed.data) {
    out.status = ArchiveRead::Status::damaged;
    out.error = path.filename().string() + ": " + parsed.error;
    return out;
  }
  out.status = ArchiveRead::Status::ok;
  out.data = std::move(*parsed.data);
  return out;
}

int current_year(Clock& clock) {
  return archive_year_of(work_date_for(clock.now())).value_or(kFirstArchiveYear);
}

}  // namespace

std::filesystem::path archive_path(const std::filesystem::path& store_path, int year) {
  std::filesystem::path name = store_path.stem();
  name += "-archive-" + std::to_string(year) + ".json";
  return store_path.parent_path() / name;
}

std::optional<int> archive_year_of(std::string_view d) {
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return std::nullopt;
  for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (d[i] < '0' || d[i] > '9') return std::nullopt;
  }
  const int year = (d[0] - '0') * 1000 + (d[1] - '0') * 100 + (d[2] - '0') * 10 + (d[3] - '0');
  if (year < kFirstArchiveYear) return std::nullopt;
  return year;
}

bool archive_pass_due(const TrackerState& state, UtcTime now) {
  const auto& last = state.archives.last_pass_at;
  return !last || now < *last || whole_seconds_between(*last, now) >= kArchivePassIntervalSeconds;
}

void run_archive_pass(ActivityTracker& tracker, UtcTime now) {
  TrackerState& st = tracker.state();
  ArchiveShelf& shelf = st.archives;
  shelf.last_pass_at = now;
  const std::string cutoff = work_date_for(now - std::chrono::days(kArchiveAfterDays));

  // year → owner → positions in the owner's sessions
  std::map<int, std::map<std::string, std::vector<std::size_t>>> due;
  for (const auto& [owner, account] : st.accounts) {
    for (std::size_t i = 0; i < account.sessions.size(); ++i) {
      const FocusSession& s = account.sessions[i];
      if (!s.synced || !(s.work_date < cutoff)) continue;
      if (const auto year = archive_year_of(s.work_date)) due[*year][owner].push_back(i);
    }
  }
  if (due.empty()) return;

  std::optional<std::string> failure;
  std::map<std::string, std::vector<bool>> moved;  // owner → flags by position
  for (const auto& [year, owners] : due) {
    const std::filesystem::path path = archive_path(tracker.store_path(), year);
    ArchiveRead archive = read_archive(tracker.files(), path);
    if (archive.status == ArchiveRead::Status::damaged) {
      shelf.years[year].readable = false;
      failure = kDamagedArchivePrefix + archive.error;
      continue;
    }
    for (const auto& [owner, positions] : owners) {
      const Account& live = st.accounts.at(owner);
      auto& kept = archive.data.accounts[owner].sessions;
      std::unordered_set<std::string> present;
      for (const auto& s : kept) present.insert(s.id);
      for (const std::size_t i : positions) {
        if (!present.contains(live.sessions[i].id)) kept.push_back(live.sessions[i]);
      }
      std::stable_sort(kept.begin(), kept.end(), older);
    }
    std::string bytes;
    try {
      serialize_disk_data_to(bytes, archive.data.accounts, nullptr);
    } catch (const std::exception& e) {
      failure = kArchiveErrorPrefix + std::string(e.what());
      continue;
    }
    std::filesystem::path tmp = path;
    tmp.replace_extension("tmp");
    if (auto err = tracker.files().create_directories(path.parent_path())) {
      failure = kArchiveErrorPrefix + *err;
      continue;
    }
    // A folder flush that failed leaves the archive in place, so the sessions may still leave
    // the store: at worst a power cut brings back the store's older copy of them.
    const ReplaceResult written = tracker.files().write_replace(tmp, path, bytes);
    if (written.status == ReplaceResult::Status::failed) {
      failure = kArchiveErrorPrefix + written.cause;
      continue;
    }
    shelf.years[year] = catalogue(archive.data);
    for (const auto& [owner, positions] : owners) {
      auto& flags = moved[owner];
      flags.resize(st.accounts.at(owner).sessions.size());
      for (const std::size_t i : positions) flags[i] = true;
    }
  }
  shelf.error = failure;
  if (moved.empty()) return;

  for (auto& [owner, flags] : moved) {
    auto& sessions = st.accounts.at(owner).sessions;
    std::size_t out = 0;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      if (flags[i]) continue;
      if (out != i) sessions[out] = std::move(sessions[i]);
      ++out;
    }
    sessions.erase(sessions.begin() + static_cast<std::ptrdiff_t>(out), sessions.end());
    sessions.shrink_to_fit();
    forget_session_index(st, owner);
  }
  // A failed save keeps the store file's copies, which the next move takes out again.
  save_store(tracker);
}

void survey_archives(ActivityTracker& tracker) {
  int first = kFirstArchiveYear;
  int last = kFirstArchiveYear;
  {
    std::lock_guard lock(tracker.mutex());
    if (tracker.state().archives.surveyed) return;
    last = current_year(tracker.clock()) + 1;
  }
  std::map<int, ArchiveYear> found;
  std::optional<std::string> damaged;
  for (int year = first; year <= last; ++year) {
    ArchiveRead archive = read_archive(tracker.files(), archive_path(tracker.store_path(), year));
    if (archive.status == ArchiveRead::Status::missing) continue;
    if (archive.status == ArchiveRead::Status::damaged) {
      found[year].readable = false;
      damaged = kDamagedArchivePrefix + archive.error;
      continue;
    }
    found[year] = catalogue(archive.data);
  }

  std::lock_guard lock(tracker.mutex());
  ArchiveShelf& shelf = tracker.state().archives;
  if (shelf.surveyed) return;
  // A move may have run meanwhile: what it wrote is at least as new as what was read here.
  for (auto& [year, entry] : found) shelf.years.try_emplace(year, std::move(entry));
  if (damaged && !shelf.error) shelf.error = damaged;
  shelf.surveyed = true;
}

std::vector<FocusSession> archived_sessions_between(ActivityTracker& tracker,
                                                    const std::string& owner, std::string_view from,
                                                    std::string_view to) {
  std::vector<FocusSession> out;
  const auto first = archive_year_of(from);
  const auto last = archive_year_of(to);
  if (to < from || !last) return out;
  survey_archives(tracker);

  std::vector<int> years;
  {
    std::lock_guard lock(tracker.mutex());
    for (const auto& [year, entry] : tracker.state().archives.years) {
      if (year < first.value_or(kFirstArchiveYear) || year > *last || !entry.readable) continue;
      const auto dates = entry.dates.find(owner);
      if (dates == entry.dates.end()) continue;
      const auto hit = dates->second.lower_bound(std::string(from));
      if (hit != dates->second.end() && *hit <= to) years.push_back(year);
    }
  }
  for (const int year : years) {
    ArchiveRead archive = read_archive(tracker.files(), archive_path(tracker.store_path(), year));
    if (archive.status != ArchiveRead::Status::ok) continue;
    const auto account = archive.data.accounts.find(owner);
    if (account == archive.data.accounts.end()) continue;
    for (auto& s : account->second.sessions) {
      if (s.work_date >= from && s.work_date <= to) out.push_back(std::move(s));
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const FocusSession& a, const FocusSession& b) { return older(b, a); });
  return out;
}

}  // namespace corvantis::activity
