// What the viewer tells the recorder programs: the control block of the
// video recorder (ZRecorderWMV) and the window messages of the AVI recorder
// (ZRecorder), with the titles the programs are found by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarvik::recorder {

// ZRecorderWMV's window, which takes the control blocks.
inline constexpr char kWmvWindowTitle[] = "zRecording";
inline constexpr uint32_t kControlBlockId = 3333;  // WM_COPYDATA dwData
inline constexpr size_t kControlBlockSize = 268;
inline constexpr uint16_t kControlBlockTag = 25;  // first field of every block
inline constexpr size_t kControlPathOffset = 10;

enum class RecorderCommand : uint16_t { Stop = 0, Start = 1, Pause = 2, Resume = 3 };

struct ControlBlock {
  uint32_t frameWindow = 0;
  RecorderCommand command = RecorderCommand::Stop;
  std::string path;  // only for Start
};

// Reads a block as the viewer sends it.  Nullopt (with the reason in *why)
// for a block of another size or tag, an unknown command, a start without a
// path or a path that is not terminated within its field.
std::optional<ControlBlock> ParseControlBlock(const std::vector<uint8_t>& data, std::string* why);

// Messages between the viewer's frame and ZRecorder's window.
inline constexpr uint32_t kRecorderAnnounce = 1135;  // to the frame: W = L = recorder window
inline constexpr uint32_t kRecorderResume = 1134;    // start or resume
inline constexpr uint32_t kRecorderPause = 1136;
inline constexpr uint32_t kRecorderStop = 1138;
// The viewer starts a recorder with the frame window of the session it
// records in this environment variable (the window id in decimal, or in
// hexadecimal after "0x").  ZRecorder records that window and no other, and
// ZRecorderWMV refuses a start block for another window.
inline constexpr char kFrameVariable[] = "ZARVIK_RECORDER_FRAME";
// The window the variable's text names; nullopt for anything but a whole
// number from 1 to 0xFFFFFFFF.
std::optional<uint32_t> ParseFrameWindow(const std::string& text);
// Started without the variable (by hand), ZRecorder takes the topmost window
// with a session title ("<desktop>, <connection><mode>, IP(<address> /
// <address>)"), found by this part of it.
inline constexpr char kFrameTitleFragment[] = ", IP(";
inline constexpr char kAviWindowTitle[] = "ZRecorder";

// The player's window title, with its leading space.
inline constexpr char kPlayerTitle[] = " ZarvikPlayer";

}  // namespace zarvik::recorder
