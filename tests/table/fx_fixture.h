#pragma once
// The table fixture with what the effect, end-popup and boneyard tests share:
// tables built from whole tile sets (blocked tables, exact boneyards), a
// stand-in online controller, the points hook captured, and frames saved as PNG
// when DOMINOES_TABLE_SHOTS names a folder.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "rules/game_doc.h"
#include "rules/match_lines.h"
#include "rules/turns.h"
#include "table/hooks.h"
#include "table/online_seam.h"
#include "table_fixture.h"
#include "ui/popup.h"

namespace fx_test {

using nlohmann::json;

// Every code of the full set but those given.
inline std::vector<std::string> allBut(const std::vector<std::vector<std::string>>& held) {
  std::set<std::string> out;
  for (const auto& h : held) out.insert(h.begin(), h.end());
  std::vector<std::string> rest;
  for (const std::string& c : rules::Dominoes_list_full())
    if (!out.count(c)) rest.push_back(c);
  return rest;
}

// The tiles laid as one line of play from pip `start` back to `start`: an Euler
// circuit through them (every pip must be held an even number of times), laid
// on "L" and "R" the way moves lay them, re-rooted at the first double.
// doubleFirst: the circuit is turned to open with the double of `start`, which
// then stands at the centre as the spinner.
inline json circuitMap(const std::vector<std::string>& tiles, int start, bool doubleFirst = false) {
  struct Edge {
    int a, b;
    bool used = false;
  };
  std::vector<Edge> edges;
  std::vector<std::vector<int>> adj(7);
  for (const std::string& c : tiles) {
    const int a = c[0] - '0', b = c[1] - '0';
    adj[a].push_back(int(edges.size()));
    if (a != b) adj[b].push_back(int(edges.size()));
    edges.push_back({a, b});
  }
  // Hierholzer: the circuit as the edges taken, in order.
  std::vector<std::pair<int, int>> stack{{start, -1}};
  std::vector<int> circuit;
  std::vector<std::size_t> next(7, 0);
  while (!stack.empty()) {
    const int v = stack.back().first;
    while (next[v] < adj[v].size() && edges[adj[v][next[v]]].used) ++next[v];
    if (next[v] == adj[v].size()) {
      if (stack.back().second >= 0) circuit.push_back(stack.back().second);
      stack.pop_back();
      continue;
    }
    const int e = adj[v][next[v]];
    edges[e].used = true;
    stack.push_back({edges[e].a == v ? edges[e].b : edges[e].a, e});
  }
  std::reverse(circuit.begin(), circuit.end());
  EXPECT_EQ(circuit.size(), tiles.size()) << "the tiles do not make one circuit";
  if (doubleFirst) {
    // A closed circuit may start at any of its edges that leave `start`; the loop does.
    auto loop = std::find_if(circuit.begin(), circuit.end(), [&](int e) {
      return edges[std::size_t(e)].a == start && edges[std::size_t(e)].b == start;
    });
    EXPECT_NE(loop, circuit.end());
    std::rotate(circuit.begin(), loop, circuit.end());
  }
  rules::MatchLines m;
  int cur = start;
  for (std::size_t i = 0; i < circuit.size(); ++i) {
    const Edge& e = edges[std::size_t(circuit[i])];
    const rules::Tile t = rules::Tile::of(e.a, e.b);
    if (i == 0) {
      m = rules::Dominoes_add(m, t, rules::LineKey::L);
    } else {
      bool laid = false;
      for (rules::LineKey k : {rules::LineKey::L, rules::LineKey::R}) {
        if (m.line(k).present() && m.line(k).end() == cur && rules::Dominoe_fitsLine(m, t, k)) {
          rules::Dominoes_addInPlace(m, t, k);
          laid = true;
          break;
        }
      }
      EXPECT_TRUE(laid) << t.code();
    }
    rules::Dominoes_rerootInPlace(m);
    cur = e.a == cur ? e.b : e.a;
  }
  return rules::toJson(m);
}

// The online match controller as the table sees it, writing nowhere.
class FakeOnline : public Dominoes_Online_Game_controller {
 public:
  bool publish(const std::string& json) override {
    published.push_back(json);
    return true;
  }
  void followUp() override { ++followUps; }
  std::vector<std::string> published;
  int followUps = 0;
};

class FxTest : public table_test::TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    if (const char* d = std::getenv("DOMINOES_TABLE_SHOTS"); d && *d) {
      shots = d;
      drv->resize(1080, 1920);
    }
    game->screens().add("Online_game", [](engine::Game& g) {
      g.create<ViewScaler_controller>();
      g.create<Dominoes_controller>();
    });
    awards.clear();
    ads = 0;
    savedPoints = Dominoes_pointsHook;
    savedAd = Dominoes_interstitialHook;
    Dominoes_pointsHook = [this](engine::Game&, int amount) { awards.push_back(amount); };
    Dominoes_interstitialHook = [this](engine::Game&) { ++ads; };
  }
  void TearDown() override {
    Dominoes_pointsHook = savedPoints;
    Dominoes_interstitialHook = savedAd;
    TableTest::TearDown();
  }

  // The document read as the table reads it.
  rules::Table tableOf(const json& d) {
    auto parsed = rules::parseGameDoc(d.dump());
    EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error());
    return parsed.ok() ? rules::Dominoes_read(*parsed) : rules::Table{};
  }

  template <class P>
  bool centred(const P* p) {
    return p && !p->paused && std::fabs(p->x - game->guiWidth() / 2) < 1;
  }

  void shot(const char* name) {
    if (shots.empty()) return;
    EXPECT_TRUE(drv->savePng(shots + "/" + name));
  }

  std::string shots;
  std::vector<int> awards;
  int ads = 0;
  std::function<void(engine::Game&, int)> savedPoints;
  std::function<void(engine::Game&)> savedAd;
};

}  // namespace fx_test
