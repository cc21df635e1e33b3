/*
 * Keeps a small always-raised X window that shows the latest words and microphone level. show()
 * stores both and paints at once; handleEvents() paints the stored values again after an exposure,
 * so no caller has to resend them. Without a display connection window_ stays 0, and the public
 * calls then do nothing.
 */
#include "feedback_window.h"

#include "feedback_text.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xft/Xft.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <vector>

namespace dictate {

namespace {

constexpr int margin = 12;

}  // namespace

FeedbackWindow::FeedbackWindow(const std::string& display) {
  // A null name makes Xlib take the display from the DISPLAY environment variable.
  display_ = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (!display_) return;
  const int screen = DefaultScreen(display_);
  const int screenWidth = DisplayWidth(display_, screen), screenHeight = DisplayHeight(display_, screen);
  // On a screen 1366 wide this gives 560, placed at x = 403; on one 480 wide, 456 at x = 12.
  width_ = static_cast<unsigned>(std::min(560, screenWidth - 2 * margin));
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = 0x202020;
  attributes.event_mask = ExposureMask;
  window_ = XCreateWindow(display_, RootWindow(display_, screen), (screenWidth - static_cast<int>(width_)) / 2,
                          screenHeight - static_cast<int>(height_) - 48, width_, height_, 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
  XStoreName(display_, window_, "dictate");
  int shapeEvent, shapeError;
  // An empty rectangle list leaves no input region; without the extension the window still shows
  // but takes clicks.
  if (XShapeQueryExtension(display_, &shapeEvent, &shapeError))
    XShapeCombineRectangles(display_, window_, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);  // clicks go through
  font_ = XftFontOpenName(display_, screen, "sans-13");
  draw_ = XftDrawCreate(display_, window_, DefaultVisual(display_, screen), DefaultColormap(display_, screen));
  XFlush(display_);
}

FeedbackWindow::~FeedbackWindow() {
  if (!display_) return;
  // Xft's objects need the open connection, so they go first; closing it makes the server destroy
  // the window.
  if (draw_) XftDrawDestroy(draw_);
  if (font_) XftFontClose(display_, font_);
  XCloseDisplay(display_);
}

int FeedbackWindow::fd() const { return display_ ? ConnectionNumber(display_) : -1; }

void FeedbackWindow::show(const std::string& words, std::optional<double> db) {
  if (!window_) return;
  words_ = words;
  db_ = db;
  // Mapped and raised only on the change from hidden to shown; later calls just repaint.
  if (!shown_) {
    XMapRaised(display_, window_);
    shown_ = true;
  }
  draw();
}

void FeedbackWindow::hide() {
  if (!window_ || !shown_) return;
  XUnmapWindow(display_, window_);
  shown_ = false;
  // Nothing here waits for a reply, so without the flush the unmapping could sit in Xlib's buffer.
  XFlush(display_);
}

void FeedbackWindow::handleEvents() {
  if (!display_) return;
  bool exposed = false;
  // The queue is emptied first, so a burst of exposures costs one repaint, and none while hidden.
  while (XPending(display_)) {
    XEvent event;
    XNextEvent(display_, &event);
    exposed = exposed || event.type == Expose;
  }
  if (exposed && shown_) draw();
}

void FeedbackWindow::draw() {
  XClearWindow(display_, window_);
  if (font_ && draw_) {
    XRenderColor white{0xffff, 0xffff, 0xffff, 0xffff}, grey{0x9999, 0x9999, 0x9999, 0xffff};
    XftColor text, dim;
    XftColorAllocValue(display_, DefaultVisual(display_, DefaultScreen(display_)), DefaultColormap(display_, DefaultScreen(display_)),
                       &white, &text);
    XftColorAllocValue(display_, DefaultVisual(display_, DefaultScreen(display_)), DefaultColormap(display_, DefaultScreen(display_)),
                       &grey, &dim);
    const auto utf8 = [](const std::string& s) { return reinterpret_cast<const FcChar8*>(s.data()); };
    // The first baseline, and half the second: an ascent of 17 puts them at 21 and 42, above the
    // bar that starts at 59.
    const int line = font_->ascent + 4;
    XftDrawStringUtf8(draw_, &dim, font_, margin, line, utf8(listeningText), static_cast<int>(std::string(listeningText).size()));
    const int room = static_cast<int>(width_) - 2 * margin;
    const std::string shown = tailThatFits(words_, [&](const std::string& s) {
      XGlyphInfo extents;
      XftTextExtentsUtf8(display_, font_, utf8(s), static_cast<int>(s.size()), &extents);
      // xOff is the advance width, which must stay within both margins: at most 536 pixels in a
      // window 560 wide.
      return extents.xOff <= room;
    });
    XftDrawStringUtf8(draw_, &text, font_, margin, 2 * line, utf8(shown), static_cast<int>(shown.size()));
    XftColorFree(display_, DefaultVisual(display_, DefaultScreen(display_)), DefaultColormap(display_, DefaultScreen(display_)), &text);
    XftColorFree(display_, DefaultVisual(display_, DefaultScreen(display_)), DefaultColormap(display_, DefaultScreen(display_)), &dim);
  }
  if (db_) {
    // The level from -60 dBFS (nothing) to 0 (full scale), along the bottom edge.
    const double fraction = levelFraction(*db_);
    GC gc = XCreateGC(display_, window_, 0, nullptr);
    XSetForeground(display_, gc, 0x3cb371);
    // The bar fills the bottom 5 rows; a fraction of 0.5 in a window 560 wide paints 280 pixels.
    XFillRectangle(display_, window_, gc, 0, static_cast<int>(height_) - 5,
                   static_cast<unsigned>(fraction * static_cast<double>(width_)), 5);
    XFreeGC(display_, gc);
  }
  XFlush(display_);
}

}  // namespace dictate
