#pragma once
// The pictures the storage tests upload (tests/support/hostile_pictures.h)
// and what the server keeps of an upload: its own copy, storedCopy() of it.
#include <string>

#include "server/storage/picture_store.h"
#include "tests/support/hostile_pictures.h"

namespace testpictures {

// What the server keeps of an upload.
inline std::string storedCopy(std::string_view upload) {
  return server::storage::storedPicture(upload, std::chrono::hours(1)).bytes;
}

}  // namespace testpictures
