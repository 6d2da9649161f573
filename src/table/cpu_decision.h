#pragma once
// The strong computer's decision, made on a thread of its own so that no
// frame waits for it: the seat starts it when its think time is up, looks
// each frame whether it is ready, and drops it (stopping the thread and
// joining it) when the table goes.
#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "rules/knowledge.h"
#include "rules/mc_player.h"
#include "rules/move.h"

class Dominoes_cpuDecision {
 public:
  // Starts deciding for the seat that knows k (its draws done) with p; p.stop is the decision's
  // own.
  Dominoes_cpuDecision(const rules::SeatKnowledge& k, const rules::McParams& p);
  // Stops the samples and joins the thread: a short wait, never a whole decision.
  ~Dominoes_cpuDecision();
  Dominoes_cpuDecision(const Dominoes_cpuDecision&) = delete;
  Dominoes_cpuDecision& operator=(const Dominoes_cpuDecision&) = delete;

  // The move once it is made; nullopt while the thread still works.
  std::optional<rules::Move> ready() const;

 private:
  void run();

  rules::SeatKnowledge k_;
  rules::McParams p_;
  std::function<void(const std::atomic<bool>&)> hook_;
  std::atomic<bool> stop_{false}, done_{false};
  rules::Move move_;  // written by the thread before done_, read after it
  std::thread thread_;
};

// Run on the thread before it decides (tests hold a decision back with it);
// it is handed the stop flag and must return soon once that is set. Read when
// a decision starts.
extern std::function<void(const std::atomic<bool>& stop)> Dominoes_cpuDecisionHook;
// Decision threads that have not finished yet.
int Dominoes_cpuDecisionsRunning();
// The samples of the strong computer's every move.
inline constexpr int kStrongSamples = 256;
