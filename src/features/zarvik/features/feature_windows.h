// The windows features show besides the frame and the view: dialogs, notice
// popups, overlays, and the frame as other programs see it.  The Qt windows
// implement it; HeadlessFeatureWindows remembers what was asked, for tests
// and the headless viewer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zarvik/features/local_clipboard.h"
#include "zarvik/platform/desktop_windows.h"

namespace zarvik::features {

// ---- Favourite addresses, the process list, the options dialog.

struct Favourite {
  std::string name;
  std::string url;
};

// What the launcher's dialog (1840) tells the launcher (window thread).  The
// launcher shows the message boxes itself.
class LauncherEvents {
 public:
  virtual ~LauncherEvents() = default;
  // The favourites as stored now; the dialog asks each time it opens.
  virtual std::vector<Favourite> Favourites() = 0;
  // OK on a tab: the item chosen on tabs 0 and 1, the current address on 2.
  virtual void Confirm(int tab, int item, const std::string& url) = 0;
  // A double click on an item of tab 0 or 1, or on a favourite's row.
  virtual void Activate(int tab, int item, const std::string& url) = 0;
  // The add dialog's OK; false when it must stay open (a box said why).
  virtual bool AddFavourite(const std::string& name, const std::string& url) = 0;
  // Delete: the selected row's name, nothing without a selection.  False when
  // nothing was deleted.
  virtual bool DeleteFavourite(const std::optional<std::string>& name) = 0;
  virtual void LauncherClosed() = 0;
};

struct ProcessRow {
  std::string name;  // the file name after the path's last backslash
  std::string path;
  uint32_t id = 0;
};

// What the process list's dialog (1870) tells its feature (window thread).
class ProcessListEvents {
 public:
  virtual ~ProcessListEvents() = default;
  virtual void RefreshRequested() = 0;
  // The end button: the selected row's id, nothing without a selection.
  virtual void KillRequested(std::optional<uint32_t> id) = 0;
  virtual void ProcessListClosed() = 0;
};

// The values the options page (4355) edits.
struct OptionValues {
  bool autoScroll = false;
  int qualityPreset = 3;         // 0..4
  bool qualityEnabled = true;    // the host knows the presets (minor version 8 and up)
  bool modeA = false;            // 1142: the host's first mode value is 1
  bool modeAEnabled = true;      // not when that value is 2
  bool modeB = false;            // 1143
  int modeC = 0;                 // 1144, at most 50000
  bool runScreenClient = false;  // 1152
  bool remoteCursor = false;     // 1156
  bool trackPointer = false;     // 1158
  bool driverMode = true;        // 1157
  bool chatTranscript = false;   // 1159
  bool optionFlag = false;       // 1165
  int recordToAvi = 0;           // 1166 -> 1, 1167 -> 0
  bool operator==(const OptionValues&) const = default;
};

// What the options dialog (4352) asks of and tells its feature (window thread).
class OptionsEvents {
 public:
  virtual ~OptionsEvents() = default;
  virtual OptionValues CurrentOptions() = 0;
  // The defaults button: shown holds what the page shows now.
  virtual OptionValues DefaultOptions(const OptionValues& shown) = 0;
  virtual void AcceptOptions(const OptionValues& values) = 0;
  // Button 1025: the chat transcripts' folder.
  virtual void OpenChatFolder() = 0;
  virtual void OptionsClosed() = 0;
};

// ---- The drawing overlay.

// What the view shows, as the drawing needs it to turn its positions into
// remote ones: remote = (view + scroll) x den / num per axis.
struct DrawingView {
  int scrollX = 0, scrollY = 0;
  int scaleNumX = 1, scaleDenX = 1, scaleNumY = 1, scaleDenY = 1;
  int visibleWidth = 0, visibleHeight = 0;
};

// The view's mouse messages the drawing looks at; every other one is kOther.
enum class DrawingMouse { kMove, kLeftDown, kLeftUp, kOther };

// What the view tells the drawing (window thread).
class DrawingEvents {
 public:
  virtual ~DrawingEvents() = default;
  // A mouse message at a view position; true when the drawing took it (no
  // pointer event goes to the host then).
  virtual bool DrawingMouseMessage(DrawingMouse message, int x, int y, const DrawingView& view) = 0;
};

// The pen the local shapes are drawn with: a COLORREF (0x00BBGGRR) and a
// width in pixels.
struct DrawingPen {
  uint32_t colour = 0;
  int width = 1;
  bool operator==(const DrawingPen&) const = default;
};

// The shapes of the overlay, in view coordinates.
enum class LocalShape { kLine, kEllipse, kRectangle };

// One entry of a drawing pop-up menu.
struct DrawingMenuItem {
  int id = 0;
  std::string text;
  bool checked = false;
  // A pen colour shows its swatch (COLORREF 0x00BBGGRR).
  std::optional<uint32_t> swatch;
};

class FeatureWindows {
 public:
  virtual ~FeatureWindows() = default;
  // Lets the view take dropped files: the local paths go to drop (window
  // thread).  An empty function stops it.
  virtual void AcceptDrops(std::function<void(const std::vector<std::string>&)> drop) {
    (void)drop;
  }

