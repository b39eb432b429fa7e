// Damaged stored projects: what the page makes of each kind of damage when it reads the store, the
// local copy and undo snapshots, and the plan check that receives only well-formed shots.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, settle } = require('./harness.js');

const CLIP = { id: 'm1', name: 'a.mp4', d: 10, start: 1, end: 4 };
const GOOD = {
  id: 'good',
  name: '好',
  date: '2025/1/1',
  note: '',
  clips: [{ id: 'm1', name: 'a.mp4', d: 10, start: 0, end: 10 }],
  media: [{ id: 'm1', name: 'a.mp4', d: 10 }],
  tracks: [{ id: 't1', kind: 'video', name: '画中画 1', items: [{ key: 'k1', type: 'text', text: 'hi', name: 'hi', d: 3600, at: 1, start: 0, end: 5 }] }],
  markers: [{ at: 2, label: '标记', color: 0 }],
  music: null,
};
const JUNK = [null, 5, 'x', []];

// Each case: the damaged fields of a project (merged over a base with an id and a name) and the
// fields expected after loading.
const CASES = [
  { name: 'clip entries that are not objects', damaged: { clips: [...JUNK, CLIP] }, want: { clips: [CLIP] } },
  { name: 'a clip list that is not a list', damaged: { clips: 'abc' }, want: { clips: [] } },
  {
    name: 'clip times as text and null take their defaults, the duration from the media list',
    damaged: { media: [{ id: 'm1', name: 'a.mp4', d: 10 }], clips: [{ id: 'm1', name: 'a', d: 'NaN', start: 'Infinity', end: '5', in0: null, out0: 'x' }] },
    want: { clips: [{ id: 'm1', name: 'a', d: 10, start: 0, end: 10 }] },
  },
  {
    name: 'a lost duration comes from the library, else from the clip itself',
    damaged: { clips: [{ id: 'lib', d: null }, { id: 'zz', d: null, start: 1, end: 4 }, { id: 'none' }] },
    assets: [{ kind: 4, id: 'lib', name: 'l', d: 7 }],
    want: { clips: [{ id: 'lib', d: 7, start: 0, end: 7 }, { id: 'zz', d: 4, start: 1, end: 4 }, { id: 'none', d: 0, start: 0, end: 0 }] },
  },
  {
    name: 'huge and negative finite times are kept',
    damaged: { clips: [{ id: 'm1', d: 1e308, start: 0, end: 1e308 }, { id: 'm1', d: 10, start: -1e308, end: 1e308 }] },
    want: { clips: [{ id: 'm1', d: 1e308, start: 0, end: 1e308 }, { id: 'm1', d: 10, start: -1e308, end: 1e308 }] },
    repaired: false,
  },
  {
    name: 'tracks and items that are not objects, item times that are not numbers',
    damaged: { tracks: [...JUNK, { id: 't', kind: 'audio', name: '音频 1', items: [...JUNK, { key: 'k', id: 's', name: 's', d: 'NaN', at: null, start: '0', end: 'Infinity', volume: 50 }, { key: 'h', id: 's', name: 'h', at: 1e308, end: 3 }] }] },
    want: { tracks: [{ id: 't', kind: 'audio', name: '音频 1', items: [{ key: 'k', id: 's', name: 's', volume: 50 }, { key: 'h', id: 's', name: 'h', at: 1e308, end: 3 }] }] },
  },
  { name: 'track lists that are not lists', damaged: { tracks: {}, markers: 'm' }, want: { tracks: [], markers: [] } },
  { name: 'a track whose items are not a list', damaged: { tracks: [{ id: 't', kind: 'video', name: 'v', items: 3 }] }, want: { tracks: [{ id: 't', kind: 'video', name: 'v', items: [] }] } },
  {
    name: 'markers that are not objects, and one without a time, which goes to the start',
    damaged: { markers: [...JUNK, { at: 3, label: 'b', color: 0 }, { at: 'NaN', label: 'a', color: 1 }, { at: 1e308, label: 'c', color: 2 }] },
    want: { markers: [{ at: 0, label: 'a', color: 1 }, { at: 3, label: 'b', color: 0 }, { at: 1e308, label: 'c', color: 2 }] },
  },
  ...[5, 'x', [], true].map((music) => ({ name: 'music ' + JSON.stringify(music), damaged: { music }, want: { music: null } })),
  {
    name: 'timeline versions are repaired; a lost one before the edited one moves the index',
    damaged: { lines: [null, { clips: [null, CLIP], tracks: [3], markers: [null], music: 7 }, 'x'], line: 1 },
    want: { lines: [{ clips: [CLIP], tracks: [], markers: [], music: null }], line: 0 },
  },
];

function project(c) {
  return { id: 'bad', name: '坏', ...c.damaged };
}

function pick(p, keys) {
  return Object.fromEntries(keys.map((k) => [k, p[k]]));
}

