#include "zarvik/recorder/screen_capture.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace zarvik::recorder {

WindowArea ClipToScreen(const WindowArea& area, int screenWidth, int screenHeight) {
  const int left = std::max(area.x, 0), top = std::max(area.y, 0);
  const int right = std::min(area.x + area.width, screenWidth);
  const int bottom = std::min(area.y + area.height, screenHeight);
  if (right <= left || bottom <= top) return {left, top, 0, 0};
  return {left, top, right - left, bottom - top};
}

namespace {

template <typename T>
struct FreeDeleter {
  void operator()(T* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

// Beyond this many changed rectangles, their bounding box is fetched.
constexpr int kMaxPieces = 16;

class XcbScreenCapture : public ScreenCapture {
 public:
  ~XcbScreenCapture() override {
    if (segment_) xcb_shm_detach(c_, segment_);
    if (shared_ != nullptr) shmdt(shared_);
    if (c_) xcb_disconnect(c_);
  }

  bool Init(const std::string& display, std::string* why) {
    int screenNumber = 0;
    c_ = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
    if (!c_ || xcb_connection_has_error(c_)) {
      *why = "cannot open the X display";
      return false;
    }
    const xcb_setup_t* setup = xcb_get_setup(c_);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
      *why = "no such screen";
      return false;
    }
    root_ = it.data->root;
    width_ = it.data->width_in_pixels;
    height_ = it.data->height_in_pixels;
    // The converter takes 32-bit pixels with blue in the lowest byte.
    bool bgr32 = false;
    if (setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST && it.data->root_depth >= 24) {
      for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == it.data->root_depth) bgr32 = f.data->bits_per_pixel == 32;
      for (auto d = xcb_screen_allowed_depths_iterator(it.data); d.rem; xcb_depth_next(&d))
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
          if (v.data->visual_id == it.data->root_visual)
            bgr32 = bgr32 && v.data->red_mask == 0xFF0000 && v.data->green_mask == 0xFF00 &&
                    v.data->blue_mask == 0xFF;
    }
    if (!bgr32) {
      *why = "the screen's pixels are not 32-bit BGR (depth " +
             std::to_string(it.data->root_depth) + ")";
      return false;
    }
    // Xwayland beside a Wayland compositor shows each top-level window
    // through the compositor, not on its root, whose pixels stay black: the
    // picture is then the window's own.  Drawing into a window does not
    // change the root there, so its damage says nothing either.
    windowsOwnPictures_ = IsXwayland();
    AttachSharedMemory();
    if (segment_ && !windowsOwnPictures_ && !CompositingManagerRuns(screenNumber)) TrackChanges();
    return true;
  }

  int screenWidth() const override { return width_; }
  int screenHeight() const override { return height_; }
  bool usesSharedMemory() const override { return segment_ != 0; }
  bool tracksChanges() const override { return damage_ != 0; }

