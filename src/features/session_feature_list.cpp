// The features of every session.  A new feature adds one line here.
#include "zarvik/features/feature_seam.h"
#include "zarvik/features/file_transfer.h"

namespace zarvik::features {

// These factories are declared here by hand, so a signature must match its definition in the
// feature's own source, or the link fails. The shared_ptr is passed by value, so the feature can
// keep its own share.
std::unique_ptr<SessionFeature> MakeClipboard(FeatureContext& context,
                                              std::shared_ptr<ClipboardFileList> files);
std::unique_ptr<SessionFeature> MakeTransfer(FeatureContext& context,
                                             std::shared_ptr<ClipboardFileList> files);
std::unique_ptr<SessionFeature> MakeConsoleLink(FeatureContext& context);
std::unique_ptr<SessionFeature> MakeFrameControl(FeatureContext& context);
std::unique_ptr<SessionFeature> MakeHandOver(FeatureContext& context);
std::unique_ptr<SessionFeature> MakeHostNotices(FeatureContext& context);
std::unique_ptr<SessionFeature> MakeRemotePrint(FeatureContext& context);
std::unique_ptr<SessionFeature> MakeChat(FeatureContext& context);
std::unique_ptr<SessionFeature> MakeConnectionInfo(FeatureContext& context);
std::unique_ptr<SessionFeature> MakeSendText(FeatureContext& context);
std::unique_ptr<SessionFeature> MakeScreenCapture(FeatureContext& context);
std::unique_ptr<SessionFeature> MakeLauncher(FeatureContext& context);
std::unique_ptr<SessionFeature> MakeProcessList(FeatureContext& context);
std::unique_ptr<SessionFeature> MakeInputBlocked(FeatureContext& context);
std::unique_ptr<SessionFeature> MakeOptions(FeatureContext& context);
std::unique_ptr<SessionFeature> MakeDrawing(FeatureContext& context);
// An overload that takes RecorderServices exists beside this one; this form uses the system's
// services.
std::unique_ptr<SessionFeature> MakeRecording(FeatureContext& context);

// Constructs the features in list order, and SessionHost later calls BeforeReaders, Start and
// Close in that same order. The context's connection and seam must already exist, since
// constructors keep references to the connection and add their commands and handlers to the seam.
std::vector<std::unique_ptr<SessionFeature>> MakeSessionFeatures(FeatureContext& context) {
  std::vector<std::unique_ptr<SessionFeature>> list;
  list.push_back(MakeHostNotices(context));
  // Construction only registers the handlers; the print port is opened later, in Start().
  list.push_back(MakeRemotePrint(context));
  list.push_back(MakeConsoleLink(context));
  list.push_back(MakeHandOver(context));
  list.push_back(MakeFrameControl(context));
  list.push_back(MakeChat(context));
  list.push_back(MakeConnectionInfo(context));
  list.push_back(MakeSendText(context));
  list.push_back(MakeScreenCapture(context));
  list.push_back(MakeLauncher(context));
  list.push_back(MakeProcessList(context));
  list.push_back(MakeInputBlocked(context));
  list.push_back(MakeOptions(context));
  list.push_back(MakeDrawing(context));
  list.push_back(MakeRecording(context));
  // The clipboard and the transfer share the clipboard's file list.
  auto files = std::make_shared<ClipboardFileList>();
  // Both calls must get the same pointer: with two separate lists, files noted by one feature
  // would be unknown to the other.
  list.push_back(MakeClipboard(context, files));
  list.push_back(MakeTransfer(context, files));
  return list;
}

}  // namespace zarvik::features
