// A stand-in for the desktop's opener, first on PATH while it lives: it records every address
// it is asked to open and, playing the browser, follows a Google authorization address back to
// its redirect with a code and the state it was given (or another one, or a refusal).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace marvolt::testing {

class StandInBrowser {
 public:
  // "open-only": opens nothing; "fail": exits with status 3; "right", "wrong", "nostate",
  // "error": comes back to the redirect with the flow's state, another one, none, or a refusal.
  explicit StandInBrowser(const std::string& mode = "open-only") {
    set_mode(mode);
    // The opener is a shell script, so it starts in milliseconds however busy the machine is:
    // it records the address and settles the modes that follow nothing at once. Only a mode
    // that plays the browser starts the interpreter, by its absolute path and without the
    // site's start-up, as a browser that takes its time after the opener has answered.
    const auto script = dir_.path() / "xdg-open";
    std::ofstream(script) << R"(#!/bin/sh
here=$(dirname "$0")
printf '%s\n' "$1" >> "$here/opened.log"
mode=$(cat "$here/mode")
case "$mode" in
  fail) exit 3 ;;
  open-only) exit 0 ;;
esac
exec /usr/bin/python3 -I -S "$here/follow.py" "$1" "$mode"
)";
    std::ofstream(dir_.path() / "follow.py") << R"(import sys, os, socket, urllib.parse, urllib.request
here = os.path.dirname(os.path.abspath(__file__))
url, mode = sys.argv[1], sys.argv[2]
q = urllib.parse.parse_qs(urllib.parse.urlsplit(url).query)
redirect = q["redirect_uri"][0].replace("localhost", "127.0.0.1")
state = q.get("state", [""])[0]
port = urllib.parse.urlsplit(redirect).port
# A stray connection first, which must change nothing.
s = socket.create_connection(("127.0.0.1", port)); s.close()
query = {"right": "code=abc%2Fdef&state=" + state, "wrong": "code=evil&state=other", "nostate": "code=evil",
         "error": "error=access_denied&state=" + state}[mode]
try:
    with urllib.request.urlopen(redirect + "?" + query, timeout=5) as r:
        open(os.path.join(here, "page.html"), "wb").write(r.read())
except Exception:
    pass
)";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const char* old = std::getenv("PATH");
    old_path_ = old ? old : "";
    ::setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
  }
  ~StandInBrowser() { ::setenv("PATH", old_path_.c_str(), 1); }
  StandInBrowser(const StandInBrowser&) = delete;
  StandInBrowser& operator=(const StandInBrowser&) = delete;

  void set_mode(const std::string& mode) { std::ofstream(dir_.path() / "mode") << mode; }
  std::vector<std::string> opened() const {
    std::ifstream in(dir_.path() / "opened.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::string page() const {
    std::ifstream in(dir_.path() / "page.html", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  TempDir dir_;
  std::string old_path_;
};

}  // namespace marvolt::testing
