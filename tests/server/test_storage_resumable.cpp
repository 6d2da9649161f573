// Resumable picture uploads through the real server, the way the standard
// storage SDKs send them: start a session, send the bytes in one or more
// pieces, query, finalize or cancel.
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "test_pictures.h"

namespace servertest {
namespace {

// Drives the server's resumable upload protocol: a start request yields a session address, and
// commands sent to that address add bytes, ask for the state, finalize or cancel. The fixture
// builds those requests, and state() joins the two progress headers into one string such as
// "active@1000", which the tests compare after a step. A piece has to begin at the number of bytes
// already received, and the object becomes visible once a finalize succeeds. Other tests cover who
// may continue a session, how many may be open, how many bytes may be held and when idle sessions
// end.
const std::string kBucket = "dominoes-local.appspot.com";
// 256 KiB, the piece size the server announces at the start. It does not refuse other sizes:
// several tests send a first piece of 1000 bytes and get 200.
constexpr std::size_t kGranularity = 262144;

// Noise pixels, so that a piece stored twice or out of order shows.
using testpictures::png;
using testpictures::storedCopy;

// The whole start answer is kept so that tests can look at its status and headers. The address is
// empty when the start was refused.
struct Session {
  Response started;
  std::string url;  // X-Goog-Upload-URL
};

class ResumableTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    me = newAccount();
  }
  std::string objects() { return base() + "/v0/b/" + kBucket + "/o"; }
  std::string object(const std::string& name) { return objects() + "/" + urlEncode(name); }
  // A null account gives no header at all, so the request goes out unsigned. start() relies on
  // this, while startAs() and command() replace null with `me` before they get here.
  static std::vector<std::string> auth(const Account* a) {
    if (!a) return {};
    return {"Authorization: Firebase " + a->idToken};
  }

  // The start request; `length` empty leaves the declared length out.
  Session start(const std::string& name, const std::string& length, const Account* who,
                const std::string& metadata = "", std::vector<std::string> extra = {}) {
    std::vector<std::string> h = auth(who);
    h.insert(h.end(), {"X-Goog-Upload-Protocol: resumable", "X-Goog-Upload-Command: start",
                       "X-Goog-Upload-Header-Content-Type: image/png"});
    if (!length.empty()) h.push_back("X-Goog-Upload-Header-Content-Length: " + length);
    if (!metadata.empty()) h.push_back("Content-Type: application/json; charset=utf-8");
    // The extra headers go in last. The start test uses them to send its own Host.
    h.insert(h.end(), extra.begin(), extra.end());
    Session s;
    s.started = send({"POST", objects() + "?name=" + urlEncode(name), metadata, h});
    s.url = s.started.header("x-goog-upload-url");
    return s;
  }
  // Here a null `who` means `me`, unlike in start(), where it means unsigned. An unsigned start
  // therefore has to call start() directly.
  Session startAs(const std::string& name, size_t length, const Account* who = nullptr) {
    return start(name, std::to_string(length), who ? who : &me);
  }
  // One command on a session; `offset` < 0 leaves the offset out.
  Response command(const std::string& url, const std::string& cmd, long offset = -1,
                   const std::string& bytes = "", const Account* who = nullptr) {
    // Null means `me` here as well, so this helper cannot send an unsigned command. The ownership
    // test builds its requests by hand for that reason.
    std::vector<std::string> h = auth(who ? who : &me);
    h.insert(h.end(), {"X-Goog-Upload-Protocol: resumable", "X-Goog-Upload-Command: " + cmd,
                       "Content-Type: application/octet-stream"});
    // Zero is a real offset and is sent; only a negative value leaves the header out. Query and
    // cancel use the default of -1.
    if (offset >= 0) h.push_back("X-Goog-Upload-Offset: " + std::to_string(offset));
    return send({"POST", url, bytes, h, std::chrono::seconds(30)});
  }
  // Puts status and byte count in one value, so a single comparison catches a wrong count as well
  // as a wrong status: "active@1000" while open, "final@5000" when stored.
  static std::string state(const Response& r) {
    return r.header("x-goog-upload-status") + "@" + r.header("x-goog-upload-size-received");
  }

