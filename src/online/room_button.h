#pragma once
// The base of the buttons that send one room service request at a time: half
// opaque while it waits, then its success or failure path.
#include <nlohmann/json.hpp>

#include "engine/game.h"

class RealTime_OnlineRoom_button_request : public engine::Entity {
 public:
  void onAsync(const engine::AsyncEvent& e) override;
  int request = engine::kNone;

  // The opacity to draw with: half while a request is pending.
  double requestAlpha() const { return request == engine::kNone ? 1.0 : 0.5; }

 protected:
  // HTTP 200; ANSWER is the decoded body (null when it is not JSON).
  virtual void succeeded(const nlohmann::ordered_json& /*answer*/) {}
  // Any other status, or no answer at all.
  virtual void failed(const engine::AsyncEvent& /*e*/) {}
};
