// Recording stand-ins for the session and the view, for the input tests.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "zarvik/protocol/client_messages.h"
#include "zarvik/session/exceptions.h"
#include "zarvik/testing/recording_target.h"
#include "zarvik/ui/input_session.h"

namespace zarvik::ui::testing {

using Bytes = std::vector<uint8_t>;

// Every message the session was asked to write, in order, as wire bytes.
class FakeSession : public InputSession {
 public:
  // Key and pointer events pass through the real message builders, so the tests compare the bytes
  // a host would receive and not just the arguments.
  void SendKeyEvent(bool down, uint8_t caps, uint32_t keysym) override {
    Write(protocol::BuildKeyEvent(down, caps, keysym));
  }
  void SendPointerEvent(uint8_t mask, int x, int y) override {
    Write(protocol::BuildPointerEvent(mask, x, y));
  }
  // Goes into the same list as the key and pointer events. A test can check the order across them,
  // but not which stream was used.
  void SendControl(const std::vector<uint8_t>& message) override { Write(message); }
  void MoveDrawnCursor(int x, int y) override { cursor.emplace_back(x, y); }
  bool Running() const override { return running; }
  bool SessionRestore() const override { return sessionRestore; }
  bool InputBlocked() const override { return inputBlocked; }
  bool ControlOff() const override { return controlOff; }
  uint8_t ServerCaps() const override { return serverCaps; }
  const ViewerOptions& Options() const override { return options; }
  platform::MessageTarget* Frame() override { return &frame; }
  int LastSocketError() const override { return 10054; }

  bool running = true;
  bool sessionRestore = false;
  bool inputBlocked = false;
  bool controlOff = false;
  // Bit 0 must be set for key events to go out; the suppression test clears it with 0x02.
  uint8_t serverCaps = 0x03;
  bool failWrites = false;
  ViewerOptions options;
  zarvik::testing::RecordingTarget frame;
  std::vector<Bytes> wire;
  std::vector<std::pair<int, int>> cursor;

 private:
  void Write(const Bytes& b) {
    // Thrown before the message is stored, so a failed write leaves no trace in wire.
    if (failWrites) throw WarningException("write failed");
    wire.push_back(b);
  }
};

class FakeView : public InputView {
 public:
  InputGeometry Geometry() const override { return geometry; }
  bool SetTimer(uintptr_t id, unsigned ms) override {
    if (timersFail) return false;
    timers[id] = ms;
    return true;
  }
  void KillTimer(uintptr_t id) override { timers.erase(id); }
  bool HasKeyboardFocus() const override { return focused; }
  void TakeFocus() override { ++focusTaken; }
  void CapturePointer(bool on) override { captured = on; }
  bool GrabKeyboard() override {
    grabbed = grabWorks;
    return grabWorks;
  }
  void ReleaseKeyboard() override { grabbed = false; }
  void ShowSelection(const ViewRect& r) override { selections.push_back(r); }
  void OpenFullScreenMenu() override { ++menus; }
  void OpenSessionMenu() override { ++sessionMenus; }
  bool ScrollAtScreenEdge(int x, int y) override {
    edgeChecks.emplace_back(x, y);
    return edgeScrolls;
  }
  void SetAutoScrollZone(int zone) override { zones.push_back(zone); }

  InputGeometry geometry{0, 0, 1, 1, 1, 1, 640, 480};
  bool timersFail = false;
  std::map<uintptr_t, unsigned> timers;
  bool focused = true;
  int focusTaken = 0;
  bool captured = false;
  bool grabWorks = true;
  bool grabbed = false;
  std::vector<ViewRect> selections;
  int menus = 0;
  int sessionMenus = 0;
  bool edgeScrolls = false;
  std::vector<std::pair<int, int>> edgeChecks;
  std::vector<int> zones;
};

}  // namespace zarvik::ui::testing
