// Shot tools: the effects form, processing (checks, splices, cancel and change guards), cut
// detection, speech recognition, markers, the current frame and the caption review.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, settle } = require('./harness.js');
const { useEditor, handlerTexts, EVIL } = require('./editor-stand-ins.js');

const js = (v) => JSON.stringify(v);
const clip = (id, len, extra = {}) => ({ id, name: id, d: len + 10, start: 0, end: len, ...extra });
const state = (page) => JSON.parse(page.ev('JSON.stringify(current)'));
const calls = (page, cmd) => page.calls.filter((c) => c.cmd === cmd);
const title = (page) => (page.document.getElementById('dlg').open ? page.document.querySelector('#dlg h3').textContent : null);
const text = (page) => page.document.querySelector('#dlg p').textContent;

// A page whose transform_shot answers {d, id} (d from the call when given as a function).
async function shotPage() {
  const page = await openPage();
  page.handlers.cancel_render = () => true;
  let made = 0;
  page.handlers.transform_shot = (args) => ({ id: 'edit-' + ++made, d: page.answerLength ? page.answerLength(args) : 1 });
  return page;
}

test('effects form', async (t) => {
  const page = await openPage({ bridge: false });
  t.after(() => page.close());
  const doc = page.document;
  useEditor(page, { clips: [clip('a', 3), clip('b', 6)] }, 1);
  page.ev(`main.innerHTML = studioPanel(current.clips[1])`);
  const form = doc.getElementById('fx');

  await t.test('controls, groups and head', () => {
    const names = [...form.elements].filter((e) => e.name).map((e) => e.name);
    assert.deepEqual(names, ['speed', 'reverse', 'stabilize', 'rotate', 'mirror', 'flip', 'crop', 'zoom_start', 'zoom_end', 'brightness', 'contrast', 'saturation', 'warmth', 'volume', 'denoise', 'normalize', 'fade_in', 'fade_out']);
    assert.deepEqual([...form.querySelectorAll('details')].map((d) => [d.querySelector('summary').textContent, d.open]), [['画面与运动', true], ['调色', false], ['声音与淡化', false]]);
    assert.deepEqual([...form.elements.speed.options].map((o) => o.textContent), ['0.25×', '0.5×', '0.75×', '1×', '1.25×', '1.5×', '2×', '3×', '4×']);
    assert.deepEqual([...form.elements.rotate.options].map((o) => o.textContent), ['0°', '90°', '180°', '270°']);
    assert.equal(form.querySelector('b').textContent, '镜头 2');
    assert.equal(doc.getElementById('fxDuration').textContent, '6.00 秒');
    assert.equal(form.elements.fade_in.required, true);
    assert.equal(form.elements.fade_in.step, '0.05');
    assert.equal(form.getAttribute('onsubmit'), 'event.preventDefault(); processShot(this, null, 1)', 'applied through the form, which checks the fades, to the clip it names');
  });

  await t.test('speed changes the shown length, a look sets the four colours', () => {
    form.elements.speed.value = '1.5';
    form.dispatchEvent(new page.window.Event('input', { bubbles: true }));
    assert.equal(doc.getElementById('fxDuration').textContent, '4.00 秒');
    page.ev(`setLook(document.getElementById('fx'), '冷调')`);
    assert.deepEqual(['brightness', 'contrast', 'saturation', 'warmth'].map((k) => form.elements[k].value), ['-4', '14', '-12', '-30']);
    assert.equal(form.elements.warmth.parentElement.querySelector('output').textContent, '-30');
    assert.deepEqual(JSON.parse(page.ev('JSON.stringify([studioPresets.暖阳, colorFields])')), [[6, 8, 12, 26], ['brightness', 'contrast', 'saturation', 'warmth']]);
  });
});

