import { fileURLToPath } from 'node:url';
import path from 'node:path';

export const REPO_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
export const BRIDGE_PATH = path.join(REPO_ROOT, 'src', 'window', 'bridge.js');
export const SETUP_PAGE_PATH = path.join(REPO_ROOT, 'dist-stub', 'index.html');
export const ARTIFACTS_DIR = path.join(REPO_ROOT, 'tests', 'web', 'artifacts');
