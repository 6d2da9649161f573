/*
 * Applies the row arithmetic to living entities. computeTargets fills three arrays that run
 * parallel to the item list, and onStep eases the entities towards them for as long as refresh_on
 * is set.
 */
#include "ui/list_scaler.h"

void ListScaler::onCreate() {
  visible = false;
}

void ListScaler::computeTargets() {
  // Dead references go first, because the callers dereference each item and index the target
  // arrays by its place in the list.
  std::erase_if(list, [](const engine::Ref<engine::Entity>& r) { return !r; });
  list_x.clear();
  list_y.clear();
  list_scale.clear();
  if (list.empty()) return;
  ui::ListFit f;
  f.x = x;
  f.y = y;
  f.horizontal = orientation != "V";
  f.long_ = long_;
  f.step = step;
  f.sep = sep;
  f.offset = offset;
  f.maxSprScale = maxSprScale;
  const engine::Sprites& sp = game().sprites();
  // A centred row takes a vertical origin whatever its direction; the other two take the origin
  // along the row. An unknown picture leaves the origin at 0.
  if (offset == 1) {
    const std::string& name = originSprite.empty() ? list.front()->sprite : originSprite;
    if (const engine::SpriteInfo* i = sp.info(name)) f.origin = i->originY;
  } else if (const engine::SpriteInfo* i = sp.info(list.front()->sprite)) {
    f.origin = f.horizontal ? i->originX : i->originY;
  }
  for (const auto& t : f.targets(static_cast<int>(list.size()))) {
    list_x.push_back(t.x);
    list_y.push_back(t.y);
    list_scale.push_back(t.scale);
  }
}

void ListScaler::onStep() {
  if (!refresh_on) return;
  computeTargets();
  // The flag is cleared before the loop and raised again by any item still moving, so the row
  // comes to rest once all have arrived.
  refresh_on = false;
  for (size_t i = 0; i < list.size(); ++i) {
    engine::Entity& e = *list[i];
    ui::ListItemState st{e.x, e.y, e.scaleX};
    if (ui::listScaler_ease(st, {list_x[i], list_y[i], list_scale[i]}, K)) refresh_on = true;
    e.x = st.x;
    e.y = st.y;
    e.scaleX = e.scaleY = st.scale;
  }
}

// Compares ids through each scaler's list and returns null for an item that is in none.
ListScaler* listScaler_owner(engine::Game& g, const engine::Entity& item) {
  // Entities carry no free fields, so the owner is found from the scalers' lists.
  for (ListScaler* s : g.all<ListScaler>())
    for (const auto& r : s->list)
      if (r.id() == item.id()) return s;
  return nullptr;
}

ListScaler& ListScaler_create(engine::Game& g, double x, double y, const std::string& orientation,
                              double long_, double step, double sep, int offset, double maxSprScale,
                              std::vector<engine::Ref<engine::Entity>> list) {
  ListScaler& s = g.createAt<ListScaler>(x, y);
  // Anything other than "V" is stored as "H".
  s.orientation = std::string(orientation == "V" ? "V" : "H");
  s.long_ = long_;
  s.step = step;
  s.sep = sep;
  s.offset = offset;
  s.maxSprScale = maxSprScale;
  s.list = std::move(list);
  ListScaler_set(s);
  return s;
}

void ListScaler_set(ListScaler& s) {
  s.computeTargets();
  for (size_t i = 0; i < s.list.size(); ++i) {
    engine::Entity& e = *s.list[i];
    e.x = s.list_x[i];
    e.y = s.list_y[i];
    e.scaleX = e.scaleY = s.list_scale[i];
  }
  s.refresh_on = false;
}

void ListScaler_refresh(ListScaler& s) {
  if (s.list.empty()) return;  // an empty row leaves everything as it is
  s.refresh_on = true;
  // The first easing step is taken at once instead of on the next frame.
  s.onStep();
}