test('processShot: checks before any call', async (t) => {
  const page = await shotPage();
  t.after(() => page.close());
  const doc = page.document;
  const form = (values) => {
    page.ev(`main.innerHTML = studioPanel(current.clips[selected])`);
    const f = doc.getElementById('fx');
    for (const [k, v] of Object.entries(values)) {
      if (f.elements[k].type === 'checkbox') f.elements[k].checked = v;
      else f.elements[k].value = String(v);
    }
  };
  const cases = [
    ['form untouched', { clips: [clip('a', 4)] }, () => form({}), '没有调整', '请先选择要应用的效果。'],
    ['speed 1 and volume 100 are unchanged', { clips: [clip('a', 4)] }, () => form({ speed: 1, volume: 100 }), '没有调整', '请先选择要应用的效果。'],
    ['reverse of a long clip', { clips: [clip('a', 10.5)] }, () => form({ reverse: true }), '镜头太长', '请将倒放镜头分割到 10 秒以内。'],
  ];
  for (const [name, project, fill, wantTitle, wantText] of cases) {
    await t.test(name, async () => {
      useEditor(page, project);
      fill();
      const answer = await page.ev(`processShot(document.getElementById('fx'))`);
      assert.equal(answer, undefined);
      assert.deepEqual([title(page), text(page)], [wantTitle, wantText]);
      assert.equal(calls(page, 'transform_shot').length, 0);
    });
  }
  await t.test('assistant: reverse of a long clip is refused, unchanged values are not', async () => {
    useEditor(page, { clips: [clip('a', 12), clip('b', 3)] });
    assert.equal(await page.ev(`processShot(null, undefined, 0, null, { effects: { reverse: true } })`), '倒放的镜头不能超过 10 秒，请先分割');
    assert.equal(calls(page, 'transform_shot').length, 0);
    assert.equal(await page.ev(`processShot(null, undefined, 1, null, { effects: {}, agent: true })`), true);
    assert.deepEqual(calls(page, 'transform_shot')[0].args.effects, {});
    assert.equal(page.ev('current.history'), undefined, 'the assistant records its own undo step');
  });
  for (const seconds of ['0.05', '60.5', 'NaN']) {
    await t.test('freeze of ' + seconds + ' s', async () => {
      useEditor(page, { clips: [clip('a', 4)] });
      page.alerts.length = 0;
      const before = calls(page, 'transform_shot').length;
      assert.equal(await page.ev(`processShot(null, ${seconds})`), undefined);
      assert.deepEqual(page.alerts, ['定格时长应为 0.1 至 60 秒']);
      assert.equal(calls(page, 'transform_shot').length, before);
    });
  }
});

