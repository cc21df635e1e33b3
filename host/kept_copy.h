#pragma once
// The user's copy, kept after dictate ends. When dictate ends serving what
// the user had copied (given back after a paste) and no clipboard manager
// takes it, a small process of dictate's own goes on serving that copy
// (never the dictated words) until another program owns the clipboard, as
// xclip and wl-copy do. dictate hands the copy to it on its standard input.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dictate {

// One form of the copy: its target (X11) or MIME type (Wayland), and on X11
// the property's type and format as the owner gave them.
struct KeptForm {
  std::string target;
  std::string type;
  int format = 8;
  std::string bytes;
  bool operator==(const KeptForm&) const = default;
};

// The forms as the keeper reads them; nothing when the bytes are not whole.
std::string encodeKept(const std::vector<KeptForm>& forms);
std::optional<std::vector<KeptForm>> decodeKept(std::string_view bytes);

// Starts the keeper (this program with --keep-clipboard ARGS), detached
// from dictate, and gives it the forms; false when it could not be started.
bool startKeeper(const std::string& program, const std::vector<std::string>& args, const std::vector<KeptForm>& forms);

}  // namespace dictate
