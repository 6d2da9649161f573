#include "server/store/migrate.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "server/db/sqlite.h"
#include "server/store/pg.h"
#include "server/store/pg_accounts.h"
#include "server/store/pg_schema.h"
#include "server/store/pg_score.h"

namespace server::store {

namespace {

constexpr std::size_t kChunk = 1000;

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// The tree: every leaf row, in one transaction that holds the tree's write
// lock, into a store whose tree is empty (a store in use is never mixed with
// another folder's data).
bool copyTree(db::Connection& from, PgConnection& to, std::size_t* copied) {
  PgTransaction t(to);
  // Exclusive on the root: no batch of a running server writes meanwhile.
  to.query("SELECT pg_advisory_xact_lock($1, $2)",
           {std::to_string(kSubtreeLockClass), std::to_string(subtreeLockKey(""))});
  if (to.query("SELECT 1 FROM nodes LIMIT 1").rows() > 0) {
    std::fprintf(stderr,
                 "dominoes-server: the store's database tree is not empty; migrate into a new "
                 "store\n");
    return false;
  }
  db::StatementUse s(from.cached("SELECT path, value FROM nodes ORDER BY path"));
  std::vector<PgParam> params;
  auto flush = [&] {
    if (params.empty()) return;
    std::string sql = "INSERT INTO nodes(path, value) VALUES ";
    for (std::size_t i = 0; i < params.size() / 2; ++i)
      sql += (i ? ", " : "") + std::string("($") + std::to_string(2 * i + 1) + ", $" +
             std::to_string(2 * i + 2) + ")";
    to.query(sql, params);
    params.clear();
  };
  while (s->step()) {
    params.emplace_back(s->text(0));
    params.emplace_back(s->text(1));
    ++*copied;
    if (params.size() >= 2 * kChunk) flush();
  }
  flush();
  t.commit();
  return true;
}

// Reads every node of the folder back from the store.
std::size_t checkTree(db::Connection& from, PgConnection& to) {
  std::size_t wrong = 0;
  db::StatementUse s(from.cached("SELECT path, value FROM nodes ORDER BY path"));
  while (s->step()) {
    std::string path = s->text(0);
    auto r = to.query("SELECT value FROM nodes WHERE path = $1", {path});
    if (r.rows() != 1 || r.text(0, 0) != s->textView(1)) {
      if (wrong < 10)
        std::fprintf(stderr, "dominoes-server: %s differs in the store\n", path.c_str());
      ++wrong;
    }
  }
  return wrong;
}

std::size_t copyAccounts(db::Connection& from, PgConnection& to) {
  std::size_t n = 0;
  PgTransaction t(to);
  {
    db::StatementUse s(from.cached(
        "SELECT uid, created_at, last_login_at, last_refresh_at FROM accounts ORDER BY uid"));
    while (s->step()) {
      to.query("INSERT INTO accounts VALUES($1, $2, $3, $4) ON CONFLICT (uid) DO NOTHING",
               {s->textView(0), std::to_string(s->integer(1)), std::to_string(s->integer(2)),
                std::to_string(s->integer(3))});
      ++n;
    }
  }
  {
    db::StatementUse s(from.cached("SELECT hash, uid, created_at FROM refresh_tokens"));
    while (s->step())
      to.query(
          "INSERT INTO refresh_tokens SELECT $1, $2, $3 WHERE EXISTS "
          "(SELECT 1 FROM accounts WHERE uid = $2) ON CONFLICT (hash) DO NOTHING",
          {s->textView(0), s->textView(1), std::to_string(s->integer(2))});
  }
  t.commit();
  return n;
}

}  // namespace

int migrateFolder(const std::filesystem::path& folder, const std::string& storeUrl) {
  try {
    auto tree = folder / "database.sqlite";
    if (!std::filesystem::exists(tree)) {
      std::fprintf(stderr, "dominoes-server: %s holds no database.sqlite\n", folder.c_str());
      return 1;
    }
    PgConnection to(storeUrl);
    ensureSchema(to);
    ensureAccountTables(to);

    db::Connection nodes(tree, "FULL", true);
    std::size_t copied = 0;
    if (!copyTree(nodes, to, &copied)) return 1;
    std::size_t wrong = checkTree(nodes, to);
    if (wrong) {
      std::fprintf(stderr, "dominoes-server: %zu of %zu nodes read back wrong\n", wrong, copied);
      return 1;
    }
    std::printf("dominoes-server: copied %zu database nodes, every one read back\n", copied);

    if (auto file = folder / "accounts.sqlite"; std::filesystem::exists(file)) {
      db::Connection accounts(file, "FULL", true);
      std::printf("dominoes-server: copied %zu accounts with their refresh tokens\n",
                  copyAccounts(accounts, to));
    }
    // The folder's signing secret replaces the store's, so the id tokens
    // players already hold stay good.
    if (std::ifstream in(folder / "token_secret"); in) {
      std::stringstream ss;
      ss << in.rdbuf();
      std::string secret = trimmed(ss.str());
      if (secret.size() >= 64) {
        to.query(
            "INSERT INTO settings(name, value) VALUES('token_secret', $1) "
            "ON CONFLICT (name) DO UPDATE SET value = excluded.value",
            {secret});
        std::printf("dominoes-server: copied the token signing secret\n");
      }
    }
    if (auto file = folder / "score.sqlite"; std::filesystem::exists(file)) {
      db::Connection scores(file, "FULL", true);
      ScoreCopy copied = pgCopyScores(scores, to);
      if (copied.refused) return 1;
      if (copied.wrong) {
        std::fprintf(stderr, "dominoes-server: %zu of %zu score rows read back wrong\n",
                     copied.wrong, copied.rows);
        return 1;
      }
      std::printf(
          "dominoes-server: copied %zu score players and %zu awards (%zu rows), every row read "
          "back\n",
          copied.players, copied.awards, copied.rows);
    }
    std::printf("dominoes-server: pictures (storage/) stay in the folder\n");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dominoes-server: migration failed: %s\n", e.what());
    return 1;
  }
}

}  // namespace server::store
