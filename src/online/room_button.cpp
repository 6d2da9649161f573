#include "online/room_button.h"

void RealTime_OnlineRoom_button_request::onAsync(const engine::AsyncEvent& e) {
  if (e.kind != engine::AsyncEvent::Kind::Http || request == engine::kNone || e.id != request)
    return;
  if (e.status == engine::AsyncStatus::Progress) return;  // a piece of a longer answer
  // A transfer that failed outright (status Failed) ends the wait too, or the
  // button would stay faded for good.
  request = engine::kNone;
  if (e.status == engine::AsyncStatus::Complete && e.httpStatus == 200)
    succeeded(nlohmann::ordered_json::parse(e.body, nullptr, false));
  else
    failed(e);
}
