#pragma once
// The small window that shows the user that dictate listens: near the
// bottom of the screen, above the other windows, never taking the focus
// (override-redirect: the window manager leaves it alone) and letting every
// click through (an empty input shape). It shows "Listening…", the words as
// they come, and the level of the microphone as a bar. Text is drawn with
// Xft, so any Unicode the fonts carry shows.

#include "desktop.h"

#include <functional>
#include <optional>
#include <string>

struct _XDisplay;
typedef struct _XftFont XftFont;
typedef struct _XftDraw XftDraw;

namespace dictate {

class FeedbackWindow final : public Feedback {
 public:
  explicit FeedbackWindow(const std::string& display);
  ~FeedbackWindow() override;
  FeedbackWindow(const FeedbackWindow&) = delete;
  FeedbackWindow& operator=(const FeedbackWindow&) = delete;

  int fd() const override;
  void show(const std::string& words, std::optional<double> db) override;
  void hide() override;
  void handleEvents() override;  // exposures: drawn again

 private:
  void draw();

  _XDisplay* display_ = nullptr;
  unsigned long window_ = 0;  // an X window
  XftFont* font_ = nullptr;
  XftDraw* draw_ = nullptr;
  unsigned width_ = 560, height_ = 64;
  bool shown_ = false;
  std::string words_;
  std::optional<double> db_;
};


}  // namespace dictate
