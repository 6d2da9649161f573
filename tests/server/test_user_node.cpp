// A player's node "Users"/<uid> as a server in service keeps it: only a valid
// nickname and photo, whatever form the write takes; a refused write is
// answered 400, changes nothing and reaches no listener.
#include <string>

#include "fixture.h"
#include "test_pictures.h"

namespace servertest {
namespace {

// Uploads and the hand-built photo addresses share this bucket name, so a row that differs from
// the uploaded address differs in some other part.
const std::string kBucket = "dominoes-local.appspot.com";

// Each test works with two accounts: `me` owns the node under test, `other` is a player who may
// not write it. The usual cycle is reset() through the owner, one write through the REST
// interface, then stored() to read the node back. A refusal is therefore proved twice, by the
// answer and by the unchanged node.
class UserNodeTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    me = newAccount();
    other = newAccount();
  }

  // Has no leading or trailing slash, so tests append "/nickname" or "/photo" to it and pass the
  // result to db(), which forms the request address for an account.
  std::string node(const Account& a) const { return "Users/" + a.uid; }
  // Puts the node in a known state through its owner (null: no node).
  void reset(const json& value) {
    // The state goes through the same checks as any client write, so `value` must itself be valid:
    // a nickname alone will do, but a photo alone would be answered 400.
    auto r = value.is_null() ? del(db(node(me), me)) : put(db(node(me), me), value.dump());
    ASSERT_EQ(r.status, 200) << r.body;
  }
  // A missing node reads back as JSON null, which is why rows that end without a node expect
  // nullptr.
  json stored() { return get(db(node(me), me)).parsed(); }

  // Uploads a picture to <a.uid>/profile.png and forms its download address
  // the way clients do, from the first download token.
  std::string uploadedAddress(const Account& a) {
    std::string bytes = testpictures::png(300);
    std::string object = base() + "/v0/b/" + kBucket + "/o/" + urlEncode(a.uid + "/profile.png");
    // The upload names the object in the `name` parameter, while the download address carries it
    // as one escaped path segment. The picture is sent with the account's own token, so each
    // player uploads only into the folder of their own uid here.
    auto up = send({"POST",
                    base() + "/v0/b/" + kBucket + "/o?name=" + urlEncode(a.uid + "/profile.png"),
                    bytes,
                    {"Content-Type: image/png", "Authorization: Firebase " + a.idToken}});
    EXPECT_EQ(up.status, 200) << up.body;
    std::string tokens = up.parsed().value("downloadTokens", "");
    // The answer may list several tokens separated by commas: "a,b" gives "a". With a single token
    // find() returns npos and substr() takes the whole string.
    return object + "?alt=media&token=" + tokens.substr(0, tokens.find(','));
  }
  // The token of a download address.
  static std::string tokenOf(const std::string& address) {
    // 7 is the length of "&token=". The address must contain that text with the token last, as
    // uploadedAddress() forms it, because everything after it is returned.
    return address.substr(address.find("&token=") + 7);
  }

  Account me, other;
};

// Expects `r` to be a refusal for invalid data in the realtime database's form.
void expectInvalid(const Response& r, const std::string& what) {
  EXPECT_EQ(r.status, 400) << what << ": " << r.body;
  json body = r.parsed();
  // The order matters: indexing a body that is not an object would throw, so is_object() is asked
  // first. An object without "error" gets a null there, which fails is_string().
  ASSERT_TRUE(body.is_object() && body["error"].is_string()) << what << ": " << r.body;
  // rfind() with position 0 can match only at the very start, so this is a prefix test; whatever
  // detail follows "Invalid data" is left free.
  EXPECT_EQ(body["error"].get<std::string>().rfind("Invalid data", 0), 0u)
      << what << ": " << r.body;
}