  std::optional<WindowArea> Locate(uint32_t window) override {
    // Both requests go out before either answer is awaited: one round trip.
    auto geometryCookie = xcb_get_geometry(c_, window);
    auto originCookie = xcb_translate_coordinates(c_, window, root_, 0, 0);
    // Errors are taken here, so none piles up in the event queue nobody reads.
    xcb_generic_error_t* e1 = nullptr;
    xcb_generic_error_t* e2 = nullptr;
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c_, geometryCookie, &e1));
    Reply<xcb_translate_coordinates_reply_t> origin(
        xcb_translate_coordinates_reply(c_, originCookie, &e2));
    std::free(e1);
    std::free(e2);
    if (!geometry || !origin) return std::nullopt;
    const WindowArea area{origin->dst_x, origin->dst_y, geometry->width, geometry->height};
    located_ = Located{window, area};
    return area;
  }

  std::optional<Picture> Grab(const WindowArea& area) override {
    if (area.width <= 0 || area.height <= 0 || area.x < 0 || area.y < 0 ||
        area.x + area.width > width_ || area.y + area.height > height_)
      return std::nullopt;
    Source from{root_, 0, 0};
    if (windowsOwnPictures_) {
      // The window last located, which must hold the whole area.
      if (!located_) return std::nullopt;
      const WindowArea& w = located_->area;
      if (area.x < w.x || area.y < w.y || area.x + area.width > w.x + w.width ||
          area.y + area.height > w.y + w.height)
        return std::nullopt;
      from = {located_->window, w.x, w.y};
    }
    if (segment_) return GrabShared(area, from);
    auto cookie =
        xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, from.drawable, int16_t(area.x - from.x),
                      int16_t(area.y - from.y), uint16_t(area.width), uint16_t(area.height), ~0u);
    xcb_generic_error_t* error = nullptr;
    image_.reset(xcb_get_image_reply(c_, cookie, &error));
    std::free(error);
    if (!image_ || size_t(xcb_get_image_data_length(image_.get())) <
                       size_t(area.width) * size_t(area.height) * 4)
      return std::nullopt;
    return Picture{
        xcb_get_image_data(image_.get()), area.width * 4, area.width, area.height, true, {}};
  }

 private:
  // Where a grab's pixels come from: the root, or a window whose own picture
  // it is, with its top-left corner at (x, y) of the root.
  struct Source {
    xcb_drawable_t drawable;
    int x, y;
  };
  struct Located {
    xcb_window_t window;
    WindowArea area;
  };

  // The picture lives at the start of the shared segment, rows packed; the
  // second half takes the changed pieces, which are copied into it.
  std::optional<Picture> GrabShared(const WindowArea& area, const Source& from) {
    std::vector<WindowArea> changed;
    const bool piecewise = TakeChanges(area, &changed);
    last_.reset();  // until this grab has succeeded
    uint8_t* picture = static_cast<uint8_t*>(shared_);
    const size_t stride = size_t(area.width) * 4;
    if (!piecewise) {
      if (!TakeReply(GetShared(from, area.x, area.y, area.width, area.height, 0)))
        return std::nullopt;
      if (damage_) last_ = area;
      return Picture{picture, int(stride), area.width, area.height, true, {}};
    }
    // A piece as wide as the picture is its rows as they lie in it and goes
    // straight there; the others go after the picture and are copied in.
    // All requests are out before the first answer is awaited.
    std::vector<xcb_shm_get_image_cookie_t> cookies;
    size_t spare = pictureBytes_;
    for (const WindowArea& r : changed) {
      const bool inPlace = r.width == area.width;
      cookies.push_back(GetShared(from, area.x + r.x, area.y + r.y, r.width, r.height,
                                  inPlace ? size_t(r.y) * stride : spare));
      if (!inPlace) spare += size_t(r.width) * size_t(r.height) * 4;
    }
    bool ok = true;
    for (auto cookie : cookies) ok = TakeReply(cookie) && ok;
    if (!ok) return std::nullopt;
    const uint8_t* piece = picture + pictureBytes_;
    for (const WindowArea& r : changed) {
      if (r.width == area.width) continue;
      for (int row = 0; row < r.height; ++row, piece += size_t(r.width) * 4)
        std::memcpy(picture + size_t(r.y + row) * stride + size_t(r.x) * 4, piece,
                    size_t(r.width) * 4);
    }
    last_ = area;
    return Picture{picture, int(stride), area.width, area.height, false, std::move(changed)};
  }

  // A rectangle of the root (x, y in root coordinates) as the source shows
  // it, rows packed, into the shared segment at `offset`.
  xcb_shm_get_image_cookie_t GetShared(const Source& from, int x, int y, int width, int height,
                                       size_t offset) {
    return xcb_shm_get_image(c_, from.drawable, int16_t(x - from.x), int16_t(y - from.y),
                             uint16_t(width), uint16_t(height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                             segment_, uint32_t(offset));
  }

  bool TakeReply(xcb_shm_get_image_cookie_t cookie) {
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(c_, cookie, &error));
    std::free(error);
    return reply != nullptr;
  }

  // Takes what was drawn on the screen since the last call (what is drawn
  // from now on goes into the next).  True, with the pieces that lie in
  // `area` in its coordinates, when the picture in the segment is of this
  // same area and fetching the pieces costs less than the whole.
  bool TakeChanges(const WindowArea& area, std::vector<WindowArea>* changed) {
    if (!damage_) return false;
    xcb_damage_subtract(c_, damage_, XCB_NONE, region_);
    Reply<xcb_xfixes_fetch_region_reply_t> region(
        xcb_xfixes_fetch_region_reply(c_, xcb_xfixes_fetch_region(c_, region_), nullptr));
    // The damage's notify events are not needed: the region says it all.
    while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) std::free(event);
    if (!region || !last_ || !(*last_ == area)) return false;
    const xcb_rectangle_t* rects = xcb_xfixes_fetch_region_rectangles(region.get());
    int count = xcb_xfixes_fetch_region_rectangles_length(region.get());
    // Each piece is a request of its own: many small ones go as one.
    if (count > kMaxPieces) {
      rects = &region->extents;
      count = 1;
    }
    int64_t pixels = 0;
    for (int i = 0; i < count; ++i) {
      const WindowArea piece =
          ClipToScreen({rects[i].x - area.x, rects[i].y - area.y, rects[i].width, rects[i].height},
                       area.width, area.height);
      if (piece.width <= 0 || piece.height <= 0) continue;
      changed->push_back(piece);
      pixels += int64_t(piece.width) * piece.height;
    }
    return pixels * 4 < int64_t(area.width) * area.height * 3;
  }

  // Newer Xwayland has an extension of that name; older ones, without it,
  // name their outputs "XWAYLAND<n>".
  bool IsXwayland() {
    Reply<xcb_query_extension_reply_t> extension(
        xcb_query_extension_reply(c_, xcb_query_extension(c_, 8, "XWAYLAND"), nullptr));
    if (extension && extension->present) return true;
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c_, &xcb_randr_id);
    if (!randr || !randr->present) return false;
    Reply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(c_, xcb_randr_query_version(c_, 1, 3), nullptr));
    if (!version) return false;
    Reply<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(
            c_, xcb_randr_get_screen_resources_current(c_, root_), nullptr));
    if (!resources) return false;
    const xcb_randr_output_t* outputs =
        xcb_randr_get_screen_resources_current_outputs(resources.get());
    const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    for (int i = 0; i < count; ++i) {
      Reply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
          c_, xcb_randr_get_output_info(c_, outputs[i], resources->config_timestamp), nullptr));
      if (!info) continue;
      const std::string name(
          reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
          size_t(xcb_randr_get_output_info_name_length(info.get())));
      if (name.rfind("XWAYLAND", 0) == 0) return true;
    }
    return false;
  }

  // Under a compositing manager windows draw off screen and the manager
  // paints the screen in ways the root's damage need not show, so every
  // grab then fetches the whole area: a stale piece would go into the
  // recording unnoticed.
  bool CompositingManagerRuns(int screenNumber) {
    const std::string name = "_NET_WM_CM_S" + std::to_string(screenNumber);
    Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 1, uint16_t(name.size()), name.c_str()), nullptr));
    if (!atom || atom->atom == XCB_NONE) return false;  // nobody ever named it
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, atom->atom), nullptr));
    return !owner || owner->owner != XCB_NONE;
  }

  void TrackChanges() {
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c_, &xcb_damage_id);
    const xcb_query_extension_reply_t* fixes = xcb_get_extension_data(c_, &xcb_xfixes_id);
    if (!damage || !damage->present || !fixes || !fixes->present) return;
    // Neither extension takes requests before its version is agreed.
    auto damageVersion = xcb_damage_query_version(c_, 1, 1);
    auto fixesVersion = xcb_xfixes_query_version(c_, 2, 0);
    Reply<xcb_damage_query_version_reply_t> damageReply(
        xcb_damage_query_version_reply(c_, damageVersion, nullptr));
    Reply<xcb_xfixes_query_version_reply_t> fixesReply(
        xcb_xfixes_query_version_reply(c_, fixesVersion, nullptr));
    if (!damageReply || !fixesReply || fixesReply->major_version < 2) return;
    const xcb_xfixes_region_t region = xcb_generate_id(c_);
    const xcb_damage_damage_t damageId = xcb_generate_id(c_);
    xcb_xfixes_create_region(c_, region, 0, nullptr);
    // On the root, drawing into any window on the screen counts.
    Reply<xcb_generic_error_t> error(xcb_request_check(
        c_, xcb_damage_create_checked(c_, damageId, root_, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY)));
    if (error) {
      xcb_xfixes_destroy_region(c_, region);
      return;
    }
    region_ = region;
    damage_ = damageId;
  }

  void AttachSharedMemory() {
    Reply<xcb_shm_query_version_reply_t> version(
        xcb_shm_query_version_reply(c_, xcb_shm_query_version(c_), nullptr));
    if (!version) return;
    pictureBytes_ = size_t(width_) * size_t(height_) * 4;
    // The picture, then room for the changed pieces (untouched pages cost
    // nothing).
    const int id = shmget(IPC_PRIVATE, 2 * pictureBytes_, IPC_CREAT | 0600);
    if (id < 0) return;
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return;
    }
    const xcb_shm_seg_t segment = xcb_generate_id(c_);
    Reply<xcb_generic_error_t> error(
        xcb_request_check(c_, xcb_shm_attach_checked(c_, segment, uint32_t(id), 0)));
    // Once the server holds it, the segment goes with the last detach, even
    // when this process is killed.
    shmctl(id, IPC_RMID, nullptr);
    if (error) {
      // A server on another machine cannot share our memory.
      shmdt(address);
      return;
    }
    shared_ = address;
    segment_ = segment;
  }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  int width_ = 0, height_ = 0;
  xcb_shm_seg_t segment_ = 0;
  void* shared_ = nullptr;
  size_t pictureBytes_ = 0;
  bool windowsOwnPictures_ = false;
  std::optional<Located> located_;
  xcb_damage_damage_t damage_ = 0;
  xcb_xfixes_region_t region_ = 0;
  // The area whose whole picture the segment holds, up to date as of the
  // last grab.
  std::optional<WindowArea> last_;
  Reply<xcb_get_image_reply_t> image_;
};

}  // namespace

std::unique_ptr<ScreenCapture> ScreenCapture::Open(const std::string& display, std::string* why) {
  auto capture = std::make_unique<XcbScreenCapture>();
  std::string reason;
  if (!capture->Init(display, &reason)) {
    if (why) *why = reason;
    return nullptr;
  }
  return capture;
}

}  // namespace zarvik::recorder
