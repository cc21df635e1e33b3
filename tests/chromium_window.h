#pragma once
// Chromium on the tests' sway, native on Wayland, showing one page whose
// state the tests read from the window's title: sway tells each title of a
// window to its IPC subscribers, so a test waits for a title, never a time.

#include "child.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <memory>
#include <string>

namespace testing_support {

class ChromiumWindow {
 public:
  // `page`: the page's HTML, written to `scratch` (a directory the session's user reads).
  ChromiumWindow(const host::ChildOptions& session, const std::string& scratch, const std::string& page)
      : titles_("/usr/bin/swaymsg", {"-r", "-m", "-t", "subscribe", R"(["window"])"}, session) {
    const std::string file = scratch + "/page.html";
    std::ofstream(file) << page;
    browser_ = std::make_unique<host::Child>(
        "/usr/bin/chromium",
        std::vector<std::string>{"--ozone-platform=wayland", "--no-sandbox", "--no-first-run", "--no-default-browser-check",
                                 "--disable-gpu", "--password-store=basic", "--user-data-dir=" + scratch + "/chromium",
                                 "--app=file://" + file},
        session);
  }
  static bool installed() { return std::filesystem::exists("/usr/bin/chromium"); }
  host::Child& browser() { return *browser_; }

  // Waits (at most `limit`) until the focused window's title is one that
  // `wanted` takes, and gives it; nothing when none came.
  std::optional<std::string> titled(const std::function<bool(const std::string&)>& wanted,
                                    std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    using nlohmann::json;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      const auto line = titles_.readLine(left);
      if (!line) break;
      const json event = json::parse(*line, nullptr, false);
      if (!event.is_object() || !event.contains("container") || !event["container"].is_object()) continue;
      const json& window = event["container"];
      if (!window.contains("name") || !window["name"].is_string() || !window.value("focused", false)) continue;
      const std::string title = window["name"];
      if (wanted(title)) return title;
    }
    return std::nullopt;
  }
  bool titled(const std::string& title) {
    return titled([&](const std::string& t) { return t == title; }).has_value();
  }

 private:
  host::Child titles_;
  std::unique_ptr<host::Child> browser_;
};

}  // namespace testing_support
