#include "zarvik/platform/registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "zarvik/common/log.h"
#include "zarvik/testing/scratch_dir.h"

namespace zarvik::platform {
namespace {

using testing::ReadFile;
using testing::ScratchDir;
using testing::WriteFile;

class RegistryTest : public ::testing::Test {
 protected:
  // Creates the key instead of opening it, so a test can start from an empty store. CreateKey also
  // has to succeed for a key that exists already, which the two-process test depends on.
  RegKey Key(const std::string& path = "Software\\Zarvik\\Helpora",
             Hive hive = Hive::LocalMachine) {
    auto key = store_.CreateKey(hive, path);
    EXPECT_TRUE(key);
    return *key;
  }
  // Must stay above store_: members are built in declaration order and store_ takes its path from
  // here. Destruction runs the other way, so the store goes before its directory.
  ScratchDir dir_;
  Registry store_{dir_.str()};
};

TEST_F(RegistryTest, TypesAndSizesSurviveTheFile) {
  RegKey key = Key();
  // The leading 0 would end a C string, and 0xff and 0x80 have the top bit set, so handling the
  // blob as text or as signed characters would change it.
  const uint8_t blob[] = {0, 1, 2, 0xff, 0x80};
  ASSERT_EQ(key.SetDword("vZoom", 75), kRegOk);
  ASSERT_EQ(key.SetString("UseQmsAddr", "a \"quoted\" \\ text"), kRegOk);
  ASSERT_EQ(key.SetValue("ProxyPW", REG_BINARY, blob, sizeof blob), kRegOk);
  // Shapes the plain forms cannot hold: a 2-byte DWORD, a string without its
  // terminator, a string with a line break.
  ASSERT_EQ(key.SetValue("short", REG_DWORD, blob, 2), kRegOk);
  // The count 3 leaves out the literal's terminator, and the read below expects exactly a, b, c,
  // so nothing may be added on the way.
  ASSERT_EQ(key.SetValue("unterminated", REG_SZ, "abc", 3), kRegOk);
  ASSERT_EQ(key.SetString("twolines", "a\nb"), kRegOk);

  // The first store is still alive, so every value above must have reached the file without a
  // close or flush. The path and the name VZOOM are spelled in other case than when written,
  // because lookups ignore case.
  Registry reopened(dir_.str());
  RegKey again = *reopened.OpenKey(Hive::LocalMachine, "software\\ZARVIK\\helpora");
  EXPECT_EQ(again.QueryDword("VZOOM"), 75u);
  EXPECT_EQ(again.QueryString("UseQmsAddr"), "a \"quoted\" \\ text");
  auto pw = again.Query("ProxyPW");
  ASSERT_TRUE(pw);
  EXPECT_EQ(pw->type, REG_BINARY);
  EXPECT_EQ(pw->data, std::vector<uint8_t>(blob, blob + sizeof blob));
  auto shortValue = again.Query("short");
  ASSERT_TRUE(shortValue);
  EXPECT_EQ(shortValue->type, REG_DWORD);
  EXPECT_EQ(shortValue->data.size(), 2u);
  EXPECT_FALSE(again.QueryDword("short")) << "only a 4-byte DWORD counts as one";
  EXPECT_EQ(again.Query("unterminated")->data, std::vector<uint8_t>({'a', 'b', 'c'}));
  EXPECT_EQ(again.QueryString("twolines"), "a\nb");

  std::string text = ReadFile(store_.HiveFile(Hive::LocalMachine));
  // With start position 0, rfind can match only at the beginning of the text, so this is a prefix
  // test.
  EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\n", 0), 0u);
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\Zarvik\\Helpora]\n"), std::string::npos);
  // 75 is 4 * 16 + 11, hence 4b, padded to eight hex digits. Key and value names keep the case
  // they were created with.
  EXPECT_NE(text.find("\"vZoom\"=dword:0000004b\n"), std::string::npos);
  EXPECT_NE(text.find("\"ProxyPW\"=hex:00,01,02,ff,80\n"), std::string::npos);
}

TEST_F(RegistryTest, QueryFailsWhenTheBufferIsTooSmall) {
  RegKey key = Key();
  key.SetString("UseQmsAddr", "0123456789");  // 11 bytes with the terminator
  char buf[11];
  // size goes in as the capacity of buf and comes out as the length needed. Ten is one short of
  // the 11 bytes, so the call fails but still reports 11.
  uint32_t type = 0, size = 10;
  EXPECT_EQ(key.QueryValue("UseQmsAddr", &type, buf, &size), kRegMoreData);
  EXPECT_EQ(size, 11u);
  size = 11;
  EXPECT_EQ(key.QueryValue("UseQmsAddr", &type, buf, &size), kRegOk);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_STREQ(buf, "0123456789");
  // Without a data pointer the capacity of 0 is no error: the call succeeds and only fills in type
  // and size.
  size = 0;
  EXPECT_EQ(key.QueryValue("UseQmsAddr", &type, nullptr, &size), kRegOk) << "size query";
  EXPECT_EQ(size, 11u);
  EXPECT_EQ(key.QueryValue("missing", &type, buf, &size), kRegNotFound);
}

TEST_F(RegistryTest, DefaultValueEnumerationAndDeletion) {
  RegKey key = Key("AppEvents\\EventLabels\\QueloViewerBell", Hive::CurrentUser);
  // The empty name is the key's default value, which the file writes as @ and not as a quoted
  // name.
  key.SetString("", "Bell");
  key.SetDword("b", 2);
  key.SetDword("a", 1);
  key.SetDword("b", 3);  // replacing keeps its place
  EXPECT_EQ(key.QueryString(""), "Bell");
  std::string name;
  RegValue value;
  std::vector<std::string> names;
  // Enumeration has no count to ask for; it ends at the first index that does not return kRegOk,
  // here 3. The result puts b before a, so the order is that of insertion, not of the alphabet.
  for (uint32_t i = 0; key.EnumValue(i, &name, &value) == kRegOk; ++i) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"", "b", "a"}));
  EXPECT_EQ(key.DeleteValue("b"), kRegOk);
  EXPECT_EQ(key.DeleteValue("b"), kRegNotFound);
  EXPECT_FALSE(key.QueryDword("b"));
  EXPECT_EQ(key.QueryDword("a"), 1u);
  EXPECT_NE(ReadFile(store_.HiveFile(Hive::CurrentUser)).find("@=\"Bell\""), std::string::npos);
}