// Length counts characters, not bytes: ten emoji of four bytes each (40 bytes) pass, while eleven
// Cyrillic letters (22 bytes) fail. Plain spaces are allowed beside a visible character but not
// alone. Control, direction and zero-width characters are refused even between good letters.
TEST_F(UserNodeTest, NicknamesAreOneToTenCharactersOfOneLine) {
  const std::string ten = "АБВГДЕЁЖЗИ";  // 10 characters, 20 bytes
  struct Case {
    const char* what;
    // Held as json so that wrong types can stand beside texts. Braces choose the kind: a list of
    // pairs that each begin with a string becomes an object, and {"В", "а"} becomes an array.
    json value;
    bool ok;
  } cases[] = {
      {"empty", "", false},
      {"one Cyrillic character", "Я", true},
      {"ten Cyrillic characters", ten, true},
      {"eleven Cyrillic characters", ten + "К", false},
      {"the default name", "Анонимный", true},
      {"ten four-byte characters", "😀😀😀😀😀😀😀😀😀😀", true},
      {"ten ASCII with a space", "Vasya Pupk", true},
      {"a line end", "Вася\n", false},
      {"a carriage return", "Ва\rся", false},
      {"a tab", "Ва\tся", false},
      {"a C1 control", "Ва\u0085ся", false},
      {"a line separator", "Ва\u2028ся", false},
      {"DEL", "Ва\x7fся", false},
      {"spaces alone", "   ", false},
      {"a no-break space alone", "\u00a0", false},
      {"an ideographic space and a Hangul filler", "\u3000\u3164", false},
      {"zero-width spaces alone", "\u200b\u200b", false},
      {"a right-to-left override", "\u202eавас", false},
      {"a left-to-right mark", "Ва\u200eся", false},
      {"an isolate", "\u2067Вася\u2069", false},
      {"a zero-width joiner", "Ва\u200dся", false},
      {"a byte order mark", "\ufeffВася", false},
      {"a soft hyphen", "Ва\u00adся", false},
      {"a space and a letter", " Я", true},
      {"a number", 5, false},
      {"true", true, false},
      {"an object", {{"first", "Вася"}}, false},
      {"an array", {"В", "а"}, false},
      {"a server time", {{".sv", "timestamp"}}, false},
  };
  for (const auto& c : cases) {
    // Every row starts from the same valid node, so no row depends on the one before. The photo is
    // there to show that a nickname write leaves its neighbour alone.
    reset({{"nickname", "Старт"}, {"photo", "Spr_profile_2"}});
    // dump() turns the value into JSON text, quotes included, so the text Я travels as "Я" and the
    // number 5 as a bare 5.
    auto r = put(db(node(me) + "/nickname", me), c.value.dump());
    if (c.ok) {
      EXPECT_EQ(r.status, 200) << c.what << ": " << r.body;
      // The name must come back exactly as sent; " Я" keeps its leading space, so nothing is
      // trimmed on the way in.
      EXPECT_EQ(stored(), json({{"nickname", c.value}, {"photo", "Spr_profile_2"}})) << c.what;
    } else {
      expectInvalid(r, c.what);
      EXPECT_EQ(stored(), json({{"nickname", "Старт"}, {"photo", "Spr_profile_2"}})) << c.what;
    }
  }
}

