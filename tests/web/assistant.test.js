// The assistant: the operation interpreter, plan steps, the editor chat's shortcuts and plans, the
// home chat, and the snapshot sent with each request.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { READY_KEY, OFF, clip, project, openStore, openEditor, calls, settle } = require('./assist-kit.js');

const J = JSON.stringify;

test('describeOp writes one step per operation', async (t) => {
  const page = await openStore();
  t.after(() => page.close());
  const p = project([clip('a', 10), clip('b', 8)]);
  page.ev(`var __p = ${J(p)}`);
  const cases = [
    [{ op: 'cut', shots: [{ source: 0, start: 0, end: 2.5, caption: '开场' }, { source: 5, start: 1, end: 3 }] }, '重新剪成 2 个镜头，共 4.5 秒：1. a.mp4 0.0–2.5 秒「开场」；2. 素材 6 1.0–3.0 秒'],
    [{ op: 'remove', index: 1 }, '删掉第 2 段'],
    [{ op: 'remove' }, '删掉选中的这段'],
    [{ op: 'trim', index: 0, head: 1.5, tail: 0 }, '第 1 段开头去掉 1.5 秒'],
    [{ op: 'trim', index: 0, head: 1, tail: 2 }, '第 1 段开头去掉 1 秒、结尾去掉 2 秒'],
    [{ op: 'length', index: null, seconds: 4.25 }, '选中的这段改成 4.25 秒'],
    [{ op: 'split', index: 2, at: 1.5 }, '第 3 段在第 1.5 秒切开'],
    [{ op: 'move', from: 2, to: 0 }, '第 3 段移到第 1 位'],
    [{ op: 'retime', prompt: '15 秒' }, '按「15 秒」重新取段'],
    [{ op: 'ratio', vertical: true }, '改成竖屏 9:16'],
    [{ op: 'ratio', vertical: false }, '改成横屏 16:9'],
    [{ op: 'sound', mute: true }, '整片静音'],
    [{ op: 'clipSound', index: 0, mute: false }, '第 1 段恢复原声'],
    [{ op: 'caption', index: 1, text: '你好' }, '第 2 段字幕：你好'],
    [{ op: 'caption', index: 1, text: '' }, '去掉第 2 段的字幕'],
    [{ op: 'musicOff' }, '去掉背景音乐'],
    [{ op: 'musicPick' }, '选一首背景音乐'],
    [{ op: 'volumeBy', delta: 10 }, '音乐大声一点'],
    [{ op: 'volumeBy', delta: -10 }, '音乐小声一点'],
    [{ op: 'volumeTo', value: 40 }, '音乐音量调到 40%'],
    [{ op: 'layerText', text: '今日特价', at: 2 }, '加文字「今日特价」'],
    [{ op: 'layerAdd', kind: 'video' }, '加画中画'],
    [{ op: 'layerRemove', kind: 'audio' }, '删掉配音'],
    [{ op: 'undo' }, '撤销上一步'],
    [{ op: 'redo' }, '重做'],
    [{ op: 'autoCaption' }, '打开自动字幕'],
    [{ op: 'removeSilence', index: 0 }, '检测第 1 段的停顿'],
    [{ op: 'export' }, '打开导出窗口'],
    [{ op: 'transition', index: 0, style: 'fade', seconds: 0.5 }, '第 1 段和下一段之间加 0.5 秒转场'],
    [{ op: 'effect', index: 0, speed: 2, look: '暖阳', reverse: true, denoise: true, mirror: true, stabilize: true }, '第 1 段：2 倍速、暖阳滤镜、倒放、降噪、水平镜像、防抖'],
    [{ op: 'freeze', seconds: 1.5 }, '选中的这段定格 1.5 秒'],
    [{ op: 'layerGroup', on: true }, '组合叠加素材'],
    [{ op: 'layerGroup', on: false }, '取消组合'],
    [{ op: 'layerDetach', layer: true }, '画中画音画分离'],
    [{ op: 'layerDetach', index: 1, layer: false }, '第 2 段音画分离'],
    [{ op: 'layerBox', kind: 'image', box: 2 }, '调整图片'],
    [{ op: 'layerHide', kind: 'text', hidden: true }, '调整文字'],
    [{ op: 'somethingNew' }, '调整叠加层'],
  ];
  for (const [o, want] of cases) assert.equal(page.ev(`describeOp(${J(o)}, __p)`), want, J(o));
});