test('processShot: results spliced into the main track', async (t) => {
  const page = await shotPage();
  t.after(() => page.close());
  const ev = page.ev;

  await t.test('effects: the clip takes the whole new media, one undo step, new asset first', async () => {
    useEditor(page, { clips: [clip('a', 2), clip('b', 8, { start: 2, end: 10, in0: 1, out0: 11, caption: '字', color: '#ffda49' })] }, 1);
    page.answerLength = () => 4;
    ev(`main.innerHTML = studioPanel(current.clips[1]); document.getElementById('fx').elements.speed.value = '2'`);
    assert.equal(await ev(`processShot(document.getElementById('fx'))`), true);
    const call = calls(page, 'transform_shot').at(-1).args;
    assert.deepEqual(call.shot, { id: 'b', start: 2, end: 10 });
    assert.equal(call.effects.speed, 2);
    assert.equal(call.effects.reverse, false);
    assert.equal(call.join, null);
    const p = state(page);
    assert.deepEqual(p.clips[1], { id: call.effects && p.clips[1].id, name: '调整 · b', d: 4, start: 0, end: 4, caption: '字', color: '#ffda49' });
    assert.match(p.clips[1].id, /^edit-/);
    assert.deepEqual(JSON.parse(ev('JSON.stringify(db.assets[0])')), { id: p.clips[1].id, d: 4, name: '调整 · b', kind: 4 });
    assert.equal(p.history.length, 1);
    assert.equal(JSON.parse(p.history[0])[0][1].id, 'b', 'undo brings the old clip back');
    assert.deepEqual([...ev('__redraws')], [1]);
    assert.equal(calls(page, 'cancel_render').length, 0, 'the redraw closing the dialog cancels nothing');
  });

  await t.test('transition of 0.5 s between 4 s and 6 s: 3.75 + 5.75 of one 9.5 s medium', async () => {
    useEditor(page, { vertical: true, clips: [clip('a', 4, { caption: '一' }), clip('b', 6, { start: 1, end: 7, silent: true, caption: '二' }), clip('c', 1)] });
    page.answerLength = () => 9.5;
    ev(`transitionOptions(0); document.getElementById('joinOverlap').value = '0.5'; document.getElementById('joinStyle').value = 'wipeleft'`);
    assert.equal(await ev('applyTransition(0)'), true);
    const call = calls(page, 'transform_shot').at(-1).args;
    assert.deepEqual(call.join, { style: 'wipeleft', overlap: 0.5, vertical: true, muted: [false, true], next: { id: 'b', start: 1, end: 7 } });
    assert.deepEqual(call.effects, {});
    const [first, second, third] = state(page).clips;
    assert.equal(first.end - first.start, 3.75);
    assert.equal(second.end - second.start, 5.75);
    assert.equal(first.id, second.id);
    assert.deepEqual([first.in0, first.out0, second.in0, second.out0, first.d], [0, 3.75, 3.75, 9.5, 9.5]);
    assert.deepEqual([first.caption, second.caption, first.silent, second.silent, first.name], ['一', '二', false, false, '转场 · a']);
    assert.equal(third.id, 'c');
  });

  const freezes = [
    // playhead (timeline s), opt, want freeze point (source s), pieces before the freeze clip
    ['at the playhead inside the clip', 3.5, {}, 3.5, 1],
    ['at the very start: no piece before', 1, {}, 1, 0],
    ['playhead before the clip: its first frame', 0.2, {}, 1, 0],
    ['playhead after the clip: 0.05 s before its end', 9, {}, 4.95, 1],
    ['at = 0 from the assistant is the first frame, not the playhead', 3.5, { at: 0 }, 1, 0],
    ['at = 1.25 from the assistant', 0, { at: 1.25 }, 2.25, 1],
  ];
  for (const [name, head, opt, point, before] of freezes) {
    await t.test('freeze ' + name, async () => {
      // clip 1 covers 1 … 5 s of its source and 1 … 5 s of the timeline
      useEditor(page, { clips: [clip('a', 1), clip('b', 4, { start: 1, end: 5, caption: '字', color: '#ffda49' })] }, 1);
      ev(`main.innerHTML = '<input id="seek" type="range" min="0" max="5" step="0.001" value="${head}">'`);
      page.answerLength = (args) => args.effects.freeze;
      assert.equal(await ev(`processShot(null, 2, 1, null, ${js(opt)})`), true);
      const call = calls(page, 'transform_shot').at(-1).args;
      assert.equal(call.shot.start, point);
      assert.equal(call.shot.end, 5);
      assert.equal(call.effects.freeze, 2);
      const clips = state(page).clips;
      assert.equal(clips.length, 2 + before + 1);
      const frozen = clips[1 + before];
      assert.deepEqual(frozen, { id: frozen.id, d: 2, name: '定格 · b', start: 0, end: 2, silent: true });
      if (before) assert.deepEqual([clips[1].start, clips[1].end, clips[1].out0, clips[1].caption], [1, point, point, '字']);
      assert.deepEqual([clips.at(-1).start, clips.at(-1).in0, clips.at(-1).end, clips.at(-1).caption], [point, point, 5, '字']);
      assert.deepEqual([...ev('__redraws')], [1 + before], 'the freeze clip is selected');
    });
  }
});

