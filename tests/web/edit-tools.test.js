// Editor tools: SRT reading and writing, subtitle tracks, shot replacement and export options.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, settle } = require('./harness.js');
const { useEditor, handlerTexts, EVIL, readableFiles, chooseFiles } = require('./editor-stand-ins.js');

const js = (v) => JSON.stringify(v);

test('parseSubtitles', async (t) => {
  const page = await openPage({ bridge: false });
  t.after(() => page.close());
  const parse = (text, duration = Infinity, opt) => {
    page.window.__src = text;
    try {
      return { cues: JSON.parse(page.ev(`JSON.stringify(parseSubtitles(__src, ${duration === Infinity ? 'Infinity' : duration}${opt ? ', ' + js(opt) : ''}))`)) };
    } catch (e) {
      return { error: e.message };
    }
  };
  const ONE = (at, end, text = 'a') => [{ at, text, end }];
  const cases = [
    ['numbered', '1\n00:00:01,000 --> 00:00:02,500\n你好\n\n2\n00:00:03,000 --> 00:00:04,000\n世界', { cues: [{ at: 1, text: '你好', end: 1.5 }, { at: 3, text: '世界', end: 1 }] }],
    ['no numbers', '00:00:01,000 --> 00:00:02,000\na', { cues: ONE(1, 1) }],
    ['full stop before milliseconds', '00:00:01.000 --> 00:00:02.000\na', { cues: ONE(1, 1) }],
    ['CR LF', '1\r\n00:00:01,000 --> 00:00:02,000\r\na\r\nb\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\nc\r\n', { cues: [{ at: 1, text: 'a\nb', end: 1 }, { at: 3, text: 'c', end: 1 }] }],
    ['byte-order mark', '\ufeff1\n00:00:01,000 --> 00:00:02,000\na', { cues: ONE(1, 1) }],
    ['blank line holding spaces and tabs', '00:00:01,000 --> 00:00:02,000\na\n \t\n00:00:03,000 --> 00:00:04,000\nb', { cues: [{ at: 1, text: 'a', end: 1 }, { at: 3, text: 'b', end: 1 }] }],
    ['two blank lines', '00:00:01,000 --> 00:00:02,000\na\n\n\n00:00:03,000 --> 00:00:04,000\nb', { cues: [{ at: 1, text: 'a', end: 1 }, { at: 3, text: 'b', end: 1 }] }],
    ['four line breaks make an empty block', '00:00:01,000 --> 00:00:02,000\na\n\n\n\n00:00:03,000 --> 00:00:04,000\nb', { error: '第 2 条字幕格式或时间不正确。' }],
    ['coordinates after the end stamp', '00:00:01,000 --> 00:00:02,000 X1:10 Y1:20\na', { error: '第 1 条字幕格式或时间不正确。' }],
    ['four hour digits', '0000:00:01,000 --> 0000:00:02,000\na', { error: '第 1 条字幕格式或时间不正确。' }],
    ['three hour digits', '100:00:00,000 --> 100:00:01,000\na', { cues: ONE(360000, 1) }],
    ['minute 60', '00:60:00,000 --> 00:60:01,000\na', { error: '第 1 条字幕格式或时间不正确。' }],
    ['two millisecond digits', '00:00:01,00 --> 00:00:02,000\na', { error: '第 1 条字幕格式或时间不正确。' }],
    ['exactly 10 ms is too short', '00:00:01,000 --> 00:00:01,010\na', { error: '第 1 条字幕格式或时间不正确。' }],
    ['11 ms', '00:00:01,000 --> 00:00:01,011\na', { cues: ONE(1, 0.011) }],
    ['end before start', '00:00:02,000 --> 00:00:01,000\na', { error: '第 1 条字幕格式或时间不正确。' }],
    ['no text', '1\n00:00:01,000 --> 00:00:02,000\n\n2\n00:00:03,000 --> 00:00:04,000\nb', { error: '第 1 条字幕格式或时间不正确。' }],
    ['three stamps', '00:00:01,000 --> 00:00:02,000 --> 00:00:03,000\na', { error: '第 1 条字幕格式或时间不正确。' }],
    ['empty file', '', { error: '第 1 条字幕格式或时间不正确。' }],
    ['blank file', ' \r\n\t\n ', { error: '第 1 条字幕格式或时间不正确。' }],
    ['sorted by start, equal starts in file order', '00:00:05,000 --> 00:00:06,000\nc\n\n00:00:01,000 --> 00:00:02,000\na\n\n00:00:01,000 --> 00:00:03,000\nb', { cues: [{ at: 1, text: 'a', end: 1 }, { at: 1, text: 'b', end: 2 }, { at: 5, text: 'c', end: 1 }] }],
  ];
  for (const [name, text, want] of cases) await t.test(name, () => assert.deepEqual(parse(text), want));

  await t.test('the end may lie 1 ms past the length, not more', () => {
    assert.deepEqual(parse('00:00:09,000 --> 00:00:10,001\na', 10), { cues: ONE(9, 1.001) });
    assert.deepEqual(parse('00:00:09,000 --> 00:00:10,002\na', 10), { error: '第 1 条字幕超出成片时长，请先调整时间。' });
  });

  await t.test('recognition results skip bad cues instead of failing', () => {
    const text = '1\n00:00:01,000 --> 00:00:02,000\na\n\n2\n00:00:03,000 --> 00:00:03,000\nzero\n\n3\n00:00:04,000 --> 00:00:05,000\n \n\n4\n00:00:06,000 --> 00:00:07,000\nd';
    assert.deepEqual(parse(text), { error: '第 2 条字幕格式或时间不正确。' }, 'a file stays strict');
    assert.deepEqual(parse(text, Infinity, { skipBad: true }), { cues: [{ at: 1, text: 'a', end: 1 }, { at: 6, text: 'd', end: 1 }] });
    assert.deepEqual(parse('', Infinity, { skipBad: true }), { cues: [] });
  });
});

