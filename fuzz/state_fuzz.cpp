// The files the program reads back from the tidewire home: the credentials
// file, the ".env" files and the install state, whatever their bytes, give
// a key, values or a normalised state, or a clear error; never a crash, a
// leak or undefined behaviour. The first byte picks the file.
#include <cstdint>

#include "base/auth/credentials.hpp"
#include "base/sys/paths.hpp"
#include "fuzz_input.hpp"
#include "install/install_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto input = tidewire::fuzz::splitInput(data, size, 1);
  tidewire::fuzz::isolatedHome();
  switch (input.selector % 3) {
    case 0:
      tidewire::fuzz::writeHomeFile(".tidewire/credentials.json", input.parts[0]);
      (void)tidewire::loadAPIKey();
      break;
    case 1:
      tidewire::fuzz::writeHomeFile(".tidewire/.env", input.parts[0]);
      (void)tidewire::envFileValues();
      (void)tidewire::loadXBearerToken();
      break;
    default:
      tidewire::fuzz::writeHomeFile(".tidewire/install.json", input.parts[0]);
      (void)tidewire::readInstallState();
      (void)tidewire::readInstallStateOrDefault();
      (void)tidewire::installedVersion();
      break;
  }
  return 0;
}
