// The realtime database over REST: reads, writes, server values, conditional
// writes, validation and limits.
#include <atomic>
#include <string>
#include <thread>

#include "fixture.h"

namespace servertest {
namespace {

// Sends HTTP requests to a scratch node and checks the status, body and, for conditional writes,
// the ETag of the answers. Most tests write first, then fetch the node again through read(), so a
// value is confirmed by a second request and not just by the write's echo. ASSERT guards the steps
// that later checks build on, EXPECT the checks themselves. The two contention tests let their
// threads count into atomics and compare totals only after every thread is joined.
class DbTest : public ScratchNodeTest {
 protected:
  // Drops the status, so a refused read shows only as a value that differs from the expected one.
  // Tests that need the status or headers call get() themselves.
  json read(const std::string& rel) { return get(url(rel)).parsed(); }
};

// Wraps the number 1 from the inside out, so depth counts object levels: nested(0) is 1 and
// nested(2) is {"k":{"k":1}}.
nlohmann::json nested(int depth) {
  json j = 1;
  for (int i = 0; i < depth; ++i) j = json{{"k", j}};
  return j;
}

TEST_F(DbTest, PutReplacesAndEchoesTheStoredValue) {
  const json values[] = {
      1,
      -2.5,
      "text",
      true,
      false,
      json{{"a", 1}, {"b", {{"c", "d"}}}},
      "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82",
      json{{"deep", nested(10)}},
  };
  // All values go to the same node, so each round also has to overwrite what the one before it
  // left there.
  for (const auto& v : values) {
    auto r = put(url("/value"), v.dump());
    ASSERT_EQ(r.status, 200) << v << " " << r.body;
    EXPECT_EQ(r.parsed(), v);
    EXPECT_EQ(read("/value"), v);
  }
  // Replacing drops children that are not in the new value.
  ASSERT_EQ(put(url("/obj"), R"({"a":1,"b":2})").status, 200);
  ASSERT_EQ(put(url("/obj"), R"({"c":3})").status, 200);
  // The parentheses around the braces keep the preprocessor from splitting the macro's arguments
  // at the inner comma.
  EXPECT_EQ(read("/obj"), json({{"c", 3}}));
  // nullptr compares equal to a JSON null, which is what a missing node reads as.
  EXPECT_EQ(read("/obj/a"), nullptr);
  EXPECT_EQ(read("/obj/c"), 3);
}

TEST_F(DbTest, ReadsOfMissingNodesAreNull) {
  // The empty path is the scratch node itself, which nothing in this test has written.
  for (const char* rel : {"", "/nothing", "/a/b/c"}) {
    auto r = get(url(rel));
    EXPECT_EQ(r.status, 200) << rel;
    // Compares the raw text, so an empty body cannot pass for null.
    EXPECT_EQ(r.body, "null") << rel;
  }
}

TEST_F(DbTest, ChildWritesShowInTheParent) {
  // Neither /p nor /p/x exists yet; the write creates both on the way to y.
  ASSERT_EQ(put(url("/p/x/y"), "5").status, 200);
  ASSERT_EQ(put(url("/p/z"), "\"w\"").status, 200);
  EXPECT_EQ(read("/p"), json({{"x", {{"y", 5}}}, {"z", "w"}}));
  // A primitive replaced by a child write becomes an object, and back.
  ASSERT_EQ(put(url("/p/z/q"), "1").status, 200);
  EXPECT_EQ(read("/p/z"), json({{"q", 1}}));
  ASSERT_EQ(put(url("/p"), "7").status, 200);
  // Reading below a primitive gives null, not an error.
  EXPECT_EQ(read("/p/x/y"), nullptr);
  EXPECT_EQ(read("/p"), 7);
}

TEST_F(DbTest, PatchReplacesOnlyNamedChildren) {
  ASSERT_EQ(put(url("/p"), R"({"a":1,"b":{"c":2,"d":3},"e":4})").status, 200);
  // Covers four kinds of entry: a plain key replaces that child, "b/c" is a path that leaves b's
  // other child d alone, "f" is new, and null removes e.
  auto r = patch(url("/p"), R"({"a":10,"b/c":20,"f":{"g":1},"e":null})");
  ASSERT_EQ(r.status, 200) << r.body;
  auto echoed = r.parsed();
  EXPECT_EQ(echoed["a"], 10) << r.body;
  // The echo keeps the key as it was sent, "b/c", while the stored tree below has it nested.
  EXPECT_EQ(echoed["b/c"], 20) << r.body;
  EXPECT_EQ(echoed["f"], json({{"g", 1}})) << r.body;
  EXPECT_EQ(read("/p"), json::parse(R"({"a":10,"b":{"c":20,"d":3},"f":{"g":1}})"));
  // A patch that is not an object is refused and changes nothing.
  for (const char* bad : {"1", "\"x\"", "[1,2]", "null"}) {
    // As a PUT body null would delete the node; as a PATCH body it must be refused.
    EXPECT_EQ(patch(url("/p"), bad).status, 400) << bad;
  }
  EXPECT_EQ(read("/p/a"), 10);
}

TEST_F(DbTest, PostMakesTimeOrderedUniqueKeys) {
  std::vector<std::string> keys;
  for (int i = 0; i < 20; ++i) {
    auto r = post(url("/list"), json{{"i", i}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    auto j = r.parsed();
    ASSERT_TRUE(j["name"].is_string()) << r.body;
    keys.push_back(j["name"]);
  }
  // A strict less-than between neighbours proves order and uniqueness at once, even for pushes
  // that fall in the same millisecond.
  for (size_t i = 1; i < keys.size(); ++i) EXPECT_LT(keys[i - 1], keys[i]);
  auto list = read("/list");
  // Must come before the lookups: operator[] on a non-const json object inserts a missing key as
  // null.
  ASSERT_EQ(list.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(list[keys[i]]["i"], i);
}

TEST_F(DbTest, DeleteAndNullRemove) {
  ASSERT_EQ(put(url("/d"), R"({"a":1,"b":2})").status, 200);
  auto r = del(url("/d/a"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "null");
  EXPECT_EQ(read("/d"), json({{"b", 2}}));
  auto n = put(url("/d/b"), "null");
  EXPECT_EQ(n.status, 200);
  // With its last child gone the parent no longer exists either, so it reads null and not {}.
  EXPECT_EQ(read("/d"), nullptr);
  // Deleting what is not there is fine.
  EXPECT_EQ(del(url("/never")).status, 200);
}

TEST_F(DbTest, EmptyObjectsAreNotStored) {
  // Only d holds a value. The empty a goes, and b goes with it, because its only child c is empty
  // too.
  ASSERT_EQ(put(url("/e"), R"({"a":{},"b":{"c":{}},"d":1})").status, 200);
  EXPECT_EQ(read("/e"), json({{"d", 1}}));
  ASSERT_EQ(put(url("/e"), "{}").status, 200);
  EXPECT_EQ(read("/e"), nullptr);
  // Looks from the parent, where a leftover key would still be listed even though reading /e gives
  // null.
  auto shallow = get(url("", "shallow=true")).parsed();
  // Passes both when the parent is gone altogether and when it exists without e.
  EXPECT_FALSE(shallow.is_object() && shallow.contains("e")) << shallow;
}

TEST_F(DbTest, PrintSilentAnswersNoContent) {
  struct Case {
    std::string method, body;
  } cases[] = {{"PUT", "1"}, {"PATCH", R"({"a":2})"}, {"POST", "3"}, {"DELETE", ""}};
  // The cases run in order on one node, so PATCH meets the primitive left by PUT, POST adds to the
  // resulting object, and DELETE clears it.
  for (const auto& c : cases) {
    auto r = send({c.method, url("/silent", "print=silent"), c.body, {}});
    EXPECT_EQ(r.status, 204) << c.method << " " << r.body;
    EXPECT_EQ(r.body, "") << c.method;
  }
  // Silent drops only the answer; the write itself must still land.
  ASSERT_EQ(put(url("/silent2", "print=silent"), "42").status, 204);
  EXPECT_EQ(read("/silent2"), 42);
}

TEST_F(DbTest, ShallowReplacesChildrenByTrue) {
  ASSERT_EQ(put(url("/s"), R"({"a":{"deep":1},"b":2,"c":"x"})").status, 200);
  EXPECT_EQ(get(url("/s", "shallow=true")).parsed(), json({{"a", true}, {"b", true}, {"c", true}}));
  // A primitive has no children to cut off, so it comes back as its own value.
  EXPECT_EQ(get(url("/s/b", "shallow=true")).parsed(), 2);
  EXPECT_EQ(get(url("/s/none", "shallow=true")).parsed(), nullptr);
}

// The ETag of a shallow read is the whole node's, taken from the same read.
TEST_F(DbTest, AShallowReadCarriesTheWholeNodesETag) {
  const std::string etagOn = "X-Firebase-ETag: true";
  ASSERT_EQ(put(url("/s"), R"({"a":{"deep":1},"b":2})").status, 200);
  auto full = get(url("/s"), {etagOn});
  auto shallow = get(url("/s", "shallow=true"), {etagOn});
  // Without this check two missing headers would compare equal below.
  ASSERT_FALSE(full.header("etag").empty());
  EXPECT_EQ(shallow.header("etag"), full.header("etag"));
  EXPECT_EQ(shallow.parsed(), json({{"a", true}, {"b", true}}));
  // The tag from the shallow read has to work as the condition of a real write. This also turns
  // the node into a primitive, so the comparison that follows covers that form too.
  EXPECT_EQ(put(url("/s"), "3", {"if-match: " + shallow.header("etag")}).status, 200);
  EXPECT_EQ(get(url("/s", "shallow=true"), {"X-Firebase-ETag: true"}).header("etag"),
            get(url("/s"), {etagOn}).header("etag"));
}

TEST_F(DbTest, ShallowStandsAlone) {
  ASSERT_EQ(put(url("/s"), R"({"a":1})").status, 200);
  // Each parameter is valid in form; it is the combination with shallow that is refused.
  for (const char* other : {"orderBy=%22%24key%22", "print=pretty", "limitToFirst=1"}) {
    auto r = get(url("/s", std::string("shallow=true&") + other));
    EXPECT_EQ(r.status, 400) << other << " " << r.body;
  }
}

TEST_F(DbTest, ServerTimestampResolves) {
  // Wall clock, not steady clock, because the server's timestamp counts milliseconds since the
  // epoch.
  auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  auto r = put(url("/t"), R"({"at":{".sv":"timestamp"},"n":1})");
  auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  ASSERT_EQ(r.status, 200) << r.body;
  auto echoed = r.parsed();
  ASSERT_TRUE(echoed["at"].is_number_integer()) << r.body;
  auto at = echoed["at"].get<long long>();
  // One second of slack on either side allows for small differences between clock readings.
  EXPECT_GE(at, before - 1000);
  EXPECT_LE(at, after + 1000);
  // The placeholder must be resolved once: the echoed number and the stored one have to be
  // identical.
  EXPECT_EQ(read("/t/at"), at);
  // As a whole value, and in a patch.
  auto whole = put(url("/t2"), R"({".sv":"timestamp"})");
  ASSERT_EQ(whole.status, 200) << whole.body;
  EXPECT_TRUE(whole.parsed().is_number_integer());
  ASSERT_EQ(patch(url("/t"), R"({"p":{".sv":"timestamp"}})").status, 200);
  EXPECT_TRUE(read("/t/p").is_number_integer());
}

TEST_F(DbTest, IncrementIsAtomic) {
  ASSERT_EQ(put(url("/count"), "5").status, 200);
  auto r = put(url("/count"), R"({".sv":{"increment":3}})");
  ASSERT_EQ(r.status, 200) << r.body;
  // 5 + 3 = 8; the echo carries the result, not the placeholder.
  EXPECT_EQ(r.parsed(), 8);
  // On a missing node it starts from zero.
  EXPECT_EQ(put(url("/fresh"), R"({".sv":{"increment":2}})").parsed(), 2);

  constexpr int kThreads = 8, kEach = 20;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      // With print=silent success is 204, so any other status counts as a failure. Threads only
      // count; the main thread does the checking.
      for (int i = 0; i < kEach; ++i)
        if (put(url("/count", "print=silent"), R"({".sv":{"increment":1}})").status != 204)
          ++failures;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  // 8 + 8 * 20 = 168. A lost update would leave a smaller number.
  EXPECT_EQ(read("/count"), 8 + kThreads * kEach);
}

TEST_F(DbTest, UnknownServerValuesAreRefused) {
  for (const char* body :
       {R"({".sv":"now"})", R"({"a":{".sv":"bogus"}})", R"({".sv":{"increment":"x"}})",
        R"({".sv":{"decrement":1}})", R"({".sv":42})"}) {
    auto r = put(url("/bad"), body);
    EXPECT_EQ(r.status, 400) << body << " " << r.body;
    EXPECT_TRUE(r.parsed()["error"].is_string()) << r.body;
  }
  // One of the bodies hides the bad value below a child, so this also shows that no part of a
  // refused write is kept.
  EXPECT_EQ(read("/bad"), nullptr);
}

TEST_F(DbTest, ConditionalWritesCompareETags) {
  const std::string etagOn = "X-Firebase-ETag: true";
  // An absent node has the null etag.
  auto absent = get(url("/c"), {etagOn});
  ASSERT_EQ(absent.status, 200);
  EXPECT_EQ(absent.header("etag"), "null_etag");
  // Matching on null_etag means "create only if absent".
  auto created = put(url("/c"), "1", {"if-match: null_etag"});
  ASSERT_EQ(created.status, 200) << created.body;

  auto r = get(url("/c"), {etagOn});
  std::string etag = r.header("etag");
  ASSERT_FALSE(etag.empty());
  EXPECT_NE(etag, "null_etag");

  // A stale etag: 412 with the current value and its etag, nothing changed.
  auto stale = put(url("/c"), "2", {"if-match: null_etag"});
  EXPECT_EQ(stale.status, 412);
  EXPECT_EQ(stale.parsed(), 1) << stale.body;
  EXPECT_EQ(stale.header("etag"), etag);
  auto wrong = put(url("/c"), "2", {"if-match: not-the-etag"});
  EXPECT_EQ(wrong.status, 412);
  EXPECT_EQ(read("/c"), 1);

  // Asking for the ETag on a write returns the new one, which saves a read before the next
  // conditional write.
  auto ok = put(url("/c"), "2", {"if-match: " + etag, etagOn});
  ASSERT_EQ(ok.status, 200) << ok.body;
  std::string etag2 = ok.header("etag");
  EXPECT_NE(etag2, etag);
  EXPECT_EQ(get(url("/c"), {etagOn}).header("etag"), etag2);

  auto delStale = del(url("/c"), {"if-match: " + etag});
  EXPECT_EQ(delStale.status, 412);
  EXPECT_EQ(read("/c"), 2);
  auto delOk = del(url("/c"), {"if-match: " + etag2});
  EXPECT_EQ(delOk.status, 200);
  EXPECT_EQ(read("/c"), nullptr);

  // A write to a child changes the parent's etag.
  ASSERT_EQ(put(url("/par"), R"({"a":1})").status, 200);
  // Taken before the child write, so it is stale by the time the parent is written.
  auto pe = get(url("/par"), {etagOn}).header("etag");
  ASSERT_EQ(put(url("/par/a"), "9").status, 200);
  EXPECT_EQ(put(url("/par"), R"({"a":2})", {"if-match: " + pe}).status, 412);
}

TEST_F(DbTest, ConditionalWritesAreAtomicUnderContention) {
  // Each writer adds one at a time by read, compare and set, retrying on 412;
  // a lost update shows as a total below the sum.
  ASSERT_EQ(put(url("/cas"), "0").status, 200);
  constexpr int kThreads = 6, kEach = 10;
  std::atomic<int> conflicts{0}, errors{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      // done moves on only after a 200; a 412 goes round again with a fresh read.
      for (int done = 0; done < kEach;) {
        auto r = get(url("/cas"), {"X-Firebase-ETag: true"});
        if (r.status != 200) {
          ++errors;
          return;
        }
        int value = r.parsed().get<int>();
        // Value and ETag come from the same answer, so a 200 means nobody wrote between this read
        // and this write.
        auto w = put(url("/cas"), std::to_string(value + 1), {"if-match: " + r.header("etag")});
        if (w.status == 200) {
          ++done;
        } else if (w.status == 412) {
          ++conflicts;
        } else {
          // Any other status ends the thread, since retrying on a lasting error would loop
          // forever.
          ++errors;
          return;
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(errors, 0);
  // 6 * 10 = 60. The number of conflicts depends on timing, so it is only printed, not checked.
  EXPECT_EQ(read("/cas"), kThreads * kEach) << conflicts << " conflicts";
}

TEST_F(DbTest, BadKeysAndPathsAreRefused) {
  struct Case {
    const char* what;
    std::string rel;  // appended to the player's home, already encoded
    std::string body;
  } cases[] = {
      {"dot in path", "/a.b", "1"},
      {"dollar in path", "/a$b", "1"},
      {"hash in path", "/a%23b", "1"},
      {"bracket in path", "/a%5Bb", "1"},
      {"closing bracket in path", "/a%5Db", "1"},
      {"control character in path", "/a%01b", "1"},
      {"delete character in path", "/a%7Fb", "1"},
      {"key too long in path", "/" + std::string(769, 'k'), "1"},
      {"dot in a key", "/ok", R"({"a.b":1})"},
      {"dollar in a key", "/ok", R"({"$a":1})"},
      {"slash in a key", "/ok", R"({"a/b":1})"},
      {"bracket in a nested key", "/ok", R"({"a":{"[x]":1}})"},
      {"hash in a key", "/ok", R"({"#":1})"},
      {"control character in a key", "/ok", "{\"a\\u0002\":1}"},
      {"empty key", "/ok", R"({"":1})"},
      {"key too long", "/ok", json{{std::string(769, 'k'), 1}}.dump()},
  };
  for (const auto& c : cases) {
    // Path cases carry a legal body and key cases a legal path, so each request has just one thing
    // wrong with it.
    auto r = put(url(c.rel), c.body);
    EXPECT_EQ(r.status, 400) << c.what << " " << r.body;
    EXPECT_TRUE(r.parsed().contains("error")) << c.what << " " << r.body;
  }
  EXPECT_EQ(read("/ok"), nullptr);
  // The longest key and unusual but legal characters are fine.
  std::string longest(768, 'k');
  // 768 characters pass where 769 were refused above, which pins the limit exactly.
  EXPECT_EQ(put(url("/" + longest), "1").status, 200);
  // %25 is an encoded percent sign, so it must be decoded once and not taken as the start of
  // another escape.
  EXPECT_EQ(put(url("/sp%20ace-%D0%BA%D0%BB%D1%8E%D1%87_!%25"), "1").status, 200);
  EXPECT_EQ(read("/sp%20ace-%D0%BA%D0%BB%D1%8E%D1%87_!%25"), 1);
}

TEST_F(DbTest, DepthIsLimited) {
  // home is 2 levels; the path and the value together may reach 32.
  EXPECT_EQ(put(url("/v"), nested(25).dump()).status, 200);
  auto tooDeep = put(url("/v"), nested(40).dump());
  EXPECT_EQ(tooDeep.status, 400) << tooDeep.body;
  std::string deepPath;
  for (int i = 0; i < 40; ++i) deepPath += "/p";
  EXPECT_EQ(put(url(deepPath), "1").status, 400);
  // The path limit holds for reads as well: this is 400, not the null of a missing node.
  EXPECT_EQ(get(url(deepPath)).status, 400);
  // Very deep JSON is an error answer, not a crash.
  std::string abyss(100000, '[');
  // The brackets are never closed, so the point is that the parser survives the depth and answers.
  EXPECT_EQ(put(url("/v"), abyss).status, 400);
  std::string objects;
  for (int i = 0; i < 20000; ++i) objects += "{\"a\":";
  EXPECT_EQ(put(url("/v"), objects).status, 400);
  // The first value is still in place, so none of the refused writes touched it, and the server
  // still answers.
  EXPECT_EQ(read("/v"), nested(25));
}

TEST_F(DbTest, MalformedJsonIsRefused) {
  // The empty body counts as malformed, not as null, so a PUT without a body does not delete the
  // node.
  const char* bodies[] = {"",           "{",        "{\"a\":}", "tru",       "[1,",
                          "{\"a\":1}}", "'single'", "NaN",      "{\"a\" 1}", "\"unterminated",
                          "\xff\xfe"};
  for (const char* b : bodies) {
    auto r = put(url("/m"), b);
    EXPECT_EQ(r.status, 400) << "[" << b << "] " << r.body;
    EXPECT_TRUE(r.parsed()["error"].is_string()) << r.body;
    // POST must refuse the same text, and the read at the end shows that it pushed no child
    // either.
    auto p = post(url("/m"), b);
    EXPECT_EQ(p.status, 400) << "[" << b << "] " << p.body;
  }
  EXPECT_EQ(read("/m"), nullptr);
}

TEST_F(DbTest, OversizedBodiesAre413) {
  std::string big = quoted(32 * 1024 * 1024, 'x');
  auto r = send({"PUT", url("/big"), big, {}, std::chrono::seconds(60)});
  EXPECT_EQ(r.status, 413) << r.curlError;
  EXPECT_EQ(read("/big"), nullptr);
  // Normal sized writes still work afterwards, and a largish one fits.
  std::string fair = quoted(32 * 1024, 'y');
  // 32 KiB fits while 32 MiB is refused; the test leaves open where between them the limit lies.
  EXPECT_EQ(put(url("/fair"), fair).status, 200);
}

TEST_F(DbTest, ErrorsAreJsonWithAnErrorText) {
  struct Case {
    Request req;
    long status;
  } cases[] = {
      {{"PUT", db(home + "/x"), "1", {}}, 401},
      {{"PUT", url("/x"), "{", {}}, 400},
      {{"PUT", url("/a.b"), "1", {}}, 400},
  };
  for (const auto& c : cases) {
    auto r = send(c.req);
    EXPECT_EQ(r.status, c.status) << c.req.url;
    // Searches instead of comparing, so a charset after the media type does no harm.
    EXPECT_NE(r.header("content-type").find("application/json"), std::string::npos);
    EXPECT_TRUE(r.parsed()["error"].is_string()) << r.body;
  }
}

}  // namespace
}  // namespace servertest
