// zarvik-msg: sends a numbered message or a WM_COPYDATA block to another
// program's window on the X display, as the viewer and its companion programs
// do, for trying things by hand and for scripts.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "zarvik/common/hex.h"
#include "zarvik/platform/desktop_windows.h"
#include "zarvik/platform/desktop_wire.h"

namespace {

using zarvik::platform::DesktopWindows;
using zarvik::platform::NativeWindow;

// These values are a contract with calling scripts and are repeated in the usage text, so change
// both together.
enum Exit {
  kOk = 0,
  kUsage = 1,
  kNoDisplay = 2,
  kNotFound = 3,
  kTimeout = 4,
  kRefused = 5,
};

const char kUsageText[] =
    "usage: zarvik-msg TARGET COMMAND [--timeout MS]\n"
    "TARGET (one of):\n"
    "  --title FRAGMENT    the topmost window whose title contains FRAGMENT\n"
    "  --prefix PREFIX     the topmost window whose title begins with PREFIX\n"
    "  --window ID         the window with this id (decimal or 0x hex)\n"
    "COMMAND:\n"
    "  post MESSAGE [WPARAM [LPARAM]]   queue the message and return at once\n"
    "  send MESSAGE [WPARAM [LPARAM]]   deliver it and print the receiver's result\n"
    "  copydata ID (--file PATH | --stdin | --hex HEX) [--from WINDOW]\n"
    "                                   hand over a data block (WM_COPYDATA)\n"
    "  title                            print the window's id and title\n"
    "  close                            ask the window to close (WM_DELETE_WINDOW)\n"
    "Numbers are decimal or 0x hex; a parameter may be negative (two's complement).\n"
    "--timeout MS: how long send and copydata wait for the receiver (default 5000).\n"
    "--repeat N: post the message N times in a row (a flood, for trying a window's\n"
    "  patience).\n"
    "Exit status: 0 done, 1 usage, 2 no X display, 3 window not found,\n"
    "4 no answer in time (send), 5 refused or not delivered (a block that was not\n"
    "acknowledged in time counts as refused).\n";

// Turns text into 32 bits, or nothing if it is empty, out of range or followed by other
// characters. Base 0 makes the prefix decide: 0x10 is 16, and a leading 0 means octal, so 010 is
// 8. Empty text is turned away first because the conversion would stop at its terminator and pass
// for a valid 0.
std::optional<uint32_t> Number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  if (text[0] == '-') {
    long long v = std::strtoll(text.c_str(), &end, 0);
    if (errno || *end || v < -0x80000000ll) return std::nullopt;
    // Keeps the two's complement pattern: -1 becomes 4294967295, and -2147483648, the lowest value
    // accepted, becomes 2147483648.
    return uint32_t(int32_t(v));
  }
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno || *end || v > 0xFFFFFFFFull) return std::nullopt;
  return uint32_t(v);
}