// An avatar is "Spr_profile_" and a positive number without leading zeros. An address may name any
// well-formed http or https host, since the same picture is reached through different ones, but
// its path must be exactly the owner's profile.png and its query exactly alt=media and a token.
TEST_F(UserNodeTest, PhotosAreBuiltInAvatarsOrTheOwnUploadedPicture) {
  const std::string own = uploadedAddress(me);
  // The other player's picture really exists, so its refusal comes from whose folder it is in, not
  // from a missing file.
  const std::string others = uploadedAddress(other);
  // A real token lets the bad rows be wrong in one part only. The own token on the other player's
  // file is still refused, so the token alone does not make an address acceptable.
  const std::string token = tokenOf(own);
  // Kept apart from the host so that rows can put other hosts, prefixes and suffixes around it.
  // The %2F matters: with a plain slash the object name would be two path segments, and that row
  // expects 400.
  const std::string object = "/v0/b/" + kBucket + "/o/" + me.uid + "%2Fprofile.png";
  const std::string query = "?alt=media&token=" + token;
  struct Case {
    const char* what;
    json value;
    bool ok;
  } cases[] = {
      {"the default avatar", "Spr_profile_1", true},
      {"another built-in avatar", "Spr_profile_12", true},
      {"avatar number zero", "Spr_profile_0", false},
      {"a leading zero", "Spr_profile_01", false},
      {"no number", "Spr_profile_", false},
      {"a negative number", "Spr_profile_-1", false},
      {"letters for the number", "Spr_profile_x", false},
      {"a trailing space", "Spr_profile_1 ", false},
      {"another case", "spr_profile_1", false},
      {"a sprite that is no avatar", "Spr_button_1", false},
      {"the own download address", own, true},
      {"the own picture on the hosted service",
       "https://firebasestorage.googleapis.com" + object + query, true},
      {"the own picture at a LAN address", "http://192.168.1.20:8787" + object + query, true},
      {"another player's address", others, false},
      {"the own folder, another file",
       base() + "/v0/b/" + kBucket + "/o/" + me.uid + "%2Fother.png" + query, false},
      {"another player's file with the own token",
       base() + "/v0/b/" + kBucket + "/o/" + other.uid + "%2Fprofile.png" + query, false},
      {"a segment before the object",
       base() + "/v0/b/" + kBucket + "/o/x/" + me.uid + "%2Fprofile.png" + query, false},
      {"a segment after the object", base() + object + "/x" + query, false},
      {"the object's slash unescaped",
       base() + "/v0/b/" + kBucket + "/o/" + me.uid + "/profile.png" + query, false},
      {"a path prefix", base() + "/pics" + object + query, false},
      {"no token", base() + object + "?alt=media", false},
      {"a token of another form", base() + object + "?alt=media&token=abc", false},
      {"a second parameter", base() + object + query + "&x=1", false},
      {"a fragment", base() + object + query + "#x", false},
      {"user info in the host", "http://evil@127.0.0.1:8787" + object + query, false},
      {"a port out of range", "http://127.0.0.1:99999" + object + query, false},
      {"another scheme", "ftp://127.0.0.1" + object + query, false},
      {"javascript:", "javascript:alert(1)", false},
      {"a data address", "data:image/png;base64,iVBORw0KGgo=", false},
      {"empty", "", false},
      {"a number", 1, false},
      {"an object", {{"url", own}}, false},
  };
  for (const auto& c : cases) {
    // The node starts without a photo, so an accepted row must add one and a refused row must
    // leave none.
    reset({{"nickname", "Старт"}});
    auto r = put(db(node(me) + "/photo", me), c.value.dump());
    if (c.ok) {
      EXPECT_EQ(r.status, 200) << c.what << ": " << r.body;
      EXPECT_EQ(stored(), json({{"nickname", "Старт"}, {"photo", c.value}})) << c.what;
    } else {
      expectInvalid(r, c.what);
      EXPECT_EQ(stored(), json({{"nickname", "Старт"}})) << c.what;
    }
  }
}

