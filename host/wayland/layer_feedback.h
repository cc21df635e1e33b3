#pragma once
// The feedback window on Wayland: a layer-shell surface on the overlay
// layer, anchored to the bottom of the output, that never takes the
// keyboard (no keyboard interactivity) and lets every click through (an
// empty input region). It shows "Listening…", the words as they come and
// the level, drawn with Pango on cairo into shared memory, so any Unicode
// the fonts carry shows. Made at each show, gone at each hide.

#include "desktop.h"

#include <cstdint>
#include <optional>
#include <string>

struct wl_display;
struct wl_registry;
struct wl_compositor;
struct wl_shm;
struct wl_surface;
struct wl_buffer;
struct zwlr_layer_shell_v1;
struct zwlr_layer_surface_v1;

namespace dictate {

class LayerFeedback final : public Feedback {
 public:
  LayerFeedback();  // a connection of its own to WAYLAND_DISPLAY
  ~LayerFeedback() override;
  LayerFeedback(const LayerFeedback&) = delete;
  LayerFeedback& operator=(const LayerFeedback&) = delete;
  // Whether the compositor offers layer-shell (else show() does nothing).
  bool ok() const { return shell_ && usable_; }

  int fd() const override;
  void show(const std::string& words, std::optional<double> db) override;
  void hide() override;
  void handleEvents() override;

 private:
  struct Callbacks;
  void draw();
  void dispatch();

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  bool usable_ = true;  // the compositor offers what the window needs
  wl_compositor* compositor_ = nullptr;
  wl_shm* shm_ = nullptr;
  zwlr_layer_shell_v1* shell_ = nullptr;
  wl_surface* surface_ = nullptr;
  zwlr_layer_surface_v1* layer_ = nullptr;
  bool configured_ = false;
  std::uint32_t width_ = 560, height_ = 64;
  std::string words_;
  std::optional<double> db_;
};

}  // namespace dictate
