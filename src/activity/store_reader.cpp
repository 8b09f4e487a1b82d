// The store reader: one pass over the bytes that checks the JSON grammar and builds the records
// directly, without an intermediate document or event stream. The shape of the file is fixed, so
// each record has its own small reading function; values under unknown keys are checked and
// skipped with an explicit stack, so deeply nested input cannot exhaust the call stack.

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "json_text.h"
#include "store_fields.h"
#include "store_format.h"
#include "time.h"
#include "utf8.h"

namespace corvantis::activity {

namespace {

// Thrown once the message is set; caught at the reader's edge.
struct Stop {};

// Bytes that may be copied as they are inside a string: 1 for ASCII, 2 for the bytes of longer
// UTF-8 sequences (checked per run), 0 for the quote, the backslash and control characters.
constexpr std::array<std::uint8_t, 256> kStringBytes = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[static_cast<std::size_t>(c)] = 2;
  t['"'] = 0;
  t['\\'] = 0;
  return t;
}();

// A work date that is no calendar date (a file edited by hand, or damaged inside a text) is
// taken again from the start, as every session and away period is dated, so that reads by date
// still find it.
void repair_work_date(std::string& work_date, UtcTime started_at) {
  if (is_calendar_date(work_date)) return;
  work_date = work_date_for(started_at);
  if (!is_calendar_date(work_date)) work_date = format_utc(started_at).substr(0, 10);
}

class StoreReader {
 public:
  explicit StoreReader(std::string_view bytes)
      : begin_(bytes.data()), p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  ParseOutcome read() {
    DiskData data;
    try {
      // The writer never puts a byte-order mark; an editor may have. JSON readers may ignore one.
      if (end_ - p_ >= 3 && p_[0] == '\xEF' && p_[1] == '\xBB' && p_[2] == '\xBF') p_ += 3;
      skip_whitespace();
      if (peek() != '{') type_error("struct DiskData");
      read_disk(data);
      skip_whitespace();
      if (p_ != end_) syntax_error("expected end of input");
    } catch (const Stop&) {
      return {std::nullopt, std::move(error_)};
    }
    return {std::move(data), {}};
  }

 private:
  const char* const begin_;
  const char* p_;
  const char* const end_;
  std::string error_;
  std::string scratch_;  // keys, dates and skipped strings

  // Where the reader is, for messages: set while inside each level.
  bool in_accounts_ = false;
  std::string_view accounts_key_;
  const std::string* owner_ = nullptr;
  int account_field_ = -1;
  std::size_t session_index_ = 0;
  bool in_session_list_ = false;
  int session_field_ = -1;
  std::size_t away_index_ = 0;
  bool in_away_list_ = false;
  int away_field_ = -1;

  // ---- errors -------------------------------------------------------------------------------

  std::string location() const {
    std::string at;
    if (!in_accounts_) return at;
    at = accounts_key_;
    if (owner_ == nullptr) return at;
    at += '.';
    at += *owner_;
    if (account_field_ < 0) return at;
    at += '.';
    at += kAccountKeys[static_cast<std::size_t>(account_field_)];
    if (in_away_list_) {
      at += '[' + std::to_string(away_index_) + ']';
      if (away_field_ < 0) return at;
      at += '.';
      at += kAwayKeys[static_cast<std::size_t>(away_field_)];
      return at;
    }
    if (!in_session_list_) return at;
    at += '[' + std::to_string(session_index_) + ']';
    if (session_field_ < 0) return at;
    at += '.';
    at += kSessionKeys[static_cast<std::size_t>(session_field_)];
    return at;
  }

  [[noreturn]] void fail(std::string message) {
    const std::string at = location();
    error_ = at.empty() ? std::move(message) : std::move(message) + " at " + at;
    throw Stop{};
  }

