// Korvalent desktop bridge.
//
// This file is a text template with exactly one hole: the platform token in the
// double-quoted string literal of the "platform" member below. request_window
// replaces it with the platform text ("macos", "linux"), escaped as the content of
// a JSON string (no surrounding quotes), and injects the result as the main
// window's initialization script and, for an existing window, evaluates it again.
//
// Everything runs inside one immediately invoked function so the only globals the
// script touches are window.korvalentDesktop and its alias window.tavixDesktop.
(function () {
  "use strict";

  var bridge = {
    desktop: true,
    platform: "__KORVALENT_PLATFORM__"
  };

  // The shell's page-side invoke function, looked up at call time (not at load
  // time) so that a shell object that appears after this script is still used.
  function shellInvoke() {
    var shell = window.__KORVALENT_SHELL__;
    if (shell === null || shell === undefined) {
      return null;
    }
    if (typeof shell.invoke !== "function") {
      return null;
    }
    return shell;
  }

  // One table row: method name, command name, argument key (null when the command
  // takes no argument object) and the answer outside the desktop app. Commands
  // without arguments are invoked with the name alone (no second argument); the
  // shell's invoke treats a missing argument object as {}.
  function define(method, command, key, outside) {
    bridge[method] = async function (value) {
      var shell = shellInvoke();
      if (shell === null) {
        return outside();
      }
      if (key === null) {
        return shell.invoke(command);
      }
      var args = {};
      args[key] = value;
      return shell.invoke(command, args);
    };
  }

  function answer(value) {
    return function () {
      return value;
    };
  }

  function notMaximized() {
    return { maximized: false };
  }

  function refuse(text) {
    return function () {
      throw new Error(text);
    };
  }

  define("openExternal", "open_external", "target", answer(false));
  define("markShellReady", "desktop_window_ready", null, answer(false));
  define("hideWindow", "desktop_window_hide", null, answer(false));
  define("getWindowState", "desktop_window_state", null, notMaximized);
  define("minimizeWindow", "desktop_window_minimize", null, answer(false));
  define("toggleMaximizeWindow", "desktop_window_toggle_maximize", null, notMaximized);
  define("closeWindow", "desktop_window_close", null, answer(false));
  define("startWindowDrag", "desktop_window_start_drag", null, answer(false));
  define("openPermissionSettings", "open_permission_settings", "permission",
    refuse("Permission settings are only available in the Korvalent desktop app."));
  define("openaiCodexOauthLogin", "openai_codex_oauth_login", null,
    refuse("OpenAI provider linking is only available in the Korvalent desktop app."));
  define("checkAppUpdate", "desktop_app_update_check", null, answer(null));
  define("installAppUpdate", "desktop_app_update_install", null,
    refuse("App updates are only available in the Korvalent desktop app."));
  define("getGatewayStatus", "desktop_gateway_status", null, answer(null));
  define("pairAndStartGateway", "desktop_gateway_pair_and_start", "request",
    refuse("Rorez Iruzadar pairing is only available in the Korvalent desktop app."));

  // Keep whatever the page already put on window.korvalentDesktop; members of the
  // same name are replaced by the bridge's.
  var target = window.korvalentDesktop;
  if (target === null || (typeof target !== "object" && typeof target !== "function")) {
    target = {};
  }
  Object.keys(bridge).forEach(function (name) {
    target[name] = bridge[name];
  });
  window.korvalentDesktop = target;
  window.tavixDesktop = target;
})();
