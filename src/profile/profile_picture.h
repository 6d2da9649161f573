#pragma once
// The player's own picture: picking it (the gallery adapter), making the round
// 200 x 200 "my_pic.png", and the upload task that brings it to picture storage
// and its download address to "Users"/<uid>/"photo".
#include <filesystem>
#include <string>
#include <vector>

#include "engine/game.h"

// Data-folder files of the pipeline.
inline constexpr const char* kMyPicFile = "my_pic.png";               // round, shown on this device
inline constexpr const char* kMyPicUploadFile = "my_pic_upload.png";  // square 200 x 200, uploaded
inline constexpr const char* kPictureStateFile = "profilePicture.data";  // {"pending": 0|1}

// The folder the picker lists: DOMINOES_PICTURES_DIR, else $XDG_PICTURES_DIR,
// else XDG_PICTURES_DIR of the user's user-dirs.dirs, else ~/Pictures.
std::filesystem::path Gallery_folder();
struct GalleryFile {
  std::filesystem::path path;
  std::string name;  // the file's name, UTF-8
  std::filesystem::file_time_type changed;
};
// The PNG and JPEG files (by extension; content is checked when one is picked)
// directly in FOLDER, newest first, at most MAX of them.
std::vector<GalleryFile> Gallery_list(const std::filesystem::path& folder, std::size_t max = 200);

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

// Reads the picture at PATH (never writes to it; at most 20 MiB, PNG or JPEG
// by content, at most 8000 x 8000), scales a copy to W x H (the centred part
// with the target's proportions, so nothing is distorted) and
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

// The upload task: brings kMyPicUploadFile to <uid>/profile.png and the
// download address the storage answers to "Users"/<uid>/"photo". It lives for
// the whole run, retries (1 s, 2 s ... 30 s apart) while signed out or after a
// failure, restarts from the upload when a newer picture or another uid comes,
// and keeps "pending" in kPictureStateFile so the next run finishes it.
class ProfilePicture_upload : public engine::Entity {
 public:
  enum class Stage { Idle, Uploading, Addressing, Writing, Waiting };
  void onCreate() override;
  void onStep() override;
  void onAlarm(int i) override;
  void onAsync(const engine::AsyncEvent& e) override;

  // Upload the current picture (again), superseding one on its way.
  void start();
  // True until the address of the current picture is in the node.
  bool pending() const { return pending_; }

  Stage stage = Stage::Idle;
  int request = engine::kNone;
  std::string uid;         // the account the attempt goes to
  std::string writtenUrl;  // the address last written
  int failures = 0;

 private:
  void attempt();
  void sent(int handle);
  void failed(const std::string& why);
  void finish();
  void remember() const;
  bool pending_ = false;
  bool restart_ = false;  // the answer on its way belongs to an older picture
  long long requestFrame_ = 0;
};
ProfilePicture_upload& ProfilePicture_upload_ensure(engine::Game& g);
