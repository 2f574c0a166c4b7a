// The Velmora program. Until the application's start-up is built it reports its version and
// what it would start, so `scripts/run` already proves the build end to end.
#include <cstdio>
#include <cstring>

#include "app/velmora/version.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s\n", velmora::kVersion);
      return 0;
    }
  }
  std::printf("Velmora %s\n", velmora::kVersion);
  std::printf("would start: the application window (tab bar or entry screen), signed-in services,\n"
              "and the messaging client against the sandbox peers\n");
  return 0;
}
