// Tests, benchmarks and fuzz targets name the program's types and functions
// without their folder's namespace: whatever they include, they see every
// folder's names from within namespace rezedevi.
#pragma once

namespace rezedevi {
namespace text {}
namespace platform {}
namespace ioc {}
namespace trust {}
namespace aur {}
namespace history {}
namespace scan {}
namespace hook {}
namespace app {}

using namespace text;
using namespace platform;
using namespace ioc;
using namespace trust;
using namespace aur;
using namespace history;
using namespace scan;
using namespace hook;
using namespace app;
}  // namespace rezedevi
