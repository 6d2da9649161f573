#pragma once
// Anonymous accounts and their refresh tokens (stored hashed) in SQLite, or
// in a PostgreSQL store shared by several server processes.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace server::db {
class Connection;
}
namespace server::store {
class PgConnection;
}

namespace server::auth {

struct Account {
  std::string uid;
  std::int64_t createdAt = 0;  // milliseconds since 1970
  std::int64_t lastLoginAt = 0;
  std::int64_t lastRefreshAt = 0;
};

class Accounts {
 public:
  // Opens (creating) the accounts file. Throws on failure.
  explicit Accounts(const std::filesystem::path& file);
  // On the PostgreSQL store at `storeUrl` (tables created when missing).
  static std::unique_ptr<Accounts> onStore(const std::string& storeUrl);
  ~Accounts();

  // A new anonymous account and its refresh token (returned in the clear
  // once; only its hash is kept).
  std::pair<Account, std::string> create();
  // The account a refresh token belongs to, marking it refreshed now.
  std::optional<Account> refresh(const std::string& refreshToken);
  std::optional<Account> find(const std::string& uid);
  // Removes the account and its refresh tokens; false when there was none.
  bool remove(const std::string& uid);

  // "" while the store works, else why not: a read, or, once a commit has
  // failed, a real write (so that the answer changes when the store
  // recovers).
  std::string healthProblem();
  // Told of every transaction that did not commit.
  void onCommitFailed(std::function<void()> told) { commitFailed_ = std::move(told); }

 private:
  Accounts() = default;
  // Runs a change of the SQLite file, noting a failure for healthProblem().
  template <typename F>
  auto changing(F&& change) -> decltype(change());
  std::string lastFailure_;
  std::function<void()> commitFailed_;
  std::mutex mutex_;
  std::unique_ptr<db::Connection> c_;
  std::unique_ptr<store::PgConnection> pg_;  // set on a shared store; c_ is then unset
};

}  // namespace server::auth
