#pragma once
// Room ids: the room's code, 6 characters of ABCDEFGHJKLMNPQRSTUVWXYZ23456789
// (no 0, O, 1 or I), matched case-insensitively.
#include <string>

// The id in its stored (upper-case) form, or "" when TEXT is no room id. Ids
// that arrive from outside (a carrier, a record) pass here before they name a
// database node.
std::string Dominoes_Online_roomID(const std::string& text);