  Account me;
};

TEST_F(ResumableTest, OneShotUploadStoresThePictureLikeAMultipartUpload) {
  std::string name = me.uid + "/profile.png";
  std::string bytes = png(5000);
  // The cache setting and the custom metadata go with the start request only. Finding them in the
  // finalize answer below shows that the session carried them.
  std::string metadata = json{
      {"name", name},
      {"contentType", "image/png"},
      {"cacheControl", "public, max-age=60"},
      {"metadata",
       {{"stage", "7"}}}}.dump();
  auto s = start(name, "5000", &me, metadata);
  ASSERT_EQ(s.started.status, 200) << s.started.body;
  EXPECT_EQ(s.started.header("x-goog-upload-status"), "active");
  EXPECT_EQ(s.started.header("x-goog-upload-chunk-granularity"), std::to_string(kGranularity));
  // Browser clients can read the session's address only when it is exposed.
  EXPECT_NE(s.started.header("access-control-expose-headers").find("X-Goog-Upload-URL"),
            std::string::npos);
  // An absolute address on the host the client called, in the same bucket.
  ASSERT_EQ(s.url.rfind(objects() + "?", 0), 0u) << s.url;
  // Nothing is visible before the finalize.
  EXPECT_EQ(get(object(name), auth(&me)).status, 404);

  auto done = command(s.url, "upload, finalize", 0, bytes);
  ASSERT_EQ(done.status, 200) << done.body;
  // The count is of bytes the client sent, 5000. The size in the metadata is that of the server's
  // own copy and is checked separately.
  EXPECT_EQ(state(done), "final@5000");
  auto m = done.parsed();
  EXPECT_EQ(m["name"], name);
  EXPECT_EQ(m["bucket"], kBucket);
  EXPECT_EQ(m["size"], std::to_string(storedCopy(bytes).size()));
  EXPECT_EQ(m["contentType"], "image/png");
  EXPECT_EQ(m["cacheControl"], "public, max-age=60");
  EXPECT_EQ(m["metadata"], json({{"stage", "7"}}));
  ASSERT_TRUE(m["downloadTokens"].is_string()) << done.body;
  EXPECT_EQ(get(object(name), auth(&me)).parsed(), m);
  auto fetched = get(object(name) + "?alt=media&token=" + m["downloadTokens"].get<std::string>());
  ASSERT_EQ(fetched.status, 200);
  EXPECT_EQ(fetched.body, storedCopy(bytes));

  // A client whose answer was lost learns the outcome by asking, or by
  // sending the last piece again; neither stores anything twice.
  auto asked = command(s.url, "query");
  EXPECT_EQ(asked.status, 200);
  EXPECT_EQ(state(asked), "final@5000");
  auto again = command(s.url, "upload, finalize", 0, bytes);
  EXPECT_EQ(again.status, 200);
  // The generation belongs to a stored version of the object, so the same value means that the
  // repeat was answered from the first result and not stored again.
  EXPECT_EQ(again.parsed()["generation"], m["generation"]);

  // The session's id is a key: it never reaches the log.
  std::string id = s.url.substr(s.url.find("upload_id=") + 10, 48);
  ASSERT_TRUE(eventually([&] { return server->output().find("/o") != std::string::npos; }));
  // "upload_id=" is 10 characters long, so the id is taken from right behind it; 48 characters
  // leave out whatever may follow in the address. The wait above makes sure that requests have
  // been logged before the id is looked for.
  EXPECT_EQ(server->output().find(id), std::string::npos);
}