test('processShot: cancel, change and failure', async (t) => {
  const page = await shotPage();
  t.after(() => page.close());
  const ev = page.ev;
  const hold = () => {
    page.waiting = [];
    page.handlers.transform_shot = () => new Promise((resolve, reject) => page.waiting.push({ resolve, reject }));
  };
  const start = () => {
    useEditor(page, { clips: [clip('a', 4), clip('b', 3)] });
    hold();
    return ev(`processShot(null, undefined, 0, null, { effects: { speed: 2 } })`);
  };

  await t.test('closing the dialog cancels the job; a result that still arrives is not applied', async () => {
    const run = start();
    await settle(page);
    assert.equal(title(page), '正在处理镜头');
    const job = calls(page, 'transform_shot').at(-1).args.job;
    page.document.querySelector('#dlg button.outline').click();
    assert.deepEqual(calls(page, 'cancel_render').map((c) => c.args), [{ id: job }]);
    page.waiting[0].resolve({ id: 'edit-late', d: 2 });
    assert.equal(await run, '已取消');
    assert.equal(ev('db.assets.length'), 0);
    assert.equal(ev('current.clips[0].id'), 'a');
    ev(`modal('别的', ''); dlg.close()`);
    assert.equal(calls(page, 'cancel_render').length, 1, 'the close watcher is gone');
  });

  await t.test('a cancelled job that fails answers its text and shows nothing', async () => {
    const run = start();
    await settle(page);
    ev('dlg.close()');
    page.waiting[0].reject('导出已取消');
    assert.equal(await run, '导出已取消');
    assert.equal(title(page), null);
  });

  await t.test('the clip replaced meanwhile: 已取消; anything else changed: 时间线已变化', async () => {
    let run = start();
    await settle(page);
    ev(`current.clips[0] = { ...current.clips[0] }`);
    page.waiting[0].resolve({ id: 'edit-x', d: 2 });
    assert.equal(await run, '已取消');
    run = start();
    await settle(page);
    ev(`current.clips[1].caption = '新字幕'`);
    page.waiting[0].resolve({ id: 'edit-y', d: 2 });
    assert.equal(await run, '时间线已变化，请重新处理镜头。');
    assert.deepEqual([title(page), text(page)], ['处理失败', '时间线已变化，请重新处理镜头。']);
    assert.equal(ev('db.assets.length'), 0);
  });

  await t.test('a back-end failure shows 处理失败 with its text while the dialog is up', async () => {
    const run = start();
    await settle(page);
    page.waiting[0].reject('倒放请先分割为不超过 10 秒的镜头');
    assert.equal(await run, '倒放请先分割为不超过 10 秒的镜头');
    assert.deepEqual([title(page), text(page)], ['处理失败', '倒放请先分割为不超过 10 秒的镜头']);
    ev('dlg.close()');
    assert.equal(calls(page, 'cancel_render').length, 2, 'only the two closed dialogs cancelled');
  });

  await t.test('job numbers only grow, even within one millisecond', async () => {
    useEditor(page, { clips: [clip('a', 4), clip('b', 3)] });
    hold();
    ev(`__now = Date.now; Date.now = () => 1700000000000`);
    ev(`processShot(null, undefined, 0, null, { effects: { speed: 2 } }); processShot(null, undefined, 1, null, { effects: { speed: 2 } })`);
    ev(`Date.now = __now`);
    const jobs = calls(page, 'transform_shot').slice(-2).map((c) => c.args.job);
    assert.ok(jobs[1] > jobs[0] && jobs[0] >= 1700000000000, jobs.join(' '));
  });
});

test('transition dialog', async (t) => {
  const page = await shotPage();
  t.after(() => page.close());
  const doc = page.document;
  await t.test('one clip asks for a second', () => {
    useEditor(page, { clips: [clip('a', 4)] });
    page.ev('transitionOptions()');
    assert.deepEqual([title(page), text(page)], ['添加转场', '请先添加第二个镜头。']);
  });
  const cases = [
    ['the last clip joins the last two', [4, 6, 3], 2, '镜头 2 → 3', '3', '0.5'],
    ['the shorter clip caps the overlap', [4, 0.3, 3], 0, '镜头 1 → 2', '0.3', '0.3'],
    ['the default floors to two decimals', [0.456, 6], 0, '镜头 1 → 2', '0.456', '0.45'],
    ['at most 5 s', [9, 8], 0, '镜头 1 → 2', '5', '0.5'],
  ];
  for (const [name, lens, index, want, max, value] of cases) {
    await t.test(name, () => {
      useEditor(page, { clips: lens.map((l, k) => clip('c' + k, l)) });
      page.ev(`transitionOptions(${index})`);
      assert.equal(title(page), want);
      const field = doc.getElementById('joinOverlap');
      assert.deepEqual([field.max, field.value, field.min, field.step], [max, value, '0.05', '0.01']);
    });
  }
  await t.test('styles in order and the overlap limit', async () => {
    useEditor(page, { clips: [clip('a', 4), clip('b', 1)] });
    page.ev('transitionOptions(0)');
    assert.deepEqual([...doc.querySelectorAll('#joinStyle option')].map((o) => o.value + ' ' + o.textContent), [
      'fade 交叉溶解', 'fadeblack 淡入黑场', 'fadewhite 闪白', 'wipeleft 向左擦除', 'wiperight 向右擦除', 'slideleft 向左滑动', 'circleopen 圆形展开', 'dissolve 颗粒溶解',
    ]);
    for (const v of ['1.01', '0.04', '']) {
      page.alerts.length = 0;
      doc.getElementById('joinOverlap').value = v;
      await page.ev('applyTransition(0)');
      assert.deepEqual(page.alerts, ['重叠时长不能超过较短的镜头，最长 5 秒'], v);
    }
    assert.equal(calls(page, 'transform_shot').length, 0);
  });
});

