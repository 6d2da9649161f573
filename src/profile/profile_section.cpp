#include "profile/profile_section.h"

// Placeholder until the section's elements land.
void ProfileSection_create(engine::Game&, double, double, bool) {}