test('timelineSrt', async (t) => {
  const page = await openPage({ bridge: false });
  t.after(() => page.close());
  useEditor(page, { clips: [] });
  const srt = (p) => page.ev(`timelineSrt(${js(p)})`);
  const clip = (len, caption = '') => ({ id: 'v', name: 'v', d: 100000, start: 0, end: len, caption });
  const subs = (items, flags = {}) => ({ id: 't', kind: 'video', name: '字幕 · x', subtitles: true, mute: false, hidden: false, locked: false, ...flags, items });
  const text = (at, len, words) => ({ key: 'k' + at, type: 'text', text: words, name: words, at, start: 0, end: len, d: 3600 });

  await t.test('stamps from whole milliseconds, hours never wrap', () => {
    assert.equal(srt({ clips: [clip(3725.0004, '一')] }), '1\r\n00:00:00,000 --> 01:02:05,000\r\n一\r\n\r\n');
    assert.equal(srt({ clips: [clip(360000, '长')] }), '1\r\n00:00:00,000 --> 100:00:00,000\r\n长\r\n\r\n');
    assert.equal(srt({ clips: [clip(1.0005, '半')] }), '1\r\n00:00:00,000 --> 00:00:01,001\r\n半\r\n\r\n');
  });

  await t.test('captions and subtitle tracks, sorted, cut at the main end', () => {
    const p = {
      clips: [clip(2, ''), clip(3, '第二段')],
      tracks: [
        subs([text(2, 1, '同时开始'), text(0.5, 1, '早'), text(4.5, 2, '跑出结尾'), text(5, 1, '结尾之后'), text(1, 1, '   ')]),
        subs([text(0, 1, '锁定的也算')], { locked: true }),
        subs([text(0, 1, '隐藏的不算')], { hidden: true }),
        { id: 'o', kind: 'video', name: '画中画 1', items: [text(0, 1, '不是字幕轨')] },
      ],
    };
    assert.equal(
      srt(p),
      '1\r\n00:00:00,000 --> 00:00:01,000\r\n锁定的也算\r\n\r\n' +
        '2\r\n00:00:00,500 --> 00:00:01,500\r\n早\r\n\r\n' +
        '3\r\n00:00:02,000 --> 00:00:05,000\r\n第二段\r\n\r\n' +
        '4\r\n00:00:02,000 --> 00:00:03,000\r\n同时开始\r\n\r\n' +
        '5\r\n00:00:04,500 --> 00:00:05,000\r\n跑出结尾\r\n\r\n'
    );
  });

  await t.test('nothing to write, or only a hidden track, is empty', () => {
    assert.equal(srt({ clips: [clip(2, '  \n ')] }), '');
    assert.equal(srt({ clips: [clip(2)], tracks: [subs([text(0, 1, '藏起来')], { hidden: true })] }), '');
  });

  await t.test('blank lines inside a text and zero-length entries are left out, and the file reads back', () => {
    const p = {
      clips: [clip(1, 'a\n\nb'), clip(0, '零长度'), clip(2, '  上\r\n\r\n \n下  ')],
      tracks: [subs([text(2.9996, 1, '在结尾前半毫秒')])],
    };
    const out = srt(p);
    assert.equal(out, '1\r\n00:00:00,000 --> 00:00:01,000\r\na\r\nb\r\n\r\n2\r\n00:00:01,000 --> 00:00:03,000\r\n上\r\n下\r\n\r\n');
    page.window.__out = out;
    assert.equal(page.ev('parseSubtitles(__out, 3).length'), 2);
  });
});

