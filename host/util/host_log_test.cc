// Tests of the host log on a disk that fails: lines whole or not at all,
// the loss reported once and counted in the log afterwards.
#include "util/host_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vokhost {
namespace {

namespace fs = std::filesystem;

// While set, a write takes only half of what it is given, as a disk that
// fills up does.
bool g_disk_full = false;

ssize_t FillingWrite(int fd, const void* data, size_t size) {
  if (!g_disk_full) return ::write(fd, data, size);
  return ::write(fd, data, size / 2);
}

std::vector<std::string> Lines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<std::string> lines;
  std::string all = text.str();
  EXPECT_TRUE(all.empty() || all.back() == '\n') << all;
  for (size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(all.substr(start, end - start));
  }
  return lines;
}

TEST(HostLogTest, AFullDiskLosesWholeLinesAndSaysHowManyOnce) {
  const fs::path file = fs::temp_directory_path() / ("vokhost-log-" + std::to_string(getpid()));
  fs::remove(file);
  HostLog log;
  std::string error;
  ASSERT_TRUE(log.Open(file, &error)) << error;
  log.set_write_for_test(&FillingWrite);
  log.Write("vokhost", "one");
  g_disk_full = true;
  testing::internal::CaptureStderr();
  log.Write("vokhost", "two, a line long enough to be cut in the middle");
  log.Write("vokhost", "three");
  const std::string reported = testing::internal::GetCapturedStderr();
  g_disk_full = false;
  log.Write("vokhost", "four");

  const std::vector<std::string> lines = Lines(file);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("[vokhost] one"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("[vokhost] 2 lines could not be written to this log"), std::string::npos)
      << lines[1];
  EXPECT_NE(lines[2].find("[vokhost] four"), std::string::npos) << lines[2];
  // One report, naming the file, for both lost lines.
  EXPECT_EQ(reported.find("vokhost: cannot write the host log " + file.string() +
                          " (No space left on device)"),
            0u)
      << reported;
  EXPECT_EQ(reported.find("vokhost:", 1), std::string::npos) << reported;
  fs::remove(file);
}

}  // namespace
}  // namespace vokhost