// The rule behind the table is that an existing node must have a nickname, while the photo is
// optional. Deleting the nickname alone is thus refused, yet deleting the whole node, or patching
// both children to null, is accepted. A patch is all or nothing: with one good and one bad child
// neither is stored, also when keys such as "<uid>/wins" reach down from the parent.
TEST_F(UserNodeTest, EveryFormOfWriteLeavesAValidNode) {
  const std::string own = uploadedAddress(me);
  const json start = {{"nickname", "Старт"}, {"photo", "Spr_profile_2"}};
  const std::string mine = node(me);
  struct Case {
    const char* what;
    json before;  // null: no node
    std::string method, path, body;
    // Points at the fixture's `me` or `other`, which outlive the table, and decides whose
    // credentials the request carries.
    const Account* who;
    // 400 stands for invalid data and 401 for a writer without permission. Permission wins when
    // both apply: another player's empty nickname expects 401.
    long status;
    // For each refused row this equals `before`.
    json after;  // the node afterwards
  } cases[] = {
      {"patch both children",
       start,
       "PATCH",
       mine,
       R"({"nickname":"Новый","photo":"Spr_profile_3"})",
       &me,
       200,
       {{"nickname", "Новый"}, {"photo", "Spr_profile_3"}}},
      {"patch one good and one bad child", start, "PATCH", mine,
       R"({"nickname":"Новый","photo":"bad"})", &me, 400, start},
      {"multi-path patch at the parent",
       start,
       "PATCH",
       "Users",
       json{{me.uid + "/nickname", "Оля"}, {me.uid + "/photo", own}}.dump(),
       &me,
       200,
       {{"nickname", "Оля"}, {"photo", own}}},
      {"multi-path patch at the parent with a stray child", start, "PATCH", "Users",
       json{{me.uid + "/nickname", "Оля"}, {me.uid + "/wins", 3}}.dump(), &me, 400, start},
      {"multi-path patch at the parent with a bad nickname", start, "PATCH", "Users",
       json{{me.uid + "/nickname", "Ольга Петровна"}}.dump(), &me, 400, start},
      {"multi-path patch into the nickname", start, "PATCH", mine + "/nickname", R"({"a":"b"})",
       &me, 400, start},
      {"the owner deletes the photo",
       start,
       "DELETE",
       mine + "/photo",
       "",
       &me,
       200,
       {{"nickname", "Старт"}}},
      {"the owner patches the photo away",
       start,
       "PATCH",
       mine,
       R"({"photo":null})",
       &me,
       200,
       {{"nickname", "Старт"}}},
      {"the owner writes null to the photo",
       start,
       "PUT",
       mine + "/photo",
       "null",
       &me,
       200,
       {{"nickname", "Старт"}}},
      {"the owner deletes the node", start, "DELETE", mine, "", &me, 200, nullptr},
      {"the owner patches both children away", start, "PATCH", mine,
       R"({"nickname":null,"photo":null})", &me, 200, nullptr},
      {"the nickname alone deleted", start, "DELETE", mine + "/nickname", "", &me, 400, start},
      {"the nickname deleted with the photo left", start, "PATCH", mine, R"({"nickname":null})",
       &me, 400, start},
      {"replace the node",
       start,
       "PUT",
       mine,
       R"({"nickname":"А"})",
       &me,
       200,
       {{"nickname", "А"}}},
      {"a first photo before any nickname", nullptr, "PUT", mine + "/photo", R"("Spr_profile_1")",
       &me, 400, nullptr},
      {"a new node without a nickname", nullptr, "PUT", mine, R"({"photo":"Spr_profile_1"})", &me,
       400, nullptr},
      {"a first nickname",
       nullptr,
       "PUT",
       mine + "/nickname",
       R"("Анонимный")",
       &me,
       200,
       {{"nickname", "Анонимный"}}},
      {"a new node with both",
       nullptr,
       "PATCH",
       mine,
       R"({"nickname":"Я","photo":"Spr_profile_1"})",
       &me,
       200,
       {{"nickname", "Я"}, {"photo", "Spr_profile_1"}}},
      {"a node with a stray child", start, "PUT", mine, R"({"nickname":"А","stats":{"wins":1}})",
       &me, 400, start},
      {"a stray child deep down", start, "PUT", mine + "/stats/wins", "1", &me, 400, start},
      {"a pushed child", start, "POST", mine, R"("x")", &me, 400, start},
      {"a node that is a text", start, "PUT", mine, R"("Вася")", &me, 400, start},
      {"a node that is a list", start, "PUT", mine, R"(["Вася"])", &me, 400, start},
      {"another player writes a good name", start, "PUT", mine + "/nickname", R"("Чужой")", &other,
       401, start},
      {"another player writes a bad name", start, "PUT", mine + "/nickname", R"("")", &other, 401,
       start},
      {"another player deletes the photo", start, "DELETE", mine + "/photo", "", &other, 401,
       start},
      {"another player patches through the parent", start, "PATCH", "Users",
       json{{me.uid + "/nickname", "Чужой"}}.dump(), &other, 401, start},
  };
  for (const auto& c : cases) {
    reset(c.before);
    // The method comes from the table, so the request is built by hand instead of through put(),
    // patch() or del(). The account goes in through db(), so no extra headers are needed.
    auto r = send({c.method, db(c.path, *c.who), c.body, {}});
    if (c.status == 400) {
      expectInvalid(r, c.what);
    } else {
      EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
      if (c.status == 401) {
        // The whole body is compared, so a refusal for permission reveals nothing about whether
        // the data was valid.
        EXPECT_EQ(r.parsed(), json({{"error", "Permission denied"}})) << c.what;
      }
    }
    // Checked for every status and read as the owner, whoever made the write.
    EXPECT_EQ(stored(), c.after) << c.what;
  }
}