TEST_F(ResumableTest, PiecesWithAQueryBetween) {
  std::string name = me.uid + "/big.png";
  // 263378 bytes: one full piece of 262144 and a last one of 1234, so the final piece is shorter
  // than the announced size.
  std::string bytes = png(kGranularity + 1234);
  auto s = startAs(name, bytes.size());
  ASSERT_EQ(s.started.status, 200) << s.started.body;
  auto first = command(s.url, "upload", 0, bytes.substr(0, kGranularity));
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(state(first), "active@" + std::to_string(kGranularity));
  auto asked = command(s.url, "query");
  ASSERT_EQ(asked.status, 200);
  EXPECT_EQ(state(asked), "active@" + std::to_string(kGranularity));
  EXPECT_EQ(get(object(name), auth(&me)).status, 404);
  // The offset is the count the query reported, which is how a client picks up after a break:
  // 262144 received, so the next byte is number 262144.
  auto last = command(s.url, "upload, finalize", kGranularity, bytes.substr(kGranularity));
  ASSERT_EQ(last.status, 200) << last.body;
  EXPECT_EQ(last.parsed()["size"], std::to_string(storedCopy(bytes).size()));
  EXPECT_EQ(get(object(name) + "?alt=media", auth(&me)).body, storedCopy(bytes));

  // A client may also send every byte and then a bare finalize.
  auto t = startAs(me.uid + "/two.png", 3000);
  ASSERT_EQ(command(t.url, "upload", 0, png(3000)).status, 200);
  // No body, but the offset is still given and must equal everything received, here 3000.
  auto bare = command(t.url, "finalize", 3000);
  ASSERT_EQ(bare.status, 200) << bare.body;
  EXPECT_EQ(bare.parsed()["size"], std::to_string(storedCopy(png(3000)).size()));
}

TEST_F(ResumableTest, WrongOffsetsAnswerTheStateAndChangeNothing) {
  std::string name = me.uid + "/p.png";
  std::string bytes = png(3000);
  auto s = startAs(name, 3000);
  ASSERT_EQ(command(s.url, "upload", 0, bytes.substr(0, 1000)).status, 200);
  // The session stands at 1000, and none of these offsets is 1000. 0 and 500 would store bytes
  // twice; 2000 would leave a gap. The bodies are the right bytes for the offset they name, so the
  // offset alone is wrong.
  struct Case {
    const char* what;
    std::string cmd;
    long offset;
    std::string body;
  } cases[] = {
      {"a piece sent again", "upload", 0, bytes.substr(0, 1000)},
      {"inside the received bytes", "upload", 500, bytes.substr(500, 1000)},
      {"beyond the received bytes", "upload", 2000, bytes.substr(2000)},
      {"finalize from the wrong place", "upload, finalize", 2000, bytes.substr(2000)},
  };
  for (const auto& c : cases) {
    auto r = command(s.url, c.cmd, c.offset, c.body);
    EXPECT_EQ(r.status, 400) << c.what << ": " << r.body;
    // The refusal itself carries the state, so a client can go on from 1000 without a separate
    // query.
    EXPECT_EQ(state(r), "active@1000") << c.what;
  }
  // Malformed requests on a live session.
  struct Bad {
    const char* what;
    std::string cmd;
    long offset;
  } bad[] = {{"no offset", "upload", -1},
             {"unknown command", "resume", 1000},
             {"start again", "start", 1000}};
  // The last two rows use the right offset, 1000, so it is the command that is refused. The body
  // is one byte: if it were taken, the query further down would show 1001.
  for (const auto& c : bad) EXPECT_EQ(command(s.url, c.cmd, c.offset, "x").status, 400) << c.what;
  // "1e3" is 1000 to a parser that reads floating point, which would be the right offset here.
  // Offsets must be plain digits.
  auto text = send({"POST",
                    s.url,
                    "x",
                    {"Authorization: Firebase " + me.idToken, "X-Goog-Upload-Command: upload",
                     "X-Goog-Upload-Offset: 1e3"}});
  EXPECT_EQ(text.status, 400);
  EXPECT_EQ(state(command(s.url, "query")), "active@1000");
  // After all the refusals the session still takes the remaining 2000 bytes, and the picture that
  // comes out shows that none of the refused bytes got in.
  auto done = command(s.url, "upload, finalize", 1000, bytes.substr(1000));
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(get(object(name) + "?alt=media", auth(&me)).body, storedCopy(bytes));
}

