// Where a session feature plugs in.  A feature declares, in its own files,
// the server messages it reads, the window messages and WM_COPYDATA blocks it
// handles, and its commands (menu place, toolbar button, permission bit,
// enable and check rules); the session builds its dispatch, menus and toolbar
// from what the features declared.  Adding a feature means its own files and
// one line in the feature list (session_feature_list.cpp); its windows, one
// line in the window list of the Qt side (src/ui/feature_window_list.cpp).
//
// Threads: server-message handlers and readers run on the control thread;
// window messages, WM_COPYDATA blocks, commands and the rules run on the
// window thread.  Declarations are made while the session is built, before
// any of them can run, and never change afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zarvik/features/feature_ports.h"
#include "zarvik/features/session_facts.h"
#include "zarvik/features/window_contracts.h"
#include "zarvik/protocol/control_channel.h"

namespace zarvik::features {

class TransferModules;

// The pop-up menus of the frame's menu bar, in their order.
enum class MenuPopup { kSession, kView, kControl, kTools, kAudioVideo, kTransfer, kHelp };

enum class ButtonStyle { kPlain, kCheck, kGroup };

struct ToolbarButton {
  int image = 0;  // glyph number
  ButtonStyle style = ButtonStyle::kPlain;
  int tooltip = 0;  // resource string; 0: none
  // The permission bit the button needs to be on the toolbar at all; -1: none.
  int permissionBit = -1;
  // Place on the toolbar: buttons sort by it; a separator stands between
  // buttons of different hundreds.  Grouped buttons share one hundred.
  int order = 0;
  // Shown only when the frame shows it (drawing tools, monitor buttons).
  bool startsHidden = false;
};

// A button of the given picture, style, place and tooltip, needing the
// permission bit (-1: none), hidden until the frame shows it when asked.
inline ToolbarButton MakeButton(int image, ButtonStyle style, int order, int tooltip,
                                int permissionBit = -1, bool startsHidden = false) {
  ToolbarButton b;
  b.image = image;
  b.style = style;
  b.tooltip = tooltip;
  b.permissionBit = permissionBit;
  b.order = order;
  b.startsHidden = startsHidden;
  return b;
}

struct Command {
  int id = 0;
  // Menu item: the pop-up and place (items sort by order; a separator stands
  // between items of different hundreds).  No menu item without text.
  MenuPopup popup = MenuPopup::kTools;
  int menuOrder = 0;
  std::string text{};
  // What the item does, for a text that cannot say it all: the menu item's
  // tool tip and status tip, and the toolbar button's status tip.
  std::string hint{};
  bool checkable = false;
  std::optional<ToolbarButton> button{};
  // The bit of the session's permission mask the command needs; -1: none.
  // Without it the menu item is disabled.
  int permissionBit = -1;
  // Asked on the window thread when a menu opens or a button is refreshed;
  // null: enabled when permitted, check left as it is.
  std::function<bool()> enabled{};
  std::function<bool()> checked{};
  // The command itself (window thread); lParam as posted.
  std::function<void(intptr_t lParam)> run{};
};

using WindowMessageHandler = std::function<intptr_t(uintptr_t wParam, intptr_t lParam)>;
using CopyDataHandler = std::function<void(const std::vector<uint8_t>& data)>;

class FeatureSeam {
 public:
  explicit FeatureSeam(protocol::ControlChannel& control) : control_(control) {}
  FeatureSeam(const FeatureSeam&) = delete;
  FeatureSeam& operator=(const FeatureSeam&) = delete;

  // ---- Declarations (while the session is built).
  // A fixed-size server message, handed over whole once read.
  void OnServerMessage(uint8_t type, protocol::MessageHandler handler) {
    control_.OnMessage(type, std::move(handler));
  }
  // A server message whose rest the feature reads itself.
  void ReadServerMessage(uint8_t type, protocol::MessageReader reader) {
    control_.ReadMessage(type, std::move(reader));
  }
  void OnWindowMessage(uint32_t message, WindowMessageHandler handler);
  void OnCopyData(uint32_t id, CopyDataHandler handler);
  void AddCommand(Command command);
  // The frame window is being destroyed (window thread); every feature that
  // asked is told, in the order they asked, once per session.
  void OnFrameDestroyed(std::function<void()> handler) {
    frameDestroyed_.push_back(std::move(handler));
  }