TEST_F(UserNodeTest, ARefusedWriteReachesNoListener) {
  reset({{"nickname", "Старт"}});
  // The listener is the other player, so the test also needs the node to be readable by someone
  // who does not own it. It is opened before the refused writes, or it could not notice them.
  EventStream s(db(node(me), other));
  // A new stream first delivers the present state with path "/". It has to be taken off here, or
  // the later next() would return it instead of the accepted write.
  auto first = s.next();
  ASSERT_TRUE(first) << "no first event";
  EXPECT_EQ(first->dataJson(), json({{"path", "/"}, {"data", {{"nickname", "Старт"}}}}));

  expectInvalid(put(db(node(me) + "/nickname", me), R"("")"), "empty nickname");
  // The three refusals take different routes: a put on a child, a patch on the node and a put on a
  // stray child.
  expectInvalid(patch(db(node(me), me), json{{"photo", "javascript:alert(1)"}}.dump()),
                "bad photo");
  expectInvalid(put(db(node(me) + "/wins", me), "1"), "stray child");
  // The next event is the next accepted write: the refused ones sent nothing.
  ASSERT_EQ(put(db(node(me) + "/nickname", me), R"("Финиш")").status, 200);
  // Events arrive in order, so anything sent for a refused write would turn up here ahead of
  // "Финиш". This proves silence without waiting for a time to pass.
  auto next = s.next();
  ASSERT_TRUE(next) << "no event for the accepted write";
  EXPECT_EQ(next->name, "put");
  EXPECT_EQ(next->dataJson(), json({{"path", "/nickname"}, {"data", "Финиш"}}));
}

TEST_F(UserNodeTest, DataStoredBeforeTheChecksDoesNotBlockTheGame) {
  // A node from before the checks, written by the server's own import.
  server->stop();
  // reset() could not create this node, as all three children break the rules: the name has 17
  // characters, "seen" is a stray child and the photo is empty. The import runs while the server
  // is stopped.
  importAt(node(me), json::parse(R"({"nickname":"Старое имя игрока","seen":123,"photo":""})"));
  server->start();

  // The game's own writes go through; what they touch is checked.
  EXPECT_EQ(put(db(node(me) + "/nickname", me), R"("Новое")").status, 200);
  // Accepted although "seen" is still in the node: a write is judged by what it touches, not by
  // old neighbours.
  EXPECT_EQ(del(db(node(me) + "/photo", me)).status, 200);
  // Being there already gives a stray child no right to be written again; the value stays 123.
  expectInvalid(put(db(node(me) + "/seen", me), "124"), "the old stray child written again");
  EXPECT_EQ(stored(), json({{"nickname", "Новое"}, {"seen", 123}}));
  // The owner may clear the stray child away.
  EXPECT_EQ(del(db(node(me) + "/seen", me)).status, 200);
  EXPECT_EQ(stored(), json({{"nickname", "Новое"}}));
}

}  // namespace
}  // namespace servertest
