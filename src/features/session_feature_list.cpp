// The features of every session, in the order they are built.  A new feature
// adds one line here (its Make<Name> function builds it and declares it on
// the seam) and, when it has windows of its own, one line in the window list
// of the Qt side.
#include "zarvik/features/feature_seam.h"

#define ZARVIK_SESSION_FEATURES(FEATURE) \
  FEATURE(HostNotices)                   \
  FEATURE(RemotePrint)                   \
  FEATURE(ConsoleLink)                   \
  FEATURE(HandOver)                      \
  FEATURE(FrameControl)                  \
  FEATURE(Chat)                          \
  FEATURE(ConnectionInfo)                \
  FEATURE(SendText)                      \
  FEATURE(ScreenCapture)                 \
  FEATURE(Launcher)                      \
  FEATURE(ProcessList)                   \
  FEATURE(InputBlocked)                  \
  FEATURE(Options)                       \
  FEATURE(Drawing)                       \
  FEATURE(Recording)                     \
  FEATURE(Clipboard)                     \
  FEATURE(Transfer)                      \
  FEATURE(SessionInfo)                   \
  FEATURE(LinkState)

namespace zarvik::features {

#define ZARVIK_DECLARE_FEATURE(name) std::unique_ptr<SessionFeature> Make##name(FeatureContext&);
ZARVIK_SESSION_FEATURES(ZARVIK_DECLARE_FEATURE)
#undef ZARVIK_DECLARE_FEATURE

std::vector<std::unique_ptr<SessionFeature>> MakeSessionFeatures(FeatureContext& context) {
  std::vector<std::unique_ptr<SessionFeature>> list;
#define ZARVIK_MAKE_FEATURE(name) list.push_back(Make##name(context));
  ZARVIK_SESSION_FEATURES(ZARVIK_MAKE_FEATURE)
#undef ZARVIK_MAKE_FEATURE
  return list;
}

}  // namespace zarvik::features
