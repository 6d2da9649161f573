/*
 * Chooses a computer's move on a separate thread, so the caller can poll ready() instead of
 * waiting. Destruction raises the stop flag, then joins the thread.
 */
#include "table/cpu_decision.h"

std::function<void(const std::atomic<bool>&)> Dominoes_cpuDecisionHook;

namespace {

std::atomic<int> running{0};

}  // namespace

int Dominoes_cpuDecisionsRunning() {
  return running.load();
}

Dominoes_cpuDecision::Dominoes_cpuDecision(const rules::SeatKnowledge& k, const rules::McParams& p)
    : k_(k), p_(p), hook_(Dominoes_cpuDecisionHook) {
  p_.stop = &stop_;
  ++running;
  thread_ = std::thread([this] { run(); });
}

Dominoes_cpuDecision::~Dominoes_cpuDecision() {
  stop_ = true;
  thread_.join();
}

void Dominoes_cpuDecision::run() {
  if (hook_) hook_(stop_);
  if (!stop_) {
    rules::McPlayer player;
    move_ = player.choose(k_, p_);
  }
  // Stored after move_ is written; the acquire load in ready() then guarantees that the whole move
  // is visible.
  done_.store(true, std::memory_order_release);
  --running;
}

std::optional<rules::Move> Dominoes_cpuDecision::ready() const {
  if (!done_.load(std::memory_order_acquire) || stop_.load()) return std::nullopt;
  return move_;
}