test('applyOps carries a list out as one undo step with one sentence per operation', async (t) => {
  const page = await openStore({ handlers: { check_plan: () => [[null, '成片比要求长 3 秒'], [0, '第 1 段太短']] } });
  t.after(() => page.close());
  page.ev(`db.projects.push(${J(project([clip('a', 5)]))})`);
  await openEditor(page);
  // Runs ops on a fresh open project made of the given clips.
  const run = async (clips, ops, extra, sel = 0) => {
    page.ev(`db.projects[0] = ${J(project(clips, extra))}; current = db.projects[0]; selected = ${sel}`);
    const text = await page.ev(`applyOps(current, ${J(ops)})`);
    return { lines: text.split('\n'), p: JSON.parse(page.ev('JSON.stringify(current)')), selected: page.ev('selected') };
  };
  const five = () => [clip('a', 5), clip('b', 5), clip('c', 5)];

  await t.test('undo and redo move along the history and ignore the rest of the list', async () => {
    let r = await run(five(), [{ op: 'undo' }]);
    assert.deepEqual(r.lines, ['没有可以撤销的修改']);
    assert.equal(r.p.history.length, 0, 'no snapshot for a leading undo');
    r = await run(five(), [{ op: 'redo' }]);
    assert.deepEqual(r.lines, ['没有可以重做的修改']);
    page.ev(`db.projects[0] = ${J(project(five()))}; current = db.projects[0]; remember(); current.vertical = true`);
    assert.equal(await page.ev(`applyOps(current, [{ op: 'undo' }, { op: 'ratio', vertical: true }])`), '已撤销上一步，说「重做」可以恢复');
    assert.equal(page.ev('current.vertical'), false, 'undone, and the ratio was ignored');
    assert.equal(await page.ev(`applyOps(current, [{ op: 'redo' }])`), '已恢复刚才撤销的修改');
    assert.equal(page.ev('current.vertical'), true);
  });

  await t.test('a list whose only operation is refused still takes one snapshot and adds the summary and issues', async () => {
    const r = await run([clip('a', 2.05)], [{ op: 'trim', index: 0, head: 1, tail: 1 }]);
    assert.match(r.lines[0], /^第 1 段只有 2\.\d 秒，剪不掉这么多$/);
    assert.match(r.lines[1], /^现在共 1 段，2\.\d 秒$/);
    assert.equal(r.lines[2], '成片比要求长 3 秒', 'only issues that name no clip');
    assert.equal(r.lines.length, 3);
    assert.equal(r.p.history.length, 1);
    assert.equal(r.p.clips[0].end, 2.05, 'nothing changed');
  });

  await t.test('sentences of the operations', async () => {
    const cases = [
      ['trim to 0.2 s', [clip('a', 2.2)], [{ op: 'trim', index: 0, head: 1, tail: 1 }], '第 1 段开头去掉 1 秒、结尾去掉 1 秒，现在 0.2 秒'],
      ['trim head shortest two decimals', [clip('a', 9)], [{ op: 'trim', index: 0, head: 1.234, tail: 0 }], '第 1 段开头去掉 1.23 秒，现在 7.8 秒'],
      ['trim head 2', [clip('a', 9)], [{ op: 'trim', index: 0, head: 2, tail: 0 }], '第 1 段开头去掉 2 秒，现在 7.0 秒'],
      ['length capped by the source', [clip('a', 6.2, { start: 2 })], [{ op: 'length', index: 0, seconds: 10 }], '第 1 段改成 4.2 秒（这段素材从当前入点起最多 4.2 秒）'],
      ['length within 0.01 s', [clip('a', 6.2, { start: 2 })], [{ op: 'length', index: 0, seconds: 4.205 }], '第 1 段改成 4.2 秒'],
      ['split near the start', [clip('a', 5)], [{ op: 'split', index: 0, at: 0.03 }], '第 1 段只有 5.0 秒，没法在第 0.03 秒切开'],
      ['split near the end', [clip('a', 5)], [{ op: 'split', index: 0, at: 4.97 }], '第 1 段只有 5.0 秒，没法在第 4.97 秒切开'],
      ['split', [clip('a', 5)], [{ op: 'split', index: 0, at: 2 }], '第 1 段在第 2 秒切成了两段'],
      ['ratio', five(), [{ op: 'ratio', vertical: true }], '已改成竖屏 9:16'],
      ['sound', five(), [{ op: 'sound', mute: false }], '已恢复原声'],
      ['clip sound', five(), [{ op: 'clipSound', index: 1, mute: true }], '第 2 段已静音'],
      ['caption', five(), [{ op: 'caption', index: 2, text: '欢迎' }], '第 3 段字幕：欢迎'],
      ['caption removed', five(), [{ op: 'caption', text: '' }], '已去掉第 1 段字幕'],
      ['music pick', five(), [{ op: 'musicPick' }], '请选一首背景音乐'],
      ['volume without music', five(), [{ op: 'volumeTo', value: 40 }], '还没有背景音乐，可以说「配个音乐」'],
      ['auto caption', five(), [{ op: 'autoCaption' }], '已打开自动字幕，选好语言后点「开始识别」'],
      ['export', five(), [{ op: 'export' }], '已打开导出窗口，确认分辨率后开始导出'],
      ['remove the last clip', [clip('a', 5)], [{ op: 'remove', index: 0 }], '至少要保留一段'],
      ['transition with one clip', [clip('a', 5)], [{ op: 'transition', index: 0, style: 'fade', seconds: 0.5 }], '至少要有两段才能加转场'],
      ['transition too long', five(), [{ op: 'transition', index: 0, style: 'fade', seconds: 6 }], '转场没有加上：时长不能超过较短的那一段'],
      ['layer operations go to layerOp', five(), [{ op: 'layerText', text: 'x' }], '图层：layerText'],
      ['generate and unknown operations add nothing', five(), [{ op: 'generate', kind: 'image', prompt: 'x' }, { op: 'export' }], '已打开导出窗口，确认分辨率后开始导出'],
    ];
    for (const [name, clips, ops, want] of cases) {
      const r = await run(clips, ops);
      assert.equal(r.lines[0], want, name);
      assert.equal(r.p.history.length, 1, name + ': one undo step');
    }
  });

  await t.test('effects of the operations on the project', async () => {
    let r = await run([clip('a', 5)], [{ op: 'split', index: 0, at: 2 }]);
    assert.deepEqual(r.p.clips.map((c) => [c.start, c.end, c.in0, c.out0]), [[0, 2, 0, 2], [2, 5, 2, 5]], 'each half keeps its own source range');

    r = await run([clip('a', 5), clip('b', 5), clip('c', 5), clip('d', 5)], [{ op: 'move', from: 2, to: 0 }], {}, 3);
    assert.deepEqual(r.p.clips.map((c) => c.id), ['c', 'a', 'b', 'd']);
    assert.equal(r.selected, 0);
    assert.equal(r.lines[0], '第 3 段已移到第 1 位');

    // A target beyond the end appends the clip and selects where it really is.
    r = await run(five(), [{ op: 'move', from: 0, to: 9 }]);
    assert.deepEqual(r.p.clips.map((c) => c.id), ['b', 'c', 'a']);
    assert.equal(r.selected, 2);
    assert.equal(r.lines[0], '第 1 段已移到第 3 位');

    r = await run(five(), [{ op: 'volumeBy', delta: -15 }], { music: { id: 'm', name: '歌', volume: 10 } });
    assert.equal(r.p.music.volume, 0);
    assert.equal(r.lines[0], '音乐音量调到 0%');

    r = await run(five(), [{ op: 'cut', shots: [{ source: 1, start: 1, end: 9, caption: '甲' }, { source: 0, start: 0, end: 2 }] }], {}, 2);
    assert.deepEqual(r.p.clips, [{ id: 'b', name: 'b.mp4', d: 5, start: 1, end: 5, caption: '甲' }, { id: 'a', name: 'a.mp4', d: 5, start: 0, end: 2, caption: '' }]);
    assert.equal(r.selected, 0);
    assert.equal(r.lines[0], '按 2 个镜头重新剪好');

    r = await run(five(), [{ op: 'remove', index: 2 }], {}, 2);
    assert.equal(r.selected, 1, 'removing the selected last clip selects the new last clip');
    assert.equal(r.lines[0], '已删除第 3 段');

    r = await run(five(), [{ op: 'musicOff' }], { music: { id: 'm', name: '歌', volume: 25 } });
    assert.deepEqual(r.lines.slice(0, 3), ['已移除背景音乐', '现在共 3 段，15.0 秒', '成片比要求长 3 秒']);

    r = await run(five(), [{ op: 'retime', prompt: '竖屏 15 秒' }], { mute: true, vertical: false });
    assert.equal(r.p.vertical, false, 'the frame stays as it was');
    assert.equal(r.p.mute, true);
    assert.equal(r.p.note, '竖屏 15 秒');
    assert.equal(r.lines[0], '已按「竖屏 15 秒」重新取段');
  });

  await t.test('shot processing: transition on the last clip, effects and freeze frames', async () => {
    page.ev('__calls.length = 0; __shotAnswer = true');
    let r = await run([clip('a', 5), clip('b', 4, { silent: true })], [{ op: 'transition', index: 1, style: 'fade', seconds: 0.5 }], { vertical: true });
    assert.equal(r.lines[0], '第 1 和第 2 段之间加了转场');
    const [tr] = calls(page, 'processShot');
    assert.deepEqual(tr, [null, 0, { style: 'fade', overlap: 0.5, vertical: true, muted: [false, true], next: { id: 'b', start: 0, end: 4 } }, { agent: true }]);

    page.ev('__calls.length = 0');
    r = await run(five(), [{ op: 'effect', index: 1, speed: 2, look: '暖阳', reverse: true }]);
    assert.equal(r.lines[0], '已完成 第 2 段：2 倍速、暖阳滤镜、倒放');
    assert.equal(calls(page, 'processShot')[0][3].effects.speed, 2);
    assert.equal(calls(page, 'processShot')[0][3].effects.reverse, true);

    r = await run(five(), [{ op: 'effect', index: 7, mirror: true }]);
    assert.equal(r.lines[0], '第 8 段：水平镜像 没有做成：没有这一段');

    page.ev("__shotAnswer = '已取消'");
    r = await run(five(), [{ op: 'freeze', seconds: 1.5 }, { op: 'ratio', vertical: true }]);
    assert.deepEqual(r.lines.slice(0, 2), ['定格没有做成：已取消', '已改成竖屏 9:16'], 'a failed step lets the list go on');

    // processShot may answer nothing at all: the sentence then carries no made-up reason.
    page.ev('__shotAnswer = undefined; globalThis.__shotAnswer = () => undefined');
    r = await run(five(), [{ op: 'freeze', seconds: 1 }]);
    assert.equal(r.lines[0], '定格没有做成');
    page.ev('__shotAnswer = true');
    r = await run(five(), [{ op: 'freeze', index: 0, seconds: 1.5, at: 2 }]);
    assert.equal(r.lines[0], '第 1 段插入了 1.5 秒定格');
  });

  await t.test('a step that throws ends the list; what ran stays one undo step', async () => {
    page.ev(`db.projects[0] = ${J(project(five()))}; current = db.projects[0]`);
    await assert.rejects(page.ev(`applyOps(current, [{ op: 'ratio', vertical: true }, { op: 'cut', shots: [{ source: 9, start: 0, end: 1 }] }])`));
    assert.equal(page.ev('current.vertical'), true);
    assert.equal(page.ev('current.history.length'), 1);
  });

  await t.test('opening another project while a shot is processed stops the rest of the list', async () => {
    page.ev(`db.projects[0] = ${J(project(five()))}; db.projects[1] = ${J(project([clip('x', 5), clip('y', 5)]))}; current = db.projects[0];
      __shotAnswer = () => { current = db.projects[1]; return true; }`);
    await assert.rejects(page.ev(`applyOps(db.projects[0], [{ op: 'freeze', index: 0, seconds: 1 }, { op: 'remove', index: 0 }])`), /别的项目/);
    assert.equal(page.ev('db.projects[1].clips.length'), 2, 'the other project is untouched');
    assert.equal(page.ev('db.projects[0].clips.length'), 3);
    page.ev('__shotAnswer = true');
  });

  await t.test('a click on another clip while the list waits does not move its references', async () => {
    // The user selects clip 3 while the freeze of the selected clip 1 is processed; the removal
    // without a reference that follows still means clip 1, the selection the list started with.
    page.ev(`db.projects[0] = ${J(project(five()))}; current = db.projects[0]; selected = 0;
      __shotAnswer = () => { selected = 2; return true; }`);
    const text = await page.ev(`applyOps(current, [{ op: 'freeze', seconds: 1 }, { op: 'remove' }])`);
    assert.equal(text.split('\n')[1], '已删除第 1 段');
    assert.deepEqual(JSON.parse(page.ev('JSON.stringify(current.clips.map((c) => c.id))')), ['b', 'c']);
    // The list's own operations move the selection it reads: after the move, the clip moved is meant.
    page.ev(`db.projects[0] = ${J(project(five()))}; current = db.projects[0]; selected = 0; __shotAnswer = () => { selected = 1; return true; }`);
    const moved = await page.ev(`applyOps(current, [{ op: 'move', from: 0, to: 2 }, { op: 'freeze', seconds: 1 }, { op: 'clipSound', mute: true }])`);
    assert.equal(moved.split('\n')[2], '第 3 段已静音');
    assert.equal(page.ev('current.clips[2].id'), 'a');
    page.ev('__shotAnswer = true');
  });
});

