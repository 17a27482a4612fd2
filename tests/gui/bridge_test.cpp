// The page-side invoke and its way to the native commands, in a real page.
#include <gtest/gtest.h>

#include "gui_session.h"
#include "platform/gtk/webview/command_message.h"

namespace korvalent::gui_testing {
namespace {

// One invoke made through the page: the command name, the JavaScript source of its arguments
// spliced into the call, and the JSON the page reports for its outcome.
struct CallCase {
  const char* command;
  const char* args_js;  // "" calls invoke with the name alone
  // JSON text that, once parsed, must equal the page's report: ok true carries the resolved value,
  // ok false the rejection's message.
  const char* reported;
};

// Each case goes through GuiSession::call, which runs call(key, command, args) in the page and
// waits for the report under that key. The cases cover non-ASCII text kept as it is in both
// directions, a call with no arguments arriving as an empty object, an Async command that answers
// after 50 ms, a command's own failure text, an unknown name, a rejection made while the command
// is prepared, and an array refused with the same text read_command_message gives.
TEST(GtkBridge, CallsResolveWithTheValueOrRejectWithTheTextItself) {
  const CallCase cases[] = {
      {"echo", "{nested: {list: [1, \"två\", null, true]}, text: \"a — b…\"}",
       R"({"ok":true,"value":{"nested":{"list":[1,"två",null,true]},"text":"a — b…"}})"},
      {"echo", "", R"({"ok":true,"value":{}})"},
      {"echo_later", "{n: 7}", R"({"ok":true,"value":{"n":7}})"},
      {"fail", "{text: \"Failed to start the gateway — exit status: 1…\"}",
       R"({"ok":false,"isError":false,"message":"Failed to start the gateway — exit status: 1…"})"},
      {"no_such_command", "", R"({"ok":false,"isError":false,"message":"command no_such_command not found"})"},
      {"needs_target", "{}",
       R"({"ok":false,"isError":false,"message":"needs_target takes a string under \"target\""})"},
      {"echo", "[1, 2]",
       R"({"ok":false,"isError":false,"message":"The arguments of command echo must be a JSON object."})"},
  };
  GuiSession session;
  // The steps run on a worker thread, started once the shell's loop on the main thread reports
  // Ready.
  session.run([&] {
    session.open(session.window("main", "Korvalent bridge"));
    for (const auto& c : cases)
      EXPECT_EQ(session.call("main", c.command, c.args_js), Json::parse(c.reported))
          << c.command << "(" << c.args_js << ")";
  });
}

// The init script records what typeof finds for the invoke function, and the page passes that
// value back in its load report, which open returns.
TEST(GtkBridge, ShellObjectIsThereBeforeTheInitScript) {
  GuiSession session;
  session.run([&] {
    auto config = session.window("main", "Korvalent init order");
    config.init_script = "window.initSaw = typeof (window.__KORVALENT_SHELL__ && window.__KORVALENT_SHELL__.invoke);";
    auto loaded = session.open(config);
    // Set by the init script, read by the page's own script: the init script
    // ran first, and found the shell's object already there.
    EXPECT_EQ(loaded["initSaw"], "function");
    // A frozen object keeps page scripts from reassigning invoke or the object's other properties.
    EXPECT_EQ(session.evaluate("main", "Object.isFrozen(window.__KORVALENT_SHELL__)"), true);
  });
}

// The frame posts straight to the korvalentShell handler with a made-up token "0", then tells the
// parent what happened; reached false means the handler was not visible in the frame at all.
TEST(GtkBridge, AFrameOfAnotherOriginCannotCallCommands) {
  // A data: frame inside the app's page reaches the message handler directly,
  // without the page's token.
  const std::string frame_script = R"(
    var handlers = window.webkit && window.webkit.messageHandlers;
    if (!handlers || !handlers.korvalentShell) {
      parent.postMessage({ reached: false }, "*");
    } else {
      handlers.korvalentShell.postMessage(JSON.stringify({ token: "0", name: "echo", args: {} })).then(
        function () { parent.postMessage({ reached: true, ok: true }, "*"); },
        function (e) { parent.postMessage({ reached: true, ok: false, message: e.message }, "*"); });
    })";
  GuiSession session;
  session.run([&] {
    session.open(session.window("main", "Korvalent foreign frame"));
    // The listener is added before the frame exists, so the frame's only message resolves the
    // promise that evaluate waits for.
    auto answer = session.evaluate("main", R"(new Promise(function (resolve) {
        window.addEventListener("message", function (e) { resolve(e.data); }, { once: true });
        var frame = document.createElement("iframe");
        frame.src = "data:text/html," + encodeURIComponent("<script>" + )" +
                                               Json(frame_script).dump() + R"( + "<\/script>");
        document.body.appendChild(frame);
      }))");
    // The handler is reachable from the frame, but it rejects the call with kForeignCaller, the
    // text read_command_message gives for a wrong or missing token.
    EXPECT_EQ(answer, (Json{{"reached", true}, {"ok", false}, {"message", platform::gtk::kForeignCaller}}));
  });
}

// The load report carries the page's location and document charset. Fetching "/" returns the same
// HTML type as "/index.html", while a missing path gets a 404 with a plain-text type.
TEST(GtkBridge, AssetsAreServedFromMemoryWithTheirType) {
  GuiSession session;
  session.run([&] {
    auto loaded = session.open(session.window("main", "Korvalent assets"));
    EXPECT_EQ(loaded["href"], "korvalent://app.invalid/index.html?w=main");
    EXPECT_EQ(loaded["charset"], "UTF-8");
    EXPECT_EQ(session.shell().asset_scheme(), "korvalent");
    EXPECT_EQ(session.shell().asset_host(), "app.invalid");
    auto fetched = session.evaluate("main", R"(Promise.all(["/index.html", "/", "/missing.js"].map(function (path) {
        return fetch(path).then(function (r) { return [r.status, r.headers.get("content-type")]; });
      })))");
    EXPECT_EQ(fetched, Json::parse(R"([[200, "text/html; charset=utf-8"], [200, "text/html; charset=utf-8"],
                                       [404, "text/plain; charset=utf-8"]])"));
  });
}

}  // namespace
}  // namespace korvalent::gui_testing
