/*
 * Keeps one Wayland connection for its lifetime and puts up a small window on it with the current
 * words and a level bar. The constructor binds the compositor's globals; show() stores what to
 * display, then either creates the surface or redraws the one that is up. Drawing waits for the
 * configure event, so a new window appears only once the connection's events are dispatched. Each
 * draw renders into fresh shared memory, and the release event destroys the buffer. hide() drops
 * the surface but leaves the connection and globals for the next show().
 */
#include "wayland/layer_feedback.h"

#include "feedback_text.h"
#include "layer-shell-client-protocol.h"
#include "wayland/wayland_dispatch.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstdarg>
#include <cstring>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

namespace dictate {

namespace {

constexpr int margin = 12;
constexpr std::uint32_t anchorBottom = 2, overlayLayer = 3, noKeyboard = 0;
constexpr int bottomMargin = 48;

}  // namespace

struct LayerFeedback::Callbacks {
  // Runs for each global during the constructor's roundtrip. The compositor is bound at no more
  // than the version advertised, as asking for more is a protocol error: an advertised 6 gives 4,
  // a 3 stays 3.
  static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
    auto* self = static_cast<LayerFeedback*>(data);
    if (!std::strcmp(interface, wl_compositor_interface.name))
      self->compositor_ = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, std::min(version, 4u)));
    if (!std::strcmp(interface, wl_shm_interface.name))
      self->shm_ = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    if (!std::strcmp(interface, zwlr_layer_shell_v1_interface.name))
      self->shell_ = static_cast<zwlr_layer_shell_v1*>(wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, 1));
  }
  static void configure(void* data, zwlr_layer_surface_v1* layer, std::uint32_t serial, std::uint32_t width,
                        std::uint32_t height) {
    auto* self = static_cast<LayerFeedback*>(data);
    // The acknowledgement has to precede the commit that draw() makes, since that commit is the
    // answer to this configure.
    zwlr_layer_surface_v1_ack_configure(layer, serial);
    // A zero leaves that dimension to the client, so the present value stays, at first 560 by 64.
    if (width) self->width_ = width;
    if (height) self->height_ = height;
    self->configured_ = true;
    self->draw();
  }
  static void closed(void* data, zwlr_layer_surface_v1*) { static_cast<LayerFeedback*>(data)->hide(); }
  static void release(void*, wl_buffer* buffer) { wl_buffer_destroy(buffer); }
};

LayerFeedback::LayerFeedback() {
  wl_log_set_handler_client([](const char*, va_list) {});
  display_ = wl_display_connect(nullptr);
  if (!display_) return;
  // Static because libwayland keeps the pointer to a listener and does not copy the table.
  static const wl_registry_listener listener = {&Callbacks::global, [](void*, wl_registry*, std::uint32_t) {}};
  registry_ = wl_display_get_registry(display_);
  wl_registry_add_listener(registry_, &listener, this);
  // The globals have been announced and bound by the time this returns. A missing layer shell does
  // not clear usable_; ok() and show() test shell_ themselves.
  if (wl_display_roundtrip(display_) < 0 || !compositor_ || !shm_) usable_ = false;
}

// Every object of the connection is let go before it closes (the library
// frees none of them): the surface first, and the buffers the compositor
// gives back once it is gone.
LayerFeedback::~LayerFeedback() {
  if (!display_) return;
  hide();
  wl_display_roundtrip(display_);
  if (shell_) zwlr_layer_shell_v1_destroy(shell_);
  if (shm_) wl_shm_destroy(shm_);
  if (compositor_) wl_compositor_destroy(compositor_);
  if (registry_) wl_registry_destroy(registry_);
  wl_display_disconnect(display_);
}

int LayerFeedback::fd() const { return display_ ? wl_display_get_fd(display_) : -1; }

void LayerFeedback::dispatch() { dispatchWaiting(display_); }

void LayerFeedback::handleEvents() { dispatch(); }

