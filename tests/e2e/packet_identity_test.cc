// The packet of a fixed sample base, built by the real program in local
// mode, is compared with a digest recorded from an earlier build: settings
// that are off must not move a single byte of what readers get.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/e2e/packet_sample.h"

namespace {

using namespace transfer_call;

// Recorded from the program before long-name support existed.
constexpr uint64_t kRecordedDigest = 0xae790fa6f24750faULL;

TEST(PacketIdentityTest, PacketOfTheSampleBaseIsUnchanged) {
  ScopedTempDir dir;
  E2eInstall install;
  ASSERT_NO_FATAL_FAILURE(InstallPacketSample(dir.path, "", &install));
  std::map<std::string, std::string> files;
  ASSERT_NO_FATAL_FAILURE(BuildLocalPacket(dir.path, install, &files));
  ASSERT_TRUE(files.count("MESSAGES.DAT"));
  EXPECT_GT(files.at("MESSAGES.DAT").size(), 1u << 20) << "the sample should make a real-size packet";
  EXPECT_EQ(0u, files.count("TOREADER.EXT"));
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%016llxULL",
                static_cast<unsigned long long>(PacketDigest(files)));
  EXPECT_EQ(kRecordedDigest, PacketDigest(files)) << "digest " << hex << "\n"
                                                  << PacketFileDigests(files);
}

}  // namespace
