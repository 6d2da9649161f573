#pragma once
// What the table needs of an online match: the online match controller is a
// kind the online screens provide; the table only asks it these things.
#include <string>
#include <vector>

#include "engine/game.h"

class Dominoes_Online_Game_controller : public engine::Entity {
 public:
  // The room the match is played in.
  std::string roomID;
  // Whose turn it is by the controller's own record (the last applied document).
  std::string turnUid;
  // The room's boneyard list: the tile codes in the order draws hand them out
  // (the first of them in no hand and not on the table comes next). Empty when
  // the room has none; the bones then give their own tiles.
  std::vector<std::string> boneyard;
  // Writes the document (JSON text with the server-time placeholder) to the
  // room; true when the write was sent. The answer comes back as usual.
  virtual bool publish(const std::string& json) = 0;
  // The winner popup of the client holding the turn has gone: that client
  // opens the match's follow-up room.
  virtual void followUp() {}
};

// The online match controller of the screen, or nullptr (offline).
inline Dominoes_Online_Game_controller* Dominoes_online(engine::Game& g) {
  return g.first<Dominoes_Online_Game_controller>();
}
