#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  // Tests pin the zone; a test that needs another one sets TZ itself (ScopedTz).
  ::setenv("TZ", "UTC", 0);
  // Proxy variables of the developer's shell must not reach the loopback tests.
  for (const char* v :
       {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"})
    ::unsetenv(v);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