test('subtitle tracks from cues and from SRT files', async (t) => {
  const page = await openPage({ bridge: false });
  t.after(() => page.close());
  readableFiles(page);
  const doc = page.document;
  const project = () => ({ id: 'p', clips: [{ id: 'v', name: 'v', d: 10, start: 0, end: 10 }], tracks: [{ id: 'a', kind: 'audio', name: '音频 1', items: [] }], history: [] });

  await t.test('insertSubtitles makes one subtitle track above the others as one undo step', () => {
    useEditor(page, project());
    page.ev(`morePicks.add('old'); insertSubtitles([{ at: 1.5, text: '第一句', end: 2 }, { at: 4, text: '第二句', end: 4000 }], '本地识别')`);
    const p = JSON.parse(page.ev('JSON.stringify(current)'));
    assert.equal(p.history.length, 1);
    assert.equal(p.tracks.length, 2);
    const track = p.tracks[1];
    assert.equal(track.name, '字幕 · 本地识别');
    assert.equal(track.kind, 'video');
    assert.equal(track.subtitles, true);
    const item = track.items[0];
    assert.match(item.key, /^[0-9a-f-]{36}$/);
    assert.deepEqual({ ...item, key: 'k' }, { key: 'k', type: 'text', name: '第一句', text: '第一句', at: 1.5, start: 0, end: 2, d: 3600, size: 40, color: '#ffffff', volume: 100, box: 5 });
    assert.equal(track.items[1].d, 4000, 'a cue longer than an hour keeps its length');
    assert.deepEqual([...page.ev('layerPick')], [1, 0]);
    assert.equal(page.ev('morePicks.size'), 0);
    assert.equal(page.ev("localStorage.getItem('cutAdvanced')"), '1');
    assert.deepEqual([...page.ev('__seeks')], [1.5]);
    assert.equal(page.ev('__redraws.length'), 1);
  });

  const field = () => {
    page.ev(`main.innerHTML = '<input id="srtFile" type="file" accept=".srt">'`);
    return doc.getElementById('srtFile');
  };

  await t.test('importSubtitles reads the file as UTF-8 and labels the track with its name', async () => {
    useEditor(page, project());
    field();
    chooseFiles(page, 'srtFile', `[new File(['\\ufeff1\\r\\n00:00:01,000 --> 00:00:02,000\\r\\n你好\\r\\n'], 'intro.srt')]`);
    await page.ev(`importSubtitles(document.getElementById('srtFile'))`);
    const p = JSON.parse(page.ev('JSON.stringify(current)'));
    assert.equal(p.tracks[1].name, '字幕 · intro.srt');
    assert.deepEqual(p.tracks[1].items.map((i) => [i.at, i.text, i.end]), [[1, '你好', 1]]);
  });

  await t.test('a cue past the main track is refused in a dialog and nothing is added', async () => {
    useEditor(page, project());
    field();
    chooseFiles(page, 'srtFile', `[new File(['00:00:09,000 --> 00:00:11,000\\n太长'], 'long.srt')]`);
    await page.ev(`importSubtitles(document.getElementById('srtFile'))`);
    assert.equal(doc.querySelector('#dlg h3').textContent, '无法导入字幕');
    assert.equal(doc.querySelector('#dlg p').textContent, '第 1 条字幕超出成片时长，请先调整时间。');
    assert.equal(page.ev('current.tracks.length'), 1);
    assert.equal(page.ev('current.history.length'), 0);
    page.ev('dlg.close()');
  });

  await t.test('a result read after another project was opened is dropped; no file does nothing', async () => {
    useEditor(page, project());
    field();
    chooseFiles(page, 'srtFile', `[new File(['00:00:01,000 --> 00:00:02,000\\na'], 'a.srt')]`);
    const done = page.ev(`importSubtitles(document.getElementById('srtFile'))`);
    page.ev(`current = { id: 'other', clips: [], tracks: [] }`);
    await done;
    assert.equal(page.ev('current.tracks.length'), 0);
    assert.equal(page.ev('__redraws.length'), 0);
    field();
    await page.ev(`importSubtitles(document.getElementById('srtFile'))`);
    assert.equal(page.ev('dlg.open'), false);
  });
});

