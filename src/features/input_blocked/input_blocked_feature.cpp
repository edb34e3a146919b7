// The host blocks the technician's input: the view is darkened with a
// notice until the next updates draw over it.  The session itself keeps the
// blocked flag and holds keys and pointer events back while it is set.
#include "input_blocked/input_blocked_windows.h"
#include "zarvik/features/feature_seam.h"
#include "zarvik/session/vocabulary.h"

namespace zarvik::features {
namespace {

class InputBlocked : public SessionFeature {
 public:
  explicit InputBlocked(FeatureContext& context)
      : windows_(context.windows.Get<InputBlockedWindows>()) {
    // Runs after the session has stored the flag.
    context.seam.OnServerMessage(wire::server::kInputBlocking, [this](const protocol::Bytes& m) {
      if (m[1] != 0) windows_.ShowBlockedOverlay();
    });
  }

 private:
  InputBlockedWindows& windows_;
};

}  // namespace

std::unique_ptr<SessionFeature> MakeInputBlocked(FeatureContext& context) {
  return std::make_unique<InputBlocked>(context);
}

}  // namespace zarvik::features
