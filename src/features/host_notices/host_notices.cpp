// The host's short notices: the bell, the result box that ends a session,
// the remote cursor image and the number of remote monitors.
#include "zarvik/common/byte_order.h"
#include "zarvik/common/log.h"
#include "zarvik/common/trace_log.h"
#include "zarvik/features/feature_seam.h"
#include "zarvik/platform/messages.h"
#include "zarvik/session/vocabulary.h"
#include "zarvik/transport/socket_error.h"

namespace zarvik::features {
namespace {

using protocol::Bytes;

// The result code that ends the session.
constexpr uint8_t kResultClose = 11;

class HostNotices : public SessionFeature {
 public:
  explicit HostNotices(FeatureContext& context) : ports_(context.ports) {
    FeatureSeam& seam = context.seam;
    seam.OnServerMessage(wire::server::kBell, [this](const Bytes&) {
      ports_.ui.Bell();
      Log::Get().Print(6, "Bell!\n");
    });
    seam.OnServerMessage(wire::server::kResult, [this](const Bytes& m) { Result(m[1]); });
    seam.OnServerMessage(wire::server::kRemoteCursor, [this](const Bytes& m) {
      ports_.state.SetRemoteCursor(m[1], LoadLE32(m.data() + 4));
      ports_.ui.RemoteCursorChanged();
    });
    seam.OnServerMessage(wire::server::kMonitors, [this](const Bytes& m) {
      ports_.state.SetMonitorCount(m[1]);
      ports_.ui.MonitorsChanged();
    });
  }

 private:
  void Result(uint8_t code) {
    if (code != kResultClose) return;
    // The message is two bytes; hosts that add the outcome send it as a
    // third byte in the same frame.  Only a byte already received is taken:
    // waiting for one could hang the session, and the session ends here, so
    // the stream need not stay in step.
    std::string text = "fail";
    if (ports_.streams.QueuedControlBytes() > 0) {
      uint8_t outcome = 0;
      ports_.streams.ReadControlExact(&outcome, 1);
      if (outcome == 1) text = "success";
    }
    platform::MessageBoxService().Show(nullptr, text, "", platform::MB_OK);
    TraceLog::Process().Print(0, "WM_CLOSE11(%d)\r\n", transport::GetLastSocketError());
    ports_.lifecycle.ReportEnd(EndReason::Of(EndCause::kHostRequest, text));
  }

  SessionPorts& ports_;
};

}  // namespace

std::unique_ptr<SessionFeature> MakeHostNotices(FeatureContext& context) {
  return std::make_unique<HostNotices>(context);
}

}  // namespace zarvik::features
