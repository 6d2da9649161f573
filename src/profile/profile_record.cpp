#include "profile/profile_record.h"
// Placeholder until the record lands.