test('shot replacement', async (t) => {
  const page = await openPage({ bridge: false });
  t.after(() => page.close());
  const doc = page.document;
  const ev = page.ev;
  const library = [
    { kind: 4, id: 'long', name: '街景 长', d: 20 },
    { kind: 5, id: 'song', name: '街景 音乐', d: 90 },
    { kind: 4, id: 'short', name: '街景 短', d: 2 },
    { kind: 4, id: 'plain', name: '咖啡', d: 8 },
    { kind: 4, id: 'nolen', name: '无长度' },
    { kind: 4, id: 'own', name: '原片', d: 30 },
  ];
  const open = (clip = { id: 'own', name: '原片', d: 30, start: 2, end: 6, in0: 1, out0: 9, caption: '留着' }, extra = {}) => {
    useEditor(page, { id: 'p', mute: false, clips: [{ id: 'c0', name: '第一段', d: 5, start: 0, end: 5 }, clip], tracks: [], chat: [], history: [], ...extra });
    ev(`db.assets = ${js(library)}; __present = new Set(['long', 'short', 'plain', 'own']);
      hasMedia = async (ids) => new Set(ids.filter((id) => __present.has(id)));
      __stored = []; putMedia = async (id, file) => { __stored.push([id, file.name]); };
      videoLength = async (file) => file.size;`);
  };
  const confirm = async () => {
    await ev(`replaceShot(1, document.querySelector('#dlg .accent'))`);
    await settle(page);
    return doc.getElementById('shotError') && doc.getElementById('dlg').open ? doc.getElementById('shotError').textContent : null;
  };

  await t.test('the choices: videos with a length, hint first, too-short ones disabled, first long hit chosen', async () => {
    open();
    ev(`mediaURL = async (id) => 'http://127.0.0.1:9/m/' + id; chooseShot(1, true, '街景')`);
    await settle(page);
    const options = [...doc.querySelectorAll('#shotAsset option')].map((o) => [o.textContent, o.disabled, o.selected]);
    assert.deepEqual(options, [
      ['选择视频', false, false],
      ['街景 长 · 20.00 秒', false, true],
      ['街景 短 · 2.00 秒（太短）', true, false],
      ['咖啡 · 8.00 秒', false, false],
      ['原片 · 30.00 秒', false, false],
    ]);
    assert.equal(doc.querySelector('#dlg h3').textContent, '替换第 2 段');
    assert.equal(doc.querySelector('#dlg p').textContent, '原片 · 保持 4.00 秒，字幕和其他镜头不变。');
    assert.equal(doc.getElementById('shotKeep').checked, true);
    assert.equal(doc.getElementById('shotPlayer').getAttribute('src'), 'http://127.0.0.1:9/m/long', 'the preselected video is previewed');
    assert.equal(doc.getElementById('shotPlayer').hidden, false);
    ev('chooseShot(7)');
    assert.equal(doc.querySelector('#dlg p').textContent, '没有这一段，请检查镜头编号。');
  });

  await t.test('a slower older preview never replaces a newer one; closing releases a local file', async () => {
    open();
    ev(`__urls = {}; mediaURL = (id) => new Promise((r) => { __urls[id] = r; }); __revoked = []; URL.revokeObjectURL = (u) => __revoked.push(u); chooseShot(1, false)`);
    assert.equal(doc.getElementById('shotKeep').checked, false);
    ev(`document.getElementById('shotAsset').value = '0'; shotSource(0); document.getElementById('shotAsset').value = '3'; shotSource(0)`);
    ev(`__urls.plain('http://127.0.0.1:9/m/plain')`);
    await settle(page);
    ev(`__urls.long('http://127.0.0.1:9/m/long')`);
    await settle(page);
    assert.equal(doc.getElementById('shotPlayer').getAttribute('src'), 'http://127.0.0.1:9/m/plain');
    chooseFiles(page, 'shotFile', `[new File(['x'], 'mine.mp4', { type: 'video/mp4' })]`);
    ev('shotSource(1)');
    await settle(page);
    assert.equal(doc.getElementById('shotAsset').value, '', 'choosing a file empties the list');
    const local = doc.getElementById('shotPlayer').getAttribute('src');
    assert.match(local, /^blob:/);
    ev('dlg.close()');
    assert.deepEqual([...ev('__revoked')], [local]);
  });

  const failures = [
    ['nothing chosen comes first', {}, '', '请选择一个视频。'],
    ['an empty start', { asset: 3 }, '', '起点不能小于 0 秒。'],
    ['a negative start', { asset: 3 }, '-0.5', '起点不能小于 0 秒。'],
    ['too short from the start', { asset: 3 }, '4.01', '从这个起点开始，剩余视频不够长，请提前起点或换一个视频。'],
    ['a file too short', { file: 3 }, '0', '从这个起点开始，剩余视频不够长，请提前起点或换一个视频。'],
    ['the chosen video is missing', { asset: 0, missing: ['long'] }, '0', '原片缺失，请重新导入素材。'],
    ['the kept sound is missing', { asset: 0, missing: ['own'] }, '0', '原片缺失，请重新导入素材。'],
  ];
  for (const [name, pick, start, want] of failures) {
    await t.test('refused: ' + name, async () => {
      open();
      ev(`mediaURL = async () => null; chooseShot(1)`);
      if (pick.asset !== undefined) ev(`document.getElementById('shotAsset').value = '${pick.asset}'`);
      if (pick.file !== undefined) chooseFiles(page, 'shotFile', `[new File(['${'x'.repeat(pick.file)}'], 'f.mp4')]`);
      for (const id of pick.missing || []) ev(`__present.delete('${id}')`);
      ev(`document.getElementById('shotStart').value = '${start}'`);
      assert.equal(await confirm(), want);
      assert.equal(ev('current.history.length'), 0);
      assert.equal(ev('current.clips[1].id'), 'own');
      assert.equal(doc.querySelector('#dlg .accent').disabled, false, 'the button comes back');
    });
  }

  await t.test('keeping the sound: the old sound moves to an audio track, the new clip is silent and unbounded', async () => {
    open();
    ev(`mediaURL = async () => null; chooseShot(1, true)`);
    ev(`document.getElementById('shotAsset').value = '3'; document.getElementById('shotStart').value = '1.5'`);
    assert.equal(await confirm(), null);
    const p = JSON.parse(ev('JSON.stringify(current)'));
    assert.equal(p.history.length, 1);
    assert.deepEqual(p.clips[1], { id: 'plain', name: '咖啡', d: 8, start: 1.5, end: 5.5, caption: '留着', silent: true });
    const sound = p.tracks.find((tr) => tr.kind === 'audio').items[0];
    assert.equal(sound.name, '第 2 段 的声音');
    assert.equal(sound.id, 'own');
    assert.deepEqual(p.chat.at(-1), { role: 'bot', text: '第 2 段已换成「咖啡」，保留原有声音状态，时长不变。' });
    assert.deepEqual([...ev('__redraws')], [1]);
  });

  await t.test('a muted project or a silent clip has no sound to keep: nothing is detached', async () => {
    for (const extra of [{ mute: true }, {}]) {
      const clip = { id: 'gone', name: '旧', d: 30, start: 0, end: 4, silent: !extra.mute };
      open(clip, extra);
      ev(`mediaURL = async () => null; chooseShot(1, true); document.getElementById('shotAsset').value = '0'`);
      assert.equal(await confirm(), null, 'the old media need not exist');
      assert.equal(ev('current.tracks.length'), 0);
      assert.equal(ev('current.clips[1].silent'), true);
    }
  });

  await t.test('new sound: a file is stored and listed first, the clip plays its own sound', async () => {
    open();
    ev(`mediaURL = async () => null; chooseShot(1, false)`);
    chooseFiles(page, 'shotFile', `[new File(['${'x'.repeat(12)}'], 'new ${EVIL.replace(/'/g, "\\'")}.mp4')]`);
    assert.equal(await confirm(), null);
    const p = JSON.parse(ev('JSON.stringify(current)'));
    const asset = JSON.parse(ev('JSON.stringify(db.assets[0])'));
    assert.equal(asset.kind, 4);
    assert.equal(asset.d, 12);
    assert.deepEqual([...ev('__stored')].map((s) => [...s]), [[asset.id, asset.name]]);
    assert.equal(p.clips[1].id, asset.id);
    assert.equal(p.clips[1].silent, false);
    assert.equal(p.tracks.length, 0);
    assert.equal(p.chat.at(-1).text, `第 2 段已换成「${asset.name}」，使用新片段的声音，时长不变。`);
  });

  await t.test('a later stretch of its own video, keeping the sound', async () => {
    open();
    ev(`mediaURL = async () => null; chooseShot(1, true); document.getElementById('shotAsset').value = '5'; document.getElementById('shotStart').value = '20'`);
    assert.equal(await confirm(), null);
    assert.deepEqual(JSON.parse(ev('JSON.stringify([current.clips[1].start, current.clips[1].end, current.tracks[0].items[0].start])')), [20, 24, 2]);
  });

  await t.test('a dialog closed or a clip changed during the checks ends silently', async () => {
    open();
    ev(`mediaURL = async () => null; chooseShot(1); document.getElementById('shotAsset').value = '3';
      hasMedia = async (ids) => { current.clips[1] = { ...current.clips[1] }; return new Set(ids); }`);
    assert.equal(await confirm(), '', 'no error, the dialog stays');
    assert.equal(ev('current.history.length'), 0);
    assert.equal(ev('current.clips[1].id'), 'own');
  });

  await t.test('no user text reaches handler code', async () => {
    open({ id: 'own', name: EVIL, d: 30, start: 0, end: 4 });
    ev(`db.assets.push({ kind: 4, id: 'evil', name: ${js(EVIL)}, d: 9 }); mediaURL = async () => null; chooseShot(1, true, ${js(EVIL)})`);
    for (const h of handlerTexts(doc.body)) assert.ok(!h.includes('alert'), h);
    assert.equal(doc.querySelectorAll('#dlg img').length, 0);
    ev(`document.getElementById('shotAsset').value = ''`);
    await confirm();
  });
});

