// A stand-in for the desktop's opener, first on PATH while it lives: it records every address
// it is asked to open (the address a sign-in's page sends the browser on to, for such a page)
// and, playing the browser, follows a Google authorization address back to its redirect with a
// code and the state it was given (or another one, or a refusal). Held, it waits before going
// on until released, so that a test can look at it while it runs.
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
    std::ofstream(script) << R"sh(#!/bin/sh
here=$(dirname "$0")
printf '%s\n' "$1" >> "$here/argv.log"
url=$1
case "$1" in
  */mv-signin-*.html)
    url=$(sed -n 's/^<meta http-equiv="refresh" content="0;url=\(.*\)">$/\1/p' "$1" |
      sed -e 's/&quot;/"/g' -e "s/&#39;/'/g" -e 's/&lt;/</g' -e 's/&gt;/>/g' -e 's/&amp;/\&/g') ;;
esac
printf '%s\n' "$url" >> "$here/opened.log"
if [ -e "$here/hold" ]; then
  : > "$here/holding"
  i=0
  while [ ! -e "$here/go" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done
fi
mode=$(cat "$here/mode")
case "$mode" in
  fail) exit 3 ;;
  open-only) exit 0 ;;
esac
exec /usr/bin/python3 -I -S "$here/follow.py" "$1" "$mode"
)sh";
    std::ofstream(dir_.path() / "follow.py") << R"py(import sys, os, re, html, socket, urllib.parse, urllib.request
here = os.path.dirname(os.path.abspath(__file__))
url, mode = sys.argv[1], sys.argv[2]
if os.path.isfile(url):  # the page a sign-in hands over: where it sends the browser
    url = html.unescape(re.search(r'content="0;url=([^"]*)"', open(url).read()).group(1))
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
)py";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const char* old = std::getenv("PATH");
    old_path_ = old ? old : "";
    ::setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
  }
  ~StandInBrowser() { ::setenv("PATH", old_path_.c_str(), 1); }
  StandInBrowser(const StandInBrowser&) = delete;
  StandInBrowser& operator=(const StandInBrowser&) = delete;

  void set_mode(const std::string& mode) { std::ofstream(dir_.path() / "mode") << mode; }
  // The addresses the browser was sent to, and the opener's arguments as they were.
  std::vector<std::string> opened() const { return lines("opened.log"); }
  std::vector<std::string> arguments() const { return lines("argv.log"); }
  // While held, the opener waits (up to a minute) once it has recorded its address.
  void hold() { std::ofstream(dir_.path() / "hold"); }
  bool holding() const { return std::filesystem::exists(dir_.path() / "holding"); }
  void release() { std::ofstream(dir_.path() / "go"); }
  // The opener's folder, which its command line names.
  const std::filesystem::path& directory() const { return dir_.path(); }
  std::vector<std::string> lines(const char* name) const {
    std::ifstream in(dir_.path() / name);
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
