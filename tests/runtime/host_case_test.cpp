// Case matching from several threads at once: the file handlers and the
// texture lookup (on the GE worker) share one cache. Its single-thread
// behaviour is covered through the PSP paths (tests/io/psp_paths_test.cpp).

#include "runtime/host_case.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

TEST(HostCase, ThreadsMatchTheSameNamesWhileTheCacheIsReset) {
  test_support::ScopedTempDir dir;
  for (int i = 0; i < 8; ++i) {
    fs::create_directories(dir.path() / "Textures" / ("Dir" + std::to_string(i)));
    std::ofstream(dir.path() / "Textures" / ("Dir" + std::to_string(i)) / "Hud.PNG") << "x";
  }
  tervalo::reset_host_case_cache();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        const int i = (t + round) % 8;
        const fs::path found =
            tervalo::match_host_case(dir.path(), fs::path("textures") / ("dir" + std::to_string(i)) / "hud.png");
        // The file on disk (on a file system that ignores case, such as
        // Windows's, the name as written already opens it).
        std::error_code ec;
        if (!fs::equivalent(found, dir.path() / "Textures" / ("Dir" + std::to_string(i)) / "Hud.PNG", ec)) {
          ++wrong;
        }
        if (t == 0 && round % 50 == 0) tervalo::reset_host_case_cache();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, wrong.load());
  tervalo::reset_host_case_cache();
}

}  // namespace
