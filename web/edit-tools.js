// Editor tools that share no state: shot replacement, the export options, reading SRT files into
// timed cues and subtitle tracks, and writing the whole timeline's texts as SRT.
//
// Provides: chooseShot, replaceShot, exportOptions, parseSubtitles, importSubtitles,
//   insertSubtitles, timelineSrt, shotSource, shotStartMoved
// Relies on: db, current, selected, remember, redraw, stopPreview, seekTo, exportVideo (app),
//   lengthOf, offsetOf, tracksOf, modal, btn, esc, dlg, errText, uuid, mediaURL, hasMedia,
//   putMedia, videoLength (app), makeTrack, detachClip, itemLen, STILL_MAX, layerPick,
//   morePicks, setLayerPick (tracks), STORAGE_KEYS (assistant)

'use strict';

var { chooseShot, replaceShot, exportOptions, parseSubtitles, importSubtitles, insertSubtitles, timelineSrt, shotSource, shotStartMoved } = (() => {
  const el = (id) => document.getElementById(id);
  const two = (n) => Number(n).toFixed(2);

  // -------------------------------------------------------------------------------------------
  // Shot replacement

  // Loads of the preview are numbered so that a slow lookup that finishes after a newer choice
  // never takes the player over.
  let previewRev = 0;

  // Library videos with a known length, in library order; with a hint, the ones whose name holds
  // it first (the sort is stable, so library order stays within both groups).
  function shotChoices(hint) {
    const list = db.assets
      .map((a, i) => [a, i])
      .filter(([a]) => a && a.kind === 4 && typeof a.d === 'number' && Number.isFinite(a.d) && a.d > 0);
    if (!hint) return list;
    const hit = ([a]) => String(a.name || '').includes(hint);
    return list.slice().sort((x, y) => Number(hit(y)) - Number(hit(x)));
  }

  function chooseShot(index, keep, hint) {
    const i = index === undefined || index === null ? selected : index;
    const wantKeep = keep === undefined ? true : !!keep;
    const fragment = hint ? String(hint) : '';
    const c = current && current.clips[i];
    if (!c) {
      modal('换镜头', '<p>没有这一段，请检查镜头编号。</p>');
      return;
    }
    stopPreview();
    const len = lengthOf(c);
    const choices = shotChoices(fragment);
    const first = fragment ? choices.find(([a]) => String(a.name || '').includes(fragment) && a.d >= len) : null;
    const options = choices
      .map(([a, k]) => {
        const short = a.d < len;
        return `<option value="${k}"${short ? ' disabled' : ''}${first && first[1] === k ? ' selected' : ''}>${esc(a.name)} · ${two(a.d)} 秒${short ? '（太短）' : ''}</option>`;
      })
      .join('');
    modal(
      `替换第 ${i + 1} 段`,
      `<p>${esc(c.name)} · 保持 ${two(len)} 秒，字幕和其他镜头不变。</p>
<div class="stack">
<label>素材库<select id="shotAsset" onchange="shotSource(0)"><option value="">选择视频</option>${options}</select></label>
<label>或从电脑选择<input id="shotFile" type="file" accept="video/*" onchange="shotSource(1)"></label>
<video id="shotPlayer" class="full" muted controls playsinline hidden></video>
<label>新画面的起点（秒）<input id="shotStart" type="number" value="0" min="0" step="0.01" onchange="shotStartMoved()"></label>
<label class="row"><input id="shotKeep" type="checkbox"${wantKeep ? ' checked' : ''}>保留原声</label>
<p class="muted">原声将独立放在音频轨上，位置固定。已静音的片段保持静音。</p>
<p id="shotError" class="danger" role="alert"></p>
${btn('确认替换', `replaceShot(${i}, this)`, 'accent')}
</div>`
    );
    if (first) showPreview();
  }

  // Choosing in the list empties the file field and the other way round (0 list, 1 file).
  function shotSource(which) {
    const list = el('shotAsset');
    const file = el('shotFile');
    if (!list || !file) return;
    if (which === 1) list.value = '';
    else file.value = '';
    showPreview();
  }

  function shotStartMoved() {
    const player = el('shotPlayer');
    const start = el('shotStart');
    if (player && start && player.readyState >= 1) player.currentTime = Math.max(0, Number(start.value) || 0);
  }

  // The player's address always sits in its src attribute: the dialog's close handler and the next
  // modal release a blob address found there.
  function setPlayer(player, url) {
    const old = player.getAttribute('src') || '';
    if (old.startsWith('blob:')) URL.revokeObjectURL(old.split('#')[0]);
    if (url) {
      player.setAttribute('src', url);
      player.hidden = false;
    } else {
      player.removeAttribute('src');
      player.hidden = true;
    }
  }

  async function showPreview() {
    const at = ++previewRev;
    const player = el('shotPlayer');
    const list = el('shotAsset');
    const file = el('shotFile');
    if (!player || !list || !file) return;
    const chosen = file.files && file.files[0];
    const asset = list.value !== '' ? db.assets[Number(list.value)] : null;
    let url = null;
    if (chosen) url = URL.createObjectURL(chosen);
    else if (asset) {
      try {
        url = await mediaURL(asset.id);
      } catch (e) {
        url = null;
      }
    }
    if (previewRev !== at || !player.isConnected || !dlg.open) {
      if (url && url.startsWith('blob:')) URL.revokeObjectURL(url);
      return;
    }
    player.onloadedmetadata = () => {
      const start = el('shotStart');
      player.currentTime = Math.max(0, (start && Number(start.value)) || 0);
    };
    setPlayer(player, url);
  }

  // The sound of the old clip is kept only where there is one to keep.
  function keepsOldSound(p, c, keep) {
    return keep && !c.silent && !p.mute;
  }

  async function replaceShot(index, button) {
    if (button) button.disabled = true;
    try {
      const file = el('shotFile') && el('shotFile').files[0];
      const startText = el('shotStart') ? el('shotStart').value.trim() : '';
      const start = startText === '' ? NaN : Number(startText);
      const keep = !!(el('shotKeep') && el('shotKeep').checked);
      const pick = el('shotAsset') ? el('shotAsset').value : '';
      const asset = pick !== '' ? db.assets[Number(pick)] || null : null;
      if (!file && !asset) throw '请选择一个视频。';
      if (!(start >= 0)) throw '起点不能小于 0 秒。';
      const p = current;
      const c = p && p.clips[index];
      if (!c) throw '没有这一段，请检查镜头编号。';
      const len = lengthOf(c);
      const chosen = file ? { id: uuid(), name: file.name, kind: 4, d: await videoLength(file) } : asset;
      if (start + len > chosen.d + 1e-9) throw '从这个起点开始，剩余视频不够长，请提前起点或换一个视频。';
      const keepOld = keepsOldSound(p, c, keep);
      const needed = [file ? null : chosen.id, keepOld ? c.id : null].filter(Boolean);
      if (needed.length) {
        const found = await hasMedia(needed);
        if (!needed.every((id) => found.has(id))) throw '原片缺失，请重新导入素材。';
      }
      const stale = () => (button && !button.isConnected) || !dlg.open || current !== p || p.clips[index] !== c;
      if (stale()) return;
      if (file) {
        await putMedia(chosen.id, file);
        if (stale()) return;
      }
      remember();
      if (file) db.assets.unshift(chosen);
      if (keepOld) detachClip(p, index);
      morePicks.clear();
      const fresh = { ...p.clips[index], id: chosen.id, name: chosen.name, d: chosen.d, start, end: start + len, silent: keep };
      delete fresh.in0;
      delete fresh.out0;
      p.clips[index] = fresh;
      if (!Array.isArray(p.chat)) p.chat = [];
      p.chat.push({ role: 'bot', text: `第 ${index + 1} 段已换成「${chosen.name}」，${keep ? '保留原有声音状态' : '使用新片段的声音'}，时长不变。` });
      redraw(index);
    } catch (e) {
      const line = el('shotError');
      if (line && (!button || button.isConnected)) line.innerHTML = esc(errText(e));
    } finally {
      if (button) button.disabled = false;
    }
  }

  // -------------------------------------------------------------------------------------------
  // Export options

  const EXPORT_FPS = [24, 25, 30, 60];

  function exportOptions() {
    stopPreview();
    const p = current;
    const portrait = !!(p && p.vertical);
    const total = p ? offsetOf(p.clips.length) : 0;
    const size = (n) => (portrait ? `${n} × ${Math.round((n * 16) / 9)}` : `${Math.round((n * 16) / 9)} × ${n}`);
    modal(
      '导出视频',
      `<p>MP4 · ${portrait ? '竖屏 9:16' : '横屏 16:9'} · ${two(total)} 秒</p>
<div class="stack">
<label>分辨率<select id="exportSize"><option value="720" selected>720p · ${size(720)}</option><option value="1080">1080p · ${size(1080)}</option></select></label>
<label>帧率<select id="exportFps">${EXPORT_FPS.map((n) => `<option value="${n}"${n === 30 ? ' selected' : ''}>${n} fps</option>`).join('')}</select></label>
<p class="muted">文件将保存到下载目录。</p>
${btn('开始导出', "exportVideo(Number(document.getElementById('exportSize').value), Number(document.getElementById('exportFps').value))", 'accent')}
</div>`
    );
  }

  // -------------------------------------------------------------------------------------------
  // SRT reading

  const STAMP = /^(\d{1,3}):([0-5]\d):([0-5]\d)[,.](\d{3})$/;

  // Milliseconds of one time stamp, or null when it is no time.
  function stampMs(text) {
    const m = STAMP.exec(text);
    if (!m) return null;
    return ((Number(m[1]) * 60 + Number(m[2])) * 60 + Number(m[3])) * 1000 + Number(m[4]);
  }

  // One block (already trimmed): a cue, or the text of what is wrong with it.
  function readBlock(block, n, duration) {
    const lines = block.split(/\r?\n/);
    if (/^\d+$/.test(lines[0].trim())) lines.shift();
    const timing = lines.length ? lines.shift().trim() : '';
    const text = lines.join('\n').trim();
    const parts = timing.split(/\s*-->\s*/);
    const a = parts.length === 2 ? stampMs(parts[0]) : null;
    const b = parts.length === 2 ? stampMs(parts[1]) : null;
    // Whole milliseconds, so that 1.000 → 1.010 is exactly 10 ms and not a hair more.
    if (!text || a === null || b === null || !(b - a > 10)) return `第 ${n} 条字幕格式或时间不正确。`;
    if (b / 1000 > duration + 0.001 + 1e-9) return `第 ${n} 条字幕超出成片时长，请先调整时间。`;
    return { at: a / 1000, text, end: (b - a) / 1000 };
  }

  // SRT text → cues sorted by start (stable). A file stops at its first bad cue; with skipBad
  // (recognition results) bad cues are left out instead, so one empty segment does not lose the rest.
  function parseSubtitles(source, duration, opt) {
    const skipBad = !!(opt && opt.skipBad);
    const limit = typeof duration === 'number' && !Number.isNaN(duration) ? duration : Infinity;
    let text = String(source === null || source === undefined ? '' : source);
    if (text.charCodeAt(0) === 0xfeff) text = text.slice(1);
    const blocks = text.trim().split(/\r?\n[ \t]*\r?\n/);
    const cues = [];
    blocks.forEach((block, k) => {
      const got = readBlock(block.trim(), k + 1, limit);
      if (typeof got !== 'string') cues.push(got);
      else if (!skipBad) throw new Error(got);
    });
    return cues.sort((x, y) => x.at - y.at);
  }

  async function importSubtitles(input) {
    const file = input && input.files && input.files[0];
    if (!file) return;
    input.value = '';
    const p = current;
    try {
      const text = await file.text();
      if (!input.isConnected || current !== p) return;
      const cues = parseSubtitles(text, offsetOf(p.clips.length));
      insertSubtitles(cues, file.name);
    } catch (e) {
      modal('无法导入字幕', `<p>${esc(errText(e))}</p>`);
    }
  }

  // A new subtitle track above every other layer, holding one bottom-centre text item per cue.
  function insertSubtitles(cues, label) {
    const items = cues.map((q) => ({
      key: uuid(),
      type: 'text',
      name: q.text,
      text: q.text,
      at: q.at,
      start: 0,
      end: q.end,
      d: Math.max(STILL_MAX, q.end),
      size: 40,
      color: '#ffffff',
      volume: 100,
      box: 5,
    }));
    stopPreview();
    remember();
    const p = current;
    const k = makeTrack(p, 'video');
    const track = tracksOf(p)[k];
    track.name = '字幕 · ' + label;
    track.subtitles = true;
    track.items = items;
    setLayerPick([k, 0]);
    morePicks.clear();
    try {
      localStorage.setItem(STORAGE_KEYS.advanced, '1');
    } catch (e) {
      // Fine-edit mode is a preference only; the subtitles are in the project either way.
    }
    redraw(selected);
    seekTo(cues[0].at);
  }

  // -------------------------------------------------------------------------------------------
  // SRT writing

  const pad = (n, w) => String(n).padStart(w, '0');

  // HH:MM:SS,mmm from whole milliseconds; hours never wrap.
  function srtStamp(ms) {
    const h = Math.floor(ms / 3600000);
    const m = Math.floor(ms / 60000) % 60;
    const s = Math.floor(ms / 1000) % 60;
    return `${pad(h, 2)}:${pad(m, 2)}:${pad(s, 2)},${pad(ms % 1000, 3)}`;
  }

  const blank = (t) => String(t === null || t === undefined ? '' : t).trim() === '';

  // A blank line inside a cue would end the block early, so only the lines with text are written.
  function cueLines(text) {
    return String(text)
      .trim()
      .split(/\r\n|\r|\n/)
      .filter((line) => line.trim() !== '')
      .join('\r\n');
  }

  // Captions of main clips, then the texts of visible subtitle tracks (locked ones too), cut at the
  // main track's end; an entry that rounds to zero length is left out (a player would drop it and
  // a reader refuse it).
  function timelineSrt(p) {
    const entries = [];
    let t = 0;
    for (const c of p.clips || []) {
      const len = lengthOf(c);
      if (!blank(c.caption)) entries.push({ a: t, b: t + len, text: c.caption });
      t += len;
    }
    const end = t;
    for (const track of tracksOf(p)) {
      if (!track || !track.subtitles || track.hidden) continue;
      for (const it of track.items || []) {
        if (!it || it.type !== 'text' || blank(it.text) || !(it.at < end)) continue;
        entries.push({ a: it.at, b: Math.min(end, it.at + itemLen(it)), text: it.text });
      }
    }
    entries.sort((x, y) => x.a - y.a);
    let out = '';
    let k = 0;
    for (const e of entries) {
      const a = Math.round(e.a * 1000);
      const b = Math.round(e.b * 1000);
      if (a === b) continue;
      out += `${++k}\r\n${srtStamp(a)} --> ${srtStamp(b)}\r\n${cueLines(e.text)}\r\n\r\n`;
    }
    return out;
  }

  return { chooseShot, replaceShot, exportOptions, parseSubtitles, importSubtitles, insertSubtitles, timelineSrt, shotSource, shotStartMoved };
})();
