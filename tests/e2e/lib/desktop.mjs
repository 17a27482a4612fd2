// What a person at the (virtual) desktop sees and does: the app's window, its
// page as the accessibility tree tells it, the menu-bar item as a panel reads it
// from the session bus, screenshots and mouse clicks.
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { childProcesses } from './process_figures.mjs';

const run = promisify(execFile);
const HERE = fileURLToPath(new URL('..', import.meta.url));
// Debian's interpreter: python3-gi lives there, not in a pyenv or venv one.
const PYTHON = '/usr/bin/python3';
const TOOL_TIMEOUT_MS = 20_000;

export const WINDOW_TITLE = 'Korvalent';

async function tool(program, args) {
  const { stdout } = await run(program, args, { timeout: TOOL_TIMEOUT_MS, maxBuffer: 16 * 1024 * 1024 });
  return stdout;
}

async function python(script, args) {
  return JSON.parse(await tool(PYTHON, [`${HERE}${script}`, ...args]));
}

// Ids of the shown windows titled exactly "Korvalent" (none: an empty list).
export async function visibleWindows() {
  try {
    const out = await tool('xdotool', ['search', '--onlyvisible', '--name', `^${WINDOW_TITLE}$`]);
    return out.split('\n').filter(Boolean);
  } catch (error) {
    if (error.code === 1 && !error.stderr) return []; // xdotool's "no window matched"
    throw error;
  }
}

export async function screenshot(windowId, path) {
  await tool('import', ['-window', windowId, path]);
}

export async function click({ x, y }) {
  await tool('xdotool', ['mousemove', '--sync', String(x), String(y), 'click', '1']);
}

// The window host the app `pid` runs its window in, while it runs (its name is
// cut to 15 characters).
function windowHostOf(pid) {
  return childProcesses(pid).find((child) => {
    try {
      return readFileSync(`/proc/${child}/comm`, 'utf8').startsWith('korvalent-windo');
    } catch {
      return false; // ended meanwhile
    }
  });
}

// The page of the app `pid` as headings, paragraphs and buttons (each with its
// centre on screen); elements the page does not display are not there, nor is
// anything while no window host runs.
export async function readPage(pid) {
  const host = windowHostOf(pid);
  const { nodes } = host === undefined ? { nodes: [] } : await python('page_text.py', [String(host)]);
  const texts = (role) => nodes.filter((node) => node.role === role).map((node) => node.name || node.text);
  return {
    headings: texts('heading'),
    paragraphs: texts('paragraph'),
    buttons: nodes
      .filter((node) => node.role === 'push button')
      .map((node) => ({
        name: node.name,
        x: Math.round(node.x + node.width / 2),
        y: Math.round(node.y + node.height / 2),
      })),
  };
}

// Presses the page's button named `name` in the app `pid` through its
// accessible action, as a screen reader does: no pointer needed, so it works
// on any display, Wayland included.
export async function press(pid, name) {
  const host = windowHostOf(pid);
  if (host === undefined) throw new Error(`no window host runs to press "${name}" in`);
  await python('page_text.py', [String(host), '--press', name]);
}

export function describePage(page) {
  if (!page) return 'no page';
  return JSON.stringify({ headings: page.headings, paragraphs: page.paragraphs, buttons: page.buttons.map((b) => b.name) });
}

// The menu-bar item of process `pid`: its title and its menu's top-level lines
// ("---" for a separator); null while the process exports none.
export async function readTray(pid) {
  return trayOf(await python('tray_menu.py', [String(pid)]));
}

// Clicks the top-level menu-bar line `label` of process `pid`, as a user does
// in the panel; answers the item as it was before the click.
export async function clickTray(pid, label) {
  return trayOf(await python('tray_menu.py', [String(pid), '--click', label]));
}

function trayOf({ items }) {
  if (items.length === 0) return null;
  if (items.length > 1) throw new Error(`the app exports ${items.length} menu-bar items, expected one`);
  const [item] = items;
  return {
    title: item.title,
    lines: item.menu.map((entry) => (entry.separator ? '---' : entry.label)),
    enabled: item.menu.map((entry) => entry.enabled),
  };
}