test('damaged stored projects are repaired as the store loads, beside a good one left alone', async (t) => {
  for (const c of CASES) {
    await t.test(c.name, async () => {
      // Start-up opens the first project when it has clips; the good one is never opened.
      const doc = { projects: [project(c), GOOD], assets: c.assets || [], tasks: [], warnings: [] };
      const page = await openPage({ handlers: { load_db: () => JSON.parse(JSON.stringify(doc)), save_db: () => null, check_plan: () => [] } });
      try {
        assert.equal(page.ev('bootDone'), true);
        assert.deepEqual(page.alerts, []);
        assert.deepEqual(page.errors, []);
        const loaded = JSON.parse(page.ev('JSON.stringify(db.projects[0])'));
        assert.deepEqual(pick(loaded, Object.keys(c.want)), c.want);
        assert.equal(page.ev('dirty'), c.repaired !== false, 'a repaired project is due for saving');
        // jsdom draws nothing: the blank frame of an editor without clips needs a context.
        page.window.HTMLCanvasElement.prototype.getContext = () => ({ fillRect() {}, fillText() {} });
        page.ev('edit(0)');
        await settle(page);
        page.ev('flipVertical()');
        await settle(page, 10);
        assert.deepEqual(page.alerts, []);
        assert.deepEqual(page.errors, []);
        const saved = page.calls.filter((x) => x.cmd === 'save_db').pop().args.db;
        assert.deepEqual(saved.projects[1], GOOD, 'the good project is saved as it was read');
        assert.equal(saved.projects[0].vertical, true);
      } finally {
        page.close();
      }
    });
  }
  await t.test('a store without damage is not due for saving', async () => {
    const page = await openPage({ handlers: { load_db: () => ({ projects: [JSON.parse(JSON.stringify(GOOD))], assets: [], tasks: [] }), check_plan: () => [] } });
    try {
      assert.equal(page.ev('dirty'), false);
      assert.deepEqual(JSON.parse(page.ev('JSON.stringify(db.projects[0])')).clips, GOOD.clips);
    } finally {
      page.close();
    }
  });
});

test('a damaged project in the local copy opens at start-up without the back end', async () => {
  const local = JSON.stringify({ projects: [{ id: 'p', name: '坏', clips: [null, { id: 'm1', name: 'a', d: 'NaN', end: 2 }], tracks: [null] }], assets: [], tasks: [] });
  const page = await openPage({ bridge: false, local: { cutDB: local } });
  try {
    assert.equal(page.ev('bootDone'), true);
    assert.equal(page.ev('current && current.id'), 'p', 'start-up opened the project');
    assert.deepEqual(JSON.parse(page.ev('JSON.stringify([current.clips, current.tracks])')), [[{ id: 'm1', name: 'a', d: 2, start: 0, end: 2 }], []]);
    assert.deepEqual(page.alerts, []);
    assert.deepEqual(page.errors, []);
  } finally {
    page.close();
  }
});

test('undoing to a damaged stored snapshot repairs what it restores', async () => {
  const snap = JSON.stringify([[null, { id: 'm1', d: 'NaN', start: 1, end: 3 }], false, false, '', 6, [null, { id: 't', kind: 'video', name: 'v', items: [null] }], [null, { at: null, label: 'x', color: 0 }]]);
  const p = { ...GOOD, id: 'p', history: [snap] };
  const page = await openPage({ handlers: { load_db: () => ({ projects: [p], assets: [], tasks: [] }), save_db: () => null, check_plan: () => [] } });
  try {
    assert.equal(page.ev('current && current.id'), 'p');
    page.ev('undo()');
    await settle(page, 10);
    assert.deepEqual(JSON.parse(page.ev('JSON.stringify([current.clips, current.music, current.tracks, current.markers])')), [
      [{ id: 'm1', d: 10, start: 1, end: 3 }],
      null,
      [{ id: 't', kind: 'video', name: 'v', items: [] }],
      [{ at: 0, label: 'x', color: 0 }],
    ]);
    assert.deepEqual(page.alerts, []);
    assert.deepEqual(page.errors, []);
  } finally {
    page.close();
  }
});

test('checkProject sends only well-formed shots and answers clip positions', async () => {
  const page = await openPage({ handlers: { load_db: () => ({ projects: [], assets: [], tasks: [] }) } });
  try {
    page.handlers.media_status = (a) => a.ids.filter((id) => id === 'a' || id === 'b');
    // The second shot sent is the fourth clip.
    page.handlers.check_plan = () => [[1, '素材缺失'], [null, '总时长 3.00 秒，距要求的 15 秒还差 12.00 秒，需补充素材']];
    page.calls.length = 0;
    const p = { note: '15 秒', clips: [null, { id: 'a', d: 10, start: 1, end: 4 }, { id: 7, d: 3 }, { id: 'b', d: 'x', end: 8 }, { id: 'c', d: null }, 'x'] };
    const issues = JSON.parse(await page.ev(`checkProject(${JSON.stringify(p)}).then((x) => JSON.stringify(x))`));
    assert.deepEqual(issues, [[3, '素材缺失'], [null, '总时长 3.00 秒，距要求的 15 秒还差 12.00 秒，需补充素材']]);
    const call = page.calls.find((c) => c.cmd === 'check_plan');
    assert.deepEqual(call.args, { prompt: '15 秒', shots: [['a', 1, 4], ['b', 0, 8]], assets: [['a', 10]] });
  } finally {
    page.close();
  }
});