  // ---- Favourite addresses, the process list and the options dialog.
  // Open* and Raise* run on the window thread; the dialogs report to their
  // events until *Closed.
  virtual void OpenLauncher(LauncherEvents& events) { events.LauncherClosed(); }
  virtual void RaiseLauncher() {}
  virtual void OpenProcessList(ProcessListEvents& events) { events.ProcessListClosed(); }
  virtual void RaiseProcessList() {}
  // The host's processes for an open list; any thread.
  virtual void ShowProcesses(std::vector<ProcessRow> rows) { (void)rows; }
  virtual void OpenOptions(OptionsEvents& events) { events.OptionsClosed(); }
  virtual void RaiseOptions() {}
  // The feature behind events is going: its dialogs close without telling
  // it.  Window thread.
  virtual void CloseDialogsOf(const void* events) { (void)events; }

  // ---- The drawing overlay (window thread).
  // The view's mouse messages go to events before the pointer trace and the
  // normal control see them; null stops it.
  virtual void AttachDrawing(DrawingEvents* events) { (void)events; }
  // A point of the freehand stroke being drawn.
  virtual void DrawFreehandPoint(int x, int y, const DrawingPen& pen) {
    (void)x, (void)y, (void)pen;
  }
  // The freehand stroke is finished; it stays until the host has drawn it.
  virtual void EndFreehandStroke() {}
  // The shape being dragged, from start to end (replaces the one before).
  virtual void DrawRubberBand(LocalShape shape, int x0, int y0, int x1, int y1,
                              const DrawingPen& pen) {
    (void)shape, (void)x0, (void)y0, (void)x1, (void)y1, (void)pen;
  }
  // The dragged shape is finished (it stays until the host has drawn it), or
  // dropped without being sent.
  virtual void FinishRubberBand() {}
  virtual void DropRubberBand() {}
  // Every local shape goes.
  virtual void ClearLocalShapes() {}
  // The view's cursor while drawing (a resource cursor number); 0: the
  // view's own cursor again.
  virtual void SetDrawingCursor(int cursorId) { (void)cursorId; }
  // Input control (toolbar button 1655) as the session's flag now says.
  virtual void InputControlChanged(bool on) { (void)on; }
  // The pointer trace ends without telling the host.
  virtual void LeavePointerTrace() {}
  // A pop-up menu at the pointer; the id chosen, or nothing.
  virtual std::optional<int> PopupDrawingMenu(const std::vector<DrawingMenuItem>& items) {
    (void)items;
    return std::nullopt;
  }
  // Runs then after the time has passed, without blocking the window thread
  // meanwhile (windows that cannot wait run it at once).
  virtual void AfterDrawingWait(unsigned milliseconds, std::function<void()> then) {
    (void)milliseconds;
    then();
  }
};

// Shows nothing; remembers what was asked.
class HeadlessFeatureWindows : public FeatureWindows {
 public:
  void AcceptDrops(std::function<void(const std::vector<std::string>&)> drop) override {
    std::lock_guard<std::mutex> lock(mutex_);
    drop_ = std::move(drop);
  }
  // Drops paths on the view as the window system would; false when the view
  // does not accept drops.
  bool Drop(const std::vector<std::string>& paths) {
    std::function<void(const std::vector<std::string>&)> drop;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      drop = drop_;
    }
    if (!drop) return false;
    drop(paths);
    return true;
  }

