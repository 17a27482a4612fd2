// Serves the project's pages from the files through request routing on a made-up
// origin; every other request is recorded and aborted, so a test can prove that a
// page fetched nothing but itself.
import { readFileSync } from 'node:fs';
import { SETUP_PAGE_PATH } from './paths.mjs';

export const ORIGIN = 'http://korvalent.test';
export const SETUP_URL = `${ORIGIN}/index.html`;
export const BLANK_URL = `${ORIGIN}/blank.html`;

const BLANK_HTML = '<!doctype html><html><head><meta charset="utf-8"><title>blank</title></head><body></body></html>';

export async function serveProjectPages(context) {
  const requests = [];
  await context.route('**/*', async (route) => {
    const url = route.request().url();
    requests.push(url);
    if (url === SETUP_URL) {
      await route.fulfill({
        status: 200,
        contentType: 'text/html; charset=utf-8',
        body: readFileSync(SETUP_PAGE_PATH),
      });
    } else if (url === BLANK_URL) {
      await route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: BLANK_HTML });
    } else {
      await route.abort('blockedbyclient');
    }
  });
  return requests;
}
