#include "rest_query.h"

#include <cctype>
#include <charconv>

namespace corvantis::backend {

namespace {

QueryError grammar_error(std::string message, std::string details = "") {
  return QueryError{"PGRST100", std::move(message), std::move(details)};
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Splits at commas outside parentheses and double quotes.
std::variant<std::vector<std::string_view>, QueryError> split_top_level(std::string_view text) {
  std::vector<std::string_view> parts;
  int depth = 0;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '(') ++depth;
    if (c == ')' && --depth < 0)
      return grammar_error("\"failed to parse select parameter\"", "unbalanced parentheses");
    if (c == ',' && depth == 0) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (depth != 0 || quoted)
    return grammar_error("\"failed to parse select parameter\"", "unbalanced parentheses");
  parts.push_back(text.substr(start));
  return parts;
}

std::optional<long long> parse_count(std::string_view text) {
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace

bool is_plain_identifier(std::string_view name) {
  if (name.empty() || name.size() > 63) return false;
  if (std::isdigit(static_cast<unsigned char>(name.front()))) return false;
  for (char c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  }
  return true;
}

namespace {
std::variant<std::vector<SelectItem>, QueryError> parse_select_at(std::string_view text, int depth);
}

std::variant<std::vector<SelectItem>, QueryError> parse_select(std::string_view text) {
  return parse_select_at(text, 0);
}

namespace {
std::variant<std::vector<SelectItem>, QueryError> parse_select_at(std::string_view text,
                                                                  int depth) {
  auto split = split_top_level(text);
  if (auto* e = std::get_if<QueryError>(&split)) return *e;
  std::vector<SelectItem> items;
  for (std::string_view raw : std::get<std::vector<std::string_view>>(split)) {
    std::string_view part = trim(raw);
    if (part.empty())
      return grammar_error("\"failed to parse select parameter (" + std::string(text) + ")\"",
                           "empty item");
    SelectItem item;
    const auto open = part.find('(');
    std::string_view head = part;
    if (open != std::string_view::npos) {
      if (part.back() != ')')
        return grammar_error("\"failed to parse select parameter\"", std::string(part));
      head = trim(part.substr(0, open));
      // Each level multiplies the work of the query; the app's reads need two.
      if (depth + 1 > kMaxEmbedDepth) {
        return grammar_error(
            "\"failed to parse select parameter\"",
            "embedded resources nest deeper than " + std::to_string(kMaxEmbedDepth) + " levels");
      }
      auto children = parse_select_at(part.substr(open + 1, part.size() - open - 2), depth + 1);
      if (auto* e = std::get_if<QueryError>(&children)) return *e;
      item.children = std::move(std::get<std::vector<SelectItem>>(children));
      item.embed = true;
    }
    const auto colon = head.find(':');
    if (colon != std::string_view::npos) {
      if (head.substr(colon).rfind("::", 0) == 0) {
        return grammar_error("\"failed to parse select parameter\"", "casts are not supported");
      }
      item.alias = std::string(trim(head.substr(0, colon)));
      head = trim(head.substr(colon + 1));
      if (!is_plain_identifier(item.alias))
        return grammar_error("\"failed to parse select parameter\"", "invalid alias");
    }
    const auto bang = head.find('!');
    if (bang != std::string_view::npos) {
      if (!item.embed)
        return grammar_error("\"failed to parse select parameter\"",
                             "a hint needs an embedded resource");
      item.hint = std::string(head.substr(bang + 1));
      head = head.substr(0, bang);
      if (!is_plain_identifier(item.hint))
        return grammar_error("\"failed to parse select parameter\"", "invalid hint");
    }
    item.name = std::string(head);
    if (item.name == "*") {
      if (item.embed || !item.alias.empty())
        return grammar_error("\"failed to parse select parameter\"", "invalid use of *");
    } else if (!is_plain_identifier(item.name)) {
      return grammar_error("\"failed to parse select parameter (" + std::string(text) + ")\"",
                           "unexpected \"" + item.name + "\"");
    }
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

std::variant<Filter, QueryError> parse_filter(const std::string& column, std::string_view text) {
  Filter f;
  f.column = column;
  if (!is_plain_identifier(column))
    return grammar_error("\"failed to parse filter\"", "invalid column " + column);
  if (text.rfind("not.", 0) == 0) {
    f.negate = true;
    text.remove_prefix(4);
  }
  const auto dot = text.find('.');
  if (dot == std::string_view::npos)
    return grammar_error("\"failed to parse filter (" + std::string(text) + ")\"");
  f.op = std::string(text.substr(0, dot));
  std::string_view operand = text.substr(dot + 1);
  static const char* simple[] = {"eq", "neq", "gt", "gte", "lt", "lte", "like", "ilike"};
  for (const char* op : simple) {
    if (f.op == op) {
      f.value = std::string(operand);
      return f;
    }
  }
  if (f.op == "is") {
    if (operand != "null" && operand != "true" && operand != "false" && operand != "unknown") {
      return grammar_error("\"failed to parse filter (is." + std::string(operand) + ")\"",
                           "is takes null, true, false or unknown");
    }
    f.value = std::string(operand);
    return f;
  }
  if (f.op == "in") {
    if (operand.size() < 2 || operand.front() != '(' || operand.back() != ')') {
      return grammar_error("\"failed to parse filter (in." + std::string(operand) + ")\"",
                           "expected a list in parentheses");
    }
    operand = operand.substr(1, operand.size() - 2);
    std::string current;
    bool quoted = false, was_quoted = false;
    for (std::size_t i = 0; i < operand.size(); ++i) {
      const char c = operand[i];
      if (quoted) {
        if (c == '\\' && i + 1 < operand.size()) {
          current.push_back(operand[++i]);
        } else if (c == '"') {
          quoted = false;
        } else {
          current.push_back(c);
        }
      } else if (c == '"') {
        quoted = was_quoted = true;
      } else if (c == ',') {
        f.items.push_back(was_quoted ? current : std::string(trim(current)));
        current.clear();
        was_quoted = false;
      } else {
        current.push_back(c);
      }
    }
    if (quoted) return grammar_error("\"failed to parse filter (in)\"", "unterminated quote");
    if (!operand.empty()) f.items.push_back(was_quoted ? current : std::string(trim(current)));
    return f;
  }
  return grammar_error("\"failed to parse filter (" + std::string(text) + ")\"",
                       "unknown operator " + f.op);
}

std::variant<std::vector<OrderTerm>, QueryError> parse_order(std::string_view text) {
  std::vector<OrderTerm> terms;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view part = trim(text.substr(start, comma - start));
    start = comma + 1;
    OrderTerm term;
    std::size_t pos = 0;
    std::vector<std::string_view> pieces;
    while (pos <= part.size()) {
      auto dot = part.find('.', pos);
      if (dot == std::string_view::npos) dot = part.size();
      pieces.push_back(part.substr(pos, dot - pos));
      pos = dot + 1;
    }
    if (pieces.empty() || pieces.size() > 3 || !is_plain_identifier(pieces[0])) {
      return grammar_error("\"failed to parse order (" + std::string(text) + ")\"");
    }
    term.column = std::string(pieces[0]);
    for (std::size_t i = 1; i < pieces.size(); ++i) {
      if (pieces[i] == "asc" && i == 1)
        term.descending = false;
      else if (pieces[i] == "desc" && i == 1)
        term.descending = true;
      else if (pieces[i] == "nullsfirst" && !term.nulls_first)
        term.nulls_first = true;
      else if (pieces[i] == "nullslast" && !term.nulls_first)
        term.nulls_first = false;
      else
        return grammar_error("\"failed to parse order (" + std::string(text) + ")\"");
    }
    terms.push_back(std::move(term));
    if (comma == text.size()) break;
  }
  return terms;
}

std::variant<ReadQuery, QueryError> parse_read_query(
    const std::vector<std::pair<std::string, std::string>>& params) {
  ReadQuery q;
  for (const auto& [key, value] : params) {
    if (key == "select") {
      auto r = parse_select(value);
      if (auto* e = std::get_if<QueryError>(&r)) return *e;
      q.select = std::move(std::get<std::vector<SelectItem>>(r));
    } else if (key == "order") {
      auto r = parse_order(value);
      if (auto* e = std::get_if<QueryError>(&r)) return *e;
      q.order = std::move(std::get<std::vector<OrderTerm>>(r));
    } else if (key == "limit" || key == "offset") {
      auto n = parse_count(value);
      if (!n) return grammar_error("\"failed to parse " + key + " parameter (" + value + ")\"");
      (key == "limit" ? q.limit : q.offset) = n;
    } else if (key == "columns" || key == "on_conflict") {
      continue;
    } else {
      auto r = parse_filter(key, value);
      if (auto* e = std::get_if<QueryError>(&r)) return *e;
      q.filters.push_back(std::move(std::get<Filter>(r)));
    }
  }
  return q;
}

}  // namespace corvantis::backend
