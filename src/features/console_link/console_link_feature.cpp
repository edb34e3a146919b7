// The session and the technician console: the console is minimised and told
// when the session starts and ends, and the reconnect toggle runs through it
// (the console's acknowledgement, the host's refusal).
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "zarvik/common/byte_order.h"
#include "zarvik/common/trace_log.h"
#include "zarvik/features/desktop_link.h"
#include "zarvik/protocol/client_messages.h"
#include "zarvik/session/vocabulary.h"

namespace zarvik::features {
namespace {

using protocol::BuildFlagValue;
using protocol::Bytes;

// The permission bits of the two toggles.

class ConsoleLink : public SessionFeature {
 public:
  explicit ConsoleLink(FeatureContext& context)
      : ports_(context.ports), shell_(context.shell()), context_(context) {
    FeatureSeam& seam = context.seam;
    // From the host (control thread).
    seam.OnServerMessage(wire::server::kReconnectAnswer,
                         [this](const Bytes& m) { ReconnectAnswer(m, 1); });
    seam.OnServerMessage(wire::server::kReconnectAnswer2,
                         [this](const Bytes& m) { ReconnectAnswer(m, 2); });
    seam.OnServerMessage(wire::server::kConsoleNotify, [this](const Bytes& m) {
      if (m[1] == 1 && Console())
        Desktop().Post(Console(), msg::kConsoleNotification, shell_.NativeFrame(), 0);
    });
    // From the console and the frame (window thread).
    seam.OnWindowMessage(msg::kReconnectAck, [this](uintptr_t w, intptr_t) -> intptr_t {
      ReconnectAcknowledged(uint32_t(w));
      return 0;
    });
    // The console hears why the session ended, then that it did.  The block
    // waits for the console's acknowledgement, so it goes from a thread of
    // its own: a console that does not answer never holds the window.
    seam.OnSessionEnding([this](const EndReason& reason) {
      const platform::NativeWindow console = Console();
      if (!console || telling_.joinable()) return;
      const std::string text = std::string(reason.Name()) + "\n" + reason.Text();
      const platform::NativeWindow frame = shell_.NativeFrame();
      const uint32_t param = HostWindowParam(ports_.facts);
      endTold_ = true;
      telling_ = std::thread([console, frame, param, text] {
        platform::DesktopWindows& desktop = platform::DesktopWindowsService();
        desktop.SendCopyData(console, frame, msg::kSessionEndReason,
                             std::vector<uint8_t>(text.begin(), text.end()),
                             std::chrono::seconds(2));
        desktop.Post(console, msg::kSessionEnded, param, 0);
      });
    });
    seam.OnFrameDestroyed([this] {
      if (endTold_) return;
      if (Console())
        Desktop().Post(Console(), msg::kSessionEnded, HostWindowParam(ports_.facts), 0);
    });

    // The two reconnect toggles: the second one only in the menu, and not
    // even there without its bit.
    for (int variant : {1, 2}) {
      Command toggle;
      toggle.id = variant == 1 ? cmd::kReconnect : cmd::kReconnectConsole;
      toggle.popup = MenuPopup::kSession;
      toggle.menuOrder = variant == 1 ? 30 : 40;
      toggle.text =
          variant == 1 ? "Re&connect through the console" : "Reconnect through the console (&2)";
      toggle.checkable = true;
      const int bit = variant == 1 ? perm::kReconnect : perm::kReconnectConsole;
      toggle.permissionBit = bit;
      if (variant == 1) {
        ToolbarButton button;
        button.image = glyph::kReconnect;
        button.style = ButtonStyle::kCheck;
        button.tooltip = res::IDS_TIP_RECONNECT;
        button.permissionBit = bit;
        button.order = 304;
        toggle.button = button;
      }
      toggle.checked = [this, variant] { return reconnectOn_[variant].load(); };
      // The command line (and its permissions) is known once the relay
      // dialogue has run, after the features are built.
      toggle.run = [this, variant, bit](intptr_t) {
        if (context_.Permitted(bit)) ToggleReconnect(variant);
      };
      seam.AddCommand(std::move(toggle));
    }
  }

  // Sequence thread: the console steps aside and learns of the session.
  void BeforeReaders() override {
    if (!Console()) return;
    Desktop().Minimize(Console());
    const bool transfer = ports_.facts.commandLine().transferMode;
    Desktop().Post(Console(), transfer ? msg::kTransferStarted : msg::kSessionStarted,
                   HostWindowParam(ports_.facts), shell_.NativeFrame());
  }

  void Close() override {
    if (telling_.joinable()) telling_.join();
  }

 private:
  platform::DesktopWindows& Desktop() { return platform::DesktopWindowsService(); }
  platform::NativeWindow Console() { return ConsoleWindow(ports_.facts); }

  // Window thread.
  void ToggleReconnect(int variant) {
    if (!reconnectOn_[variant]) {
      if (!Console()) return;
      Desktop().Post(Console(), msg::kConsoleReconnect, shell_.NativeFrame(), 0);
      reconnectOn_[variant] = true;
    } else {
      SendAsked(ports_.control, BuildFlagValue(variant == 1 ? protocol::kReconnectToggle
                                                            : protocol::kReconnectToggle2,
                                               0, reconnectId_.load()));
      reconnectOn_[variant] = false;
    }
  }
  void ReconnectAcknowledged(uint32_t id) {
    TraceLog::Process().Print(0, "Recv LS_RECOPNNECT_ACK (%d)\r\n", int(id));
    // The variant whose toggle is on asked for it; the first one otherwise.
    const bool second = reconnectOn_[2] && !reconnectOn_[1];
    SendAsked(
        ports_.control,
        BuildFlagValue(second ? protocol::kReconnectToggle2 : protocol::kReconnectToggle, 1, id));
    reconnectId_ = id;
  }
  // Control thread.
  void ReconnectAnswer(const Bytes& m, int variant) {
    if (m[1] != 0) return;
    const uint32_t value = LoadLE32(m.data() + 4);
    reconnectOn_[variant] = false;
    if (!Console()) return;
    TraceLog::Process().Print(0, "Recv qfpLSReconnect : FALSE(%d) \r\n", int(value));
    Desktop().Post(Console(), msg::kConsoleReconnect, shell_.NativeFrame(), value);
  }

  SessionPorts& ports_;
  FeatureShell& shell_;
  FeatureContext& context_;
  // The two toggles (index 1 and 2); the host's refusal clears one from the
  // control thread.
  std::atomic<bool> reconnectOn_[3] = {false, false, false};
  std::atomic<uint32_t> reconnectId_{0};
  // The end told to the console (window thread), from its own thread.
  std::thread telling_;
  bool endTold_ = false;
};

}  // namespace

std::unique_ptr<SessionFeature> MakeConsoleLink(FeatureContext& context) {
  return std::make_unique<ConsoleLink>(context);
}

}  // namespace zarvik::features
