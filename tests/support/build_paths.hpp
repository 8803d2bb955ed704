// Where the tests find the source tree and what the build made. The paths are
// fixed when the build is configured and compiled into one unit only, so no
// other test unit depends on where the tree lies (a compiler cache then
// serves every other unit to a clone of the tree elsewhere).
#pragma once

namespace tidewire::testing {

/// The source tree's root.
const char* sourceDir();
/// The tests' data files (tests/data).
const char* testDataDir();
/// The tidewire program of this build ("" when the build has none).
const char* programPath();
/// The stand-in libcurl the HTTP tests load ("" when the build has none).
const char* fakeLibcurlPath();

}  // namespace tidewire::testing