test('editor chat: shortcuts, the parser and plans', async (t) => {
  const page = await openStore({ conf: OFF });
  t.after(() => page.close());
  page.ev(`db.projects.push(${J(project([clip('a', 5), clip('b', 5), clip('c', 5)]))}, ${J(project([clip('z', 5)]))})`);
  await openEditor(page);
  const reset = () => page.ev(`__calls.length = 0; current = db.projects[0]; selected = 0; current.chat = []; current.history = []; current.vertical = false; current.clips = ${J([clip('a', 5), clip('b', 5), clip('c', 5)])}`);

  await t.test('shortcuts match the whole text and add nothing to the chat', async () => {
    const cases = [
      ['自动字幕', 'captionOptions', []], ['生成自动字幕', 'captionOptions', []], ['识别字幕', 'captionOptions', []],
      ['加个标记', 'editMarker', []], ['标记', 'editMarker', []], ['保存当前帧', 'exportStill', []], ['导出当前帧', 'exportStill', []],
      ['校对字幕', 'reviewCaptions', []], ['批量校对', 'reviewCaptions', []], ['添加转场', 'transitionOptions', [0]],
      ['智能分镜', 'detectCuts', [false]], ['检测场景', 'detectCuts', [false]], ['删除停顿', 'detectCuts', [true]], ['剪掉空白段', 'detectCuts', [true]],
      ['定格', 'freezeFrame', []], ['定格当前画面', 'freezeFrame', []],
    ];
    page.handlers.parse_chat = () => Promise.reject('没听懂');
    for (const [text, fn, args] of cases) {
      reset();
      await page.ev(`say(${J(text)})`);
      assert.deepEqual(calls(page, fn), [args], text);
      assert.equal(page.ev('current.chat.length'), 0, text);
    }
    reset();
    await page.ev("say('自动字幕吧')");
    assert.deepEqual(calls(page, 'captionOptions'), []);
    assert.deepEqual(JSON.parse(page.ev('JSON.stringify(current.chat)')), [{ role: 'user', text: '自动字幕吧' }, { role: 'bot', text: '没听懂' }]);
  });

  await t.test('effect shortcuts prefill the effects form', async () => {
    reset();
    await page.ev("say('第2段倒放')");
    assert.equal(page.ev('selected'), 1);
    assert.equal(page.ev('tabIndex'), 3);
    assert.equal(page.ev("$('props').querySelector('[name=reverse]').checked"), true);
    assert.equal(page.ev("$('props').querySelector('[name=reverse]').closest('details').open"), true);
    reset();
    await page.ev("say('第9段倒放')");
    assert.equal(page.ev("dlg.querySelector('h3').textContent"), '无法调整');
    assert.match(page.ev('dlg.textContent'), /没有这个镜头。/);
    page.ev('closeModal()');
    reset();
    await page.ev("say('1.3倍速')");
    assert.equal(page.ev("$('props').querySelector('[name=speed]').value"), '1');
    assert.equal(page.ev("dlg.querySelector('h3').textContent"), '不支持这个倍率');
    page.ev('closeModal()');
    reset();
    await page.ev("say('把第1段1.5倍速')");
    assert.equal(page.ev("$('props').querySelector('[name=speed]').value"), '1.5');
    assert.equal(page.ev('dlg.open'), false);
    reset();
    await page.ev("say('暖阳')");
    assert.deepEqual(calls(page, 'setLook').map((c) => c[1]), ['暖阳']);
  });

  await t.test('shot swap', async () => {
    const cases = [
      ['第三段换成海边的镜头，使用新原声', [2, false, '海边的镜头']],
      ['把第 2 个镜头 替换成 夜景，保留原声。', [1, true, '夜景']],
      ['换镜头咖啡杯特写', [0, true, '咖啡杯特写']],
      ['第两段换画面街景', [1, true, '街景']],
    ];
    for (const [text, want] of cases) {
      reset();
      await page.ev(`say(${J(text)})`);
      assert.deepEqual(calls(page, 'chooseShot'), [want], text);
    }
    reset();
    page.handlers.parse_chat = () => [{ op: 'ratio', vertical: true }];
    await page.ev("say('换成竖屏')");
    assert.deepEqual(calls(page, 'chooseShot'), []);
    assert.equal(page.calls.filter((c) => c.cmd === 'parse_chat').pop().args.text, '换成竖屏');
  });

  await t.test('local plans run at once, big edits included, and keep their sentence', async () => {
    reset();
    page.handlers.parse_chat = (a) => {
      assert.equal(a.count, 3);
      return [{ op: 'remove', index: 0 }];
    };
    await page.ev("say('删掉第 1 段')");
    await settle(page);
    const chat = JSON.parse(page.ev('JSON.stringify(current.chat)'));
    assert.equal(chat[1].text, '我准备这样改：');
    assert.equal(chat[1].plan.state, 'done');
    assert.deepEqual(chat[1].plan.steps, ['删掉第 1 段']);
    assert.match(chat[1].plan.result, /^已删除第 1 段\n现在共 2 段，10\.0 秒/);
    assert.equal(page.ev('current.clips.length'), 2);
    assert.match(page.ev("$('chat').textContent"), /撤销这次修改/);

    // Undo is handled locally: the plan has no sentence of its own, so the result becomes its text.
    page.handlers.parse_chat = () => [{ op: 'undo' }];
    await page.ev("say('撤销')");
    await settle(page);
    assert.equal(page.ev('current.clips.length'), 3);
    assert.equal(page.ev('current.chat[current.chat.length - 1].text'), '已撤销上一步，说「重做」可以恢复');
  });

  await t.test('a plan with export and music opens only the export options', async () => {
    reset();
    page.handlers.parse_chat = () => [{ op: 'musicPick' }, { op: 'export' }];
    await page.ev("say('配乐然后导出')");
    await settle(page);
    assert.equal(calls(page, 'exportOptions').length, 1);
    assert.equal(calls(page, 'pickMusic').length, 0);
    reset();
    page.handlers.parse_chat = () => [{ op: 'layerAdd', kind: 'image', at: 2 }];
    await page.ev("say('第 2 秒加图片')");
    await settle(page);
    assert.deepEqual(calls(page, 'askLayerFile'), [['image', 2]]);
  });

  await t.test('a parser answer for a project no longer open is dropped', async () => {
    reset();
    let answer;
    page.handlers.parse_chat = () => new Promise((r) => (answer = r));
    const done = page.ev("say('竖屏')");
    await settle(page);
    page.ev('current = db.projects[1]');
    answer([{ op: 'ratio', vertical: true }]);
    await done;
    assert.equal(page.ev('db.projects[0].vertical'), false);
    assert.equal(page.ev('db.projects[1].vertical'), false);
    assert.equal(page.ev('db.projects[0].chat.length'), 1, 'only the user line');
  });
});

