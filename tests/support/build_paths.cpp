/*
 * Hands out paths fixed at configure time; the data directory is the source root joined at compile
 * time.
 */
#include "support/build_paths.hpp"

namespace tidewire::testing {

const char* sourceDir() { return TIDEWIRE_SOURCE_DIR; }
const char* testDataDir() { return TIDEWIRE_SOURCE_DIR "/tests/data"; }
const char* programPath() { return TIDEWIRE_BINARY; }
const char* fakeLibcurlPath() { return TIDEWIRE_FAKE_LIBCURL; }

}  // namespace tidewire::testing
