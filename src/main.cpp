// Program entry: hands the arguments (without the program name) and the
// standard streams to the dispatcher and exits with its status.
#include <iostream>
#include <string>
#include <vector>

#include "cli/dispatch.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = tidewire::runCLIWithIO(args, std::cin, std::cout, std::cerr);
  std::cout.flush();
  return status;
}
