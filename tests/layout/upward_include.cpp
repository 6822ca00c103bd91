// Compiled as part of the scan folder, which lies below app: the include
// must not be found. (Built only by the test Layout.AnUpwardIncludeDoesNotCompile.)
#include "app/config.hpp"
