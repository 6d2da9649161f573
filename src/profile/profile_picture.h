#pragma once
// The player's own picture: picking it (the gallery adapter), making the round
// 200 x 200 "my_pic.png", and the upload task that brings it to picture storage
// and its download address to "Users"/<uid>/"photo".
#include <string>

#include "engine/game.h"

// Opens the picture picker. On desktop: a popup listing the pictures (PNG or
// JPEG) of the user's pictures folder; a file dropped onto the window at any
// time counts as picked too. The choice arrives as an async event of kind
// Custom whose data is {"type": "Gallery", "path": <local file>}.
void Gallery_open(engine::Game& g);
// Posts the "Gallery" event for PATH (what a drop or the picker's choice does).
void Gallery_post(engine::Game& g, const std::string& path);
// The persistent adapter that turns files dropped onto the window into
// "Gallery" events. Created at start-up.
class Gallery : public engine::Entity {
 public:
  void onCreate() override;
  void onStep() override;
};
Gallery& Gallery_ensure(engine::Game& g);

// Reads the picture at PATH (never writes to it), scales a copy to W x H and
// saves it as a plain PNG without metadata in the data folder; returns that
// file's data-folder name, or "" when PATH is not a readable PNG or JPEG.
std::string Gallery_resize(const std::string& path, int w, int h);

// Everything that picking PATH does: the 200 x 200 copy, "my_pic.png" cut round
// with the default avatar as mask, "Users"/<uid>/"photo" removed, and the upload
// task started. False (nothing changed) when PATH is not a usable picture.
bool ProfilePicture_take(engine::Game& g, const std::string& path);
// Uploads the current picture again (after the uid changed); nothing when
// there is no picture of the player's own.
void ProfilePicture_uploadAgain(engine::Game& g);
// Counts the changes of the local picture in this run (elements showing it
// reload when it moves).
int ProfilePicture_generation();
