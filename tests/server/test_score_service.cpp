// The score service's main paths against the real server: sign-in, awards
// of every kind, the lists and their places, and the store across restarts.
#include "score_fixture.h"

namespace servertest {
namespace {

using ScoreService = ScoreTest;

// The id -4 is only a starting value: the sign-in body is built from the account and never from
// this id, so the server has to hand out the positive one itself.
TEST_F(ScoreService, SignInGivesOneUserIdPerUidAndKeepsTheCountry) {
  ScorePlayer p{newAccount(), -4};
  auto r = call("userLogin", loginBody(p.account, "", "Ваня"));
  ASSERT_EQ(r.status, 200) << r.body;
  json a = r.parsed();
  EXPECT_EQ(code(r), 1);
  ASSERT_TRUE(a["userId"].is_number_integer());
  EXPECT_GT(a["userId"].get<std::int64_t>(), 0);
  EXPECT_EQ(a["userCity"], "");
  EXPECT_EQ(a["googleId"], p.account.uid);

  // Again once the country is known, then once more without it.
  auto again = call("userLogin", loginBody(p.account, "RU", "Ваня")).parsed();
  EXPECT_EQ(again["userId"], a["userId"]);
  EXPECT_EQ(again["userCity"], "RU");
  // A sign-in that declares no country must not wipe the stored one: after "", "RU", "" the answer
  // is still "RU".
  EXPECT_EQ(call("userLogin", loginBody(p.account, "")).parsed()["userCity"], "RU");

  ScorePlayer q = player();
  EXPECT_NE(q.userId, a["userId"].get<std::int64_t>());
}

// Each case spoils one thing in an otherwise valid sign-in of the same account, so the status
// names the check that refused it. In the one-field cases the uuid and its hash still match.
TEST_F(ScoreService, SignInRefusalsAreHttpErrors) {
  Account a = newAccount(), other = newAccount();
  struct Case {
    const char* what;
    // Edits the finished body in place. The hash covers the uuid followed by the passphrase, so a
    // case that replaces the uuid has to compute the hash again.
    std::function<void(json&)> mutate;
    long status;
  };
  const std::vector<Case> cases = {
      {"wrong hash", [](json& b) { b["hash"] = codec::md5Hex("x"); }, 401},
      {"stale uuid",
       [&](json& b) {
         // Eleven minutes in the past. A wrong hash answers 401 as well, so without the new hash
         // below this case would pass even if the server never looked at the age.
         b["uuid"] = signingTime(wallMs() - 11 * 60 * 1000) + "-" + codec::randomText(32);
         b["hash"] = codec::md5Hex(b["uuid"].get<std::string>() + kScorePassphrase);
       },
       401},
      {"malformed uuid",
       [](json& b) {
         // The part after the dash is far shorter than the 32 characters used above. The hash is
         // right for this text, so the answer is 400 for the form of the uuid and not 401 for its
         // hash.
         b["uuid"] = "20240101000000-short";
         b["hash"] = codec::md5Hex(b["uuid"].get<std::string>() + kScorePassphrase);
       },
       400},
      {"no token", [](json& b) { b.erase("token"); }, 401},
      {"forged token", [](json& b) { b["token"] = b["token"].get<std::string>() + "x"; }, 401},
      {"another player's deviceId", [&](json& b) { b["deviceId"] = other.uid; }, 403},
      {"another player's googleId", [&](json& b) { b["googleId"] = other.uid; }, 403},
      {"lower-case country", [](json& b) { b["userCity"] = "ru"; }, 400},
      {"a name with a line break", [](json& b) { b["userName"] = "a\nb"; }, 400},
      {"another game", [](json& b) { b["appId"] = 1; }, 400},
  };
  // The body is built anew for every case, so no change leaks into the next one.
  for (const auto& c : cases) {
    json b = loginBody(a);
    c.mutate(b);
    auto r = call("userLogin", b);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    EXPECT_EQ(code(r), 2) << c.what;
  }
  // Text that is not JSON cannot go through call(), which is given a json value, so it is posted
  // directly.
  auto junk = post(base() + "/scoreapi2/service/scoreapi/userLogin", "{not json",
                   {"Content-Type: application/json"});
  EXPECT_EQ(junk.status, 400);
  // None of them signed the player in.
  ScorePlayer p{a, 1};
  auto r = call("addScore", awardBody(p, 5));
  EXPECT_EQ(code(r), 100) << r.body;
}

// The names the lists show: hidden characters removed, then 1 to 10
// characters with a visible one, or the sign-in is refused.
TEST_F(ScoreService, ListNamesLoseHiddenCharactersAndMustShowSomething) {
  // The length limit counts characters and not bytes: the ten Cyrillic letters take 20 bytes in
  // UTF-8 and pass, while an eleventh letter is refused. Hidden characters go before the count, so
  // ten letters plus two zero-width spaces pass too.
  struct Case {
    const char* what;
    std::string sent;
    std::string shown;  // "" when refused
  } cases[] = {
      {"a plain name", "Игрок", "Игрок"},
      {"ten characters", "АБВГДЕЁЖЗИ", "АБВГДЕЁЖЗИ"},
      {"a right-to-left override", "\u202eкоргИ", "коргИ"},
      {"marks and isolates", "\u200fИг\u2066р\u2069ок\u200e", "Игрок"},
      {"zero-width characters", "И\u200bг\u200cр\u200dо\u2060к\ufeff", "Игрок"},
      {"ten characters once the hidden ones are gone", "АБВГДЕЁЖЗИ\u200b\u200b", "АБВГДЕЁЖЗИ"},
      {"eleven characters", "АБВГДЕЁЖЗИК", ""},
      {"64 characters", std::string(64, 'a'), ""},
      {"spaces alone", "     ", ""},
      {"zero-width spaces alone", "\u200b\u200b\u200b", ""},
      {"an override and spaces", "\u202e \u3000", ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    // A new account for each case, so a name accepted earlier cannot stand in for one that should
    // be refused.
    ScorePlayer p{newAccount(), -4};
    auto r = call("userLogin", loginBody(p.account, "", c.sent));
    if (c.shown.empty()) {
      EXPECT_EQ(r.status, 400) << c.what << ": " << r.body;
      EXPECT_EQ(code(r), 2) << c.what;
      continue;
    }
    ASSERT_EQ(r.status, 200) << c.what << ": " << r.body;
    EXPECT_EQ(r.parsed()["userName"], c.shown) << c.what;
    p.userId = r.parsed().value("userId", std::int64_t(-4));
    // Without points the player would have no row, and the name could not be checked in the list.
    ASSERT_EQ(award(p, 10, ""), 1) << c.what;
    // The players of earlier cases are on the same list, so the row is found by uid. Six names are
    // accepted in all, which fits into the first ten places.
    bool listed = false;
    for (const auto& row : top(p))
      if (row["googleId"] == p.account.uid) listed = row["userName"] == c.shown;
    EXPECT_TRUE(listed) << c.what;
  }
}

// Countries are ISO 3166-1 codes of real countries.
TEST_F(ScoreService, CountriesAreCodesOfRealCountries) {
  // An empty country is allowed and means none was declared. "UK" is refused although it looks
  // familiar, because the ISO code of the United Kingdom is "GB"; "EU" names no single country.
  struct Case {
    const char* city;
    long status;
  } cases[] = {{"DE", 200}, {"RU", 200}, {"AX", 200}, {"", 200},   {"ZZ", 400},
               {"XX", 400}, {"EU", 400}, {"UK", 400}, {"AA", 400}, {"QM", 400}};
  for (const Case& c : cases) {
    ScorePlayer p{newAccount(), -4};
    auto r = call("userLogin", loginBody(p.account, c.city));
    EXPECT_EQ(r.status, c.status) << c.city << ": " << r.body;
    if (r.status == 200) EXPECT_EQ(r.parsed()["userCity"], c.city);
  }
  // The lists of a country that is none are refused too.
  ScorePlayer p = player("DE");
  // The request is put together and signed here so that its answer code can be read; p itself has
  // a valid country, so only the "ZZ" asked for can be at fault.
  json b = {{"userId", p.userId}, {"type", "TOTAL"}, {"userCity", "ZZ"}};
  EXPECT_EQ(code(call("getTopScore", sign(b, p.account))), 2);
}

// A server that knows its callers' country (here the default for local
// callers) takes it over the one the game declares.
class ScoreServiceWithCountry : public ScoreTest {
 protected:
  std::vector<std::string> serverArgs() override {
    auto a = ScoreTest::serverArgs();
    // Added to the base arguments, not in place of them, so the rest of the server is set up as in
    // the other score tests.
    a.insert(a.end(), {"--default-country", "FR"});
    return a;
  }
};

TEST_F(ScoreServiceWithCountry, TheServersOwnCountryComesFirst) {
  for (const char* declared : {"", "DE"}) {
    ScorePlayer p{newAccount(), -4};
    auto r = call("userLogin", loginBody(p.account, declared));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.parsed()["userCity"], "FR") << "declared \"" << declared << "\"";
  }
  // The declared country is checked even though the server's own would replace it: "ZZ" is refused
  // here while "DE" above is accepted and then overruled.
  ScorePlayer p{newAccount(), -4};
  EXPECT_EQ(call("userLogin", loginBody(p.account, "ZZ")).status, 400) << "still no country";
}

// A single award has to show up in all three periods, both in the world list and in the list of
// the player's country. The empty "FR" list shows that the country really filters.
TEST_F(ScoreService, AnAwardCountsInEveryPeriodOfTheWorldAndTheCountry) {
  ScorePlayer p = player("DE", "Анна");
  EXPECT_EQ(award(p, 25), 1);
  for (const char* type : {"WEEK", "MONTH", "TOTAL"}) {
    json rows = top(p, type);
    ASSERT_EQ(rows.size(), 1u) << type;
    EXPECT_EQ(rows[0]["userId"], p.userId);
    EXPECT_EQ(rows[0]["googleId"], p.account.uid);
    EXPECT_EQ(rows[0]["userName"], "Анна");
    EXPECT_EQ(rows[0]["userCity"], "DE");
    EXPECT_EQ(rows[0]["userRating"], 25);
    EXPECT_EQ(rows[0]["userPlace"], 1);
    EXPECT_EQ(top(p, type, "DE").size(), 1u);
    EXPECT_TRUE(top(p, type, "FR").empty());
  }
  // A move to another country takes the points along.
  login(p, "FR", "Анна");
  // No award was made since the move, so these 25 points are the old ones, now counted under the
  // new country.
  EXPECT_EQ(pointsOf(p, "WEEK", "FR"), 25);
  EXPECT_TRUE(top(p, "WEEK", "DE").empty());
}

TEST_F(ScoreService, EqualPointsGiveDistinctPlacesTheEarlierFirst) {
  ScorePlayer a = player(), b = player(), c = player(), d = player();
  // b is paid before a although a signed in first. The tie at 40 therefore shows that the time of
  // the award decides and not the order of sign-in.
  ASSERT_EQ(award(b, 40), 1);
  ASSERT_EQ(award(a, 40), 1);
  ASSERT_EQ(award(c, 55), 1);
  ASSERT_EQ(award(d, 5), 1);
  json rows = top(a, "WEEK");
  ASSERT_EQ(rows.size(), 4u);
  std::vector<std::string> order;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]["userPlace"], i + 1);
    order.push_back(rows[i]["googleId"]);
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{c.account.uid, b.account.uid, a.account.uid, d.account.uid}));
}

