#include "zarvik/recorder/screen_capture.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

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
    AttachSharedMemory();
    return true;
  }

  int screenWidth() const override { return width_; }
  int screenHeight() const override { return height_; }
  bool usesSharedMemory() const override { return segment_ != 0; }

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
    return WindowArea{origin->dst_x, origin->dst_y, geometry->width, geometry->height};
  }

  std::optional<Picture> Grab(const WindowArea& area) override {
    if (area.width <= 0 || area.height <= 0 || area.x < 0 || area.y < 0 ||
        area.x + area.width > width_ || area.y + area.height > height_)
      return std::nullopt;
    if (segment_) {
      auto cookie =
          xcb_shm_get_image(c_, root_, int16_t(area.x), int16_t(area.y), uint16_t(area.width),
                            uint16_t(area.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0);
      xcb_generic_error_t* error = nullptr;
      Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(c_, cookie, &error));
      std::free(error);
      if (!reply) return std::nullopt;
      return Picture{static_cast<const uint8_t*>(shared_), area.width * 4, area.width, area.height};
    }
    auto cookie = xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, int16_t(area.x),
                                int16_t(area.y), uint16_t(area.width), uint16_t(area.height), ~0u);
    xcb_generic_error_t* error = nullptr;
    image_.reset(xcb_get_image_reply(c_, cookie, &error));
    std::free(error);
    if (!image_ || size_t(xcb_get_image_data_length(image_.get())) <
                       size_t(area.width) * size_t(area.height) * 4)
      return std::nullopt;
    return Picture{xcb_get_image_data(image_.get()), area.width * 4, area.width, area.height};
  }

 private:
  void AttachSharedMemory() {
    Reply<xcb_shm_query_version_reply_t> version(
        xcb_shm_query_version_reply(c_, xcb_shm_query_version(c_), nullptr));
    if (!version) return;
    const size_t size = size_t(width_) * size_t(height_) * 4;
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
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
