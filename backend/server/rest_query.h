#pragma once

// The part of PostgREST's URL grammar the app's client emits: select lists with nested
// embedding, eq/neq/gt/gte/lt/lte/like/ilike/in/is filters (optionally negated with not.),
// order with nullsfirst/nullslast, limit and offset.

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace corvantis::backend {

struct SelectItem {
  std::string name;   // column or embedded table; "*" for every column
  std::string alias;  // output key; empty = name
  std::string hint;   // foreign key or column after '!', for ambiguous embeds
  bool embed = false;
  std::vector<SelectItem> children;

  const std::string& key() const { return alias.empty() ? name : alias; }
};

struct Filter {
  std::string column;
  bool negate = false;
  std::string op;                  // eq, neq, gt, gte, lt, lte, like, ilike, in, is
  std::string value;               // single operand (eq … ilike, is)
  std::vector<std::string> items;  // operands of in
};

struct OrderTerm {
  std::string column;
  bool descending = false;
  std::optional<bool> nulls_first;
};

struct ReadQuery {
  std::vector<SelectItem> select;  // empty = "*"
  std::vector<Filter> filters;
  std::vector<OrderTerm> order;
  std::optional<long long> limit;
  std::optional<long long> offset;
};

struct QueryError {
  std::string code;  // PostgREST error code, e.g. PGRST100
  std::string message;
  std::string details;
};

inline constexpr int kMaxEmbedDepth = 4;

std::variant<std::vector<SelectItem>, QueryError> parse_select(std::string_view text);
std::variant<Filter, QueryError> parse_filter(const std::string& column, std::string_view text);
std::variant<std::vector<OrderTerm>, QueryError> parse_order(std::string_view text);

// Query string pairs (already percent-decoded), in any order.
std::variant<ReadQuery, QueryError> parse_read_query(
    const std::vector<std::pair<std::string, std::string>>& params);

bool is_plain_identifier(std::string_view name);

}  // namespace corvantis::backend
