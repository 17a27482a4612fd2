// Fills the bridge template the way request_window does on the C++ side: the one
// platform token is replaced by the platform text escaped as the content of a JSON
// string (JSON string encoding without the surrounding quotes). U+2028 and U+2029
// are escaped as well so the literal stays one line for every JavaScript engine.
import { readFileSync } from 'node:fs';
import { BRIDGE_PATH } from './paths.mjs';

export const PLATFORM_TOKEN = '__KORVALENT_PLATFORM__';

export function readBridgeTemplate() {
  return readFileSync(BRIDGE_PATH, 'utf8');
}

export function escapeForJsString(text) {
  return JSON.stringify(String(text))
    .slice(1, -1)
    .replace(/\u2028/g, '\\u2028')
    .replace(/\u2029/g, '\\u2029');
}

export function fillBridge(platform = 'linux', template = readBridgeTemplate()) {
  const parts = template.split(PLATFORM_TOKEN);
  if (parts.length !== 2) {
    throw new Error(`bridge template must hold the platform token exactly once, found ${parts.length - 1}`);
  }
  // Plain concatenation: no replacement patterns ("$&" and friends) can apply.
  return parts[0] + escapeForJsString(platform) + parts[1];
}
