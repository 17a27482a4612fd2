// The PairView records of browser_pairing::resolve_pair_view, one
// per table row, as the C++ side serializes them (keys in declaration order).
function view(phase, title, detail, canStart, canCancel, busy, done) {
  return {
    phase,
    title,
    detail,
    canStart,
    startLabel: phase === 'idle' ? 'Connect this computer' : 'Try again',
    canCancel,
    busy,
    done,
  };
}

const COULD_NOT_CONFIRM = "Couldn't confirm this computer is connected";
const CONNECTING_DETAIL = 'Signed in. Waiting for this computer to show up in your workspace.';

export const PAIR_VIEWS = [
  ['idle', view('idle', 'Connect this computer', "Your agents will be able to run work here. You'll sign in in your own browser.", true, false, false, false)],
  ['waiting', view('waiting', 'Waiting for your browser…', "Finish connecting in the browser tab that just opened. You can come back here when you're done.", false, true, true, false)],
  ['cancelled', view('cancelled', 'Connect this computer', 'Stopped. Nothing was connected.', true, false, false, false)],
  ['timedOut', view('timedOut', "Your browser didn't come back", 'Nothing was connected. The tab may still be open — close it and try again.', true, false, false, false)],
  ['declined', view('declined', 'Not connected', 'You cancelled in the browser, so nothing on this computer changed.', true, false, false, false)],
  ['starting', view('starting', 'Connecting this computer…', 'Signed in. Setting this computer up now.', false, false, true, false)],
  ['failed (default)', view('failed', "Couldn't connect this computer", 'Something went wrong starting this computer up. Try again.', true, false, false, false)],
  ['failed (reason, untrimmed)', view('failed', "Couldn't connect this computer", '  Failed to start gateway: exit status: 1', true, false, false, false)],
  ['paired NotSetUp', view('paired', COULD_NOT_CONFIRM, 'Not set up yet', true, false, false, false)],
  ['paired Connecting', view('paired', 'Connecting this computer…', CONNECTING_DETAIL, false, false, true, false)],
  ['paired Connected', view('paired', 'This computer is connected', "It's ready to use. From now on it lives in your menu bar.", false, false, false, true)],
  ['paired Connected, no panel', view('paired', 'This computer is connected', "It's ready to use. To see its status again, open Korvalent from your applications.", false, false, false, true)],
  ['paired ConnectedNoDocker', view('paired', 'Connected, with one thing left', "This computer is connected, but it can't run commands until Docker is running. Start Docker Desktop and it'll pick it up on its own.", false, false, false, false)],
  ['paired NotReporting', view('paired', COULD_NOT_CONFIRM, 'Running, but not reporting in', true, false, false, false)],
  ['paired Offline', view('paired', COULD_NOT_CONFIRM, "Offline — your agents can't use this computer", true, false, false, false)],
  ['paired TurnedOff', view('paired', COULD_NOT_CONFIRM, "Turned off — your agents aren't using this computer", true, false, false, false)],
  ['paired, no status', view('paired', 'Connecting this computer…', CONNECTING_DETAIL, false, false, true, false)],
  ['couldNotStart (default)', view('couldNotStart', "Couldn't open your browser", 'Nothing was connected. Try again.', true, false, false, false)],
  ['couldNotStart (reason)', view('couldNotStart', "Couldn't open your browser", 'Failed to open browser: xdg-open not found', true, false, false, false)],
];

export const VIEW = Object.fromEntries(PAIR_VIEWS.filter(([name]) => !name.includes('(')).map(([name, v]) => [name, v]));

// The view that sends the page to the menu-bar item's own menu.
export const STATUS_VIEW = { phase: 'status', title: '', detail: '', canStart: false, startLabel: 'Try again', canCancel: false, busy: false, done: false };

// Menus of menubar::build_tray_menu as desktop_menu_view answers them
// (separators left out), with what the status view must show for each.
const item = (id, text, enabled, action) => ({ id, text, enabled, ...(action && { action }) });
export const STATUS_MENUS = [
  ['Connected, with a greyed-out update line', [
    item('korvalent_status', 'Connected', false),
    item('korvalent_workspace', 'Serving Acme Lab', false),
    item('korvalent_power', 'Disconnect this computer', true, 'off'),
    item('korvalent_update', "Update didn't finish", false),
    item('korvalent_quit', 'Quit — your agents lose this computer', true),
  ], { title: 'Connected', detail: 'Serving Acme Lab', update: "Update didn't finish", power: 'Disconnect this computer', quit: 'Quit — your agents lose this computer' }],
  ['TurnedOff, no update line', [
    item('korvalent_status', "Turned off — your agents aren't using this computer", false),
    item('korvalent_workspace', 'Serving your workspace', false),
    item('korvalent_power', 'Reconnect this computer', true, 'on'),
    item('korvalent_quit', 'Quit Korvalent', true),
  ], { title: "Turned off — your agents aren't using this computer", detail: 'Serving your workspace', update: null, power: 'Reconnect this computer', quit: 'Quit Korvalent' }],
  ['NotSetUp, no power control', [
    item('korvalent_status', 'Not set up yet', false),
    item('korvalent_workspace', 'No workspace yet', false),
    item('korvalent_quit', 'Quit Korvalent', true),
  ], { title: 'Not set up yet', detail: 'No workspace yet', update: null, power: null, quit: 'Quit Korvalent' }],
];
VIEW.failed = PAIR_VIEWS.find(([name]) => name === 'failed (default)')[1];

// What the page must show for a view: texts, whether the indicator shows, the
// primary button's label (null when hidden) and the secondary's (null when hidden).
export function expectedScreen(v) {
  return {
    title: v.title,
    detail: v.detail,
    spinner: v.busy,
    start: v.canStart ? v.startLabel : null,
    cancel: v.canCancel ? 'Stop' : null,
  };
}

export const INITIAL_SCREEN = { title: 'Starting up…', detail: '', spinner: false, start: null, cancel: null };
export const FAILURE_SCREEN = {
  title: "Can't tell what this computer is doing",
  detail: 'Quit Korvalent from the menu bar and open it again.',
  spinner: false,
  start: null,
  cancel: null,
};
