// What the release host sends: the manifest (its "version" is shown to the
// user) and minisign public keys and signature files. Keys and signatures,
// whatever their bytes, parse or fail cleanly, and a forged signature never
// verifies; never a crash, a leak or undefined behaviour. The first byte
// picks the check; the rest is a key or manifest, "%%", a signature file,
// "%%", the signed message.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json/json.hpp"
#include "base/term/terminal.hpp"
#include "base/text/strings.hpp"
#include "fuzz_input.hpp"
#include "install/release_signature.hpp"

namespace {

// A well-formed key ("Ed", key id 00..07, key bytes 100..131) that signed
// nothing: every signature checked against it must be refused.
constexpr std::string_view kUnusedKey = "RWQAAQIDBAUGB2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKD";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto input = tidewire::fuzz::splitInput(data, size, 3);
  switch (input.selector % 3) {
    case 0: {
      auto key = tidewire::parseMinisignPublicKey(input.parts[0]);
      if (key) (void)tidewire::verifyMinisign(input.parts[2], input.parts[1], *key);
      break;
    }
    case 1:
      if (tidewire::verifyMinisignWithKeyText(input.parts[2], input.parts[1], kUnusedKey)) {
        std::abort();
      }
      break;
    default: {
      auto manifest = tidewire::parseJSON(input.parts[0]);
      if (!manifest) return 0;
      std::string version = tidewire::trim(tidewire::stringValue(manifest->get("version")));
      std::string shown = tidewire::terminalSafe(version);
      for (char c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
      }
      break;
    }
  }
  return 0;
}