test('cut detection', async (t) => {
  const page = await openPage();
  t.after(() => page.close());
  const doc = page.document;
  const ev = page.ev;
  const run = async (ranges, silence, project = { clips: [clip('a', 1), clip('b', 6, { start: 2, end: 8, caption: '字' })] }) => {
    useEditor(page, project, 1);
    page.handlers.detect_cuts = () => ranges;
    await ev(`detectCuts(${silence})`);
    await settle(page);
  };
  await t.test('nothing found', async () => {
    await run([[0, 5.995]], false);
    assert.deepEqual([title(page), text(page)], ['智能分镜', '没有检测到明显的镜头变化。']);
    await run([[0, 6]], true);
    assert.deepEqual([title(page), text(page)], ['去除停顿', '没有超过 0.55 秒的静音段。']);
    assert.deepEqual(calls(page, 'detect_cuts').at(-1).args, { shot: { id: 'b', start: 2, end: 8 }, silence: true });
  });
  await t.test('scenes: summary, rows and confirmed pieces', async () => {
    await run([[0, 2], [2, 4.5], [4.5, 6]], false);
    assert.equal(text(page), '识别出 3 个镜头，总时长不变。');
    assert.deepEqual([...doc.querySelectorAll('#dlg .cut-review .between')].map((r) => r.textContent), ['镜头 10.00 – 2.00 秒', '镜头 22.00 – 4.50 秒', '镜头 34.50 – 6.00 秒']);
    ev('confirmCuts()');
    const p = state(page);
    assert.equal(p.history.length, 1);
    assert.deepEqual(p.clips.slice(1).map((c) => [c.start, c.in0, c.end, c.out0, c.caption]), [[2, 2, 4, 4, 'b' && '字'], [4, 4, 6.5, 6.5, '字'], [6.5, 6.5, 8, 8, '字']]);
    assert.deepEqual([...ev('__redraws')], [1]);
  });
  await t.test('pauses: the removed length', async () => {
    await run([[0, 2.5], [3.5, 6]], true);
    assert.equal(text(page), '将去掉 1.00 秒停顿，保留 2 段。独立轨道的时间码保持不变。');
  });
  await t.test('a closed dialog drops the answer; a changed clip at confirm only closes', async () => {
    useEditor(page, { clips: [clip('a', 4)] });
    let answer;
    page.handlers.detect_cuts = () => new Promise((r) => (answer = r));
    const done = ev('detectCuts(false)');
    await settle(page);
    ev('dlg.close()');
    answer([[0, 1], [1, 4]]);
    await done;
    assert.equal(title(page), null);
    await run([[0, 1], [1, 6]], false);
    ev(`current.clips[1] = { ...current.clips[1] }; confirmCuts()`);
    assert.equal(title(page), null);
    assert.equal(state(page).clips.length, 2);
  });
  await t.test('a failure shows 分析失败', async () => {
    useEditor(page, { clips: [clip('a', 4)] });
    page.handlers.detect_cuts = () => Promise.reject('未检测到可保留的片段');
    await ev('detectCuts(true)');
    assert.deepEqual([title(page), text(page)], ['分析失败', '未检测到可保留的片段']);
  });
});

