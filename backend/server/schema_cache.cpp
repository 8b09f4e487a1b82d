#include "schema_cache.h"

#include <nlohmann/json.hpp>

#include "db.h"

namespace corvantis::backend {

const Column* Table::column(const std::string& name) const {
  for (const auto& c : columns) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

const Table* SchemaCache::table(const std::string& name) const {
  auto it = tables.find(name);
  return it == tables.end() ? nullptr : &it->second;
}

std::string quote_ident(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

SchemaCache load_schema_cache(Connection& conn, const std::string& schema) {
  SchemaCache cache;
  cache.schema = schema;

  auto columns = conn.exec(
      "select c.relname, a.attname, format_type(a.atttypid, a.atttypmod) "
      "from pg_class c join pg_namespace n on n.oid = c.relnamespace "
      "join pg_attribute a on a.attrelid = c.oid "
      "where n.nspname = $1 and c.relkind in ('r', 'v', 'm', 'p', 'f') "
      "and a.attnum > 0 and not a.attisdropped order by c.relname, a.attnum",
      {schema});
  for (int r = 0; r < columns.rows(); ++r) {
    auto& table = cache.tables[columns.text(r, 0)];
    table.name = columns.text(r, 0);
    table.columns.push_back(Column{columns.text(r, 1), columns.text(r, 2)});
  }

  auto fks = conn.exec(
      "select con.conname, cl.relname, fcl.relname, "
      "  array_to_json(array(select a.attname from unnest(con.conkey) with ordinality k(n, o) "
      "    join pg_attribute a on a.attrelid = con.conrelid and a.attnum = k.n order by k.o)), "
      "  array_to_json(array(select a.attname from unnest(con.confkey) with ordinality k(n, o) "
      "    join pg_attribute a on a.attrelid = con.confrelid and a.attnum = k.n order by k.o)) "
      "from pg_constraint con join pg_class cl on cl.oid = con.conrelid "
      "join pg_class fcl on fcl.oid = con.confrelid "
      "join pg_namespace n on n.oid = cl.relnamespace join pg_namespace fn on fn.oid = "
      "fcl.relnamespace "
      "where con.contype = 'f' and n.nspname = $1 and fn.nspname = $1 order by con.conname",
      {schema});
  for (int r = 0; r < fks.rows(); ++r) {
    ForeignKey fk;
    fk.name = fks.text(r, 0);
    fk.table = fks.text(r, 1);
    fk.ref_table = fks.text(r, 2);
    fk.columns = nlohmann::json::parse(fks.text(r, 3)).get<std::vector<std::string>>();
    fk.ref_columns = nlohmann::json::parse(fks.text(r, 4)).get<std::vector<std::string>>();
    cache.foreign_keys.push_back(std::move(fk));
  }

  auto computed = conn.exec(
      "select p.proname, src.relname, tgt.relname, not p.proretset or p.prorows = 1 "
      "from pg_proc p join pg_namespace n on n.oid = p.pronamespace "
      "join pg_type arg on arg.oid = p.proargtypes[0] join pg_class src on src.oid = arg.typrelid "
      "join pg_type ret on ret.oid = p.prorettype join pg_class tgt on tgt.oid = ret.typrelid "
      "where n.nspname = $1 and p.prokind = 'f' and p.pronargs = 1 "
      "and src.relnamespace = n.oid and tgt.relnamespace = n.oid order by p.proname",
      {schema});
  for (int r = 0; r < computed.rows(); ++r) {
    cache.computed.push_back(ComputedRelationship{computed.text(r, 0), computed.text(r, 1),
                                                  computed.text(r, 2), computed.text(r, 3) == "t"});
  }

  auto functions = conn.exec(
      "select p.proname, p.proretset, p.prorettype = 'void'::regtype, "
      "  (t.typtype = 'c' or p.prorettype = 'record'::regtype), p.pronargdefaults, "
      "  array_to_json(array(select json_build_object("
      "     'name', coalesce(p.proargnames[i], ''), "
      "     'type', format_type(coalesce(p.proallargtypes[i], p.proargtypes[i - 1]), null), "
      "     'mode', coalesce(p.proargmodes[i], 'i')) "
      "   from generate_series(1, coalesce(array_length(p.proallargtypes, 1), p.pronargs)) i order "
      "by i)) "
      "from pg_proc p join pg_namespace n on n.oid = p.pronamespace "
      "join pg_type t on t.oid = p.prorettype "
      "where n.nspname = $1 and p.prokind = 'f' "
      "and p.prorettype not in ('trigger'::regtype, 'event_trigger'::regtype)",
      {schema});
  for (int r = 0; r < functions.rows(); ++r) {
    Function fn;
    fn.name = functions.text(r, 0);
    const bool set = functions.text(r, 1) == "t";
    const bool is_void = functions.text(r, 2) == "t";
    const bool row = functions.text(r, 3) == "t";
    fn.returns = set       ? ReturnKind::Set
                 : is_void ? ReturnKind::Void
                 : row     ? ReturnKind::Row
                           : ReturnKind::Scalar;
    const int defaults = std::stoi(functions.text(r, 4));
    for (const auto& arg : nlohmann::json::parse(functions.text(r, 5))) {
      const std::string mode = arg["mode"];
      if (mode != "i" && mode != "b" && mode != "v") continue;
      fn.args.push_back(FunctionArg{arg["name"], arg["type"], false});
    }
    for (int i = 0; i < defaults && i < static_cast<int>(fn.args.size()); ++i) {
      fn.args[fn.args.size() - 1 - i].has_default = true;
    }
    cache.functions.emplace(fn.name, std::move(fn));
  }
  return cache;
}

}  // namespace corvantis::backend