TEST_F(RegistryTest, OpenFailsForMissingKeysButFindsParentsOfExistingOnes) {
  long error = 0;
  EXPECT_FALSE(store_.OpenKey(Hive::LocalMachine, "Software\\Nothing", &error));
  EXPECT_EQ(error, kRegNotFound);
  // Only the deepest path is created, yet its parent must open as a key too.
  Key("Software\\Zarvik\\Helpora\\Favorites\\URL");
  EXPECT_TRUE(store_.OpenKey(Hive::LocalMachine, "Software\\Zarvik"));
  EXPECT_FALSE(store_.OpenKey(Hive::CurrentUser, "Software\\Zarvik")) << "hives are separate";
}

TEST_F(RegistryTest, ReadsRegeditStyleFiles) {
  // Covers what a hand-edited or exported file may contain: a byte order mark, CRLF line ends, a
  // comment, and hex data continued after a trailing backslash, which must join into the five
  // bytes 1 to 5. The key's case also differs from the path opened below.
  WriteFile(store_.HiveFile(Hive::LocalMachine),
            "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n"
            "; a comment\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zarvik\\Helpora]\r\n"
            "\"UseProxy\"=dword:00000001\r\n"
            "\"ProxyPW\"=hex:01,02,03,\\\r\n  04,05\r\n"
            "\"Wide\"=hex(7):41,00,00,00\r\n");
  RegKey key = *store_.OpenKey(Hive::LocalMachine, "Software\\Zarvik\\Helpora");
  EXPECT_EQ(key.QueryDword("UseProxy"), 1u);
  EXPECT_EQ(key.Query("ProxyPW")->data, std::vector<uint8_t>({1, 2, 3, 4, 5}));
  EXPECT_EQ(key.Query("Wide")->type, 7u);
}

