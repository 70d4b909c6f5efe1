#include <cstdio>

#include "base/version.h"

int main(int argc, char** argv) {
  std::printf("Zentrova %.*s\n", static_cast<int>(zentrova::kAppVersion.size()), zentrova::kAppVersion.data());
  return 0;
}
