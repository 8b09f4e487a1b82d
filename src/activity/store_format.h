#pragma once

// The store file's form: `DiskData` as compact UTF-8 JSON, and back.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "model.h"

namespace corvantis::activity {

// Throws std::invalid_argument when a text is not valid UTF-8 or a date-time lies outside the
// years 0001–9999 (the file could not be read back). `extra`, when given, is appended to its
// owner's account in the output only.
void serialize_disk_data_to(std::string& out, const std::map<std::string, Account>& accounts,
                            const FocusSession* extra);
std::string serialize_disk_data(const DiskData& data, const FocusSession* extra = nullptr);

struct ParseOutcome {
  std::optional<DiskData> data;
  std::string error;
};

// Reads one `DiskData`: every field required, a key given twice in one object refused, unknown
// keys skipped whatever their value, only whitespace after the value. A UTF-8 byte-order mark in
// front is skipped. The error names the fault and where it is.
ParseOutcome parse_disk_data(std::string_view bytes);

}  // namespace corvantis::activity
