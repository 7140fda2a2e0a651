#pragma once

#include "Schema.h"

#include <string>
#include <vector>

namespace schemagen {

// Units ordered so that each comes after the units it uses.
std::vector<const Unit*> unitsInOrder(const Schema& schema, Diagnostics& diag);

// Writes <unit>.h and <unit>.cpp for every unit, and contracts.h/.cpp.
bool generate(const Schema& schema, const std::string& outDir, Diagnostics& diag);

} // namespace schemagen
