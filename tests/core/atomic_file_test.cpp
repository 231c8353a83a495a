// Replacing a file in one step, from two threads at once: each replacement
// succeeds and the file is always one of the texts whole, never a mixture or a
// half-written one (the colour part bakes the same table for the picture and for
// the thumbnails at the same time).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/atomic_file.h"
#include "tests/support/fixtures.h"

TEST(ReplaceFile, TwoThreadsReplacingOneFileEachLeaveItWhole) {
  const auto dir = vistrel_test::temp_dir("replace-race");
  const auto file = dir / "table.cube";
  const std::string texts[2] = {std::string(1 << 20, 'a'), std::string(1 << 19, 'b') + "end\n"};
  std::atomic<int> failures{0};
  std::string first_error;
  auto writer = [&](int which) {
    for (int i = 0; i < 25; ++i) {
      std::string error;
      if (!tavlo_core::replace_file(file, texts[which], &error) && failures.fetch_add(1) == 0) first_error = error;
    }
  };
  std::thread a(writer, 0), b(writer, 1);
  std::thread reader([&] {
    for (int i = 0; i < 200; ++i) {
      const std::string now = vistrel_test::read_file(file);
      if (!now.empty()) {
        EXPECT_TRUE(now == texts[0] || now == texts[1]) << "a mixture of " << now.size() << " bytes";
      }
    }
  });
  a.join();
  b.join();
  reader.join();
  EXPECT_EQ(failures.load(), 0) << first_error;
  const std::string last = vistrel_test::read_file(file);
  EXPECT_TRUE(last == texts[0] || last == texts[1]);
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
}
