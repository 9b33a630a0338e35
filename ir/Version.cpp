// The version of the library linked.
#include "Version.h"

namespace structure {

const char *version() { return STRUCTURE_VERSION_STRING; }

} // namespace structure