TEST_F(ScoreService, TheListIsTheTopTenThenTheAskersNeighbourhood) {
  // 30 players with 1..30 points (one offline award each): place = 31 - points.
  std::vector<ScorePlayer> ps;
  // The totals are all different, so no tie can blur the places worked out below.
  for (int i = 1; i <= 30; ++i) {
    ps.push_back(player());
    ASSERT_EQ(award(ps.back(), i), 1);
  }
  auto places = [&](const ScorePlayer& p) {
    std::vector<int> out;
    for (const auto& e : top(p, "TOTAL")) out.push_back(e["userPlace"]);
    return out;
  };
  // Both ends are included: range(1, 10) gives ten places.
  auto range = [](int from, int to) {
    std::vector<int> v;
    for (int i = from; i <= to; ++i) v.push_back(i);
    return v;
  };
  auto join = [](std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // ps[k] holds k + 1 points and so stands at place 30 - k, which makes ps[30 - 20] the 20th. The
  // neighbourhood is five places to either side: 15 to 25 here. For the 8th it is 3 to 13 and
  // merges with the top ten, for the 14th it is 9 to 19 and touches it, and for the 28th it stops
  // at 30.
  EXPECT_EQ(places(ps[30 - 20]), join(range(1, 10), range(15, 25))) << "20th";
  EXPECT_EQ(places(ps[30 - 8]), range(1, 13)) << "8th: no repeats";
  EXPECT_EQ(places(ps[30 - 14]), range(1, 19)) << "14th: joins the top ten";
  EXPECT_EQ(places(ps[30 - 28]), join(range(1, 10), range(23, 30))) << "28th: the end of the list";
  ScorePlayer none = player();
  EXPECT_EQ(places(none), range(1, 10)) << "not ranked";
}

TEST_F(ScoreService, PlusOneAwardsAreOfflineAwardsPacedExceptOnDevelopmentServers) {
  ScorePlayer p = player();
  EXPECT_EQ(award(p, 1, ""), 1) << "an award without a kind is an offline award";
  EXPECT_EQ(award(p, 1, ""), 100) << "and paced as one";
  EXPECT_EQ(pointsOf(p), 1);
  // Set before the restart, since the awards after it count on the new setting: q's second +1 is
  // counted where p's was refused with 100.
  devAwards = true;
  restartAt(0);
  ScorePlayer q = player();
  EXPECT_EQ(award(q, 1, ""), 1);
  EXPECT_EQ(award(q, 1, ""), 1);
  // "+1" leaves the pace of real offline awards alone, both ways.
  EXPECT_EQ(award(q, 25, "match"), 1);
  EXPECT_EQ(award(q, 1, ""), 1);
  EXPECT_EQ(award(q, 25, ""), 100);
  // 1 + 1 + 25 + 1; the last award was refused and adds nothing.
  EXPECT_EQ(pointsOf(q), 28);
}

TEST_F(ScoreService, PointsPlacesAndUuidsSurviveARestart) {
  ScorePlayer a = player("IT"), b = player();
  ASSERT_EQ(award(a, 25), 1);
  // The whole body is kept, because the repeat after the restart must carry the very same uuid to
  // be recognised.
  json sent = awardBody(b, 25);
  ASSERT_EQ(code(call("addScore", sent)), 1);
  // Taken after both awards, so the comparison below covers both players' points and places.
  json before = top(a, "WEEK");
  server->stop();
  server->start();
  EXPECT_EQ(top(a, "WEEK"), before);
  EXPECT_EQ(top(a, "WEEK", "IT").size(), 1u);
  // The same request again: answered as counted, counted once.
  auto again = call("addScore", sent);
  EXPECT_EQ(code(again), 1) << again.body;
  EXPECT_EQ(pointsOf(b), 25);
  // The new server is a new process: the store is all it has (its own file,
  // or on PostgreSQL the shared tables and no file at all).
  EXPECT_EQ(std::filesystem::exists(data.path() / "score.sqlite"),
            !testsupport::testsUsePostgres());
}

TEST_F(ScoreService, WrongPathsAndMethodsAreAnswered) {
  EXPECT_EQ(get(base() + "/scoreapi2/service/scoreapi/getTopScore").status, 405);
  EXPECT_EQ(post(base() + "/scoreapi2/service/scoreapi/nothing", "{}").status, 404);
  // The body is only spaces and would not parse either. The answer is 413 and not the 400 for bad
  // JSON, so the size is judged first.
  auto big = post(base() + "/scoreapi2/service/scoreapi/addScore", std::string(100000, ' '));
  EXPECT_EQ(big.status, 413);
}

}  // namespace
}  // namespace servertest
