#include "db.h"

namespace corvantis::backend {

namespace {
std::string field(const PGresult* res, int code) {
  const char* v = PQresultErrorField(res, code);
  return v ? v : "";
}
}  // namespace

Connection::Connection(const std::string& conninfo) : conninfo_(conninfo) {
  reconnect();
}

Connection::~Connection() {
  if (conn_) PQfinish(conn_);
}

void Connection::reconnect() {
  if (conn_) PQfinish(conn_);
  prepared_.clear();
  conn_ = PQconnectdb(conninfo_.c_str());
  if (PQstatus(conn_) != CONNECTION_OK) {
    std::string message = PQerrorMessage(conn_);
    throw DbError("08006", "database connection failed: " + message, "", "");
  }
}

bool Connection::healthy() const {
  return conn_ && PQstatus(conn_) == CONNECTION_OK;
}

namespace {
// Statement texts differ only by the request's shape (values are parameters), so the
// cache stays small in practice; the bound keeps odd requests from growing it forever.
constexpr std::size_t kMaxPrepared = 256;

std::vector<const char*> values_of(const std::vector<Param>& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  return values;
}
}  // namespace

Result Connection::exec(const std::string& sql, const std::vector<Param>& params) {
  const auto values = values_of(params);
  return check(PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                            values.data(), nullptr, nullptr, 0));
}

Result Connection::exec_prepared(const std::string& sql, const std::vector<Param>& params) {
  auto it = prepared_.find(sql);
  if (it == prepared_.end()) {
    if (prepared_.size() >= kMaxPrepared) {
      check(PQexec(conn_, "deallocate all"));
      prepared_.clear();
    }
    const std::string name = "s" + std::to_string(prepared_.size() + 1);
    check(PQprepare(conn_, name.c_str(), sql.c_str(), 0, nullptr));
    it = prepared_.emplace(sql, name).first;
  }
  const auto values = values_of(params);
  return check(PQexecPrepared(conn_, it->second.c_str(), static_cast<int>(values.size()),
                              values.data(), nullptr, nullptr, 0));
}

std::vector<Result> Connection::pipeline(const std::vector<Step>& steps) {
  // Statements not yet prepared are prepared outside the pipeline first, so that the
  // name cache never holds a statement the server refused.
  for (const auto& step : steps) {
    if (step.prepared && !prepared_.count(step.sql)) {
      if (prepared_.size() >= kMaxPrepared) {
        check(PQexec(conn_, "deallocate all"));
        prepared_.clear();
      }
      const std::string name = "s" + std::to_string(prepared_.size() + 1);
      check(PQprepare(conn_, name.c_str(), step.sql.c_str(), 0, nullptr));
      prepared_.emplace(step.sql, name);
    }
  }
  if (PQenterPipelineMode(conn_) != 1) throw DbError("08006", PQerrorMessage(conn_), "", "");
  auto leave = [this] {
    // A connection stuck in pipeline mode is useless: drop it, the pool reconnects it.
    if (PQexitPipelineMode(conn_) != 1) {
      PQfinish(conn_);
      conn_ = nullptr;
    }
  };
  bool sent = true;
  for (const auto& step : steps) {
    const auto values = values_of(step.params);
    const int n = static_cast<int>(values.size());
    sent = sent && (step.prepared ? PQsendQueryPrepared(conn_, prepared_.at(step.sql).c_str(), n,
                                                        values.data(), nullptr, nullptr, 0)
                                  : PQsendQueryParams(conn_, step.sql.c_str(), n, nullptr,
                                                      values.data(), nullptr, nullptr, 0)) == 1;
  }
  sent = sent && PQpipelineSync(conn_) == 1;
  if (!sent) {
    std::string message = PQerrorMessage(conn_);
    leave();
    throw DbError("08006", message, "", "");
  }
  std::vector<Result> results;
  std::optional<DbError> failure;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    PGresult* res = PQgetResult(conn_);
    if (!res) break;
    const auto status = PQresultStatus(res);
    if (status == PGRES_PIPELINE_ABORTED) {
      PQclear(res);
    } else if (!failure) {
      try {
        results.push_back(check(res));
      } catch (const DbError& e) {
        failure = e;
      }
    } else {
      PQclear(res);
    }
    // Each query's results end with a null result.
    while (PGresult* extra = PQgetResult(conn_)) PQclear(extra);
  }
  // Drain up to and including the sync marker.
  while (PGresult* res = PQgetResult(conn_)) {
    const bool sync = PQresultStatus(res) == PGRES_PIPELINE_SYNC;
    PQclear(res);
    if (sync) break;
  }
  leave();
  if (failure) throw *failure;
  return results;
}

Result Connection::check(PGresult* res) {
  Result result(res);
  const auto status = PQresultStatus(res);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    std::string state = field(res, PG_DIAG_SQLSTATE);
    std::string message = field(res, PG_DIAG_MESSAGE_PRIMARY);
    if (message.empty()) message = PQerrorMessage(conn_);
    throw DbError(state.empty() ? "08006" : state, message, field(res, PG_DIAG_MESSAGE_DETAIL),
                  field(res, PG_DIAG_MESSAGE_HINT));
  }
  return result;
}

void Connection::reset_transaction() {
  if (!healthy()) return;
  PGresult* res = PQexec(conn_, "rollback");
  PQclear(res);
}

Pool::Pool(std::string conninfo, std::size_t size, std::chrono::milliseconds wait)
    : conninfo_(std::move(conninfo)), wait_(wait) {
  for (std::size_t i = 0; i < size; ++i) idle_.push_back(std::make_unique<Connection>(conninfo_));
}

Pool::Lease Pool::acquire() {
  std::unique_lock lock(mutex_);
  if (!available_.wait_for(lock, wait_, [this] { return !idle_.empty(); })) throw PoolTimeout();
  auto conn = std::move(idle_.back());
  idle_.pop_back();
  lock.unlock();
  if (!conn->healthy()) {
    try {
      conn->reconnect();
    } catch (...) {
      release(std::move(conn));
      throw;
    }
  }
  return Lease(*this, std::move(conn));
}

void Pool::release(std::unique_ptr<Connection> conn) {
  {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(conn));
  }
  available_.notify_one();
}

Pool::Lease::~Lease() {
  if (pool_ && conn_) pool_->release(std::move(conn_));
}

}  // namespace corvantis::backend