  [[noreturn]] void syntax_error(std::string_view what) {
    std::size_t line = 1;
    const char* line_start = begin_;
    for (const char* q = begin_; q < p_; ++q) {
      if (*q == '\n') {
        ++line;
        line_start = q + 1;
      }
    }
    error_ = "syntax error at line " + std::to_string(line) + ", column " +
             std::to_string(p_ - line_start + 1) + ": ";
    if (p_ == end_ && what != "expected end of input") {
      error_ += "unexpected end of input";
    } else {
      error_ += what;
    }
    throw Stop{};
  }

  // The value at the cursor is not what the field takes. Scalars are read first, so a broken
  // literal is reported as such rather than as a wrong type.
  [[noreturn]] void type_error(std::string_view expected) {
    std::string found;
    switch (peek()) {
      case '{':
        found = "map";
        break;
      case '[':
        found = "sequence";
        break;
      case '"':
        read_string(scratch_);
        found = "string " + quoted(scratch_);
        break;
      case 't':
      case 'f':
        found = read_bool() ? "boolean `true`" : "boolean `false`";
        break;
      case 'n':
        read_literal("null");
        found = "null";
        break;
      default: {
        const char* start = p_;
        const bool integer = read_number();
        found = (integer ? "integer `" : "floating point `") + std::string(start, p_) + "`";
      }
    }
    fail("invalid type: " + found + ", expected " + std::string(expected));
  }

  static std::string quoted(std::string_view text) {
    std::string out;
    append_json_string(out, text);  // read strings are valid UTF-8
    return out;
  }

  // ---- grammar ------------------------------------------------------------------------------

  char peek() const { return p_ == end_ ? '\0' : *p_; }

  void skip_whitespace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  void expect(char c, std::string_view what) {
    skip_whitespace();
    if (peek() != c || p_ == end_) syntax_error(what);
    ++p_;
  }