  // ---- Dispatch (window thread).  False / nullopt when nobody declared it.
  std::optional<intptr_t> WindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) const;
  bool CopyData(uint32_t id, const std::vector<uint8_t>& data) const;
  bool RunCommand(int id, intptr_t lParam) const;
  const Command* FindCommand(int id) const;
  // The session is ending, and why (window thread, once, before the frame
  // is announced gone).
  void OnSessionEnding(std::function<void(const EndReason&)> handler) {
    sessionEnding_.push_back(std::move(handler));
  }
  void SessionEnding(const EndReason& reason) const {
    for (const auto& h : sessionEnding_) h(reason);
  }
  // Once: the session's end is told when its frame goes or, when the host
  // goes first, before its features do.
  void FrameDestroyed() {
    if (frameDestroyedTold_) return;
    frameDestroyedTold_ = true;
    for (const auto& h : frameDestroyed_) h();
  }
  // Every declared command, in declaration order.
  const std::vector<Command>& commands() const { return commands_; }

  // ---- Recording: the frame's close and its view's layout (window thread).
  // The frame closes (WM_CLOSE goes ahead), before the connection closes.
  void OnFrameClosing(std::function<void()> handler) {
    frameClosing_.push_back(std::move(handler));
  }
  void FrameClosing() const {
    for (const auto& h : frameClosing_) h();
  }
  // The view was laid out anew (size, zoom, scroll offsets).
  void OnLayoutChanged(std::function<void()> handler) {
    layoutChanged_.push_back(std::move(handler));
  }
  void LayoutChanged() const {
    for (const auto& h : layoutChanged_) h();
  }

 private:
  protocol::ControlChannel& control_;
  std::map<uint32_t, WindowMessageHandler> windowMessages_;
  std::map<uint32_t, CopyDataHandler> copyData_;
  std::vector<Command> commands_;
  std::vector<std::function<void()>> frameDestroyed_;
  std::vector<std::function<void(const EndReason&)>> sessionEnding_;
  bool frameDestroyedTold_ = false;
  // Recording.
  std::vector<std::function<void()>> frameClosing_;
  std::vector<std::function<void()>> layoutChanged_;
};

// Settings of a session's features that its holder chooses.
struct FeatureSettings {
  // Where local print jobs are announced; 0: the standard port.
  int printPort = 0;
  // The outside transfer modules; null: the program's.
  TransferModules* transferModules = nullptr;
  // Where the transfer module files must be; empty: the program's folder.
  std::string moduleDirectory;
};

// What a feature is given: the session's ports and its seam.
struct FeatureContext {
  SessionPorts& ports;
  FeatureSeam& seam;
  const FeatureSettings& settings;
  // The session's window contracts: each feature asks for its own
  // (windows.Get<ChatWindows>()), and every feature may use the shell.
  WindowContracts& windows;
  // Objects the features of a session share, one of each type.
  TypedObjects& shared;
  FeatureShell& shell() const { return windows.shell(); }
  // The session's facts now (window thread; complete once the session runs).
  SessionFacts Facts() const;
  // Whether the session's permission mask has a bit.
  bool Permitted(int bit) const {
    return bit < 0 || (ports.facts.commandLine().permissionMask >> bit) & 1u;
  }
};

class SessionFeature {
 public:
  virtual ~SessionFeature() = default;
  // The session's connection sequence is about to run (session objects are
  // all built; nothing reads the streams yet).
  virtual void Start() {}
  // The handshake is done and the reader threads are about to start (the
  // session's sequence thread): the windows exist, the host is known.
  virtual void BeforeReaders() {}
  // The session is closing: its readers have stopped; release what the
  // feature holds (listeners, threads, files).
  virtual void Close() {}
};

// Builds every feature of a session; each declares itself on the seam.
std::vector<std::unique_ptr<SessionFeature>> MakeSessionFeatures(FeatureContext& context);

}  // namespace zarvik::features
