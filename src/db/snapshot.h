#pragma once

#include "base/datasetsnapshot.h"
#include "db/dataset.h"

namespace vak {

// The rows `dataset` holds now, as a grid shows them (none when it is closed).
DatasetSnapshot snapshotOf(const Dataset &dataset);

} // namespace vak
