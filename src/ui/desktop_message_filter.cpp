/*
 * Offers native X11 events to registered receivers before Qt handles them. One filter object holds
 * the list; Add and Remove edit it, and the filter walks it until a receiver takes the event. The
 * list has no lock, so these calls belong on the GUI thread.
 */
#include "zarvik/ui/desktop_message_filter.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <algorithm>
#include <vector>

namespace zarvik::ui {
namespace {

class Filter : public QAbstractNativeEventFilter {
 public:
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "xcb_generic_event_t" || receivers.empty()) return false;
    // A handler may open or close a session window, and so change the list.
    const std::vector<platform::DesktopMessageReceiver*> now = receivers;
    for (platform::DesktopMessageReceiver* r : now) {
      // The copy may name a receiver that an earlier handler removed and freed; only those still
      // in the live list are called.
      if (std::find(receivers.begin(), receivers.end(), r) == receivers.end()) continue;
      // True ends the walk and keeps the event from Qt.
      if (r->HandleEvent(message)) return true;
    }
    return false;
  }
  std::vector<platform::DesktopMessageReceiver*> receivers;
};

Filter* TheFilter() {
  static Filter filter;
  // Installed on the application of the moment (tests may make a new one).
  static QCoreApplication* installedOn = nullptr;
  if (QCoreApplication::instance() != installedOn) {
    installedOn = QCoreApplication::instance();
    if (installedOn) installedOn->installNativeEventFilter(&filter);
  }
  return &filter;
}

}  // namespace

// Null without a GUI application or when Qt does not run on X11, for example on Wayland.
void* DesktopMessageFilter::XConnection() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app) return nullptr;
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? static_cast<void*>(x11->connection()) : nullptr;
}

void DesktopMessageFilter::Add(platform::DesktopMessageReceiver* receiver) {
  if (receiver) TheFilter()->receivers.push_back(receiver);
}

void DesktopMessageFilter::Remove(platform::DesktopMessageReceiver* receiver) {
  auto& list = TheFilter()->receivers;
  list.erase(std::remove(list.begin(), list.end(), receiver), list.end());
}

}  // namespace zarvik::ui
