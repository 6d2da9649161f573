#pragma once
// Which laid tiles a tile can be laid against, and on which line that move goes.
#include <string>
#include <vector>

#include "rules/table_build.h"

namespace rules {

// The laid tiles flagged endpoint, in creation order.
std::vector<int> Dominoe_getEndpoints_ins(const TableLayout& table);

// True when tile can be laid against the laid tile table.tiles[e].
bool Dominoe_canEndpointMatch(const TableLayout& table, int e, const std::string& tile);

// The endpoints the tile can be laid against, in creation order.
std::vector<int> Dominoes_getEndpointMatchs(const TableLayout& table, const std::string& tile);

// The line key of a move that lays tile against table.tiles[e]: "L" on an empty
// table; "" when the tile cannot be laid there.
std::string Dominoes_getLineOfMove(const TableLayout& table, int e, const std::string& tile);

}  // namespace rules