TEST_F(ResumableTest, OnlyThePlayerWhoStartedContinues) {
  auto other = newAccount();
  std::string name = me.uid + "/p.png";
  std::string bytes = png(2000);
  auto s = startAs(name, 2000);
  ASSERT_EQ(command(s.url, "upload", 0, bytes.substr(0, 1000)).status, 200);
  // Keeps the address up to the id and puts 48 letters in its place, so the request is well formed
  // and fails only because there is no such session.
  std::string unknown = s.url.substr(0, s.url.find("upload_id=") + 10) + std::string(48, 'a');
  // 403 is a valid sign-in of the wrong player, 401 a missing or damaged one, and 404 a session
  // that does not exist. The forged token is the owner's real one with a single letter added.
  struct Case {
    const char* what;
    std::string url;
    std::string cmd;
    long offset;
    std::vector<std::string> headers;
    long status;
  } cases[] = {
      {"another player's piece", s.url, "upload", 1000, auth(&other), 403},
      {"another player's finalize", s.url, "upload, finalize", 1000, auth(&other), 403},
      {"another player's query", s.url, "query", -1, auth(&other), 403},
      {"another player's cancel", s.url, "cancel", -1, auth(&other), 403},
      {"unsigned piece", s.url, "upload", 1000, {}, 401},
      {"forged token", s.url, "upload", 1000, {"Authorization: Firebase " + me.idToken + "x"}, 401},
      {"unknown session", unknown, "upload", 0, auth(&me), 404},
  };
  for (const auto& c : cases) {
    std::vector<std::string> h = c.headers;
    h.push_back("X-Goog-Upload-Command: " + c.cmd);
    if (c.offset >= 0) h.push_back("X-Goog-Upload-Offset: " + std::to_string(c.offset));
    // The body holds the true remaining bytes, at the true offset for the pieces sent to the real
    // session. Had one been accepted, the state would no longer be "active@1000", so the query
    // after the loop would show it.
    auto r = send({"POST", c.url, bytes.substr(1000), h});
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
  }
  // Nothing of theirs got in: the owner finishes as if they had not tried.
  EXPECT_EQ(state(command(s.url, "query")), "active@1000");
  auto done = command(s.url, "upload, finalize", 1000, bytes.substr(1000));
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(get(object(name) + "?alt=media", auth(&me)).body, storedCopy(bytes));
  EXPECT_EQ(get(object(name), auth(&me)).parsed()["size"],
            std::to_string(storedCopy(bytes).size()));
}

TEST_F(ResumableTest, StartRefusesWhatCouldNeverBeStored) {
  auto other = newAccount();
  // An empty length leaves the length header out, and a null `who` sends the request unsigned. The
  // refusals come before any picture bytes are sent. The last two rows are accepted: the limit
  // itself, and a start that declares no length and so can only be measured later.
  struct Case {
    const char* what;
    std::string name;
    std::string length;
    const Account* who;
    std::string metadata;
    std::vector<std::string> extra;
    long status;
  } cases[] = {
      {"declared over 1 MiB", me.uid + "/a.png", std::to_string(1024 * 1024 + 1), &me, "", {}, 413},
      {"declared far over", me.uid + "/a.png", "999999999999999", &me, "", {}, 413},
      {"declared length not a number", me.uid + "/a.png", "12kb", &me, "", {}, 400},
      {"another's folder", other.uid + "/a.png", "100", &me, "", {}, 403},
      {"top level", "a.png", "100", &me, "", {}, 403},
      {"unsigned", me.uid + "/a.png", "100", nullptr, "", {}, 401},
      {"no name", "", "100", &me, "", {}, 400},
      {"escaping the folder", me.uid + "/../" + other.uid + "/a.png", "100", &me, "", {}, 400},
      {"metadata not JSON", me.uid + "/a.png", "100", &me, "{name:", {}, 400},
      {"metadata not an object", me.uid + "/a.png", "100", &me, "[1]", {}, 400},
      {"host with a space", me.uid + "/a.png", "100", &me, "", {"Host: bad host"}, 400},
      {"exactly 1 MiB", me.uid + "/a.png", std::to_string(1024 * 1024), &me, "", {}, 200},
      {"no declared length", me.uid + "/b.png", "", &me, "", {}, 200},
  };
  for (const auto& c : cases) {
    auto s = start(c.name, c.length, c.who, c.metadata, c.extra);
    EXPECT_EQ(s.started.status, c.status) << c.what << ": " << s.started.body;
    // An address must be handed out exactly when the start succeeded; a refused start may not
    // leave the client with a session to use.
    EXPECT_EQ(s.url.empty(), c.status != 200) << c.what;
  }
  // The name may come from the metadata alone.
  std::string name = me.uid + "/named.png";
  // The name in the query is empty here, so the one in the JSON body has to be used.
  auto s = start("", "200", &me, json{{"name", name}}.dump());
  ASSERT_EQ(s.started.status, 200) << s.started.body;
  auto done = command(s.url, "upload, finalize", 0, png(200));
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(done.parsed()["name"], name);
  // The address follows the Host the client called.
  auto proxied = start(me.uid + "/c.png", "100", &me, "", {"Host: pictures.example:9000"});
  ASSERT_EQ(proxied.started.status, 200);
  // rfind() with position 0 can match only at the beginning, so this is a prefix test; the result
  // is 0 when the address starts with the given host and path.
  EXPECT_EQ(proxied.url.rfind("http://pictures.example:9000/v0/b/", 0), 0u) << proxied.url;
}

