#pragma once
// Accounts, refresh tokens and the token signing secret in a PostgreSQL
// store, shared by every server process on it.
#include <optional>
#include <string>

#include "server/auth/accounts.h"

namespace server::store {

class PgConnection;

void ensureAccountTables(PgConnection& c);
void pgCreateAccount(PgConnection& c, const auth::Account& a, const std::string& tokenHash);
std::optional<auth::Account> pgRefresh(PgConnection& c, const std::string& tokenHash,
                                       std::int64_t nowMs);
std::optional<auth::Account> pgFindAccount(PgConnection& c, const std::string& uid);
bool pgRemoveAccount(PgConnection& c, const std::string& uid);

// The HS256 key of id tokens: made once by whichever process asks first,
// the same for all of them afterwards.
std::string loadOrCreateStoreSecret(const std::string& url);

}  // namespace server::store