TEST_F(RegistryTest, UnreadableHiveIsReadAsEmptyAndNeverOverwritten) {
  // A directory of its own keeps the log file away from the hive files in dir_.
  ScratchDir logDir;
  Log::Get().SetMode(Log::kToFile);
  Log::Get().SetLevel(5);
  Log::Get().SetFile((logDir / "log.txt").string(), false);

  // The header and the key line are well formed; a single value that cannot be parsed is enough to
  // make the whole hive unreadable. CreateKey must then fail, since saving would replace the
  // contents with an almost empty hive.
  const std::string garbage =
      "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=bogus\n";
  WriteFile(store_.HiveFile(Hive::LocalMachine), garbage);
  EXPECT_FALSE(store_.OpenKey(Hive::LocalMachine, "A"));
  EXPECT_FALSE(store_.CreateKey(Hive::LocalMachine, "A"));
  EXPECT_FALSE(store_.OpenKey(Hive::LocalMachine, "A"));
  EXPECT_EQ(ReadFile(store_.HiveFile(Hive::LocalMachine)), garbage);

  // The logger is shared by the whole process, so logging to the file is switched off before
  // logDir goes away at the end of the test.
  Log::Get().SetMode(0);
  std::string log = ReadFile(logDir / "log.txt");
  size_t first = log.find("cannot be read");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("cannot be read", first + 1), std::string::npos) << "reported once";
  // The other hive is unaffected.
  EXPECT_TRUE(store_.CreateKey(Hive::CurrentUser, "A"));
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kWrites = 150;
  Key();  // the file exists before both start
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    if (children[c] == 0) {
      // Each child opens its own store, so the two share nothing but the file. The names carry the
      // child's number and never collide; a missing value therefore means one process wrote back a
      // stale copy over the other's work.
      Registry mine(dir_.str());
      RegKey key = *mine.CreateKey(Hive::LocalMachine, "Software\\Zarvik\\Helpora");
      int failures = 0;
      for (int i = 0; i < kWrites; ++i)
        failures +=
            key.SetDword("p" + std::to_string(c) + "_" + std::to_string(i), uint32_t(i)) != kRegOk;
      // Leaves without unwinding. A child that went on would fork again in this loop, run the
      // parent's checks and finally destroy dir_ while others still use it.
      _exit(failures ? 1 : 0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  // store_ last touched the hive before the children wrote, so it must notice that the file has
  // changed to find all 300 values.
  RegKey key = *store_.OpenKey(Hive::LocalMachine, "Software\\Zarvik\\Helpora");
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < kWrites; ++i)
      EXPECT_EQ(key.QueryDword("p" + std::to_string(c) + "_" + std::to_string(i)), uint32_t(i));
}

// Libraries fork helpers from their own threads, and a helper that never runs
// a program keeps copies of every descriptor open at the fork.  One forked
// during a write must not keep this process's next writes waiting.
TEST_F(RegistryTest, ChildrenForkedDuringWritesDoNotHoldTheHiveLock) {
  RegKey key = Key();
  std::atomic<bool> stop{false};
  std::atomic<int> writes{0};
  auto writer = std::async(std::launch::async, [&] {
    while (!stop) {
      key.SetDword("n", uint32_t(writes.load()));
      ++writes;
    }
  });
  int release[2];
  ASSERT_EQ(pipe(release), 0);
  std::vector<pid_t> children;
  // Forks spread over the writes: most land inside one.  Writes that stop
  // coming end the forking.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int i = 0; i < 24; ++i) {
    const int before = writes;
    while (writes == before && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    if (writes == before) break;
    const pid_t child = fork();
    if (child == 0) {
      // Holds what it inherited until released; only system calls here.
      close(release[1]);
      char c;
      [[maybe_unused]] ssize_t n = read(release[0], &c, 1);
      _exit(0);
    }
    children.push_back(child);
  }
  stop = true;
  const bool finished = writer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  const auto done = std::async(std::launch::async, [&] { return key.SetDword("last", 1); });
  const bool lastWritten = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  close(release[1]);
  for (pid_t child : children) waitpid(child, nullptr, 0);
  close(release[0]);
  EXPECT_TRUE(finished) << "the writes stopped after " << writes << " of them";
  EXPECT_TRUE(lastWritten);
  EXPECT_EQ(key.QueryDword("last"), 1u);
}

}  // namespace
}  // namespace zarvik::platform
