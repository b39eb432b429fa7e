// Shot tools of the editor: the effects form, processing one main-track clip into new media
// (effects, freeze frame, transition), scene and pause cuts, speech recognition into subtitles;
// and the timeline markers, saving the current frame and the caption review.
//
// Provides: studioPresets, colorFields, studioPanel, syncEffects, setLook, processShot,
//   freezeFrame, transitionOptions, applyTransition, detectCuts, confirmCuts, captionOptions,
//   recognizeSpeech, editMarker, saveMarker, removeMarker, exportStill, reviewCaptions,
//   reviewSeek, reviewFilter, reviewReplace, reviewSave
// Relies on: db, current, selected, remember, redraw, snapshot, stopPreview, seekTo (app),
//   lengthOf, offsetOf, tracksOf, modal, workModal, btn, esc, dlg, errText, backend, download (app),
//   parseSubtitles, insertSubtitles (edit-tools), STORAGE_KEYS (assistant)

'use strict';

var {
  studioPresets, colorFields, studioPanel, syncEffects, setLook, processShot, freezeFrame, transitionOptions, applyTransition,
  detectCuts, confirmCuts, captionOptions, recognizeSpeech, editMarker, saveMarker, removeMarker, exportStill, reviewCaptions,
  reviewSeek, reviewFilter, reviewReplace, reviewSave,
} = (() => {
  const el = (id) => document.getElementById(id);
  const two = (n) => Number(n).toFixed(2);
  const clipStart = (c) => (typeof c.start === 'number' ? c.start : 0);
  const clipEnd = (c) => (typeof c.end === 'number' ? c.end : c.d);

  // The playhead's timeline second (the preview's position slider), 0 without a preview.
  function playhead() {
    const seek = el('seek');
    const t = seek ? Number(seek.value) : 0;
    return Number.isFinite(t) ? t : 0;
  }

  function setAdvanced() {
    try {
      localStorage.setItem(STORAGE_KEYS.advanced, '1');
    } catch (e) {
      // Fine-edit mode is a preference only.
    }
  }

  // -------------------------------------------------------------------------------------------
  // Effects form

  const studioPresets = {
    原色: [0, 0, 0, 0],
    暖阳: [6, 8, 12, 26],
    冷调: [-4, 14, -12, -30],
    黑白: [0, 12, -100, 0],
    鲜明: [4, 16, 28, 0],
  };
  const colorFields = ['brightness', 'contrast', 'saturation', 'warmth'];

  const SPEEDS = [0.25, 0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4];
  const ROTATIONS = [0, 90, 180, 270];
  // Values a control starts at; a form left at all of them asks for nothing.
  const DEFAULTS = {
    speed: 1, reverse: false, stabilize: false, rotate: 0, mirror: false, flip: false, crop: 0, zoom_start: 0, zoom_end: 0,
    brightness: 0, contrast: 0, saturation: 0, warmth: 0, volume: 100, denoise: false, normalize: false, fade_in: 0, fade_out: 0,
  };

  const check = (key, label) => `<label class="row"><input type="checkbox" name="${key}">${label}</label>`;
  const slider = (key, label, min, max) =>
    `<label class="fx-range"><span>${label}</span><input type="range" name="${key}" min="${min}" max="${max}" step="1" value="${DEFAULTS[key]}"><output>${DEFAULTS[key]}</output></label>`;
  const choice = (key, label, values, unit) =>
    `<label>${label}<select name="${key}">${values.map((v) => `<option value="${v}"${v === DEFAULTS[key] ? ' selected' : ''}>${v}${unit}</option>`).join('')}</select></label>`;
  const fade = (key, label) => `<label>${label}（秒）<input type="number" name="${key}" min="0" step="0.05" value="0" required></label>`;

  // The form's own field validation checks the fade fields, so it is applied by submitting it.
  // Its tools act on clip k, the one it names, even when the selection has moved on since.
  function studioPanel(c, k) {
    const i = Number.isInteger(k) ? k : typeof selected === 'number' ? selected : 0;
    const n = i + 1;
    const len = c ? lengthOf(c) : 0;
    return `<form id="fx" class="stack fx-form" data-len="${len}" oninput="syncEffects(this)" onsubmit="event.preventDefault(); processShot(this, null, ${i})">
<div class="between"><b>镜头 ${n}</b><span id="fxDuration" class="muted">${two(len)} 秒</span></div>
<div class="fx-grid">${choice('speed', '播放速度', SPEEDS, '×')}</div>
<div class="row">${check('reverse', '倒放')}${check('stabilize', '防抖')}</div>
<details class="fx-group" open><summary>画面与运动</summary><div class="stack">
${choice('rotate', '旋转', ROTATIONS, '°')}
<div class="row">${check('mirror', '水平镜像')}${check('flip', '垂直翻转')}</div>
${slider('crop', '中心裁切', 0, 75)}${slider('zoom_start', '起始放大', 0, 200)}${slider('zoom_end', '结束放大', 0, 200)}
<p class="muted">放大比例为百分比，两个端点之间线性变化。</p></div></details>
<details class="fx-group"><summary>调色</summary><div class="stack">
<div class="fx-presets">${Object.keys(studioPresets).map((name) => btn(esc(name), `setLook(this.form, '${name}')`, 'outline small')).join('')}</div>
${slider('brightness', '亮度', -100, 100)}${slider('contrast', '对比度', -100, 100)}${slider('saturation', '饱和度', -100, 100)}${slider('warmth', '冷暖', -100, 100)}
</div></details>
<details class="fx-group"><summary>声音与淡化</summary><div class="stack">
${slider('volume', '音量 %', 0, 200)}
<div class="row">${check('denoise', '降噪')}${check('normalize', '响度统一')}</div>
<div class="fx-grid">${fade('fade_in', '淡入')}${fade('fade_out', '淡出')}</div>
</div></details>
<p class="muted">将生成新素材。变速会移动后续镜头，独立轨道保留时间码。</p>
<button type="submit" class="accent">应用到当前镜头</button>
<div class="row fx-actions">${btn('智能分镜', `detectCuts(false, ${i})`, 'outline small')}${btn('去除停顿', `detectCuts(true, ${i})`, 'outline small')}${btn('添加转场', `transitionOptions(${i})`, 'outline small')}${btn('定格当前画面', 'freezeFrame()', 'outline small')}</div>
</form>`;
  }

  function syncEffects(form) {
    for (const range of form.querySelectorAll('input[type="range"]')) {
      const out = range.parentElement.querySelector('output');
      if (out) out.textContent = range.value;
    }
    const speed = Number(form.elements.speed.value) || 1;
    const shown = form.querySelector('#fxDuration');
    if (shown) shown.textContent = two(Number(form.dataset.len) / speed) + ' 秒';
  }

  function setLook(form, name) {
    const look = Object.prototype.hasOwnProperty.call(studioPresets, name) ? studioPresets[name] : null;
    if (!look) return;
    colorFields.forEach((key, k) => {
      form.elements[key].value = String(look[k]);
    });
    syncEffects(form);
  }

  // Every named control of the form: a checkbox as a boolean, any other as a number.
  function formEffects(form) {
    const effects = {};
    for (const key of Object.keys(DEFAULTS)) {
      const field = form.elements[key];
      if (!field) continue;
      effects[key] = field.type === 'checkbox' ? field.checked : Number(field.value);
    }
    return effects;
  }

  function unchanged(effects) {
    return Object.keys(DEFAULTS).every((key) => !(key in effects) || effects[key] === DEFAULTS[key]);
  }

  // -------------------------------------------------------------------------------------------
  // Processing one clip

  // The back end refuses a job number that is still in use, so numbers only ever grow, even for
  // two jobs started within one millisecond.
  let lastJob = 0;
  function nextJob() {
    lastJob = Math.max(Date.now(), lastJob + 1);
    return lastJob;
  }

  // Each progress dialog carries its own mark: "still showing" means this very bar is in the
  // open dialog, not just any dialog. The dialog stays up while the page is rebuilt under it;
  // closing it (取消, the close button, Escape) calls onCancel. Answers the run's showing() and
  // release(), which lets go of the dialog before the result replaces or closes it; null when
  // other work holds the dialog.
  let runs = 0;
  function openProgress(title, note, cancel, onCancel) {
    const run = ++runs;
    const release = workModal(title, `<progress data-run="${run}"></progress><p>${note}</p>${cancel ? btn('取消', 'dlg.close()', 'outline small') : ''}`, onCancel);
    if (!release) return null;
    return { showing: () => dlg.open && !!dlg.querySelector(`progress[data-run="${run}"]`), release };
  }

  // A run whose clip or project changed while the back end worked ends as cancelled, and its
  // dialog with it. Answers whether the run is still the user's.
  function stillCurrent(run, p, i, c) {
    if (!run.showing()) return false;
    if (current === p && (c === undefined || p.clips[i] === c)) return true;
    dlg.close();
    return false;
  }

  const NAMES = { transition: '转场', freeze: '定格', effects: '调整' };

  // The main track after a result came back. mode "effects" | "freeze" | "transition"; next is the
  // new media as a clip range {id, d, name, start 0, end d}; point the freeze point in source
  // seconds; overlap the transition's. Answers the clip to focus.
  function spliceResult(clips, index, mode, next, extra) {
    const c = clips[index];
    if (mode === 'transition') {
      const b = clips[index + 1];
      const middle = lengthOf(c) - extra.overlap / 2;
      const first = { ...c, ...next, end: middle, in0: 0, out0: middle, silent: false };
      const second = { ...b, ...next, start: middle, in0: middle, out0: next.d, silent: false };
      clips.splice(index, 2, first, second);
      return index;
    }
    if (mode === 'freeze') {
      const point = extra.point;
      const pieces = [];
      if (point > clipStart(c) + 0.01) pieces.push({ ...c, end: point, out0: point });
      pieces.push({ ...next, silent: true });
      pieces.push({ ...c, start: point, in0: point });
      clips.splice(index, 1, ...pieces);
      return index + pieces.length - 2;
    }
    const whole = { ...c, ...next };
    delete whole.in0;
    delete whole.out0;
    clips[index] = whole;
    return index;
  }

  // The freeze point in source seconds: at seconds into the clip's visible part (the playhead
  // when absent), kept on a frame of the clip.
  function freezePoint(c, index, at) {
    const start = clipStart(c);
    const into = at === undefined || at === null ? playhead() - offsetOf(index) : at;
    return Math.min(Math.max(start + into, start), clipEnd(c) - 0.05);
  }

  async function processShot(form, freeze, index, join, opt) {
    const i = index === undefined || index === null ? selected : index;
    const o = opt || {};
    const link = join || null;
    stopPreview();
    const p = current;
    const c = p && p.clips[i];
    if (!c) return '没有这一段';
    const effects = { ...(o.effects || {}) };
    const shot = { id: c.id, start: clipStart(c), end: clipEnd(c) };
    const previous = snapshot();
    let mode = 'effects';
    let point = 0;
    if (form) {
      Object.assign(effects, formEffects(form));
      if (effects.reverse && lengthOf(c) > 10) {
        modal('镜头太长', '<p>请将倒放镜头分割到 10 秒以内。</p>');
        return;
      }
      if (unchanged(effects)) {
        modal('没有调整', '<p>请先选择要应用的效果。</p>');
        return;
      }
    } else if (o.effects) {
      if (effects.reverse && lengthOf(c) > 10) return '倒放的镜头不能超过 10 秒，请先分割';
    } else if (!link) {
      mode = 'freeze';
      if (!(freeze >= 0.1 && freeze <= 60)) {
        alert('定格时长应为 0.1 至 60 秒');
        return;
      }
      point = freezePoint(c, i, o.at);
      shot.start = point;
      effects.freeze = freeze;
    } else {
      mode = 'transition';
      for (const key of Object.keys(effects)) delete effects[key];
    }
    const job = nextJob();
    const run = openProgress('正在处理镜头', '正在本地生成新素材…', true, () => {
      backend('cancel_render', { id: job }).catch(() => {});
    });
    if (!run) return '已取消';
    let answer;
    try {
      answer = await backend('transform_shot', { shot, effects, job, join: mode === 'transition' ? link : null });
    } catch (e) {
      run.release();
      const text = errText(e);
      if (run.showing()) modal('处理失败', `<p>${esc(text)}</p>`);
      return text;
    }
    // Let go before anything below can close the dialog (the redraw does), which would cancel a
    // job that has already finished.
    run.release();
    if (!stillCurrent(run, p, i, c)) return '已取消';
    if (snapshot() !== previous) {
      const text = '时间线已变化，请重新处理镜头。';
      modal('处理失败', `<p>${esc(text)}</p>`);
      return text;
    }
    const name = NAMES[mode] + ' · ' + c.name;
    if (!o.agent) remember();
    db.assets.unshift({ id: answer.id, d: answer.d, name, kind: 4 });
    const next = { id: answer.id, d: answer.d, name, start: 0, end: answer.d };
    const focus = spliceResult(p.clips, i, mode, next, { point, overlap: link ? link.overlap : 0 });
    redraw(focus);
    return true;
  }

  function freezeFrame() {
    stopPreview();
    modal(
      '定格当前画面',
      `<p>在播放头插入一段静止画面，后面的主轨镜头顺延。</p>
<div class="stack"><label>定格时长（秒）<input id="freezeLength" type="number" min="0.1" max="60" step="0.1" value="2"></label>
${btn('插入定格', "processShot(null, document.getElementById('freezeLength').valueAsNumber)", 'accent')}</div>`
    );
  }

  const STYLES = [
    ['fade', '交叉溶解'],
    ['fadeblack', '淡入黑场'],
    ['fadewhite', '闪白'],
    ['wipeleft', '向左擦除'],
    ['wiperight', '向右擦除'],
    ['slideleft', '向左滑动'],
    ['circleopen', '圆形展开'],
    ['dissolve', '颗粒溶解'],
  ];

  // The longest overlap two neighbouring clips allow.
  function overlapLimit(a, b) {
    return Math.min(5, lengthOf(a), lengthOf(b));
  }

  function transitionOptions(index) {
    stopPreview();
    const clips = current ? current.clips : [];
    if (clips.length < 2) {
      modal('添加转场', '<p>请先添加第二个镜头。</p>');
      return;
    }
    const wanted = index === undefined || index === null ? selected : index;
    const i = Math.max(0, Math.min(wanted, clips.length - 2));
    const max = overlapLimit(clips[i], clips[i + 1]);
    const start = Math.min(0.5, Math.floor(max * 100) / 100);
    modal(
      `镜头 ${i + 1} → ${i + 2}`,
      `<div class="stack">
<label>转场方式<select id="joinStyle">${STYLES.map(([v, label]) => `<option value="${v}">${label}</option>`).join('')}</select></label>
<label>重叠时长（秒）<input id="joinOverlap" type="number" min="0.05" max="${max}" step="0.01" value="${start}"></label>
<p class="muted">相邻镜头的声音会交叉淡化。主轨缩短相应时长，独立字幕和音频轨仍按原时间播放。</p>
${btn('应用转场', `applyTransition(${i})`, 'accent')}</div>`
    );
  }

  function applyTransition(i) {
    const clips = current ? current.clips : [];
    const a = clips[i];
    const b = clips[i + 1];
    if (!a || !b) return;
    const overlap = el('joinOverlap') ? el('joinOverlap').valueAsNumber : NaN;
    if (!(overlap >= 0.05 && overlap <= overlapLimit(a, b))) {
      alert('重叠时长不能超过较短的镜头，最长 5 秒');
      return;
    }
    const join = {
      style: el('joinStyle') ? el('joinStyle').value : 'fade',
      overlap,
      vertical: !!current.vertical,
      muted: [!!a.silent, !!b.silent],
      next: { id: b.id, start: clipStart(b), end: clipEnd(b) },
    };
    return processShot(null, undefined, i, join);
  }

  // -------------------------------------------------------------------------------------------
  // Scene and pause cuts

  // The ranges waiting for "确认切分", with the project and clip they were found for.
  let cutPlan = null;

  async function detectCuts(silence, index) {
    stopPreview();
    const p = current;
    const i = index === undefined || index === null ? selected : index;
    const c = p && p.clips[i];
    if (!c) return;
    const title = silence ? '去除停顿' : '智能分镜';
    const run = openProgress(title, '正在本地分析当前镜头…', false);
    if (!run) return;
    let ranges;
    try {
      ranges = await backend('detect_cuts', { shot: { id: c.id, start: clipStart(c), end: clipEnd(c) }, silence: !!silence });
    } catch (e) {
      run.release();
      if (run.showing()) modal('分析失败', `<p>${esc(errText(e))}</p>`);
      return;
    }
    run.release();
    if (!stillCurrent(run, p, i, c)) return '已取消';
    const kept = ranges.reduce((sum, [a, b]) => sum + (b - a), 0);
    const removed = lengthOf(c) - kept;
    if (ranges.length === 1 && removed < 0.01) {
      modal(title, `<p>${silence ? '没有超过 0.55 秒的静音段。' : '没有检测到明显的镜头变化。'}</p>`);
      return;
    }
    cutPlan = { p, i, c, ranges };
    const summary = silence
      ? `将去掉 ${two(removed)} 秒停顿，保留 ${ranges.length} 段。独立轨道的时间码保持不变。`
      : `识别出 ${ranges.length} 个镜头，总时长不变。`;
    const rows = ranges.map(([a, b], k) => `<div class="between"><span>镜头 ${k + 1}</span><span class="muted">${two(a)} – ${two(b)} 秒</span></div>`).join('');
    modal(title, `<p>${summary}</p><div class="cut-review">${rows}</div>${btn('确认切分', 'confirmCuts()', 'accent')}`);
  }

  function confirmCuts() {
    const plan = cutPlan;
    cutPlan = null;
    if (!plan || current !== plan.p || plan.p.clips[plan.i] !== plan.c) {
      dlg.close();
      return;
    }
    const { p, i, c, ranges } = plan;
    const s = clipStart(c);
    remember();
    const pieces = ranges.map(([a, b]) => ({ ...c, start: s + a, in0: s + a, end: s + b, out0: s + b }));
    p.clips.splice(i, 1, ...pieces);
    redraw(i);
  }

  // -------------------------------------------------------------------------------------------
  // Speech recognition

  const LANGS = [
    ['auto', '自动检测'],
    ['zh', '中文'],
    ['en', '英语'],
    ['ja', '日语'],
    ['ko', '韩语'],
    ['fr', '法语'],
    ['de', '德语'],
    ['es', '西班牙语'],
  ];

  function captionOptions() {
    stopPreview();
    modal(
      '自动字幕',
      `<p>在本机识别主轨原声和独立音频轨，跳过静音片段和背景音乐。结果会添加到新的可编辑字幕轨。</p>
<div class="stack">
<label>语音语言<select id="speechLang">${LANGS.map(([v, label]) => `<option value="${v}">${label}</option>`).join('')}</select></label>
<label class="row"><input id="speechEnglish" type="checkbox">翻译为英文字幕</label>
<p class="muted">需要本机安装 Whisper.cpp 和多语言模型。</p>
${btn('开始识别', 'recognizeSpeech()', 'accent')}</div>`
    );
  }

  // The spans whose sound is heard: main clips (unless the project or the clip is silent) at their
  // timeline start, and the items of unmuted audio tracks that make a sound. Music and video-track
  // items never count. duration is the main track's length.
  function speechShots(p) {
    const shots = [];
    let t = 0;
    for (const c of p.clips) {
      if (!p.mute && !c.silent) shots.push({ id: c.id, start: clipStart(c), end: clipEnd(c), at: t });
      t += lengthOf(c);
    }
    for (const track of tracksOf(p)) {
      if (!track || track.kind !== 'audio' || track.mute) continue;
      for (const it of track.items || []) {
        if (!it || it.silent || it.volume === 0) continue;
        shots.push({ id: it.id, start: typeof it.start === 'number' ? it.start : 0, end: typeof it.end === 'number' ? it.end : it.d, at: it.at });
      }
    }
    return { shots, duration: t };
  }

  // Recognised cues that start on the cut, each ending by its end.
  function onCut(cues, duration) {
    return cues.filter((q) => q.at < duration - 0.01).map((q) => ({ ...q, end: Math.min(q.end, duration - q.at) }));
  }

  async function recognizeSpeech() {
    const lang = el('speechLang') ? el('speechLang').value : 'auto';
    const translate = !!(el('speechEnglish') && el('speechEnglish').checked);
    const p = current;
    if (!p) return;
    const { shots, duration } = speechShots(p);
    const previous = snapshot();
    const run = openProgress('正在识别语音', '关闭后将丢弃本次识别结果。', false);
    if (!run) return;
    try {
      const srt = await backend('transcribe_timeline', { shots, duration, lang, translate });
      run.release();
      if (!stillCurrent(run, p)) return;
      if (snapshot() !== previous) throw new Error('剪辑已经变化，请重新识别。');
      const cues = onCut(parseSubtitles(srt, Infinity, { skipBad: true }), duration);
      if (!cues.length) throw new Error('未识别到有效字幕。');
      insertSubtitles(cues, translate ? '英文翻译' : '本地识别');
    } catch (e) {
      run.release();
      if (run.showing()) modal('识别失败', `<p>${esc(errText(e))}</p>`);
    }
  }

  // -------------------------------------------------------------------------------------------
  // Markers

  const MARKER_COLORS = ['青绿', '琥珀', '蓝色', '粉色'];

  const markersOf = (p) => (p && Array.isArray(p.markers) ? p.markers : []);

  function editMarker(index) {
    stopPreview();
    const list = markersOf(current);
    const m = Number.isInteger(index) && index >= 0 ? list[index] : undefined;
    const at = m ? Number(m.at) : playhead();
    const color = m ? m.color : 0;
    const rows = list
      .map(
        (x, k) =>
          `<div class="between marker-row"><button type="button" class="link" onclick="dlg.close(); seekTo(current.markers[${k}].at)">${two(x.at)}s · ${esc(x.label)}</button>${btn('编辑', `editMarker(${k})`, 'outline small')}</div>`
      )
      .join('');
    modal(
      m ? '编辑标记' : '添加标记',
      `<div class="stack">
<label>标记内容<input id="markerLabel" maxlength="80" placeholder="例如：产品特写" value="${esc(m ? m.label : '')}"></label>
<label>时间（秒）<input id="markerAt" type="number" step="0.001" min="0" value="${at.toFixed(3)}"></label>
<label>颜色<select id="markerColor">${MARKER_COLORS.map((name, k) => `<option value="${k}"${k === color ? ' selected' : ''}>${name}</option>`).join('')}</select></label>
<div class="row">${m ? btn('删除标记', `removeMarker(${index})`, 'outline small danger') : ''}${btn('保存标记', `saveMarker(${m ? index : -1})`, 'accent')}</div>
${rows ? `<div class="pick-list">${rows}</div>` : ''}</div>`
    );
    const field = el('markerLabel');
    if (field) field.focus();
  }

  // index −1 adds a marker.
  function saveMarker(index) {
    const p = current;
    if (!p) return;
    const at = el('markerAt') && el('markerAt').value.trim() !== '' ? Number(el('markerAt').value) : NaN;
    const total = offsetOf(p.clips.length);
    if (!(at >= 0 && at <= total)) {
      alert('标记超出了时间线。');
      return;
    }
    const label = Array.from(el('markerLabel').value.trim()).slice(0, 80).join('') || '标记';
    const color = Math.min(3, Math.max(0, Math.trunc(Number(el('markerColor').value)) || 0));
    remember();
    const list = markersOf(p).slice();
    const m = { at, label, color };
    if (index >= 0 && index < list.length) list[index] = m;
    else list.push(m);
    list.sort((x, y) => x.at - y.at);
    p.markers = list;
    setAdvanced();
    redraw(selected);
    seekTo(at);
  }

  function removeMarker(i) {
    const p = current;
    if (!p || !markersOf(p)[i]) return;
    remember();
    p.markers.splice(i, 1);
    redraw(selected);
  }

  // -------------------------------------------------------------------------------------------
  // Current frame

  async function exportStill() {
    stopPreview();
    const video = el('video');
    const screen = el('screen');
    if (!video || video.readyState < 2 || !screen) {
      modal('暂时无法保存', '<p>请等待视频画面加载完成。</p>');
      return;
    }
    // A canvas tainted by a cross-origin frame throws instead of answering null.
    const blob = await new Promise((resolve) => {
      try {
        screen.toBlob(resolve, 'image/png');
      } catch (e) {
        resolve(null);
      }
    });
    if (!blob) {
      modal('保存失败', '<p>无法生成当前帧。</p>');
      return;
    }
    await download(blob, '当前帧.png');
  }

  // -------------------------------------------------------------------------------------------
  // Caption review

  // Entries of the open review: where each text lives and when it shows.
  let review = null;

  function reviewEntries(p) {
    const entries = [];
    let t = 0;
    for (const c of p.clips) {
      if (typeof c.caption === 'string' && c.caption !== '') entries.push({ at: t, holder: c, key: 'caption' });
      t += lengthOf(c);
    }
    for (const track of tracksOf(p)) {
      if (!track || !track.subtitles || track.locked || track.hidden) continue;
      for (const it of track.items || []) if (it && it.type === 'text') entries.push({ at: Number(it.at) || 0, holder: it, key: 'text' });
    }
    // Stable: at equal times captions stay before track items, tracks in their order.
    return entries.sort((x, y) => x.at - y.at);
  }

  function reviewCaptions() {
    stopPreview();
    const p = current;
    const entries = p ? reviewEntries(p) : [];
    if (!entries.length) {
      review = null;
      modal('校对字幕', '<p>请先添加字幕，或解除字幕轨的锁定与隐藏。</p>');
      return;
    }
    review = { p, entries };
    const rows = entries
      .map(
        (e, k) =>
          `<div class="review-row" data-k="${k}">${btn(`${two(e.at)}s`, `reviewSeek(${k})`, 'outline small')}<textarea rows="2" aria-label="字幕 ${k + 1}">${esc(e.holder[e.key])}</textarea></div>`
      )
      .join('');
    modal(
      `校对字幕 · ${entries.length} 条`,
      `<div class="stack">
<div class="row review-tools"><input id="reviewFind" type="search" placeholder="查找文字" oninput="reviewFilter()"><input id="reviewWith" placeholder="替换为">${btn('全部替换', 'reviewReplace()', 'outline small')}</div>
<div id="reviewRows" class="cut-review stack">${rows}</div>
${btn('保存字幕', 'reviewSave()', 'accent')}</div>`
    );
    for (const b of dlg.querySelectorAll('.review-row > button')) b.title = '预览这一句';
  }

  const reviewAreas = () => [...dlg.querySelectorAll('#reviewRows textarea')];

  function reviewSeek(k) {
    if (review && review.entries[k]) seekTo(review.entries[k].at);
  }

  // Hides rows instead of rebuilding them, so typing stays cheap and the field keeps its focus.
  function reviewFilter() {
    const q = el('reviewFind') ? el('reviewFind').value : '';
    for (const area of reviewAreas()) area.parentElement.hidden = q !== '' && !area.value.includes(q);
  }

  // Literal replacement: split and join, so "$&" in the replacement stays "$&".
  function reviewReplace() {
    const find = el('reviewFind');
    const q = find ? find.value : '';
    if (!q) return;
    const w = el('reviewWith') ? el('reviewWith').value : '';
    for (const area of reviewAreas()) {
      area.value = area.value.split(q).join(w);
      area.parentElement.hidden = false;
    }
    find.value = '';
  }

  function reviewSave() {
    const r = review;
    if (!r) return;
    const texts = reviewAreas().map((a) => a.value);
    if (texts.some((t) => t.trim() === '')) {
      alert('字幕不能为空，要删除整条请在时间线上操作。');
      return;
    }
    const changed = r.entries.some((e, k) => e.holder[e.key] !== texts[k]);
    if (!changed || current !== r.p) {
      dlg.close();
      return;
    }
    remember();
    r.entries.forEach((e, k) => {
      e.holder[e.key] = texts[k];
      if (e.key === 'text') e.holder.name = texts[k];
    });
    review = null;
    redraw(selected);
  }

  return {
    studioPresets, colorFields, studioPanel, syncEffects, setLook, processShot, freezeFrame, transitionOptions, applyTransition,
    detectCuts, confirmCuts, captionOptions, recognizeSpeech, editMarker, saveMarker, removeMarker, exportStill, reviewCaptions,
    reviewSeek, reviewFilter, reviewReplace, reviewSave,
  };
})();
