#pragma once
// Every rules variant with every seat count, for tests that cover them all.
#include "rules/table.h"

namespace rulestest {

struct VariantSeats {
  rules::Variant rules;
  int seats;
};
inline constexpr VariantSeats kVariants[] = {
    {rules::Variant::Draw, 2},  {rules::Variant::Draw, 3},  {rules::Variant::Draw, 4},
    {rules::Variant::Block, 2}, {rules::Variant::Block, 3}, {rules::Variant::Block, 4},
    {rules::Variant::Fives, 2}, {rules::Variant::Fives, 3}, {rules::Variant::Fives, 4}};

}  // namespace rulestest