test('editor chat with the model: plans, stop, retry and late answers', async (t) => {
  const page = await openStore({ conf: READY_KEY });
  t.after(() => page.close());
  page.ev(`db.projects.push(${J(project([clip('a', 5), clip('b', 5), clip('c', 5)]))}, ${J(project([clip('z', 5)]))})`);
  await openEditor(page);
  const reset = () => page.ev(`__calls.length = 0; current = db.projects[0]; selected = 0; localStorage.removeItem('cutConfirm');
    for (const p of db.projects) { p.chat = []; p.history = []; p.vertical = false; }
    db.projects[0].clips = ${J([clip('a', 5), clip('b', 5), clip('c', 5)])}`);
  const chat = (i = 0) => JSON.parse(page.ev(`JSON.stringify(db.projects[${i}].chat)`));

  await t.test('a plan without large edits runs at once; one with a removal waits for 执行', async () => {
    reset();
    page.handlers.ai_chat = () => ({ reply: '改成竖屏了', ops: [{ op: 'ratio', vertical: true }] });
    await page.ev("say('竖屏')");
    await settle(page);
    assert.equal(page.ev('current.vertical'), true);
    assert.equal(chat()[1].plan.state, 'done');

    page.handlers.ai_chat = () => ({ reply: '删掉第 2 段，再给第 2 段加字幕', ops: [{ op: 'remove', index: 1 }, { op: 'caption', index: 1, text: '结尾' }], credits: 3, balance: 97 });
    await page.ev("say('删掉第2段，第3段字幕结尾')");
    await settle(page);
    const m = chat()[3];
    assert.equal(m.plan.state, 'pending');
    assert.deepEqual(m.plan.steps, ['删掉第 2 段', '第 2 段字幕：结尾']);
    assert.equal(m.cost, '本次用了 3 额度，还剩 97');
    const buttons = [...page.document.querySelectorAll('#chat button')].map((b) => b.textContent);
    assert.ok(buttons.includes('执行') && buttons.includes('不用了'));
    assert.equal(page.ev('current.clips.length'), 3, 'nothing ran yet');
    await page.ev('runPlan(3)');
    assert.equal(chat()[3].plan.state, 'done');
    assert.deepEqual(JSON.parse(page.ev('JSON.stringify(current.clips.map((c) => [c.id, c.caption || ""]))')), [['a', ''], ['c', '结尾']]);
    assert.match(chat()[3].plan.result, /^已删除第 2 段\n第 2 段字幕：结尾\n现在共 2 段/);
    await page.ev('runPlan(3)');
    assert.equal(page.ev('current.history.length'), 2, 'a done plan does not run again');
  });

  await t.test('confirmation off runs large edits at once; 不用了 skips', async () => {
    reset();
    page.handlers.ai_chat = () => ({ reply: '好的', ops: [{ op: 'remove', index: 0 }] });
    page.ev("localStorage.setItem('cutConfirm', '0')");
    await page.ev("say('删第一段')");
    await settle(page);
    assert.equal(chat()[1].plan.state, 'done');
    page.ev("localStorage.removeItem('cutConfirm')");
    await page.ev("say('再删第一段')");
    await settle(page);
    page.ev('skipPlan(3)');
    assert.equal(chat()[3].plan.state, 'skipped');
    assert.equal(chat()[4].text, '好的，没有改动。可以换个说法告诉我想怎么改。');
    assert.equal(page.ev('current.clips.length'), 2);
  });

  await t.test('undo goes to the parser even with the model ready', async () => {
    reset();
    page.handlers.parse_chat = () => [{ op: 'undo' }];
    const count = (cmd) => page.calls.filter((c) => c.cmd === cmd).length;
    const before = [count('ai_chat'), count('parse_chat')];
    await page.ev("say('撤销')");
    assert.deepEqual([count('ai_chat'), count('parse_chat')], [before[0], before[1] + 1]);
  });

  await t.test('history leaves out placeholders, failed answers and the last message', async () => {
    reset();
    page.ev(`current.chat = [{ role: 'user', text: '一' }, { role: 'bot', text: '二' }, { role: 'bot', text: '失败', retry: '一' }, { role: 'bot', text: '正在想…', pending: true }]`);
    page.handlers.ai_chat = () => ({ reply: '好', ops: [] });
    await page.ev("say('三')");
    const sent = page.calls.filter((c) => c.cmd === 'ai_chat').pop().args;
    assert.deepEqual(sent.history, [{ role: 'user', text: '一' }, { role: 'bot', text: '二' }]);
    assert.equal(sent.text, '三');
    assert.equal(sent.ctx.clips.length, 3);
  });

  await t.test('stop while waiting; the late answer adds nothing', async () => {
    reset();
    let answer;
    page.handlers.ai_chat = () => new Promise((r) => (answer = r));
    const done = page.ev("say('竖屏')");
    await settle(page);
    assert.equal(chat()[1].pending, true);
    assert.match(page.ev("$('chat').textContent"), /正在想…/);
    page.ev('stopAi()');
    assert.deepEqual(chat()[1], { role: 'bot', text: '已停止。' });
    answer({ reply: '改好了', ops: [{ op: 'ratio', vertical: true }] });
    await done;
    assert.equal(chat().length, 2);
    assert.equal(page.ev('current.vertical'), false);
  });

  await t.test('a newer request makes the earlier answer stale', async () => {
    reset();
    const answers = [];
    page.handlers.ai_chat = () => new Promise((r) => answers.push(r));
    const first = page.ev("say('竖屏')");
    const second = page.ev("say('静音')");
    await settle(page);
    answers[0]({ reply: '竖屏', ops: [{ op: 'ratio', vertical: true }] });
    await first;
    assert.equal(page.ev('current.vertical'), false, 'stale answer dropped');
    assert.equal(chat().filter((m) => m.pending).length, 1, 'its placeholder went away');
    answers[1]({ reply: '静音', ops: [{ op: 'sound', mute: true }] });
    await second;
    assert.equal(page.ev('current.mute'), true);
  });

  await t.test('retry does not add the user line twice', async () => {
    reset();
    page.handlers.ai_chat = () => Promise.reject('模型服务暂时不可用');
    await page.ev("say('竖屏')");
    assert.deepEqual(chat(), [{ role: 'user', text: '竖屏' }, { role: 'bot', text: '模型服务暂时不可用', retry: '竖屏' }]);
    assert.ok([...page.document.querySelectorAll('#chat button')].some((b) => b.textContent === '重试'));
    page.handlers.ai_chat = () => ({ reply: '好了', ops: [{ op: 'ratio', vertical: true }] });
    await page.ev('retryAi(1, false)');
    await settle(page);
    const c = chat();
    assert.equal(c.filter((m) => m.role === 'user').length, 1);
    assert.equal(c[1].text, '好了');
  });

  await t.test('the first version runs at once and falls back to the local planner', async () => {
    reset();
    page.handlers.ai_chat = () => Promise.reject('网络不通');
    await page.ev("say('竖屏 15 秒', { first: true })");
    assert.equal(J(page.calls.filter((c) => c.cmd === 'ai_chat').pop().args.history), '[]');
    assert.deepEqual(calls(page, 'rule'), [['竖屏 15 秒']]);
    assert.equal(chat()[1].text, 'AI 暂时用不了（网络不通），先按本地规则剪好了，可以继续说想怎么改。');
    assert.equal(page.ev('current.history.length'), 1);
    reset();
    page.handlers.ai_chat = () => ({ reply: '第一版', ops: [{ op: 'remove', index: 0 }] });
    await page.ev("say('自动字幕', { first: true })");
    await settle(page);
    assert.deepEqual(calls(page, 'captionOptions'), [], 'no shortcuts for the first version');
    assert.equal(chat()[1].plan.state, 'done', 'runs at once whatever its size');
  });

  await t.test('a first version that falls back after its project was left gives the open project no undo step', async () => {
    reset();
    let fail;
    page.handlers.ai_chat = () => new Promise((_, reject) => (fail = reject));
    const done = page.ev("say('竖屏 15 秒', { first: true })");
    await settle(page);
    page.ev('current = db.projects[1]');
    fail('网络不通');
    await done;
    assert.equal(page.ev('db.projects[1].history.length'), 0, 'the open project keeps its undo steps');
    assert.deepEqual(calls(page, 'rule'), [['竖屏 15 秒']], 'the left project still gets its first version');
    assert.equal(chat(0)[1].text, 'AI 暂时用不了（网络不通），先按本地规则剪好了，可以继续说想怎么改。');
  });

  await t.test('a late plan for another project waits there and never runs on the open one', async () => {
    reset();
    let answer;
    page.handlers.ai_chat = () => new Promise((r) => (answer = r));
    const done = page.ev("say('竖屏')");
    await settle(page);
    page.ev('current = db.projects[1]');
    answer({ reply: '改成竖屏', ops: [{ op: 'ratio', vertical: true }] });
    await done;
    assert.equal(page.ev('db.projects[1].vertical'), false, 'the open project is untouched');
    assert.equal(page.ev('db.projects[0].vertical'), false, 'the plan waits');
    const m = chat(0)[1];
    assert.equal(m.text, '改成竖屏');
    assert.equal(m.plan.state, 'pending');
    await page.ev('runPlan(1)');
    assert.equal(page.ev('db.projects[1].vertical'), false, 'a position in the open project never runs the other plan');
    page.ev('edit(0, 0)');
    await page.ev('runPlan(1)');
    assert.equal(page.ev('db.projects[0].vertical'), true);
  });

  await t.test('a reply with a generate operation becomes a confirmation card', async () => {
    reset();
    page.handlers.ai_chat = () => ({ reply: '我来生成一张封面', ops: [{ op: 'generate', kind: 'image', prompt: '海边日落', ratio: '9:16' }] });
    await page.ev("say('生成一张封面')");
    await settle(page);
    const c = chat();
    assert.equal(c[1].text, '我来生成一张封面');
    assert.equal(c[1].plan, undefined);
    assert.equal(c[2].text, '要生成图片，需要你确认。');
    assert.equal(c[2].gen.state, 'pending');
    assert.equal(c[2].gen.prompt, '海边日落');
  });

  await t.test('the card is filled even when the editor draws its chat without filling cards', async () => {
    reset();
    // An editor whose chat tab draws the messages only: the chat panel fills the card holders itself.
    page.ev(`(() => { const own = inspector; inspector = (tab) => { const f = fillCards; fillCards = () => {}; try { own(tab); } finally { fillCards = f; } }; inspector.__standIn = true; })()`);
    page.handlers.ai_chat = () => ({ reply: '我来生成一张封面', ops: [{ op: 'generate', kind: 'image', prompt: '海边日落' }] });
    await page.ev("say('生成一张封面')");
    await settle(page);
    const card = page.document.querySelector('#props .gen-card');
    assert.ok(card, 'a card holder is drawn');
    assert.match(card.textContent, /AI 想生成一张图片/);
  });
});

