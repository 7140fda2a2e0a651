#pragma once

#include <QString>

#include <cstdint>

// Where a node of the vehicle tree sits: make, model, model year, body type
// and trim level, as the vehicle service takes them. A level fills the
// fields down to its own and leaves those below it 0 or empty; the trim is
// kept as the tree normalises names.
struct VehicleKey {
    int32_t MakeId = 0;
    int32_t ModelId = 0;
    int32_t Year = 0;
    int32_t BodyTypeId = 0;
    QString Trim;
};
