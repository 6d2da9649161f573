/*
 * Copies a server's data folder (SQLite databases, picture files and the token secret) into a
 * PostgreSQL store and compares much of it with what the store then returns. migrateFolder runs
 * the steps in a fixed order: pictures are loaded and checked in memory, then the tree, accounts,
 * secret, pictures and scores are written. The tree, the accounts and the pictures each commit in
 * a transaction of their own, so a failure in a later step leaves the earlier ones in the store.
 * Once a tree with at least one node is committed, another run into the same store is refused by
 * copyTree.
 */
#include "server/store/migrate.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "codec/codec.h"
#include "log/log.h"
#include "server/data_folder.h"
#include "server/db/sqlite.h"
#include "server/store/pg.h"
#include "server/store/pg_accounts.h"
#include "server/store/pg_schema.h"
#include "server/store/pg_score.h"
#include "server/store/pg_storage.h"

namespace server::store {

namespace {

// Rows per INSERT in copyTree. Each row takes two parameters, so a full statement has 2000, well
// under the 65535 that PostgreSQL accepts in one statement.
constexpr std::size_t kChunk = 1000;

// Strips line ends and spaces from the end only; leading blanks and tabs stay. Without it the
// newline that closes a secret file would become part of the secret.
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
  // Asked only once the lock is held, so no batch that takes the same lock can add a node between
  // this check and the inserts.
  if (to.query("SELECT 1 FROM nodes LIMIT 1").rows() > 0) {
    logging::error("dominoes-server",
                   "the store's database tree is not empty; migrate into a new store");
    return false;
  }
  db::StatementUse s(from.cached("SELECT path, value FROM nodes ORDER BY path"));
  std::vector<PgParam> params;
  // Sends the buffered rows as one INSERT. `params` is flat, path then value, so two rows give
  // "VALUES ($1, $2), ($3, $4)". With nothing buffered it must return early, because VALUES
  // without a row is not valid SQL.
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
    // The size counts parameters, not rows, hence the factor of two. A tree of 2500 nodes goes out
    // as 1000, 1000 and, by the flush after the loop, 500.
    if (params.size() >= 2 * kChunk) flush();
  }
  flush();
  t.commit();
  return true;
}

// Reads every node of the folder back from the store.
std::size_t checkTree(db::Connection& from, PgConnection& to) {
  // Runs after copyTree has committed, when its lock is gone, so a node that a running server
  // changes in between counts as wrong too. Only the folder's paths are looked up; extra nodes in
  // the store are not noticed.
  std::size_t wrong = 0;
  db::StatementUse s(from.cached("SELECT path, value FROM nodes ORDER BY path"));
  while (s->step()) {
    std::string path = s->text(0);
    auto r = to.query("SELECT value FROM nodes WHERE path = $1", {path});
    if (r.rows() != 1 || r.text(0, 0) != s->textView(1)) {
      // Only the first ten differences are named in the log; the count goes on.
      if (wrong < 10)
        logging::error("dominoes-server", logging::format("%s differs in the store", path.c_str()));
      ++wrong;
    }
  }
  return wrong;
}