test('speech recognition', async (t) => {
  const page = await openPage();
  t.after(() => page.close());
  const ev = page.ev;
  const audio = (items, extra = {}) => ({ id: 'au', kind: 'audio', name: '音频', mute: false, items, ...extra });
  const item = (id, at, extra = {}) => ({ key: id, id, name: id, d: 9, at, start: 1, end: 3, volume: 100, ...extra });
  const recognise = async (project, srt, lang = 'auto', english = false) => {
    useEditor(page, project);
    page.handlers.transcribe_timeline = typeof srt === 'function' ? srt : () => srt;
    ev(`captionOptions(); document.getElementById('speechLang').value = '${lang}'; document.getElementById('speechEnglish').checked = ${english}`);
    await ev('recognizeSpeech()');
    await settle(page);
    return calls(page, 'transcribe_timeline').at(-1).args;
  };
  const TWO = '1\n00:00:01,000 --> 00:00:02,000\n一\n\n2\n00:00:03,000 --> 00:00:04,000\n二';

  await t.test('which sound is sent', async () => {
    const project = {
      clips: [clip('a', 2), clip('b', 3, { start: 4, end: 7, silent: true }), clip('c', 1)],
      music: { id: 'song', name: 'm', volume: 25 },
      tracks: [
        audio([item('v1', 0.5), item('v2', 2, { silent: true }), item('v3', 3, { volume: 0 }), item('v4', 4, { volume: 1 })]),
        audio([item('muted', 0)], { mute: true }),
        { id: 'ov', kind: 'video', name: '画中画 1', items: [item('pip', 0)] },
      ],
    };
    const args = await recognise(project, TWO, 'ja');
    assert.deepEqual(args, {
      shots: [
        { id: 'a', start: 0, end: 2, at: 0 },
        { id: 'c', start: 0, end: 1, at: 5 },
        { id: 'v1', start: 1, end: 3, at: 0.5 },
        { id: 'v4', start: 1, end: 3, at: 4 },
      ],
      duration: 6,
      lang: 'ja',
      translate: false,
    });
    const track = state(page).tracks.at(-1);
    assert.equal(track.name, '字幕 · 本地识别');
    assert.deepEqual(track.items.map((i) => [i.at, i.text, i.end]), [[1, '一', 1], [3, '二', 1]]);
  });

  await t.test('a muted project with no audio track sends no shots and shows the back end text', async () => {
    await recognise({ mute: true, clips: [clip('a', 2)] }, () => Promise.reject('没有可识别的声音，请检查片段原声或配音轨'));
    assert.deepEqual(calls(page, 'transcribe_timeline').at(-1).args.shots, []);
    assert.deepEqual([title(page), text(page)], ['识别失败', '没有可识别的声音，请检查片段原声或配音轨']);
  });

  await t.test('cues on the cut only, each ending by its end; English label', async () => {
    const srt = '00:00:00,000 --> 00:00:01,000\nA\n\n00:00:03,500 --> 00:00:05,000\nB\n\n00:00:03,995 --> 00:00:04,500\nC';
    await recognise({ clips: [clip('a', 4)] }, srt, 'auto', true);
    const track = state(page).tracks.at(-1);
    assert.equal(track.name, '字幕 · 英文翻译');
    assert.deepEqual(track.items.map((i) => [i.at, i.text, i.end]), [[0, 'A', 1], [3.5, 'B', 0.5]]);
  });

  await t.test('one bad segment does not lose the rest; none left is a failure', async () => {
    const srt = '1\n00:00:01,000 --> 00:00:01,000\n零长度\n\n2\n00:00:02,000 --> 00:00:03,000\n\n\n3\n00:00:03,000 --> 00:00:04,000\n留下';
    await recognise({ clips: [clip('a', 6)] }, srt);
    assert.deepEqual(state(page).tracks.at(-1).items.map((i) => i.text), ['留下']);
    await recognise({ clips: [clip('a', 6)] }, '1\n00:00:01,000 --> 00:00:01,000\n零长度\n');
    assert.deepEqual([title(page), text(page)], ['识别失败', '未识别到有效字幕。']);
    await recognise({ clips: [clip('a', 2)] }, '00:00:01,995 --> 00:00:03,000\n太晚');
    assert.equal(text(page), '未识别到有效字幕。');
    assert.equal(state(page).tracks.length, 0);
  });

  await t.test('a changed cut or a closed dialog', async () => {
    await recognise({ clips: [clip('a', 6)] }, () => {
      page.ev(`current.clips[0].caption = '改了'`);
      return TWO;
    });
    assert.deepEqual([title(page), text(page)], ['识别失败', '剪辑已经变化，请重新识别。']);
    await recognise({ clips: [clip('a', 6)] }, () => {
      page.ev('dlg.close()');
      return TWO;
    });
    assert.equal(title(page), null);
    assert.equal(state(page).tracks.length, 0);
  });
});

