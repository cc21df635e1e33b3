// The property list and entitlements that the signed programs carry, and
// dictate's systemd user unit.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>

namespace {

// The path is relative to the source tree. A file that cannot be opened reads as empty text, so a
// header check on it fails instead of throwing.
std::string read(const std::string& path) {
  std::ifstream in(std::string(SOURCE_DIR) + "/" + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The key and value pairs in file order, found by pattern and not by an XML parser. Only string
// and boolean values are seen: a key with an array or integer is left out of the result and its
// size. `<key>LSUIElement</key><true/>` gives {"LSUIElement", "true"}.
std::vector<std::pair<std::string, std::string>> entries(const std::string& plist) {
  std::vector<std::pair<std::string, std::string>> found;
  const std::regex entry(R"(<key>([^<]*)</key>\s*(<string>([^<]*)</string>|<(true|false)/>))");
  // Group 3 is a string's text and group 4 a boolean's name; one of the two takes part in each
  // match.
  for (std::sregex_iterator it(plist.begin(), plist.end(), entry), end; it != end; ++it)
    found.emplace_back((*it)[1], (*it)[3].matched ? (*it)[3].str() : (*it)[4].str());
  return found;
}

const std::string header =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n<dict>\n";

TEST(BundleFiles, InfoPlistHasExactlyItsFourEntriesInOrder) {
  const std::string plist = read("speech-helper/Info.plist");
  // rfind from position 0 can match only there, so this means "starts with".
  EXPECT_EQ(plist.rfind(header, 0), 0u);
  const auto e = entries(plist);
  // Fatal, so the indexing below never runs past a shorter list.
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].first, "CFBundleIdentifier");
  // At least three lowercase parts joined by dots: "org.example.app" passes, "example.app" does
  // not.
  EXPECT_TRUE(std::regex_match(e[0].second, std::regex(R"([a-z0-9-]+(\.[a-z0-9-]+){2,})"))) << e[0].second;
  EXPECT_EQ(e[1], (std::pair<std::string, std::string>{"CFBundleName", "Tamberlo Speech"}));
  EXPECT_EQ(e[2], (std::pair<std::string, std::string>{"NSMicrophoneUsageDescription", "Use your microphone while you dictate."}));
  EXPECT_EQ(e[3], (std::pair<std::string, std::string>{"NSSpeechRecognitionUsageDescription",
                                                       "Turn your voice into text using on-device Apple speech recognition."}));
}

// The bundled form's property lists: agent apps (LSUIElement, never
// LSBackgroundOnly), the bundle's own keys, and for speech-helper the same
// name and sentences as the embedded one.
TEST(BundleFiles, BundleTemplatesAreAgentAppsAndMatchTheEmbeddedList) {
  const auto embedded = entries(read("speech-helper/Info.plist"));
  for (const char* path : {"cmake/InputHelperBundle.plist.in", "cmake/SpeechHelperBundle.plist.in"}) {
    SCOPED_TRACE(path);
    const std::string plist = read(path);
    EXPECT_EQ(plist.rfind(header, 0), 0u);
    std::map<std::string, std::string> e;
    for (const auto& [key, value] : entries(plist)) e[key] = value;
    EXPECT_EQ(e["CFBundleIdentifier"], "${MACOSX_BUNDLE_GUI_IDENTIFIER}");
    EXPECT_EQ(e["CFBundleExecutable"], "${MACOSX_BUNDLE_EXECUTABLE_NAME}");
    EXPECT_EQ(e["CFBundlePackageType"], "APPL");
    EXPECT_EQ(e["LSUIElement"], "true");
    EXPECT_EQ(e.count("LSBackgroundOnly"), 0u) << "an agent app, never background-only";
    if (std::string(path).find("Speech") == std::string::npos) continue;
    for (const auto& [key, value] : embedded) {
      if (key != "CFBundleIdentifier") {
        EXPECT_EQ(e[key], value) << key;
      }
    }
  }
}

TEST(BundleFiles, EntitlementsAreTheTwoTrueOnes) {
  const std::string plist = read("speech-helper/entitlements.plist");
  EXPECT_EQ(plist.rfind(header, 0), 0u);
  // Compares order and number too, so an extra boolean, a swap or a "false" fails.
  EXPECT_EQ(entries(plist), (std::vector<std::pair<std::string, std::string>>{
                                {"com.apple.security.device.audio-input", "true"},
                                {"com.apple.security.cs.allow-jit", "true"}}));
}

// dictate's exits that a restart cannot mend (1: the helpers missing or
// the keyboard helper that keeps stopping; 2: the hotkey held, no display,
// dictate already running; 64: a wrong configuration) end the unit once; a
// crash restarts it.
TEST(UserUnit, RestartsOnlyWhatARestartCanMend) {
  // The line feeds on both sides make it a whole line, so a commented-out "#Restart=on-failure"
  // does not count.
  const std::string unit = read("host/dictate.service.in");
  EXPECT_NE(unit.find("\nRestart=on-failure\n"), std::string::npos) << unit;
  std::smatch prevented;
  ASSERT_TRUE(std::regex_search(unit, prevented, std::regex(R"(\nRestartPreventExitStatus=([^\n]*)\n)"))) << unit;
  std::istringstream statuses(prevented[1].str());
  std::vector<std::string> listed{std::istream_iterator<std::string>(statuses), {}};
  // Sorted as text, so "64 1 2" in the unit passes as well, while a repeated status still fails.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"1", "2", "64"}));
}

}  // namespace
