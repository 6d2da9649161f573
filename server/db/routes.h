#pragma once
// The realtime database over REST and event streams, under /db.
#include <cstddef>

namespace server {
struct Services;
}

namespace server::db {

// Bodies of database writes above this are answered 413.
inline constexpr std::size_t kWriteBodyLimit = 1024 * 1024;

// Registers "/db/<path>.json" for GET (and event streams), PUT, PATCH, POST and DELETE.
void registerRoutes(Services& services);

}  // namespace server::db