  void OpenLauncher(LauncherEvents& events) override {
    launcherOpened++;
    launcher = &events;
  }
  void RaiseLauncher() override { launcherRaised++; }
  void OpenProcessList(ProcessListEvents& events) override {
    processListOpened++;
    processList = &events;
  }
  void RaiseProcessList() override { processListRaised++; }
  void ShowProcesses(std::vector<ProcessRow> rows) override {
    std::lock_guard<std::mutex> lock(mutex_);
    processes_ = std::move(rows);
    processListsShown_++;
  }
  void OpenOptions(OptionsEvents& events) override {
    optionsOpened++;
    options = &events;
  }
  void RaiseOptions() override { optionsRaised++; }

  // ---- The drawing overlay: each call is remembered as a line of text.
  void AttachDrawing(DrawingEvents* events) override { drawing = events; }
  void DrawFreehandPoint(int x, int y, const DrawingPen& pen) override {
    Overlay("point " + Point(x, y) + Pen(pen));
  }
  void EndFreehandStroke() override { Overlay("stroke end"); }
  void DrawRubberBand(LocalShape shape, int x0, int y0, int x1, int y1,
                      const DrawingPen& pen) override {
    static const char* const kNames[] = {"line", "ellipse", "rectangle"};
    Overlay(std::string("band ") + kNames[int(shape)] + " " + Point(x0, y0) + "-" + Point(x1, y1) +
            Pen(pen));
  }
  void FinishRubberBand() override { Overlay("band finished"); }
  void DropRubberBand() override { Overlay("band dropped"); }
  void ClearLocalShapes() override { Overlay("clear"); }
  void SetDrawingCursor(int cursorId) override { drawingCursor = cursorId; }
  void InputControlChanged(bool on) override { inputControl = on; }
  void LeavePointerTrace() override { pointerTraceLeft++; }
  std::optional<int> PopupDrawingMenu(const std::vector<DrawingMenuItem>& items) override {
    drawingMenus.push_back(items);
    return drawingMenuChoice;
  }
  void AfterDrawingWait(unsigned milliseconds, std::function<void()> then) override {
    drawingWaits.push_back(milliseconds);
    then();
  }
  std::vector<std::string> TakeOverlay() { return std::exchange(overlay, {}); }
  std::vector<ProcessRow> processes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return processes_;
  }
  int processListsShown() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return processListsShown_;
  }

  LauncherEvents* launcher = nullptr;
  int launcherOpened = 0, launcherRaised = 0;
  ProcessListEvents* processList = nullptr;
  int processListOpened = 0, processListRaised = 0;
  OptionsEvents* options = nullptr;
  int optionsOpened = 0, optionsRaised = 0;
  DrawingEvents* drawing = nullptr;
  std::vector<std::string> overlay;
  int drawingCursor = 0;
  std::optional<bool> inputControl;
  int pointerTraceLeft = 0;
  std::vector<std::vector<DrawingMenuItem>> drawingMenus;
  std::optional<int> drawingMenuChoice;
  std::vector<unsigned> drawingWaits;

 private:
  static std::string Point(int x, int y) { return std::to_string(x) + "," + std::to_string(y); }
  static std::string Pen(const DrawingPen& pen) {
    char text[32];
    std::snprintf(text, sizeof text, " pen %06x/%d", unsigned(pen.colour), pen.width);
    return text;
  }
  void Overlay(std::string line) { overlay.push_back(std::move(line)); }

  mutable std::mutex mutex_;
  std::vector<ProcessRow> processes_;
  int processListsShown_ = 0;
  std::function<void(const std::vector<std::string>&)> drop_;
};

}  // namespace zarvik::features
