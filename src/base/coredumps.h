#pragma once

namespace vak {

// Turns core dumps of this process off for the rest of its life (soft and hard limit 0, so neither
// it nor a child can raise them again): a core file would hold the database password as the
// process keeps it in memory. Called first thing at start, before the settings are read. Returns
// false when the system refused; errno says why.
bool disableCoreDumps();

} // namespace vak