test('markers', async (t) => {
  const page = await openPage({ bridge: false });
  t.after(() => page.close());
  const doc = page.document;
  const ev = page.ev;
  const open = (markers = []) => {
    useEditor(page, { clips: [clip('a', 4), clip('b', 6)], markers });
    ev(`main.innerHTML = '<input id="seek" type="range" min="0" max="10" step="0.001" value="2.5">'`);
  };
  const save = (label, at, color) => {
    doc.getElementById('markerLabel').value = label;
    doc.getElementById('markerAt').value = at;
    if (color !== undefined) doc.getElementById('markerColor').value = String(color);
    doc.querySelector('#dlg .accent').click();
  };
  await t.test('a new marker at the playhead; blank label is 标记', () => {
    open();
    ev('editMarker()');
    assert.equal(title(page), '添加标记');
    assert.equal(doc.getElementById('markerAt').value, '2.500');
    assert.equal(doc.activeElement, doc.getElementById('markerLabel'));
    assert.deepEqual([...doc.querySelectorAll('#markerColor option')].map((o) => o.textContent), ['青绿', '琥珀', '蓝色', '粉色']);
    save('   ', '2.5', 2);
    assert.deepEqual(state(page).markers, [{ at: 2.5, label: '标记', color: 2 }]);
    assert.equal(ev("localStorage.getItem('cutAdvanced')"), '1');
    assert.deepEqual([...ev('__seeks')], [2.5]);
    assert.equal(state(page).history.length, 1);
  });
  for (const at of ['-0.001', '10.001', '']) {
    await t.test('refused outside the timeline: ' + JSON.stringify(at), () => {
      open();
      page.alerts.length = 0;
      ev('editMarker()');
      save('x', at);
      assert.deepEqual(page.alerts, ['标记超出了时间线。']);
      assert.equal(title(page), '添加标记', 'the dialog stays');
      assert.deepEqual(state(page).markers, []);
    });
  }
  await t.test('the end of the timeline is allowed; an edit passing another marker re-sorts', () => {
    open([{ at: 1, label: '一', color: 0 }, { at: 5, label: '二', color: 1 }]);
    ev('editMarker(0)');
    assert.equal(title(page), '编辑标记');
    assert.equal(doc.getElementById('markerLabel').value, '一');
    assert.equal(doc.getElementById('markerColor').value, '0');
    assert.deepEqual([...doc.querySelectorAll('#dlg .marker-row .link')].map((b) => b.textContent), ['1.00s · 一', '5.00s · 二']);
    save(' 结尾 ', '10');
    assert.deepEqual(state(page).markers, [{ at: 5, label: '二', color: 1 }, { at: 10, label: '结尾', color: 0 }]);
  });
  await t.test('removing one marker is one undo step', () => {
    open([{ at: 1, label: '一', color: 0 }, { at: 5, label: '二', color: 1 }]);
    ev('editMarker(1)');
    doc.querySelector('#dlg .danger').click();
    assert.deepEqual(state(page).markers, [{ at: 1, label: '一', color: 0 }]);
    assert.equal(state(page).history.length, 1);
  });
  await t.test('no user text reaches handler code', () => {
    open([{ at: 1, label: EVIL, color: 0 }]);
    ev('editMarker(0)');
    for (const h of handlerTexts(doc.body)) assert.ok(!h.includes('alert'), h);
    assert.equal(doc.getElementById('markerLabel').value, EVIL);
  });
});

test('current frame', async (t) => {
  const page = await openPage();
  t.after(() => page.close());
  const doc = page.document;
  page.handlers.export_file = (bytes, headers) => '/home/u/Downloads/Orvane-1.' + headers['x-extension'];
  const stage = (ready, toBlob) => {
    useEditor(page, { clips: [clip('a', 2)] });
    page.ev(`main.innerHTML = '<video id="video"></video><canvas id="screen" width="1280" height="720"></canvas>';
      Object.defineProperty(document.getElementById('video'), 'readyState', { value: ${ready} });
      document.getElementById('screen').toBlob = ${toBlob};`);
  };
  const cases = [
    ['no frame yet', 1, '(cb) => cb(new Blob(["png"]))', '暂时无法保存', '请等待视频画面加载完成。'],
    ['the canvas gives nothing', 2, '(cb) => cb(null)', '保存失败', '无法生成当前帧。'],
    ['a tainted canvas throws', 4, '() => { throw new DOMException("tainted", "SecurityError"); }', '保存失败', '无法生成当前帧。'],
  ];
  for (const [name, ready, toBlob, wantTitle, wantText] of cases) {
    await t.test(name, async () => {
      stage(ready, toBlob);
      await page.ev('exportStill()');
      assert.deepEqual([title(page), text(page)], [wantTitle, wantText]);
      assert.equal(calls(page, 'export_file').length, 0);
    });
  }
  await t.test('a frame is saved as PNG', async () => {
    stage(2, '(cb, type) => cb(new Blob(["png:" + type]))');
    await page.ev('exportStill()');
    const call = calls(page, 'export_file')[0];
    assert.deepEqual(call.headers, { 'x-extension': 'png' });
    assert.equal(Buffer.from(call.args).toString(), 'png:image/png');
    assert.equal(title(page), '导出完成');
    assert.ok(doc.querySelector('#dlg .path'));
  });
});