// Copies accounts and refresh tokens in one transaction. An account or token hash the store
// already has keeps the store's row, yet the returned number counts every account read from the
// folder, including those.
std::size_t copyAccounts(db::Connection& from, PgConnection& to) {
  std::size_t n = 0;
  PgTransaction t(to);
  {
    db::StatementUse s(from.cached(
        "SELECT uid, created_at, last_login_at, last_refresh_at FROM accounts ORDER BY uid"));
    while (s->step()) {
      // No columns are named, so the four values rely on the column order of the accounts table.
      to.query("INSERT INTO accounts VALUES($1, $2, $3, $4) ON CONFLICT (uid) DO NOTHING",
               {s->textView(0), std::to_string(s->integer(1)), std::to_string(s->integer(2)),
                std::to_string(s->integer(3))});
      ++n;
    }
  }
  {
    // Tokens must follow the accounts: the insert takes a token only if its uid is in the store by
    // now, and a token without an account is dropped silently.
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

// One picture of the folder: its row and the bytes of its file.
struct Picture {
  // The generation numbers travel as text, exactly as read, and `md5` is the base64 form of the
  // digest, not hex.
  std::string bucket, name, generation, metageneration, contentType, md5, created, updated, tokens,
      owner, extra, bytes;
  std::int64_t size = 0;
};

// Every picture of the folder, each file read and checked against its row
// (size and MD5) before anything goes to the store; false with the reason
// when one is missing or damaged.
bool readPictures(const std::filesystem::path& storage, std::vector<Picture>* out) {
  db::Connection from(storage / "objects.sqlite", "FULL", true);
  db::StatementUse s(from.cached(
      "SELECT bucket, name, file, generation, metageneration, content_type, size, md5, created,"
      " updated, tokens, owner, extra FROM storage_objects ORDER BY bucket, name"));
  while (s->step()) {
    Picture p;
    p.bucket = s->text(0);
    p.name = s->text(1);
    std::string file = s->text(2);
    p.generation = s->text(3);
    p.metageneration = s->text(4);
    p.contentType = s->text(5);
    p.size = s->integer(6);
    p.md5 = s->text(7);
    p.created = s->text(8);
    p.updated = s->text(9);
    p.tokens = s->text(10);
    p.owner = s->text(11);
    p.extra = s->text(12);
    std::ifstream in(storage / "objects" / file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    p.bytes = bytes.str();
    // A file name with a slash is refused, so a picture's file has to sit directly in
    // storage/objects. `!in` catches a file that could not be opened; one cut short shows up as a
    // size mismatch. An empty file passes if its row says size 0 and has the MD5 of no bytes.
    if (file.find('/') != std::string::npos || !in ||
        static_cast<std::int64_t>(p.bytes.size()) != p.size ||
        codec::base64(codec::md5(p.bytes)) != p.md5) {
      logging::error("dominoes-server",
                     logging::format("the picture %s in bucket %s has a missing or damaged file "
                                     "(storage/objects/%s); nothing was copied",
                                     p.name.c_str(), p.bucket.c_str(), file.c_str()));
      return false;
    }
    // PostgreSQL text cannot hold a NUL byte. Finding it here stops the move before the first
    // copy, not in copyPictures, when the tree is already committed.
    if (!storableText(p.bucket)) {
      logging::error("dominoes-server", "a bucket name holds a NUL byte; nothing was copied");
      return false;
    }
    // The bytes stay in memory until the migration ends, since copyPictures and checkPictures both
    // use them; the folder's pictures must therefore fit in memory together.
    out->push_back(std::move(p));
  }
  return true;
}

void copyPictures(const std::vector<Picture>& pictures, PgConnection& to) {
  // One transaction for the whole list. That the store held no pictures was checked earlier by
  // migrateFolder, not here.
  PgTransaction t(to);
  for (const auto& p : pictures)
    to.query(
        "INSERT INTO storage_objects(bucket, name, generation, metageneration, content_type, size,"
        " md5, created, updated, tokens, owner, extra, bytes)"
        " VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13::bytea)",
        {p.bucket, p.name, p.generation, p.metageneration, p.contentType, std::to_string(p.size),
         p.md5, p.created, p.updated, p.tokens, p.owner, p.extra, byteaParam(p.bytes)});
  t.commit();
}

// Reads every picture back from the store, bytes and metadata.
std::size_t checkPictures(const std::vector<Picture>& pictures, PgConnection& to) {
  std::size_t wrong = 0;
  for (const auto& p : pictures) {
    auto r = to.query(
        "SELECT generation, metageneration, content_type, size, md5, created, updated, tokens,"
        " owner, extra, bytes FROM storage_objects WHERE bucket = $1 AND name = $2",
        {p.bucket, p.name});
    // The row count comes first, so no field is read when the picture is absent. Bytes that
    // byteaValue cannot decode come back as an empty optional, which never equals `p.bytes` and so
    // counts as a difference.
    bool same = r.rows() == 1 && r.text(0, 0) == p.generation && r.text(0, 1) == p.metageneration &&
                r.text(0, 2) == p.contentType && r.integer(0, 3) == p.size &&
                r.text(0, 4) == p.md5 && r.text(0, 5) == p.created && r.text(0, 6) == p.updated &&
                r.text(0, 7) == p.tokens && r.text(0, 8) == p.owner && r.text(0, 9) == p.extra &&
                byteaValue(r.text(0, 10)) == p.bytes;
    if (!same) {
      if (wrong < 10)
        logging::error("dominoes-server",
                       logging::format("the picture %s differs in the store", p.name.c_str()));
      ++wrong;
    }
  }
  return wrong;
}

}  // namespace

// Returns 0 when every step went through and 1 otherwise; standard exceptions are logged and
// become 1 as well. Only database.sqlite is required, and the other parts are skipped when their
// file is absent.
int migrateFolder(const std::filesystem::path& folder, const std::string& storeUrl) {
  try {
    auto tree = folder / "database.sqlite";
    if (!std::filesystem::exists(tree)) {
      logging::error("dominoes-server",
                     logging::format("%s holds no database.sqlite", folder.c_str()));
      return 1;
    }
    // A folder a later release wrote may hold what this one would copy wrong.
    if (auto problem = schemaVersionProblem(folder); !problem.empty()) {
      logging::error("dominoes-server", problem);
      return 1;
    }
    PgConnection to(storeUrl);
    // The tables have to exist before the emptiness checks below can query them, so they are
    // created even if the folder is then refused.
    ensureSchema(to);
    ensureAccountTables(to);
    ensureStorageTables(to);

    // The pictures are read and checked first: a damaged folder stops the
    // move before anything of it is in the store.
    std::vector<Picture> pictures;
    if (auto storage = folder / "storage"; std::filesystem::exists(storage / "objects.sqlite")) {
      if (!readPictures(storage, &pictures)) return 1;
      // A store that already has pictures is a problem only if the folder brings some too. Asking
      // before copyTree means this refusal leaves no node behind.
      if (!pictures.empty() && to.query("SELECT 1 FROM storage_objects LIMIT 1").rows() > 0) {
        logging::error("dominoes-server",
                       "the store's picture storage is not empty; migrate into a new store");
        return 1;
      }
    }

    db::Connection nodes(tree, "FULL", true);
    std::size_t copied = 0;
    if (!copyTree(nodes, to, &copied)) return 1;
    std::size_t wrong = checkTree(nodes, to);
    if (wrong) {
      logging::error("dominoes-server",
                     logging::format("%zu of %zu nodes read back wrong", wrong, copied));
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
      // A secret under 64 characters after trimming is passed over without a message, and the
      // store keeps its own. A file with 64 characters and a newline is 65 long, trims to 64 and
      // is taken.
      if (secret.size() >= 64) {
        to.query(
            "INSERT INTO settings(name, value) VALUES('token_secret', $1) "
            "ON CONFLICT (name) DO UPDATE SET value = excluded.value",
            {secret});
        std::printf("dominoes-server: copied the token signing secret\n");
      }
    }
    if (!pictures.empty()) {
      copyPictures(pictures, to);
      if (std::size_t wrong = checkPictures(pictures, to)) {
        logging::error("dominoes-server", logging::format("%zu of %zu pictures read back wrong",
                                                          wrong, pictures.size()));
        return 1;
      }
    }
    std::printf("dominoes-server: copied %zu pictures with their metadata, every one read back\n",
                pictures.size());
    // Scores come last, so a refusal or a wrong row here returns 1 while the tree, accounts,
    // secret and pictures stay in the store.
    if (auto file = folder / "score.sqlite"; std::filesystem::exists(file)) {
      db::Connection scores(file, "FULL", true);
      ScoreCopy copied = pgCopyScores(scores, to);
      if (copied.refused) return 1;
      if (copied.wrong) {
        logging::error("dominoes-server", logging::format("%zu of %zu score rows read back wrong",
                                                          copied.wrong, copied.rows));
        return 1;
      }
      std::printf(
          "dominoes-server: copied %zu score players and %zu awards (%zu rows), every row read "
          "back\n",
          copied.players, copied.awards, copied.rows);
    }
    return 0;
  } catch (const std::exception& e) {
    logging::error("dominoes-server", logging::format("migration failed: %s", e.what()));
    return 1;
  }
}

}  // namespace server::store
