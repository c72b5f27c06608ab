#include <cstdio>

#include "common/version.h"

int main() {
  std::printf("%s\n", kVersion);
  return 0;
}
