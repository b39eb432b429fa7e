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

// "ChartColumn" -> "chart-column", "Settings2" -> "settings-2": the icon set's file names.
const lucideFile = (name) => name.replace(/([a-z0-9])([A-Z])/g, '$1-$2').replace(/([a-zA-Z])([0-9])/g, '$1-$2').toLowerCase();

test('every sidebar entry draws its own icon of the icon set', async () => {
  const NAV = [
    ['新建项目', 'SquarePen'], ['项目', 'FolderOpen'], ['素材库', 'Shapes'], ['定时任务', 'AlarmClock'], ['数据看板', 'ChartColumn'],
    ['连接器', 'Plug'], ['会员', 'Crown'], ['充值', 'Wallet'], ['设置', 'Settings2'],
  ];
  const page = await openPage({ bridge: false });
  try {
    const parse = page.document.createElement('div');
    const shapes = (svgText) => {
      parse.innerHTML = svgText;
      return [...parse.querySelectorAll('path, rect, circle, line')].map((e) => e.outerHTML.replace(/\s*\/?>(<\/\w+>)?$/, '').replace(/\s+/g, ' '));
    };
    for (const [label, icon] of NAV) {
      const button = page.document.querySelector(`#side button.nav[title="${label}"]`);
      assert.ok(button, label);
      const want = shapes(fs.readFileSync(path.join(ROOT, 'node_modules', 'lucide-static', 'icons', lucideFile(icon) + '.svg'), 'utf8'));
      assert.deepEqual(shapes(button.querySelector('svg').outerHTML), want, `${label} draws ${icon}`);
    }
  } finally {
    page.close();
  }
});