test('snapshot sent with a request', async (t) => {
  const page = await openStore();
  t.after(() => page.close());
  await openEditor(page);
  assert.deepEqual(JSON.parse(page.ev('JSON.stringify(aiContext(null))')), { materials: [], clips: [] });
  const p = project([clip('a', 5, { caption: '甲', silent: true }), clip('b', 8, { start: 1, end: 4 })], {
    media: [{ id: 'a', name: 'a.mp4', d: 5 }],
    tracks: [{ id: 't', kind: 'video', name: '画中画 1', items: [{ key: 'k', name: '今日特价', type: 'text', text: '今日特价', at: 2, start: 0, end: 5, d: 3600 }, { key: 'v', id: 'v', name: 'pip.mp4', at: 0, start: 1, end: 2.5, d: 9 }] }],
  });
  page.ev(`current = ${J(p)}; selected = 1`);
  assert.deepEqual(JSON.parse(page.ev('JSON.stringify(aiContext(current))')), {
    materials: [{ name: 'a.mp4', duration: 5 }, { name: 'b.mp4', duration: 8 }],
    clips: [{ source: 0, start: 0, end: 5, caption: '甲', mute: true }, { source: 1, start: 1, end: 4, caption: '', mute: false }],
    vertical: false,
    mute: false,
    music: null,
    selected: 1,
    layers: ['文字「今日特价」第 2.0–7.0 秒', '画中画「pip.mp4」第 0.0–1.5 秒'],
  });
});