test('export options', async (t) => {
  const page = await openPage({ bridge: false });
  t.after(() => page.close());
  const doc = page.document;
  for (const [vertical, ratio, sizes] of [
    [false, '横屏 16:9', ['720p · 1280 × 720', '1080p · 1920 × 1080']],
    [true, '竖屏 9:16', ['720p · 720 × 1280', '1080p · 1080 × 1920']],
  ]) {
    await t.test(ratio, () => {
      useEditor(page, { clips: [{ d: 3, start: 0, end: 2.5 }, { d: 1 }], vertical });
      page.ev('exportOptions()');
      assert.equal(doc.querySelector('#dlg h3').textContent, '导出视频');
      assert.equal(doc.querySelector('#dlg p').textContent, `MP4 · ${ratio} · 3.50 秒`);
      assert.deepEqual([...doc.querySelectorAll('#exportSize option')].map((o) => o.textContent), sizes);
      assert.deepEqual([...doc.querySelectorAll('#exportFps option')].map((o) => o.textContent), ['24 fps', '25 fps', '30 fps', '60 fps']);
      assert.deepEqual([doc.getElementById('exportSize').value, doc.getElementById('exportFps').value], ['720', '30']);
      doc.getElementById('exportSize').value = '1080';
      doc.getElementById('exportFps').value = '60';
      doc.querySelector('#dlg .accent').click();
      assert.deepEqual(JSON.parse(page.ev('JSON.stringify(__exports)')), [[1080, 60]]);
    });
  }
});