test('caption review', async (t) => {
  const page = await openPage({ bridge: false });
  t.after(() => page.close());
  const doc = page.document;
  const ev = page.ev;
  const textItem = (at, words) => ({ key: 'k' + at, type: 'text', text: words, name: words, at, start: 0, end: 1, d: 3600 });
  const subs = (items, extra = {}) => ({ id: 'sub', kind: 'video', name: '字幕 · a', subtitles: true, hidden: false, locked: false, items, ...extra });
  const areas = () => [...doc.querySelectorAll('#reviewRows textarea')];
  const open = () => {
    useEditor(page, {
      clips: [clip('a', 2, { caption: '你好 世界' }), clip('b', 3), clip('c', 1, { caption: '第三段' })],
      tracks: [
        subs([textItem(2, '价格 9 元'), textItem(0, '开场'), { key: 'pic', type: 'image', id: 'i', at: 0, start: 0, end: 1 }]),
        subs([textItem(1, '锁住的')], { locked: true }),
        subs([textItem(1, '藏起来')], { hidden: true }),
        { id: 'ov', kind: 'video', name: '画中画', items: [textItem(1, '普通文字')] },
      ],
    });
    ev('reviewCaptions()');
  };
  await t.test('entries sorted by time, captions first at equal times', () => {
    open();
    assert.equal(title(page), '校对字幕 · 4 条');
    assert.deepEqual(areas().map((a) => a.value), ['你好 世界', '开场', '价格 9 元', '第三段']);
    assert.deepEqual([...doc.querySelectorAll('.review-row > button')].map((b) => b.textContent + ' ' + b.title), ['0.00s 预览这一句', '0.00s 预览这一句', '2.00s 预览这一句', '5.00s 预览这一句']);
    assert.deepEqual(areas().map((a) => a.getAttribute('aria-label')), ['字幕 1', '字幕 2', '字幕 3', '字幕 4']);
    doc.querySelectorAll('.review-row > button')[2].click();
    assert.deepEqual([...ev('__seeks')], [2]);
  });
  await t.test('only a locked subtitle track and no captions', () => {
    useEditor(page, { clips: [clip('a', 2)], tracks: [subs([textItem(0, '锁住')], { locked: true })] });
    ev('reviewCaptions()');
    assert.deepEqual([title(page), text(page)], ['校对字幕', '请先添加字幕，或解除字幕轨的锁定与隐藏。']);
  });
  await t.test('search hides rows; replace-all is literal and covers hidden rows', () => {
    open();
    const find = doc.getElementById('reviewFind');
    find.value = '世界';
    find.dispatchEvent(new page.window.Event('input'));
    assert.deepEqual([...doc.querySelectorAll('.review-row')].map((r) => r.hidden), [false, true, true, true]);
    find.value = ' ';
    doc.getElementById('reviewWith').value = '$&$1$$';
    ev('reviewReplace()');
    assert.deepEqual(areas().map((a) => a.value), ['你好$&$1$$世界', '开场', '价格$&$1$$9$&$1$$元', '第三段']);
    assert.deepEqual([...doc.querySelectorAll('.review-row')].map((r) => r.hidden), [false, false, false, false]);
    assert.equal(find.value, '');
  });
  await t.test('saving: blanks refused, unchanged closes without a step, changes write back', () => {
    open();
    page.alerts.length = 0;
    areas()[1].value = '  \n';
    ev('reviewSave()');
    assert.deepEqual(page.alerts, ['字幕不能为空，要删除整条请在时间线上操作。']);
    assert.equal(title(page), '校对字幕 · 4 条');
    areas()[1].value = '开场';
    ev('reviewSave()');
    assert.equal(title(page), null);
    assert.equal(state(page).history, undefined);
    ev('reviewCaptions()');
    areas()[0].value = '你好';
    areas()[2].value = '价格 8 元';
    ev('reviewSave()');
    const p = state(page);
    assert.equal(p.history.length, 1);
    assert.equal(p.clips[0].caption, '你好');
    assert.deepEqual([p.tracks[0].items[0].text, p.tracks[0].items[0].name], ['价格 8 元', '价格 8 元']);
    assert.equal(p.tracks[0].items[1].text, '开场');
  });
  await t.test('no user text reaches handler code', () => {
    useEditor(page, { clips: [clip('a', 2, { caption: EVIL })], tracks: [subs([textItem(1, EVIL)])] });
    ev('reviewCaptions()');
    for (const h of handlerTexts(doc.body)) assert.ok(!h.includes('alert'), h);
    assert.deepEqual(areas().map((a) => a.value), [EVIL, EVIL]);
  });
});