void LayerFeedback::show(const std::string& words, std::optional<double> db) {
  if (!shell_ || !usable_) return;
  words_ = words;
  db_ = db;
  // With a window already up, only its contents change. If its configure has not come yet, draw()
  // returns at once and the stored words are drawn when it does.
  if (surface_) {
    draw();
    return;
  }
  surface_ = wl_compositor_create_surface(compositor_);
  wl_region* nothing = wl_compositor_create_region(compositor_);  // clicks go through
  wl_surface_set_input_region(surface_, nothing);
  wl_region_destroy(nothing);
  layer_ = zwlr_layer_shell_v1_get_layer_surface(shell_, surface_, nullptr, overlayLayer, "dictate");
  static const zwlr_layer_surface_v1_listener listener = {&Callbacks::configure, &Callbacks::closed};
  zwlr_layer_surface_v1_add_listener(layer_, &listener, this);
  zwlr_layer_surface_v1_set_size(layer_, width_, height_);
  // Anchored to this one edge, the surface is centred horizontally.
  zwlr_layer_surface_v1_set_anchor(layer_, anchorBottom);
  zwlr_layer_surface_v1_set_margin(layer_, 0, 0, bottomMargin, 0);
  zwlr_layer_surface_v1_set_keyboard_interactivity(layer_, noKeyboard);
  wl_surface_commit(surface_);  // the compositor answers with the first configure, then it is drawn
  wl_display_flush(display_);
}

// Can be called repeatedly, or with nothing shown, as the pointers are cleared. The layer object
// goes before the wl_surface it gave a role to, and configured_ is reset so that the next surface
// waits for its own configure before a buffer is attached.
void LayerFeedback::hide() {
  if (layer_) zwlr_layer_surface_v1_destroy(layer_);
  if (surface_) wl_surface_destroy(surface_);
  layer_ = nullptr;
  surface_ = nullptr;
  configured_ = false;
  if (display_) wl_display_flush(display_);
}

// Drawn afresh into a buffer of its own each time; the compositor lets each go when it has shown the next.
void LayerFeedback::draw() {
  if (!configured_ || !surface_) return;
  const int width = static_cast<int>(width_), height = static_cast<int>(height_);
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
  // At 560 by 64 with four bytes a pixel, the stride is 2240 bytes and the buffer 143360.
  const std::size_t size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
  const int fd = ::memfd_create("dictate-feedback", MFD_CLOEXEC);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    if (fd >= 0) ::close(fd);
    return;
  }
  void* pixels = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels == MAP_FAILED) {
    ::close(fd);
    return;
  }
  // Cairo draws straight into the mapping without copying it, so the image must be destroyed
  // before the memory is unmapped.
  cairo_surface_t* image =
      cairo_image_surface_create_for_data(static_cast<unsigned char*>(pixels), CAIRO_FORMAT_ARGB32, width, height, stride);
  cairo_t* cr = cairo_create(image);
  cairo_set_source_rgb(cr, 0x20 / 255.0, 0x20 / 255.0, 0x20 / 255.0);
  cairo_paint(cr);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("sans 13");
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  const auto line = [&](const std::string& text, double grey, int y) {
    pango_layout_set_text(layout, text.c_str(), -1);
    cairo_set_source_rgb(cr, grey, grey, grey);
    cairo_move_to(cr, margin, y);
    pango_cairo_show_layout(cr, layout);
  };
  line(listeningText, 0.6, 4);
  // Measures candidates in the same layout that draws, so the font matches; line() sets the final
  // text again afterwards. A width of 560 leaves 536 pixels between the margins.
  const std::string shown = tailThatFits(words_, [&](const std::string& s) {
    int w = 0, h = 0;
    pango_layout_set_text(layout, s.c_str(), -1);
    pango_layout_get_pixel_size(layout, &w, &h);
    return w <= width - 2 * margin;
  });
  line(shown, 1.0, height / 2 - 4);
  if (db_) {
    cairo_set_source_rgb(cr, 0x3c / 255.0, 0xb3 / 255.0, 0x71 / 255.0);
    // The bar lies along the bottom edge: in a 560 by 64 window it starts at y 59, and a fraction
    // of 0.5 makes it 280 pixels wide.
    cairo_rectangle(cr, 0, height - 5, levelFraction(*db_) * width, 5);
    cairo_fill(cr);
  }
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_flush(image);
  cairo_surface_destroy(image);
  ::munmap(pixels, size);
  wl_shm_pool* pool = wl_shm_create_pool(shm_, fd, static_cast<std::int32_t>(size));
  wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_ARGB8888);
  // The buffer keeps the pool's memory alive, and libwayland duplicated the descriptor when the
  // pool was requested, so both can go now.
  wl_shm_pool_destroy(pool);
  ::close(fd);
  static const wl_buffer_listener bufferListener = {&Callbacks::release};
  wl_buffer_add_listener(buffer, &bufferListener, nullptr);
  wl_surface_attach(surface_, buffer, 0, 0);
  wl_surface_damage(surface_, 0, 0, width, height);
  // The attached buffer and the damage are pending state until this commit applies them together.
  wl_surface_commit(surface_);
  wl_display_flush(display_);
}

}  // namespace dictate