  void read_literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(p_, word.size()) != word) {
      syntax_error("invalid literal");
    }
    p_ += word.size();
  }

  bool read_bool() {
    if (peek() == 't') {
      read_literal("true");
      return true;
    }
    read_literal("false");
    return false;
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?  Returns whether it is an integer.
  bool read_number() {
    if (peek() == '-') ++p_;
    if (peek() == '0') {
      ++p_;
    } else if (is_digit(peek())) {
      while (is_digit(peek())) ++p_;
    } else {
      syntax_error(p_ == end_ ? "unexpected end of input" : "invalid literal");
    }
    bool integer = true;
    if (peek() == '.') {
      ++p_;
      if (!is_digit(peek())) syntax_error("invalid number: expected a digit after '.'");
      while (is_digit(peek())) ++p_;
      integer = false;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++p_;
      if (peek() == '+' || peek() == '-') ++p_;
      if (!is_digit(peek())) syntax_error("invalid number: expected a digit in the exponent");
      while (is_digit(peek())) ++p_;
      integer = false;
    }
    return integer;
  }

  unsigned read_hex4() {
    if (end_ - p_ < 4) syntax_error("invalid string: '\\u' must be followed by 4 hex digits");
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *p_++;
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        --p_;
        syntax_error("invalid string: '\\u' must be followed by 4 hex digits");
      }
    }
    return v;
  }

  // The cursor is on the opening quote. Decodes the escapes into `out` (replaced).
  void read_string(std::string& out) {
    ++p_;
    out.clear();
    for (;;) {
      const char* run = p_;
      std::uint8_t kinds = 0;
      // Eight bytes at a time while none of them ends the run; the loop below finds the exact end.
      constexpr std::uint64_t kOnes = 0x0101010101010101ull;
      constexpr std::uint64_t kHigh = 0x8080808080808080ull;
      std::uint64_t high = 0;
      while (end_ - p_ >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p_, 8);
        const std::uint64_t quote = w ^ (kOnes * '"');
        const std::uint64_t backslash = w ^ (kOnes * '\\');
        const std::uint64_t stop = ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
                                   ((w - kOnes * 0x20) & ~w);
        if ((stop & kHigh) != 0) break;
        high |= w;
        p_ += 8;
      }
      if ((high & kHigh) != 0) kinds = 2;
      while (p_ != end_) {
        const std::uint8_t k = kStringBytes[static_cast<unsigned char>(*p_)];
        if (k == 0) break;
        kinds |= k;
        ++p_;
      }
      if (p_ == end_) syntax_error("invalid string: missing closing quote");
      const std::string_view piece(run, static_cast<std::size_t>(p_ - run));
      // An escape or a quote cannot fall inside a multi-byte sequence, so each run is checked
      // on its own.
      if ((kinds & 2) != 0 && !is_valid_utf8(piece)) {
        p_ = run;
        syntax_error("invalid string: ill-formed UTF-8");
      }
      out.append(piece);
      const char c = *p_++;
      if (c == '"') return;
      if (c != '\\') {
        --p_;
        syntax_error("invalid string: control character must be escaped");
      }
      if (p_ == end_) syntax_error("invalid string: missing closing quote");
      switch (*p_++) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          std::uint32_t cp = read_hex4();
          if (cp >= 0xDC00 && cp <= 0xDFFF) {
            syntax_error("invalid string: a low surrogate must follow a high surrogate");
          }
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
              syntax_error("invalid string: a high surrogate must be followed by a low one");
            }
            p_ += 2;
            const std::uint32_t low = read_hex4();
            if (low < 0xDC00 || low > 0xDFFF) {
              syntax_error("invalid string: a high surrogate must be followed by a low one");
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, static_cast<char32_t>(cp));
          break;
        }
        default:
          --p_;
          syntax_error("invalid string: forbidden character after backslash");
      }
    }
  }

  // Checks and drops one value of any shape.
  void skip_value() {
    std::vector<char> open;  // the closing bracket of each container entered
    for (;;) {
      skip_whitespace();
      bool value_done = true;
      switch (peek()) {
        case '{':
          ++p_;
          skip_whitespace();
          if (peek() == '}') {
            ++p_;
          } else {
            read_key();
            open.push_back('}');
            value_done = false;
          }
          break;
        case '[':
          ++p_;
          skip_whitespace();
          if (peek() == ']') {
            ++p_;
          } else {
            open.push_back(']');
            value_done = false;
          }
          break;
        case '"':
          read_string(scratch_);
          break;
        case 't':
        case 'f':
          read_bool();
          break;
        case 'n':
          read_literal("null");
          break;
        default:
          read_number();
      }
      if (!value_done) continue;
      // After a value: close every container that ends here, or go on to the next member.
      for (;;) {
        if (open.empty()) return;
        skip_whitespace();
        const char c = peek();
        if (c == ',' && p_ != end_) {
          ++p_;
          if (open.back() == '}') read_key();
          break;
        }
        if (c != open.back() || p_ == end_) {
          syntax_error(open.back() == '}' ? "expected ',' or '}'" : "expected ',' or ']'");
        }
        ++p_;
        open.pop_back();
      }
    }
  }

  // `"key" :` into scratch_, leaving the cursor before the value.
  void read_key() {
    skip_whitespace();
    if (peek() != '"' || p_ == end_) syntax_error("expected a string as object key");
    read_string(scratch_);
    expect(':', "expected ':'");
    skip_whitespace();
  }

  // Calls `member` for each member of the object at the cursor, with its key in scratch_ and the
  // cursor on its value.
  template <typename Member>
  void read_object(Member&& member) {
    ++p_;
    skip_whitespace();
    if (peek() == '}') {
      ++p_;
      return;
    }
    for (;;) {
      read_key();
      member();
      skip_whitespace();
      const char c = peek();
      if (c == ',' && p_ != end_) {
        ++p_;
        continue;
      }
      if (c != '}' || p_ == end_) syntax_error("expected ',' or '}'");
      ++p_;
      return;
    }
  }

  // Calls `element` for each element of the array at the cursor, with the cursor on it.
  template <typename Element>
  void read_array(Element&& element) {
    ++p_;
    skip_whitespace();
    if (peek() == ']') {
      ++p_;
      return;
    }
    for (;;) {
      skip_whitespace();
      element();
      skip_whitespace();
      const char c = peek();
      if (c == ',' && p_ != end_) {
        ++p_;
        continue;
      }
      if (c != ']' || p_ == end_) syntax_error("expected ',' or ']'");
      ++p_;
      return;
    }
  }

  // ---- records ------------------------------------------------------------------------------

  // The field the key in scratch_ names, or -1 for an unknown key; a second sighting fails.
  template <typename Field>
  int take_field(std::uint32_t& seen, int expected_next) {
    const auto& keys = keys_of(Field{});
    int index = -1;
    // Files written by us list the fields in order: try the next one first.
    if (expected_next < static_cast<int>(keys.size()) &&
        scratch_ == keys[static_cast<std::size_t>(expected_next)]) {
      index = expected_next;
    } else {
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (scratch_ == keys[i]) {
          index = static_cast<int>(i);
          break;
        }
      }
    }
    if (index < 0) return -1;
    if ((seen & (1u << index)) != 0) fail("duplicate field `" + scratch_ + "`");
    seen |= 1u << index;
    return index;
  }

  template <typename Field>
  void check_complete(std::uint32_t seen) {
    const auto& keys = keys_of(Field{});
    const std::uint32_t optional = optional_fields_of(Field{});
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if ((seen & (1u << i)) == 0 && (optional & (1u << i)) == 0)
        fail("missing field `" + std::string(keys[i]) + "`");
    }
  }

  void read_disk(DiskData& data) {
    std::uint32_t seen = 0;
    read_object([&] {
      const int field = take_field<DiskField>(seen, 0);
      if (field < 0) return skip_value();
      if (static_cast<DiskField>(field) == DiskField::format) return read_format();
      accounts_key_ = key_of(static_cast<DiskField>(field));
      in_accounts_ = true;
      if (peek() != '{') type_error("a map");
      read_object([&] {
        const auto [it, inserted] = data.accounts.try_emplace(scratch_);
        if (!inserted) fail("duplicate key " + quoted(scratch_));
        owner_ = &it->first;
        if (peek() != '{') type_error("struct Account");
        read_account(it->second);
        owner_ = nullptr;
      });
      in_accounts_ = false;
    });
    const auto has = [&](DiskField f) { return (seen & (1u << static_cast<unsigned>(f))) != 0; };
    if (has(DiskField::format)) {
      if (!has(DiskField::accounts_v3)) fail("missing field `accounts_v3`");
      if (has(DiskField::accounts)) {
        fail("field `accounts` in a store of format " + std::string(kPrivateWordsFormat));
      }
    } else if (has(DiskField::accounts_v3)) {
      fail("missing field `format`");
    } else if (!has(DiskField::accounts)) {
      fail("missing field `accounts`");
    }
  }

  // The only format number written so far; a later one is refused rather than half read.
  void read_format() {
    const char c = peek();
    if (c != '-' && !is_digit(c)) type_error("an integer");
    const char* start = p_;
    const bool integer = read_number();
    const std::string text(start, p_);
    if (!integer) fail("invalid type: floating point `" + text + "`, expected an integer");
    if (text != kPrivateWordsFormat) fail("unsupported store format " + text);
  }

  void read_account(Account& account) {
    std::uint32_t seen = 0;
    int next = 0;
    read_object([&] {
      const int field = take_field<AccountField>(seen, next);
      if (field < 0) return skip_value();
      next = field + 1;
      account_field_ = field;
      switch (static_cast<AccountField>(field)) {
        case AccountField::sessions:
          read_sessions(account.sessions);
          break;
        case AccountField::allowed_apps:
          read_string_set(account.allowed_apps);
          break;
        case AccountField::detected_apps:
          read_string_set(account.detected_apps);
          break;
        case AccountField::onboarding_completed:
          account.onboarding_completed = read_flag();
          break;
        case AccountField::paused:
          account.paused = read_flag();
          break;
        case AccountField::private_titles:
          read_string_list(account.private_titles);
          break;
        case AccountField::away_periods:
          read_away_periods(account.away_periods);
          break;
      }
      account_field_ = -1;
    });
    check_complete<AccountField>(seen);
  }

  bool read_flag() {
    const char c = peek();
    if (c != 't' && c != 'f') type_error("a boolean");
    return read_bool();
  }

  void read_string_set(std::set<std::string>& set) {
    if (peek() != '[') type_error("a sequence");
    read_array([&] {
      if (peek() != '"') type_error("a string");
      std::string name;
      read_string(name);
      set.insert(set.end(), std::move(name));
    });
  }

  void read_string_list(std::vector<std::string>& list) {
    if (peek() != '[') type_error("a sequence");
    read_array([&] {
      if (peek() != '"') type_error("a string");
      read_string(list.emplace_back());
    });
  }

  void read_sessions(std::vector<FocusSession>& sessions) {
    if (peek() != '[') type_error("a sequence");
    in_session_list_ = true;
    read_array([&] {
      session_index_ = sessions.size();
      if (peek() != '{') type_error("struct FocusSession");
      read_session(sessions.emplace_back());
    });
    in_session_list_ = false;
  }

  void read_away_periods(std::vector<AwayPeriod>& periods) {
    if (peek() != '[') type_error("a sequence");
    in_away_list_ = true;
    read_array([&] {
      away_index_ = periods.size();
      if (peek() != '{') type_error("struct AwayPeriod");
      read_away_period(periods.emplace_back());
    });
    in_away_list_ = false;
  }

  void read_away_period(AwayPeriod& a) {
    std::uint32_t seen = 0;
    int next = 0;
    read_object([&] {
      const int field = take_field<AwayField>(seen, next);
      if (field < 0) return skip_value();
      next = field + 1;
      away_field_ = field;
      switch (static_cast<AwayField>(field)) {
        case AwayField::id:
          read_text(a.id);
          break;
        case AwayField::owner_id:
          read_text(a.owner_id);
          break;
        case AwayField::started_at:
          read_time(a.started_at);
          break;
        case AwayField::ended_at:
          read_time(a.ended_at);
          break;
        case AwayField::work_date:
          read_text(a.work_date);
          break;
      }
      away_field_ = -1;
    });
    check_complete<AwayField>(seen);
    repair_work_date(a.work_date, a.started_at);
  }

  void read_text(std::string& out) {
    if (peek() != '"') type_error("a string");
    read_string(out);
  }

  void read_time(UtcTime& out) {
    if (peek() != '"') type_error("an RFC 3339 date-time");
    read_string(scratch_);
    const auto t = parse_rfc3339(scratch_);
    if (!t) {
      fail("invalid value: string " + quoted(scratch_) +
           ", expected an RFC 3339 date-time in the years 0001 to 9999 (UTC)");
    }
    out = *t;
  }

  void read_session(FocusSession& s) {
    std::uint32_t seen = 0;
    int next = 0;
    read_object([&] {
      const int field = take_field<SessionField>(seen, next);
      if (field < 0) return skip_value();
      next = field + 1;
      session_field_ = field;
      switch (static_cast<SessionField>(field)) {
        case SessionField::id:
          read_text(s.id);
          break;
        case SessionField::owner_id:
          read_text(s.owner_id);
          break;
        case SessionField::app_name:
          read_text(s.app_name);
          break;
        case SessionField::window_title:
          read_text(s.window_title);
          break;
        case SessionField::started_at:
          read_time(s.started_at);
          break;
        case SessionField::ended_at:
          read_time(s.ended_at);
          break;
        case SessionField::work_date:
          read_text(s.work_date);
          break;
        case SessionField::synced:
          s.synced = read_flag();
          break;
      }
      session_field_ = -1;
    });
    check_complete<SessionField>(seen);
    repair_work_date(s.work_date, s.started_at);
  }
};

}  // namespace

ParseOutcome parse_disk_data(std::string_view bytes) {
  return StoreReader(bytes).read();
}

}  // namespace corvantis::activity
