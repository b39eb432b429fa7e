// The page file and the generated assets: the favicon is the product mark, and the icon table,
// the licence text and the favicon are what tools/gen-icons.js makes from the installed package.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { openPage } = require('./harness.js');

const ROOT = path.join(__dirname, '..', '..');

test('the favicon is the still badge mark', async () => {
  const page = await openPage({ bridge: false });
  try {
    const href = page.document.querySelector('link[rel="icon"]').getAttribute('href');
    assert.match(href, /^data:image\/svg\+xml,/);
    const svg = decodeURIComponent(href.slice('data:image/svg+xml,'.length));
    const el = page.document.createElement('div');
    el.innerHTML = svg;
    const mark = el.querySelector('svg');
    assert.equal(mark.getAttribute('viewBox'), '0 0 100 100');
    assert.ok(mark.querySelector('rect[rx="22"]'), 'the badge tile');
    assert.equal(mark.querySelectorAll('g').length > 0, true);
    // Same drawing as the sidebar's badge: every path of the mark is in the favicon.
    el.innerHTML = page.ev("orvaneLogo(64, { variant: 'badge', label: '' })");
    const paths = [...el.querySelectorAll('path')].map((p) => p.getAttribute('d'));
    assert.ok(paths.length > 5);
    for (const d of paths) assert.ok(svg.includes(`d="${d}"`), d);
  } finally {
    page.close();
  }
});

test('generated icon table, licence text and favicon are up to date', () => {
  // Exits non-zero and names the stale files when the committed ones differ from a fresh run.
  execFileSync(process.execPath, [path.join(ROOT, 'tools', 'gen-icons.js'), '--check'], { cwd: ROOT, stdio: 'pipe' });
  assert.ok(fs.existsSync(path.join(ROOT, 'web', 'icons.js')));
});
