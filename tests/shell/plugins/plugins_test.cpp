// The plugins' scopes: which paths, addresses, programs and links they let through.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "build_config.hpp"
#include "core/fs_util.hpp"
#include "shell/link_policy.hpp"
#include "shell/plugins/deep_link_plugin.hpp"
#include "shell/plugins/fs_plugin.hpp"
#include "shell/plugins/plugin_router.hpp"
#include "shell/plugins/shell_plugin.hpp"
#include "support/child_process.hpp"

namespace marvolt::shell::plugins {
namespace {

namespace fs = std::filesystem;

// Owns a fresh directory for one test and deletes it with everything in it when the test's scope
// ends, also when an ASSERT returns early. It is meant to stay a local: a copy would hold the same
// path and delete the directory a second time.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the X's with the name it picks, so the template has to be a writable
    // array and not a pointer to a literal.
    char tmpl[] = "/tmp/mv-plugins-test-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  // remove_all deletes a symbolic link itself and does not go through it, so links planted by a
  // test cost nothing beyond this tree.
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(FsScopeTest, GrantsTheTreeAndPickedPathsOnly) {
  TempDir tmp;
  // data and outside are siblings, so data/../outside/secret.txt begins with the granted folder's
  // text and still names a file beyond it. A check on the bare prefix would let it through.
  const fs::path data = tmp.path() / "data";
  const fs::path outside = tmp.path() / "outside";
  fs::create_directories(data / "sub");
  fs::create_directories(outside);
  ASSERT_TRUE(write_file_atomically(outside / "secret.txt", "s"));
  ASSERT_TRUE(write_file_atomically(outside / "picked.txt", "p"));
  fs::create_symlink(outside, data / "link");

  FsScope scope;
  scope.allow_tree(data);
  // Grants one file and not its folder: secret.txt beside it has to stay refused.
  scope.allow_path(outside / "picked.txt");

  struct Row {
    std::string path;
    bool allowed;
  };
  // Several allowed rows name files that do not exist, such as config.json and sub/new.txt,
  // because a path about to be written has to resolve too. A relative path is refused whatever it
  // might lead to.
  const Row rows[] = {
      {(data / "config.json").string(), true},
      {(data / "sub" / "new.txt").string(), true},
      {data.string(), true},
      {(data / ".." / "outside" / "secret.txt").string(), false},
      {(data / "link" / "secret.txt").string(), false},  // a link inside that leads outside
      {(outside / "secret.txt").string(), false},
      {(outside / "picked.txt").string(), true},
      {(tmp.path() / "data-other" / "x").string(), false},  // a sibling sharing the prefix
      {"relative/config.json", false},
  };
  // Only the presence of a resolved path is compared, so the rows fix who gets in and not the form
  // of the path returned.
  for (const auto& r : rows) EXPECT_EQ(scope.resolve(r.path).has_value(), r.allowed) << r.path;
}

// The fs plugin's answer to one call: whether it succeeded, and its value or error.
std::pair<bool, json> call_fs_plugin(PluginRouter& router, const std::string& op, json args) {
  // The answer comes through a callback that may run on another thread, so a promise carries it
  // back and the call reads as a plain function. The callback holds the promise by reference,
  // which ties it to this frame.
  std::promise<std::pair<bool, json>> answer;
  Invocation inv;
  inv.cmd = "plugin:fs|" + op;
  inv.args = std::move(args);
  inv.reply = Responder([&answer](bool ok, json v) { answer.set_value({ok, std::move(v)}); });
  // True means only that a plugin took the command. A refused path also passes here, and its
  // failure arrives as ok == false in the reply.
  EXPECT_TRUE(router.handle(inv));
  auto f = answer.get_future();
  EXPECT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  return f.get();
}

TEST(FsPluginTest, ReadsAndWritesInsideTheScopeAndRejectsOutside) {
  TempDir tmp;
  auto scope = std::make_shared<FsScope>();
  scope->allow_tree(tmp.path());
  PluginRouter router;
  register_fs_plugin(router, scope);
  // Shortens the calls below to an operation and its arguments, e.g. "exists" becomes the command
  // plugin:fs|exists.
  auto call = [&](const std::string& op, json args) { return call_fs_plugin(router, op, std::move(args)); };
  const std::string file = (tmp.path() / "notes.txt").string();
  // A write has no value to give back, so its success is paired with a JSON null. The non-ASCII
  // letter checks that UTF-8 text survives the round trip.
  EXPECT_EQ(call("write_text_file", {{"path", file}, {"contents", "hola ñ"}}), std::make_pair(true, json(nullptr)));
  EXPECT_EQ(call("read_text_file", {{"path", file}}), std::make_pair(true, json("hola ñ")));
  EXPECT_EQ(call("exists", {{"path", file}}), std::make_pair(true, json(true)));
  auto outside = call("read_text_file", {{"path", "/etc/hostname"}});
  EXPECT_FALSE(outside.first);
  // The error repeats the path as the caller sent it.
  EXPECT_EQ(outside.second, "path not allowed by the file-system scope: /etc/hostname");
  // Contents are a list of byte values: 1 fits, but 256 is one past the largest byte, 255, and
  // makes the call fail instead of wrapping to 0.
  EXPECT_FALSE(call("write_file", {{"path", file}, {"contents", json::array({1, 256})}}).first);
  const std::string nested = (tmp.path() / "a" / "b").string();
  EXPECT_FALSE(call("mkdir", {{"path", nested}}).first);  // the parent is missing
  EXPECT_TRUE(call("mkdir", {{"path", nested}, {"recursive", true}}).first);
  EXPECT_TRUE(fs::is_directory(nested));
  // By now a holds b, so a plain remove fails and leaves both in place for the recursive one.
  EXPECT_FALSE(call("remove", {{"path", (tmp.path() / "a").string()}}).first);  // not empty
  EXPECT_TRUE(call("remove", {{"path", (tmp.path() / "a").string()}, {"recursive", true}}).first);
  EXPECT_FALSE(fs::exists(tmp.path() / "a"));

  // An operation the plugin lacks is turned down by handle itself, so no reply is set here and
  // call_fs_plugin, which expects true, cannot be used.
  Invocation unknown;
  unknown.cmd = "plugin:fs|format_disk";
  EXPECT_FALSE(router.handle(unknown));
}

// Links in the data folder that lead nowhere yet: a write through one would create its target
// wherever it points, so every write refuses a link as out of the scope.
TEST(FsPluginTest, NoWriteFollowsALinkOutOfTheScope) {
  TempDir tmp;
  const fs::path data = tmp.path() / "data";
  const fs::path outside = tmp.path() / "outside";
  fs::create_directories(data);
  fs::create_directories(outside);
  // The target is missing but its folder exists, so following the link while creating a file would
  // succeed and leave planted.txt outside. The second link sets the same trap for directories.
  fs::create_symlink(outside / "planted.txt", data / "dangling");
  fs::create_symlink(outside / "made", data / "dangling-dir");
  auto scope = std::make_shared<FsScope>();
  scope->allow_tree(data);
  PluginRouter router;
  register_fs_plugin(router, scope);

  const std::string dangling = (data / "dangling").string();
  // The link stands as the last part of the path in some rows and in the middle in others, and the
  // recursive mkdir would have to create the link's target before sub. Each row needs a "path",
  // since the expected error is built from it.
  const std::pair<std::string, json> writes[] = {
      {"write_text_file", {{"path", dangling}, {"contents", "x"}}},
      {"write_file", {{"path", dangling}, {"contents", json::array({120})}}},
      {"write_text_file", {{"path", (data / "dangling-dir" / "x.txt").string()}, {"contents", "x"}}},
      {"mkdir", {{"path", (data / "dangling-dir").string()}}},
      {"mkdir", {{"path", (data / "dangling-dir" / "sub").string()}, {"recursive", true}}},
  };
  for (const auto& [op, args] : writes) {
    const auto [ok, answer] = call_fs_plugin(router, op, args);
    EXPECT_FALSE(ok) << op << " " << args.dump();
    EXPECT_EQ(answer, "path not allowed by the file-system scope: " + args["path"].get<std::string>()) << op;
  }
  // An error alone would not show that nothing was created before it was reported, so the folder
  // itself is checked, and then that the link was not replaced by a file.
  EXPECT_TRUE(fs::is_empty(outside)) << "nothing was made outside the scope";
  EXPECT_TRUE(fs::is_symlink(data / "dangling"));
  // A write beside the links is a write as ever; a removal takes the link itself.
  EXPECT_TRUE(call_fs_plugin(router, "write_text_file", {{"path", (data / "ok.txt").string()}, {"contents", "x"}}).first);
  EXPECT_TRUE(call_fs_plugin(router, "remove", {{"path", dangling}}).first);
  // is_symlink looks at the entry without following it, so it tells whether the link is gone even
  // though its target never existed.
  EXPECT_FALSE(fs::is_symlink(data / "dangling"));
}

TEST(OpenScopeTest, OpensOnlyAddressesMatchingTheConfiguredPattern) {
  std::vector<std::string> opened;
  // The opener given to the scope only records the address, so the test launches nothing and can
  // count what got through.
  OpenScope scope(build::SHELL_OPEN_PATTERN, [&](const std::string& a) -> Result<void> {
    opened.push_back(a);
    return {};
  });
  struct Row {
    const char* address;
    bool allowed;
  };
  const Row rows[] = {
      {"https://marvolt.app/ayuda", true},
      {"http://example.com", true},
      {"mailto:ana@example.com", true},
      {"tel:+34600111222", false},  // "\w+" after "tel:" needs a word character first
      {"tel:600111222", true},
      {"spotify:track:4uLU6hMCjMI75M1A2tKUQC", true},
      {"music://x", false},
      {"music:abc", true},
      {"itms://apps.apple.com", true},
      {"itmss://x.y", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https://", false},
      {" https://example.com", false},
      {"ftp://example.com", false},
  };
  for (const auto& r : rows) {
    // Cleared for each row, so the count is 1 for an allowed address and 0 for a refused one: a
    // refusal must come before the opener is called, not after.
    opened.clear();
    const auto result = scope.open(r.address);
    EXPECT_EQ(result.has_value(), r.allowed) << r.address;
    EXPECT_EQ(opened.size(), r.allowed ? 1u : 0u) << r.address;
  }
}

TEST(ProgramScopeTest, StartsOnlyProgramsOfTheScope) {
  ProgramScope scope;
  // Maps the name a caller may use to the program it starts. Callers pass the name, never a path.
  scope.programs["echo"] = "/bin/echo";
  // The second argument holds spaces and a semicolon. echo joins its arguments with one space, so
  // the output shows it arrived whole as a single argument.
  auto out = execute(scope, "echo", {"--input", "a b;rm -rf x"});
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->exit_code, 0);
  EXPECT_EQ(out->out, "--input a b;rm -rf x\n");  // arguments are never parsed by a shell
  // sh exists on the machine, but its name is not in this scope, and that alone decides.
  auto refused = execute(scope, "sh", {"-c", "true"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "program not allowed by the shell scope: sh");
  EXPECT_EQ(ProgramScope::configured().programs.count("essentia_analyze"), 1u);
}

TEST(LinkPolicyTest, BlankLinksToWebMailAndPhoneOpenOutside) {
  struct Row {
    bool new_window;
    const char* uri;
    LinkAction action;
  };
  // The outcome hangs on both columns: the same https address opens externally from a link that
  // wants a new window and navigates in place otherwise. A new window for the app's own pages or
  // for a file is ignored.
  const Row rows[] = {
      {true, "https://example.com/x", LinkAction::OpenExternally},
      {true, "http://example.com", LinkAction::OpenExternally},
      {true, "mailto:ana@example.com", LinkAction::OpenExternally},
      {true, "tel:600111222", LinkAction::OpenExternally},
      {true, "marvolt-app://localhost/other.html", LinkAction::Ignore},
      {true, "file:///etc/passwd", LinkAction::Ignore},
      {false, "https://example.com/x", LinkAction::Navigate},
      {false, "marvolt-app://localhost/index.html", LinkAction::Navigate},
  };
  for (const auto& r : rows) EXPECT_EQ(classify_link(r.new_window, r.uri), r.action) << r.uri;
}

TEST(DeepLinkTest, KeepsOnlyLinksOfTheSchemeAndWritesTheDesktopEntry) {
  // The scheme is compared without regard to case and the link is returned as spelled. Slashes
  // after the colon are optional, but "marvolt:" with nothing behind it is dropped, and marvoltx
  // shows that the whole scheme has to match.
  EXPECT_EQ(
      deep_links_in({"--headless", "marvolt://sesion/1", "MARVOLT:elenco/2", "marvoltx://no", "https://x", "marvolt:"},
                    "marvolt"),
      (std::vector<std::string>{"marvolt://sesion/1", "MARVOLT:elenco/2"}));

  TempDir tmp;
  const fs::path apps = tmp.path() / "applications";
  // The applications folder does not exist yet, so installing has to create it. True reports that
  // the entry was written.
  EXPECT_TRUE(install_desktop_entry(apps, "app.marvolt.desktop", "Marvolt", "/opt/Mar volt/$bin", "marvolt"));
  // The file name is the id plus ".desktop", and this id already ends that way, hence the doubled
  // ending.
  const auto text = read_file(apps / "app.marvolt.desktop.desktop");
  ASSERT_TRUE(text);
  // In the file itself two backslashes stand before $bin; the literal doubles each of them.
  EXPECT_NE(text->find("Exec=\"/opt/Mar volt/\\\\$bin\" %u\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("MimeType=x-scheme-handler/marvolt;\n"), std::string::npos) << *text;
  // Unchanged: nothing is written or registered again.
  EXPECT_FALSE(install_desktop_entry(apps, "app.marvolt.desktop", "Marvolt", "/opt/Mar volt/$bin", "marvolt"));
}

// The Exec line quotes the program's path only where the desktop entry format requires it:
// openers that split the line on spaces (xdg-open's generic mode) take quotes literally.
TEST(DeepLinkTest, TheExecLineQuotesOnlyWhatItMust) {
  // Each row pairs a program path with its text on the Exec line. Two layers of escaping add up:
  // a$b becomes a\$b inside the quotes, then a\\$b as a desktop entry string. Tab and newline get
  // only the second layer, as \t and \n, and a percent sign is doubled with or without quotes.
  const std::pair<std::string, std::string> rows[] = {
      {"/usr/lib/marvolt/marvolt", "/usr/lib/marvolt/marvolt"},
      {"/opt/app.marvolt-1.0/bin/marvolt_x+y=z", "/opt/app.marvolt-1.0/bin/marvolt_x+y=z"},
      {"/opt/Mar volt/marvolt", "\"/opt/Mar volt/marvolt\""},
      {"/opt/a$b/marvolt", "\"/opt/a\\\\$b/marvolt\""},  // \$ inside the quotes, its backslash escaped again
      {"/opt/say\"hi\"/marvolt", "\"/opt/say\\\\\"hi\\\\\"/marvolt\""},
      {"/opt/back\\slash/marvolt", "\"/opt/back\\\\\\\\slash/marvolt\""},  // four backslashes for one
      {"/opt/tick`/marvolt", "\"/opt/tick\\\\`/marvolt\""},
      {"/opt/50%/marvolt", "/opt/50%%/marvolt"},  // not a field code
      {"/opt/50% off/marvolt", "\"/opt/50%% off/marvolt\""},
      {"/home/~ana/marvolt", "\"/home/~ana/marvolt\""},
      {"/opt/it's/marvolt", "\"/opt/it's/marvolt\""},
      {"/opt/a;b&c|d/marvolt", "\"/opt/a;b&c|d/marvolt\""},
      {"/opt/(x)*?#<>/marvolt", "\"/opt/(x)*?#<>/marvolt\""},
      {"/opt/tab\tnew\nline/marvolt", "\"/opt/tab\\tnew\\nline/marvolt\""},
  };
  for (const auto& [exe, exec] : rows) {
    const std::string text = desktop_entry_text("Marvolt", exe, "marvolt");
    // The search runs from the line break before Exec to the one after %u, so the whole line has
    // to match and needless quotes would fail the row.
    EXPECT_NE(text.find("\nExec=" + exec + " %u\n"), std::string::npos) << exe << "\n" << text;
  }
}

// xdg-open without a desktop of its own (a bare window manager) reads the entry itself and
// runs the first word of its Exec line: the program gets the link.
TEST(DeepLinkTest, XdgOpenInItsGenericModeHandsTheLinkToTheProgram) {
  if (!fs::exists("/usr/bin/xdg-open") || !fs::exists("/usr/bin/xdg-mime")) GTEST_SKIP() << "xdg-utils is not installed";
  TempDir tmp;
  const fs::path program = tmp.path() / "bin" / "marvolt";
  fs::create_directories(program.parent_path());
  ASSERT_TRUE(write_file_atomically(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/got\"\n"));
  fs::permissions(program, fs::perms::owner_all);
  // The XDG folders lead into the temporary directory, so the user's own associations are neither
  // read nor changed. The variables that name a desktop get no value, which leaves xdg-open with
  // its generic mode.
  const std::map<std::string, std::optional<std::string>> env = {
      {"XDG_DATA_HOME", (tmp.path() / "data").string()}, {"XDG_CONFIG_HOME", (tmp.path() / "config").string()},
      {"XDG_DATA_DIRS", (tmp.path() / "none").string()}, {"XDG_CONFIG_DIRS", (tmp.path() / "none").string()},
      {"XDG_CURRENT_DESKTOP", std::nullopt}, {"DESKTOP_SESSION", std::nullopt}, {"KDE_FULL_SESSION", std::nullopt},
      {"GNOME_DESKTOP_SESSION_ID", std::nullopt}, {"MATE_DESKTOP_SESSION_ID", std::nullopt}, {"DESKTOP", std::nullopt},
      {"LXQT_SESSION_CONFIG", std::nullopt}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
      {"BROWSER", std::nullopt}, {"DISPLAY", ":99"}};
  // Has to be the applications folder under the XDG_DATA_HOME set above, where the tools look for
  // entries.
  const fs::path apps = tmp.path() / "data" / "applications";
  ASSERT_TRUE(write_file_atomically(apps / "app.marvolt.desktop.desktop", desktop_entry_text("Marvolt", program, "marvolt")));
  // The order matters: the entry is in place before xdg-mime makes it the scheme's default, and
  // that has finished before xdg-open looks the scheme up.
  testing::ChildProcess mime({"/usr/bin/xdg-mime", "default", "app.marvolt.desktop.desktop", "x-scheme-handler/marvolt"}, env);
  ASSERT_EQ(mime.wait_exit(std::chrono::seconds(60)), 0) << mime.err();
  testing::ChildProcess open({"/usr/bin/xdg-open", "marvolt://sesion/7"}, env);
  ASSERT_EQ(open.wait_exit(std::chrono::seconds(60)), 0) << open.out() << open.err();
  // Read as soon as xdg-open exits, which works because the generic mode waits for the program. If
  // the program never ran, the file is missing and the empty fallback fails the comparison.
  EXPECT_EQ(read_file(program.parent_path() / "got").value_or(""), "marvolt://sesion/7\n");
}

}  // namespace
}  // namespace marvolt::shell::plugins