test('home chat', async (t) => {
  const page = await openStore({ conf: OFF, handlers: { local_answer: (a) => (/你好/.test(a.text) ? '你好！我是剪辑助手。' : null) } });
  t.after(() => page.close());
  const ev = page.ev;

  await t.test('isQuestion and guide', () => {
    const q = [['你能做什么？', true], ['这样可以吗', true], ['HELLO there', true], ['在吗', true], ['怎么加字幕', true], ['什么功能最好用', true], ['开一家咖啡店的探店视频', false], ['15 秒竖屏', false], ['好吧呢', true]];
    for (const [text, want] of q) assert.equal(ev(`isQuestion(${J(text)})`), want, text);
    const tips = [
      ['咖啡店探店', '门头和店内环境、招牌菜特写、上菜或制作过程、顾客反应'],
      ['新品开箱', '产品全貌、细节特写、使用过程、前后对比'],
      ['城市 VLOG', '沿途风景、标志性地点、人物活动、日落或夜景'],
      ['知识口播', '完整的口播或讲解录像，最好开头有一句吸引人的话'],
    ];
    for (const [text, tip] of tips) assert.ok(ev(`guide(${J(text)})`).includes('\n建议准备：' + tip + '。\n'), text);
    assert.equal(ev("guide('随便')"), '好的，想做「随便」。先把要用的视频加进来：点「添加视频」或直接拖进来，手机拍的片段也可以。\n加好后点发送，我按你说的剪成第一版，之后可以继续用一句话修改。');
  });

  await t.test('without a model: local help, the guide and the goal', async () => {
    ev('go(0)');
    await settle(page);
    assert.match(ev("$('starters').textContent"), /可以这样开始/);
    ev("$('prompt').value = '你好'");
    await ev('homeSend()');
    assert.equal(ev('homeChat[1].text'), '你好！我是剪辑助手。');
    assert.equal(ev('homeGoal'), '');
    await ev("homeAsk('开一家咖啡店的探店视频')");
    assert.match(ev('homeChat[3].text'), /门头和店内环境/);
    assert.equal(ev('homeChat[3].need'), 'media');
    assert.equal(ev('homeGoal'), '开一家咖啡店的探店视频');
    await ev("homeAsk('能做什么')");
    assert.equal(ev('homeGoal'), '开一家咖啡店的探店视频', 'a question is no goal');
    await ev("homeAsk('竖屏 15 秒')");
    assert.equal(ev('homeGoal'), '开一家咖啡店的探店视频，竖屏 15 秒');
    const buttons = [...page.document.querySelectorAll('#homeChat button')].map((b) => b.textContent);
    assert.ok(buttons.includes('添加视频') && buttons.includes('从素材库选'));
    assert.equal(ev("$('starters').textContent"), '', 'the starter area empties once the chat has messages');
  });

  await t.test('with a model: generation cards, no media request, stale answers dropped', async () => {
    ev("homeChat.length = 0; homeGoal = ''; aiConf = { mode: 'key', ready: true }");
    page.handlers.ai_chat = () => {
      return { reply: '可以，先确认生成', ops: [{ op: 'generate', kind: 'video', prompt: '城市夜景', duration: 5 }, { op: 'ratio', vertical: true }] };
    };
    await ev("homeAsk('帮我生成一段城市夜景')");
    assert.equal(J(page.calls.filter((c) => c.cmd === 'ai_chat').pop().args.ctx), J({ materials: [], clips: [] }));
    assert.equal(ev('homeChat.length'), 3);
    assert.equal(ev('homeChat[1].need'), undefined);
    assert.equal(ev('homeChat[2].gen.kind'), 'video');
    assert.equal(ev('homeGoal'), '');
    const buttons = [...page.document.querySelectorAll('#homeChat button')].map((b) => b.textContent);
    assert.ok(!buttons.includes('添加视频'));

    let answer;
    page.handlers.ai_chat = () => new Promise((r) => (answer = r));
    const late = ev("homeAsk('剪个探店视频')");
    await settle(page);
    ev('stopAi()');
    assert.equal(ev('homeChat[homeChat.length - 1].text'), '已停止。');
    answer({ reply: '晚到的回答', ops: [] });
    await late;
    assert.equal(ev('homeChat.some((m) => m.text === "晚到的回答")'), false);

    page.handlers.ai_chat = () => Promise.reject('额度不足');
    await ev("homeAsk('再试')");
    const n = ev('homeChat.length');
    assert.equal(ev('homeChat[homeChat.length - 1].retry'), '再试');
    page.handlers.ai_chat = () => ({ reply: '好了', ops: [] });
    await ev(`retryAi(${n - 1}, true)`);
    assert.equal(ev('homeChat.filter((m) => m.text === "再试").length'), 1, 'the user line is not added twice');
    assert.equal(ev('homeChat[homeChat.length - 1].text'), '好了');
    ev("aiConf = { mode: 'off', ready: false }");
  });

  await t.test('organisation templates replace the examples, as text', async () => {
    ev("homeChat.length = 0; aiConf = { mode: 'server', ready: true }");
    page.handlers.server_data = (a) => (a.kind === 'templates' ? { items: [{ category: '<b>餐饮</b>', name: '<img src=x onerror="window.__pwned=1">', description: '', prompt: '竖屏 15 秒探店' }] } : {});
    await ev('loadTemplates()');
    assert.equal(ev("$('starters').querySelector('h4').textContent"), '选个模板开始');
    const card = page.document.querySelector('#starters .starter');
    assert.equal(card.querySelector('small').textContent, '<b>餐饮</b>');
    assert.equal(card.querySelector('img'), null);
    card.click();
    assert.equal(ev("$('prompt').value"), '竖屏 15 秒探店');
    page.handlers.server_data = () => Promise.reject('网络不通');
    await ev('loadTemplates()');
    assert.equal(ev('orgTemplates.length'), 0);
    ev("aiConf = { mode: 'off', ready: false }");
  });

  await t.test('videos waiting: sending creates the project in agent mode', async () => {
    // Creation itself is the editor's; here only the hand-over to it is watched.
    page.ev('globalThis.__created = []; globalThis.create = (t) => __created.push(t)');
    ev("go(0); setGenerationMode('image_gen'); pending.push({ kind: 4, id: 'v', name: 'v.mp4', d: 5 }); showPending(); $('prompt').value = '剪成 15 秒'");
    assert.match(ev("$('genPanel').textContent"), /已添加视频/);
    ev('homeSend()');
    assert.equal(ev('generationMode'), 'agent');
    assert.equal(ev('__created.length'), 1);
    assert.equal(page.calls.filter((c) => c.cmd === 'generate').length, 0);
    ev('pending.length = 0');
  });

  await t.test('composer mode menu', () => {
    ev('go(0); toggleGenerationMenu()');
    const entries = [...page.document.querySelectorAll('.generation-menu button')].map((b) => b.textContent);
    assert.deepEqual(entries, ['✧\u3000Agent对话剪辑和项目修改', '▣\u3000视频生成发送即扣积分', '▧\u3000图片生成发送即扣积分']);
    page.document.querySelectorAll('.generation-menu button')[1].click();
    assert.equal(ev('generationMode'), 'video_gen');
    assert.equal(page.document.querySelector('.generation-menu'), null);
    assert.equal(ev("$('generationMode').textContent"), '视频生成');
    ev("setGenerationMode('agent')");
  });
});

