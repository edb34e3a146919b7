#include "zarvik/transport/sha256.h"

#include <cryptopp/sha.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "zarvik/common/hex.h"
#include "zarvik/transport/aes_cfb.h"

namespace zarvik::transport {
namespace {

std::string Hex(const Sha256::Digest& d) { return HexEncodeUpper(d.data(), d.size()); }

const Sha256::Engine kEngines[] = {Sha256::Engine::kBest, Sha256::Engine::kPortable};

// FIPS 180-2's examples, fed in one piece and a byte at a time.
TEST(Sha256Test, KnownDigests) {
  struct Case {
    std::string message;
    const char* digest;
  };
  const Case cases[] = {{"", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
                        {"abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
                        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                         "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1"},
                        {std::string(1000000, 'a'),
                         "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0"}};
  for (auto engine : kEngines) {
    for (const Case& c : cases) {
      Sha256 whole(engine), bytewise(engine);
      const auto* p = reinterpret_cast<const uint8_t*>(c.message.data());
      whole.Update(p, c.message.size());
      EXPECT_EQ(Hex(whole.Final()), c.digest) << c.message.size();
      if (c.message.size() > 1000) continue;
      for (size_t i = 0; i < c.message.size(); ++i) bytewise.Update(p + i, 1);
      EXPECT_EQ(Hex(bytewise.Final()), c.digest) << c.message.size();
    }
  }
}

// Against Crypto++ for every length around the padding's edges and random
// pieces, and Final leaves the object ready for the next message.
TEST(Sha256Test, EqualsCryptoppForAnyLengthAndPieces) {
  std::mt19937 rng(3);
  for (auto engine : kEngines) {
    Sha256 sha(engine);
    for (size_t length : {1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 4097u, 70000u}) {
      std::vector<uint8_t> data(length);
      for (auto& b : data) b = uint8_t(rng());
      CryptoPP::SHA256 reference;
      Sha256::Digest expected;
      reference.CalculateDigest(expected.data(), data.data(), data.size());
      for (size_t at = 0; at < length;) {
        size_t n = std::min<size_t>(length - at, rng() % 200);
        sha.Update(data.data() + at, n);
        at += n;
      }
      EXPECT_EQ(Hex(sha.Final()), Hex(expected)) << length;
    }
  }
}

// The fast paths are taken exactly where the kernel says the processor has
// their instructions, so a faulty check cannot quietly leave a capable
// machine on the slow path (nor a lacking one on instructions it faults on).
TEST(Sha256Test, ProcessorInstructionsAreUsedWhereTheKernelReportsThem) {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::set<std::string> flags;
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    for (std::string w; words >> w;) flags.insert(w);
    break;
  }
  if (flags.empty()) GTEST_SKIP() << "no processor flags in /proc/cpuinfo";
  auto has = [&](const char* flag) { return flags.count(flag) > 0; };
  EXPECT_EQ(Sha256().accelerated(), has("sha_ni") && has("ssse3") && has("sse4_1"));
  EXPECT_EQ(AesCfb(AesCfb::Direction::kEncrypt).accelerated(), has("aes") && has("sse4_1"));
  EXPECT_FALSE(Sha256(Sha256::Engine::kPortable).accelerated());
}

}  // namespace
}  // namespace zarvik::transport
