#pragma once

// Everything generated contract code needs.
#include "Array.h"
#include "BinaryStream.h"
#include "ContractException.h"
#include "Currency.h"
#include "Structure.h"
#include "TypeInfo.h"

#include <cstdint>
#include <memory>
#include <string>

namespace remoting {
// Days since 1899-12-30, the fraction being the time of day.
using DateTime = double;
} // namespace remoting