// Returns the exit status so that callers can report and leave in one statement. A null problem
// prints the usage text alone.
int Usage(const char* problem) {
  if (problem) std::fprintf(stderr, "zarvik-msg: %s\n", problem);
  std::fputs(kUsageText, stderr);
  return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string byTitle, byPrefix, source, sourceArg;
  std::optional<uint32_t> byId, from;
  std::chrono::milliseconds timeout = DesktopWindows::kSendTimeout;
  uint32_t repeat = 1;
  std::vector<std::string> command;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsageText, stdout);
      return kOk;
    }
    bool takesValue = a == "--title" || a == "--prefix" || a == "--window" || a == "--file" ||
                      a == "--hex" || a == "--from" || a == "--timeout" || a == "--repeat";
    if (takesValue && i + 1 >= args.size()) return Usage(("missing value after " + a).c_str());
    if (a == "--title") {
      byTitle = args[++i];
    } else if (a == "--prefix") {
      byPrefix = args[++i];
    } else if (a == "--window") {
      if (!(byId = Number(args[++i]))) return Usage("bad window id");
    } else if (a == "--file" || a == "--hex") {
      source = a;
      sourceArg = args[++i];
    } else if (a == "--stdin") {
      source = a;
    } else if (a == "--from") {
      if (!(from = Number(args[++i]))) return Usage("bad --from window");
    } else if (a == "--repeat") {
      auto n = Number(args[++i]);
      if (!n || *n == 0) return Usage("bad repeat count");
      repeat = *n;
    } else if (a == "--timeout") {
      auto ms = Number(args[++i]);
      if (!ms) return Usage("bad timeout");
      timeout = std::chrono::milliseconds(*ms);
    } else if (a.rfind("--", 0) == 0) {
      return Usage(("unknown option " + a).c_str());
    } else {
      command.push_back(a);
    }
  }
  if (int(!byTitle.empty()) + int(!byPrefix.empty()) + int(byId.has_value()) != 1)
    return Usage("give exactly one of --title, --prefix, --window");
  if (command.empty()) return Usage("no command");
  const std::string& verb = command[0];

  std::vector<uint32_t> numbers;
  for (size_t i = 1; i < command.size(); ++i) {
    auto n = Number(command[i]);
    if (!n) return Usage(("bad number " + command[i]).c_str());
    numbers.push_back(*n);
  }
  const bool isMessage = verb == "post" || verb == "send";
  if (isMessage && (numbers.empty() || numbers.size() > 3))
    return Usage("post and send take MESSAGE [WPARAM [LPARAM]]");
  if (verb == "copydata" && (numbers.size() != 1 || source.empty()))
    return Usage("copydata takes ID and one of --file, --stdin, --hex");
  if ((verb == "title" || verb == "close") && !numbers.empty())
    return Usage(("too many arguments for " + verb).c_str());
  if (!isMessage && verb != "copydata" && verb != "title" && verb != "close")
    return Usage(("unknown command " + verb).c_str());

  std::vector<uint8_t> block;
  if (verb == "copydata") {
    if (source == "--hex") {
      auto bytes = zarvik::HexDecode(sourceArg);
      if (!bytes) return Usage("--hex takes an even number of hex digits");
      block = std::move(*bytes);
    } else {
      std::ifstream in;
      if (source == "--file") {
        in.open(sourceArg, std::ios::binary);
        if (!in) {
          std::fprintf(stderr, "zarvik-msg: cannot read %s\n", sourceArg.c_str());
          return kUsage;
        }
      }
      std::istream& stream = source == "--file" ? in : std::cin;
      // One byte more than the limit is enough to know the block is too long.
      char buffer[65536];
      while (stream && block.size() <= DesktopWindows::kMaxCopyData) {
        stream.read(buffer, sizeof buffer);
        block.insert(block.end(), buffer, buffer + stream.gcount());
      }
    }
    if (block.size() > DesktopWindows::kMaxCopyData) {
      std::fprintf(stderr, "zarvik-msg: block longer than %zu bytes\n",
                   DesktopWindows::kMaxCopyData);
      return kRefused;
    }
  }

  auto windows = zarvik::platform::MakeX11DesktopWindows(nullptr);
  if (!windows) {
    std::fprintf(stderr, "zarvik-msg: cannot open the X display\n");
    return kNoDisplay;
  }
  NativeWindow target = 0;
  if (byId) {
    target = *byId;
    if (!windows->Title(target)) {
      std::fprintf(stderr, "zarvik-msg: no window 0x%x\n", target);
      return kNotFound;
    }
  } else {
    auto found =
        byTitle.empty() ? windows->FindByTitlePrefix(byPrefix) : windows->FindByTitle(byTitle);
    if (!found) {
      std::fprintf(stderr, "zarvik-msg: no window with such a title\n");
      return kNotFound;
    }
    target = found->id;
  }

  if (verb == "title") {
    auto title = windows->Title(target);
    if (!title) return kNotFound;
    std::printf("%u %s\n", target, title->c_str());
    return kOk;
  }
  if (verb == "close") return windows->PostClose(target) ? kOk : kRefused;
  if (verb == "copydata")
    return windows->SendCopyData(target, from.value_or(0), numbers[0], block, timeout) ? kOk
                                                                                       : kRefused;
  numbers.resize(3, 0);
  if (verb == "post") {
    for (uint32_t i = 0; i < repeat; ++i)
      if (!windows->Post(target, numbers[0], numbers[1], numbers[2])) return kRefused;
    return kOk;
  }
  auto result = windows->Send(target, numbers[0], numbers[1], numbers[2], timeout);
  if (!result) {
    std::fprintf(stderr, "zarvik-msg: no answer within %lld ms\n",
                 static_cast<long long>(timeout.count()));
    return kTimeout;
  }
  std::printf("%u\n", *result);
  return kOk;
}
