// The strip contract of a windowed session: each change is handed to the
// frame's strip on the GUI thread, in the order made.
#include "zarvik/ui/qt_session_strip.h"

#include <QString>
#include <memory>

#include "zarvik/features/window_contracts.h"
#include "zarvik/ui/frame_window.h"
#include "zarvik/ui/qt_feature_shell.h"
#include "zarvik/ui/session_strip_widget.h"

namespace zarvik::ui {

void QtSessionStrip::Set(State state, bool on, const std::string& text,
                         std::optional<std::chrono::seconds> running) {
  // Posted even on the GUI thread, so that its changes keep their order
  // with those of other threads already waiting.
  shell_.PostGui([&shell = shell_, state, on, words = QString::fromStdString(text), running] {
    SessionWindows* w = shell.windows();
    if (w && w->sessionStrip()) w->sessionStrip()->Apply(state, on, words, running);
  });
}

void AddSessionStripWindows(features::WindowContracts& contracts, QtShell& shell) {
  contracts.Provide<features::SessionStrip>(std::make_shared<QtSessionStrip>(shell));
}

}  // namespace zarvik::ui