TEST_F(ResumableTest, FinalizeRefusesWhatIsNotAPictureOrTooLarge) {
  // An empty length defers the size check to the pieces. For 1 MiB plus "x" nothing can be refused
  // until the second piece; with 100 declared, both 101 and 99 bytes are refused with 400, so the
  // declared length must be met exactly.
  struct Case {
    const char* what;
    std::string length;
    std::vector<std::string> pieces;  // the last one is sent with finalize
    long status;
  } cases[] = {
      {"not a picture", "6", {"<html>"}, 403},
      {"a script named png", "", {"#!/bin/sh\n", "rm -rf /\n"}, 403},
      {"over 1 MiB undeclared", "", {png(1024 * 1024), "x"}, 413},
      {"more than declared", "100", {png(101)}, 400},
      {"fewer than declared", "100", {png(99)}, 400},
  };
  for (const auto& c : cases) {
    std::string name = me.uid + "/refused.png";
    auto s = start(name, c.length, &me);
    ASSERT_EQ(s.started.status, 200) << c.what;
    long offset = 0;
    Response last;
    // Only the last piece carries the finalize, and the earlier ones must be accepted. The offset
    // grows by what was sent: the script's first piece is 10 bytes, so its second goes out at
    // offset 10.
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      bool final = i + 1 == c.pieces.size();
      last = command(s.url, final ? "upload, finalize" : "upload", offset, c.pieces[i]);
      if (!final) {
        ASSERT_EQ(last.status, 200) << c.what << ": " << last.body;
      }
      offset += static_cast<long>(c.pieces[i].size());
    }
    EXPECT_EQ(last.status, c.status) << c.what << ": " << last.body;
    // The name is the same for all the rows, so a refused upload that still stored something would
    // be found here.
    EXPECT_EQ(get(object(name), auth(&me)).status, 404) << c.what;
  }
  // A size refusal leaves the session where it was; the rest can still come.
  std::string name = me.uid + "/fits.png";
  auto s = start(name, "", &me);
  ASSERT_EQ(command(s.url, "upload", 0, png(1024 * 1024 - 10)).status, 200);
  // 1048566 bytes are held, 10 short of the limit. 11 more would make 1048577, one too many, so
  // the piece is refused whole: the count stays where it was and no part of the piece is kept.
  auto over = command(s.url, "upload", 1024 * 1024 - 10, std::string(11, 'z'));
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(state(over), "active@" + std::to_string(1024 * 1024 - 10));
  // 10 bytes fill the session to exactly 1048576. The finalize accepts this, so the session was
  // still usable after the 413.
  auto done = command(s.url, "upload, finalize", 1024 * 1024 - 10, std::string(10, 'z'));
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(done.parsed()["size"], std::to_string(storedCopy(png(1024 * 1024)).size()));
  // Content refused at the finalize ends the session.
  auto bad = start(me.uid + "/bad.png", "", &me);
  ASSERT_EQ(command(bad.url, "upload, finalize", 0, "GIF89a").status, 403);
  // Unlike a size refusal, this one is final: the whole content has been judged and more bytes
  // could not mend it, so the session is gone and not merely inactive.
  EXPECT_EQ(command(bad.url, "query").status, 404);
}

