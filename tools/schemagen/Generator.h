#pragma once

#include "Schema.h"

#include <string>
#include <vector>

namespace schemagen {

// Units ordered so that each comes after the units it uses.
std::vector<const Unit*> unitsInOrder(const Schema& schema, Diagnostics& diag);

// Writes <unit>.h and <unit>.cpp for every unit, and <setName>.h/.cpp with
// the functions that initialize and list all of them, in namespace <setName>.
bool generate(const Schema& schema, const std::string& outDir, const std::string& setName, Diagnostics& diag);

} // namespace schemagen
