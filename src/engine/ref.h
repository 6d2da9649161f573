#pragma once
// Handles to entities that become empty when the entity is gone, never dangling.
#include "engine/types.h"

namespace engine {

class Game;
class Entity;

// Looks up a live entity by id; defined in game.cpp (null when gone or being removed).
Entity* findEntity(const Game* game, int id);

// A handle to an entity of kind T (or a kind derived from it). An empty handle
// has id() == kNone (-4); a handle whose entity was removed reads as empty.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(const Game* game, int id) : game_(game), id_(id) {}
  // The handle of a live entity (the empty handle for nullptr).
  Ref(T* e);  // NOLINT: implicit by design, `Ref<T> r = &entity;`

  // The entity, or nullptr when the handle is empty or the entity is gone.
  T* get() const;
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return get() != nullptr; }
  // The id this handle was made from (kNone for an empty handle); kept even after removal.
  int id() const { return id_; }
  void reset() {
    game_ = nullptr;
    id_ = kNone;
  }
  bool operator==(const Ref& o) const { return id_ == o.id_; }

 private:
  const Game* game_ = nullptr;
  int id_ = kNone;
};

}  // namespace engine