TEST_F(ResumableTest, CancelEndsTheSessionAndStoresNothing) {
  std::string name = me.uid + "/p.png";
  auto s = startAs(name, 2000);
  ASSERT_EQ(command(s.url, "upload", 0, png(1000)).status, 200);
  auto cancelled = command(s.url, "cancel");
  EXPECT_EQ(cancelled.status, 200) << cancelled.body;
  // A cancelled session answers like one that never existed, to its owner too and to a second
  // cancel. The finalize carries the right offset, so 404 comes from the missing session.
  EXPECT_EQ(command(s.url, "query").status, 404);
  EXPECT_EQ(command(s.url, "upload, finalize", 1000, png(1000).substr(1000)).status, 404);
  EXPECT_EQ(command(s.url, "cancel").status, 404);
  EXPECT_EQ(get(object(name), auth(&me)).status, 404);
  // Cancelling one upload leaves the player's others alone.
  auto a = startAs(me.uid + "/a.png", 100);
  auto b = startAs(me.uid + "/b.png", 100);
  ASSERT_EQ(command(a.url, "cancel").status, 200);
  EXPECT_EQ(command(b.url, "upload, finalize", 0, png(100)).status, 200);
}

TEST_F(ResumableTest, APlayersSessionsAreBounded) {
  // A client that keeps starting and abandoning uploads only ever holds a
  // few; its oldest ones end first.
  std::vector<Session> sessions;
  // Two starts more than a player may hold. With room for four, starting s4 ends s0 and starting
  // s5 ends s1, which leaves s2 to s5 for the queries below.
  for (int i = 0; i < 6; ++i) {
    sessions.push_back(startAs(me.uid + "/s" + std::to_string(i) + ".png", 100));
    ASSERT_EQ(sessions.back().started.status, 200);
  }
  EXPECT_EQ(command(sessions[0].url, "query").status, 404);
  EXPECT_EQ(command(sessions[1].url, "query").status, 404);
  for (int i = 2; i < 6; ++i) EXPECT_EQ(command(sessions[i].url, "query").status, 200) << i;
  // Another player's sessions are not theirs to push out.
  auto other = newAccount();
  auto theirs = startAs(other.uid + "/t.png", 100, &other);
  ASSERT_EQ(theirs.started.status, 200);
  // Five starts are enough to push out all four sessions `me` still had. If the limit were shared
  // between players, the other player's older session would have gone with them.
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(startAs(me.uid + "/m" + std::to_string(i) + ".png", 100).started.status, 200);
  EXPECT_EQ(command(theirs.url, "upload, finalize", 0, png(100), &other).status, 200);
}

TEST_F(ResumableTest, FinalizesAtTheSameTimeStoreOnce) {
  // A client that retries its last piece before the first try was answered
  // gets the one stored object, or a busy answer to retry, never a second copy.
  std::string name = me.uid + "/p.png";
  std::string bytes = png(200000);
  auto s = startAs(name, bytes.size());
  ASSERT_EQ(command(s.url, "upload", 0, bytes.substr(0, 100000)).status, 200);
  // Made at full size before the threads start and not resized afterwards, so the pointer each
  // thread holds stays valid and no two threads write the same element.
  std::vector<Response> answers(4);
  std::vector<std::thread> senders;
  for (auto& a : answers)
    senders.emplace_back(
        [&, out = &a] { *out = command(s.url, "upload, finalize", 100000, bytes.substr(100000)); });
  // Joining comes before the answers are read, and before the address and bytes the threads use by
  // reference can go out of scope.
  for (auto& t : senders) t.join();
  std::string generation;
  for (const auto& a : answers) {
    // Checked here and not in the threads, where a fatal assertion would end just that thread's
    // function. 503 means that another finalize was busy; which of the four gets it depends on
    // timing.
    ASSERT_TRUE(a.status == 200 || a.status == 503) << a.status << " " << a.body;
    if (a.status != 200) continue;
    EXPECT_EQ(a.header("x-goog-upload-status"), "final");
    if (generation.empty()) generation = a.parsed()["generation"];
    EXPECT_EQ(a.parsed()["generation"], generation);
  }
  // If all four had answered 503 the loop would have compared nothing, so at least one success is
  // required.
  ASSERT_FALSE(generation.empty());
  auto m = get(object(name), auth(&me)).parsed();
  EXPECT_EQ(m["generation"], generation);
  EXPECT_EQ(get(object(name) + "?alt=media", auth(&me)).body, storedCopy(bytes));
}

