/*
 * Meets the loader interface with a restriction that simply reports success.
 */
#include "loader.h"

namespace tavisto::loader {

bool RestrictDllSearch() { return true; }

}  // namespace tavisto::loader
