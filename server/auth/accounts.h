#pragma once
// Anonymous accounts and their refresh tokens (stored hashed) in SQLite.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace server::db {
class Connection;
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
  ~Accounts();

  // A new anonymous account and its refresh token (returned in the clear
  // once; only its hash is kept).
  std::pair<Account, std::string> create();
  // The account a refresh token belongs to, marking it refreshed now.
  std::optional<Account> refresh(const std::string& refreshToken);
  std::optional<Account> find(const std::string& uid);
  // Removes the account and its refresh tokens; false when there was none.
  bool remove(const std::string& uid);

 private:
  std::mutex mutex_;
  std::unique_ptr<db::Connection> c_;
};

}  // namespace server::auth
