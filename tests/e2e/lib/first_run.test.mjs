// A view of the setup page counts as shown only once all of it is: the
// page's accessibility tree follows a new view a moment late, and a look in
// between (the new heading beside the old buttons) must not be taken for it.
//
//   node --test tests/e2e/lib/first_run.test.mjs
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { DONE_DETAIL, IDLE_DETAIL, PAIR_VIEW, showsConnected, showsInvitation, showsWaiting } from './first_run.mjs';

const page = (headings, paragraphs, buttons) => ({ headings, paragraphs, buttons: buttons.map((name) => ({ name })) });

test('a view counts as shown once its heading, text and buttons all are', () => {
  const rows = [
    ['the invitation before its text', showsInvitation, page([PAIR_VIEW.idle], [], [PAIR_VIEW.idle]), false],
    ['the invitation', showsInvitation, page([PAIR_VIEW.idle], [IDLE_DETAIL], [PAIR_VIEW.idle]), true],
    ['waiting beside the invitation\'s button', showsWaiting, page([PAIR_VIEW.waiting], [], [PAIR_VIEW.idle]), false],
    ['waiting before its button', showsWaiting, page([PAIR_VIEW.waiting], [], []), false],
    ['waiting with a button too many', showsWaiting, page([PAIR_VIEW.waiting], [], ['Stop', PAIR_VIEW.idle]), false],
    ['waiting', showsWaiting, page([PAIR_VIEW.waiting], [], ['Stop']), true],
    ['connected beside "Stop"', showsConnected, page([PAIR_VIEW.done], [DONE_DETAIL], ['Stop']), false],
    ['connected before its text', showsConnected, page([PAIR_VIEW.done], [], []), false],
    ['connected', showsConnected, page([PAIR_VIEW.done], [DONE_DETAIL], []), true],
  ];
  for (const [name, shows, seen, shown] of rows) assert.equal(shows(seen), shown, name);
});