TEST_F(ResumableTest, HeldBytesAreBoundedOverAllPlayers) {
  // Each session declaring 1 MiB holds that much from its first byte; the
  // server holds at most 64 MiB of unfinished uploads.
  std::vector<std::pair<Account, Session>> held;
  Response refused;
  // A default Response is expected to have status 0, which here means that nothing was refused
  // yet. 17 players with 4 sessions could hold 68 MiB, more than the 64 allowed, so the refusal
  // must come before the players run out.
  for (int player = 0; player < 17 && refused.status == 0; ++player) {
    Account a = newAccount();
    // Four is as many as one player can keep open. A fifth would end the player's oldest session
    // and free its room, and the total would stop growing.
    for (int i = 0; i < 4; ++i) {
      auto s = startAs(a.uid + "/" + std::to_string(i) + ".png", 1024 * 1024, &a);
      ASSERT_EQ(s.started.status, 200) << s.started.body;
      // The start alone takes no room, as the 65th one is still answered with 200. This single
      // byte makes the session claim its declared 1 MiB.
      auto r = command(s.url, "upload", 0, "\x89", &a);
      if (r.status != 200) {
        refused = r;
        break;
      }
      // The account is kept with its session, because a later cancel has to be signed by the same
      // player.
      held.emplace_back(a, s);
    }
  }
  ASSERT_EQ(held.size(), 64u);
  EXPECT_EQ(refused.status, 503) << refused.body;
  // The refused byte was not counted and the session itself stays open, so the client can try
  // again later.
  EXPECT_EQ(state(refused), "active@0");
  // A cancelled upload gives its room back.
  ASSERT_EQ(command(held[0].second.url, "cancel", -1, "", &held[0].first).status, 200);
  auto s = startAs(me.uid + "/late.png", 1024 * 1024);
  // Cancelling one held session freed exactly the 1 MiB this one claims. The refused session does
  // not compete for it, since it holds no bytes.
  EXPECT_EQ(command(s.url, "upload", 0, "\x89").status, 200);
}

class ResumableIdleTest : public ResumableTest {
 protected:
  void SetUp() override {
    // The child process takes its environment from ours at start.
    ::setenv("DOMINOES_UPLOAD_IDLE_SECONDS", "1", 1);
    // The server starts inside this call, so the variable has to be set before it and can go right
    // after. Removing it keeps the one-second limit away from servers that later tests start from
    // this process.
    ResumableTest::SetUp();
    ::unsetenv("DOMINOES_UPLOAD_IDLE_SECONDS");
  }
};

TEST_F(ResumableIdleTest, UntouchedSessionsExpire) {
  std::string name = me.uid + "/p.png";
  auto s = startAs(name, 2000);
  ASSERT_EQ(s.started.status, 200);
  // Asked by someone else, so the asking does not keep it alive.
  auto other = newAccount();
  // While the session lives, the other player gets 403; the change to 404 shows that it has
  // expired. The wait is much longer than the one-second limit, to leave time for a slow machine.
  EXPECT_TRUE(eventually([&] { return command(s.url, "query", -1, "", &other).status == 404; },
                         std::chrono::seconds(20)));
  // The owner finds it gone as well. Offset 0 is right for a session that received nothing, so the
  // 404 is not about the offset.
  EXPECT_EQ(command(s.url, "upload, finalize", 0, png(2000)).status, 404);
  EXPECT_EQ(get(object(name), auth(&me)).status, 404);
}

}  // namespace
}  // namespace servertest
