'use strict';

// The devserver's pages where a person decides, standing in for the product's
// and OpenAI's: a heading, a few paragraphs and a form that posts hidden
// fields on with one of two buttons, the second of which is #approve. No
// scripts and no outside resources; every inserted value is HTML-escaped
// except the given HTML fragments.

const { escapeHtml } = require('./respond');

function decisionPage({ title, headingHtml, paragraphsHtml, action, fields, refuse, approve }) {
  const hidden = fields
    .map(([name, value]) => `<input type="hidden" name="${name}" value="${escapeHtml(value)}">`)
    .join('\n');
  const button = ({ id, value, label }) =>
    `<button type="submit" id="${id}" name="decision" value="${value}">${escapeHtml(label)}</button>`;
  return `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>${escapeHtml(title)}</title>
<style>
html{color-scheme:light dark}
body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;padding:24px;font-family:ui-sans-serif,system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;background:#f6f6f7;color:#111}
main{max-width:440px;background:#fff;border-radius:14px;padding:28px;box-shadow:0 1px 3px rgba(0,0,0,.12)}
h1{margin:0 0 12px;font-size:22px;line-height:1.25}
p{margin:0 0 14px;line-height:1.55;font-size:14px}
.ws{font-weight:600}
.actions{display:flex;gap:10px;margin-top:20px}
button{flex:1;font:inherit;font-size:15px;padding:10px 14px;border-radius:9px;border:1px solid #ccc;cursor:pointer;background:#fff;color:#111}
#approve{background:#111;color:#fff;border-color:#111}
@media(prefers-color-scheme:dark){body{background:#0b0b0c;color:#fafafa}main{background:#18181b}button{background:#27272a;color:#fafafa;border-color:#3f3f46}#approve{background:#fafafa;color:#111}}
</style>
</head>
<body>
<main>
<h1>${headingHtml}</h1>
${paragraphsHtml.map((html) => `<p>${html}</p>`).join('\n')}
<form method="post" action="${action}">
${hidden}
<div class="actions">
${button(refuse)}
${button({ id: 'approve', ...approve })}
</div>
</form>
</main>
</body>
</html>
`;
}

module.exports = { decisionPage };
