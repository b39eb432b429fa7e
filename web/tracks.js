// Multi-track timeline: the track model and its drawing, the editing gestures and setters, the layer
// operations of the assistant, the layer preview (media pool, overlays, texts) and the export layers.
//
// Provides: HEAD, STILL_MAX, STILL_LEN, WAVE_POINTS, BOXES, TEXT_BOXES, TEXT_COLORS, KIND_NAME,
//   AT_MAX, layerPick, morePicks, itemLen, isStill, kindOf, timelineHTML, pickEditor,
//   refreshTimeline, movePlayhead, setZoom, waveSVG, loadWave, wavePath, waveBox, findItem, groupOf,
//   pickedItems, joinGroup, leaveGroup, groupItems, ungroup, shiftGroup, tidyGroups, groupLocked,
//   tlDrag, clipDrag, snapPoints, snap, trimClip, setItem, setText, makeTrack, addTrack,
//   chooseLayer, askLayerFile, newLayerTrack, addLayer, trackFlag, removeTrack, removeItem,
//   audioTrackFor, detachFrom, clipDetached, detachClip, detachLayer, detachSelectedClip,
//   detachPicked, stillTrack, addText, askText, addTextUI, layerTarget, layerOp, groupOp,
//   overlayRect, layerMedia, syncLayers, pauseLayers, resetLayers, drawLayers, layerVideos, drawText,
//   repaintStill, layerSpec, textPath, rulerPress, pickClip, toPlayhead,
//   setLayerPick
// Relies on: db, esc, btn, modal, closeModal, releaseMedia, uuid, save, backend, bridge, putMedia,
//   mediaURL, videoLength, tracksOf, lengthOf, lo, hi (app),
//   current, selected, remember, redraw, edit, seekTo, mediaPath, crossable, paint (editor in app),
//   editMarker (studio), STORAGE_KEYS (assistant)

'use strict';

// The chosen item as [track index, item index], or null; the extra picks are item keys in the
// order they were added (a Set keeps that order).
let layerPick = null;
let morePicks = new Set();

// The editor and the subtitle import choose an item, or none, through this.
function setLayerPick(pick) {
  layerPick = pick;
}

(() => {
  // -------------------------------------------------------------------------------------------
  // Model

  const HEAD = 168; // px of the track head column
  const STILL_MAX = 3600; // nominal source length and longest display of pictures and texts
  const STILL_LEN = 5; // display length of a new picture or text
  const WAVE_POINTS = 6000; // most points of one drawn waveform
  const BOXES = ['右上角', '左上角', '右下角', '左下角', '全屏'];
  const TEXT_BOXES = ['右上角', '左上角', '右下角', '左下角', '居中', '底部居中'];
  const TEXT_COLORS = [['#ffffff', '白色'], ['#ffd400', '黄色'], ['#ff4d4f', '红色'], ['#111111', '黑色']];
  const KIND_NAME = { video: '画中画', audio: '配音', image: '图片', text: '文字' };
  const HINT = '点标尺跳到该时间；拖动轨道素材移动位置，拖两端裁切（主轨片段也可以拖两端），靠近播放头、片段边界时自动吸附。按住 Shift 点选多个素材可以组合。';

  // One day. A start second far beyond it (typed, or asked of the assistant) would make the ruler
  // and the lanes unbounded, and the saved project would then bring the editor down at every start.
  const AT_MAX = 86400;
  const RULER_LABELS_MAX = 20000; // beyond this the ruler step grows tenfold
  const ZOOM_MIN = 8;
  const ZOOM_MAX = 160;
  const ZOOM_DEFAULT = 60;
  const DRAG_PX = 3; // a press becomes a drag past this many pixels
  const SNAP_PX = 8; // snap reach at the current zoom
  const TRIM_PX = 7; // width of an item block's trim handles
  const SHORTEST = 0.1; // seconds of any item or clip after a trim
  const DRIFT = 0.3; // seconds a playing layer may drift before it is re-seeked

  const num = (v, dflt) => (typeof v === 'number' && Number.isFinite(v) ? v : dflt);
  const clamp = (v, a, b) => Math.min(b, Math.max(a, v));
  const clampAt = (t) => clamp(num(t, 0), 0, AT_MAX);
  const list = (v) => (Array.isArray(v) ? v : []);
  const startOf = (it) => num(it.start, 0);
  const endOf = (it) => num(it.end, num(it.d, 0));

  function itemLen(it) {
    return Math.max(0, endOf(it) - startOf(it));
  }

  function isStill(it) {
    return !!it && (it.type === 'image' || it.type === 'text');
  }

  function kindOf(track, it) {
    if (track && track.kind === 'audio') return 'audio';
    return (it && it.type) || 'video';
  }

  const proj = () => current || null;

  // The editor's selected main-track clip; the editor redraws itself and this timeline with it.
  const selectedClip = () => (Number.isInteger(selected) ? selected : 0);
  function redrawEditor(k = selectedClip()) {
    redraw(k);
  }
  const tracksIn = (p) => (p ? tracksOf(p) : []);

  // The preview position: the value of the preview's seek bar, 0 when there is none.
  function previewPos() {
    const s = document.getElementById('seek');
    const v = s ? Number(s.value) : 0;
    return Number.isFinite(v) ? v : 0;
  }

  function mainTotal(p) {
    let t = 0;
    for (const c of list(p && p.clips)) t += lengthOf(c);
    return t;
  }

  function clipOffset(p, j) {
    let t = 0;
    const clips = list(p.clips);
    for (let k = 0; k < j && k < clips.length; k++) t += lengthOf(clips[k]);
    return t;
  }

  // The chosen item of project p as { ti, ii, track, item }, when its place still holds one.
  function chosenIn(p) {
    if (!p || !Array.isArray(layerPick)) return null;
    const [ti, ii] = layerPick;
    const track = tracksIn(p)[ti];
    const item = track && list(track.items)[ii];
    return item ? { ti, ii, track, item } : null;
  }

  // The extra picks as a Set, whatever another script left there.
  function picks() {
    if (!(morePicks instanceof Set)) morePicks = new Set(list(morePicks));
    return morePicks;
  }

  // Position of an item object in project p, or null.
  function placeOf(p, it) {
    const tracks = tracksIn(p);
    for (let ti = 0; ti < tracks.length; ti++) {
      const ii = list(tracks[ti].items).indexOf(it);
      if (ii >= 0) return [ti, ii];
    }
    return null;
  }

  function itemAt(p, pos) {
    const t = pos && tracksIn(p)[pos[0]];
    return t ? list(t.items)[pos[1]] : undefined;
  }

  function findIn(p, key) {
    const tracks = tracksIn(p);
    for (let ti = 0; ti < tracks.length; ti++) {
      const items = list(tracks[ti].items);
      for (let ii = 0; ii < items.length; ii++) if (items[ii] && items[ii].key === key) return [ti, ii];
    }
    return null;
  }

  function findItem(key) {
    return findIn(proj(), key);
  }

  function membersIn(p, it) {
    if (!it) return [];
    if (!it.group) {
      const own = placeOf(p, it);
      return own ? [own] : [];
    }
    const out = [];
    tracksIn(p).forEach((t, ti) => list(t.items).forEach((o, ii) => o && o.group === it.group && out.push([ti, ii])));
    return out;
  }

  function groupOf(it) {
    return membersIn(proj(), it);
  }

  function pickedIn(p) {
    const keys = [...picks()];
    const ch = chosenIn(p);
    if (ch) keys.push(ch.item.key);
    const seen = new Set();
    const out = [];
    for (const key of keys) {
      const pos = findIn(p, key);
      if (!pos) continue;
      for (const m of membersIn(p, itemAt(p, pos))) {
        const id = m[0] + ',' + m[1];
        if (seen.has(id)) continue;
        seen.add(id);
        out.push(m);
      }
    }
    return out;
  }

  function pickedItems() {
    return pickedIn(proj());
  }

  function joinIn(p, places) {
    const g = uuid();
    for (const pos of places) {
      const it = itemAt(p, pos);
      if (it) it.group = g;
    }
    picks().clear();
    return `已把 ${places.length} 个素材组合，拖动其中一个会一起移动`;
  }

  function joinGroup(places) {
    return joinIn(proj(), places);
  }

  function leaveIn(p, it) {
    const members = membersIn(p, it);
    for (const pos of members) delete itemAt(p, pos).group;
    return `已取消组合，${members.length} 个素材可以分别移动`;
  }

  function leaveGroup(it) {
    return leaveIn(proj(), it);
  }

  function groupItems() {
    const p = proj();
    const places = pickedIn(p);
    if (places.length < 2) return;
    remember();
    joinIn(p, places);
    redrawEditor();
  }

  function ungroup(it) {
    const p = proj();
    const target = it || (chosenIn(p) || {}).item;
    if (!target || !target.group) return;
    remember();
    leaveIn(p, target);
    redrawEditor();
  }

  function shiftIn(p, it, delta) {
    const members = membersIn(p, it).map((pos) => itemAt(p, pos));
    if (!members.length) return 0;
    const floor = -Math.min(...members.map((o) => num(o.at, 0)));
    const applied = Math.max(num(delta, 0), floor);
    for (const o of members) o.at = clampAt(num(o.at, 0) + applied);
    return applied;
  }

  function shiftGroup(it, delta) {
    return shiftIn(proj(), it, delta);
  }

  function tidyIn(p) {
    const count = new Map();
    for (const t of tracksIn(p)) for (const o of list(t.items)) if (o && o.group) count.set(o.group, (count.get(o.group) || 0) + 1);
    for (const t of tracksIn(p)) for (const o of list(t.items)) if (o && o.group && count.get(o.group) < 2) delete o.group;
  }

  function tidyGroups() {
    tidyIn(proj());
  }

  function lockedIn(p, it) {
    return membersIn(p, it).some(([ti]) => tracksIn(p)[ti].locked);
  }

  function groupLocked(it) {
    return lockedIn(proj(), it);
  }

  // -------------------------------------------------------------------------------------------
  // Zoom

  let zoom = null;

  // Local storage may be missing or refuse access; the zoom then starts at its default.
  function storedZoom() {
    try {
      return window.localStorage ? window.localStorage.getItem(STORAGE_KEYS.zoom) : null;
    } catch (e) {
      return null;
    }
  }

  function getZoom() {
    if (zoom === null) {
      const raw = Number(storedZoom());
      zoom = Number.isFinite(raw) && raw !== 0 ? clamp(raw, ZOOM_MIN, ZOOM_MAX) : ZOOM_DEFAULT;
    }
    return zoom;
  }

  // -------------------------------------------------------------------------------------------
  // Waveforms: media id -> LOADING or { rate, path, n }; n names the medium's shared path.

  const LOADING = Object.freeze({ loading: true });
  const waves = new Map();
  let waveCount = 0;

  function yText(v) {
    const y = v > 0 ? Math.min(1, v) : 0;
    return String(Math.round(y * 1000) / 1000);
  }

  function wavePath(peaks, most = WAVE_POINTS) {
    const n = list(peaks).length;
    const k = Math.max(1, Math.ceil(n / most));
    const pts = [];
    for (let i = 0; i < n; i += k) {
      let top = 0;
      for (let j = i; j < i + k && j < n; j++) {
        const v = Number(peaks[j]);
        if (v > top) top = v;
      }
      pts.push([i, yText(top)]);
    }
    if (!pts.length) return '';
    const neg = (y) => (y === '0' ? '0' : '-' + y);
    const upper = pts.map(([x, y]) => `${x} ${neg(y)}`);
    const lower = pts.slice().reverse().map(([x, y]) => `${x} ${y}`);
    return 'M' + upper.join('L') + 'L' + lower.join('L') + 'Z';
  }

  function waveBox(entry, it) {
    const rate = entry.rate;
    return `${startOf(it) * rate} -1 ${Math.max(0.001, itemLen(it) * rate)} 2`;
  }

  function usesMedium(p, id) {
    return tracksIn(p).some((t) => list(t.items).some((o) => o && o.id === id));
  }

  async function loadWave(id) {
    waves.set(id, LOADING);
    if (!bridge()) return;
    let entry;
    try {
      const path = await mediaPath(id, '波形');
      const w = await backend('audio_peaks', { path });
      const r = Number(w.rate);
      entry = { rate: Number.isFinite(r) && r > 0 ? r : 50, path: Array.isArray(w.peaks) ? wavePath(w.peaks) : '' };
    } catch (e) {
      console.warn('波形读取失败', e);
      entry = { rate: 50, path: '' };
    }
    entry.n = ++waveCount;
    waves.set(id, entry);
    if (usesMedium(proj(), id)) laterRefresh();
  }

  // A ready waveform entry of the item's medium, or null; starts the load on first need.
  function waveOf(it) {
    if (!it || !it.id) return null;
    const e = waves.get(it.id);
    if (!e) {
      loadWave(it.id);
      return null;
    }
    return e.loading || !e.path ? null : e;
  }

  function ampOf(it) {
    return Math.min(1, Math.max(0.05, num(it.volume, 100) / 100));
  }

  // The block's picture refers to the medium's one path in the timeline's <defs>.
  function waveSVG(it) {
    const e = waveOf(it);
    if (!e) return '';
    return `<svg class="tl-wave" viewBox="${waveBox(e, it)}" preserveAspectRatio="none" aria-hidden="true"><use href="#tlw${e.n}" transform="scale(1 ${ampOf(it)})"></use></svg>`;
  }

  // -------------------------------------------------------------------------------------------
  // Drawing

  const px = (n) => String(Math.round(n * 100) / 100);
  const blockStyle = (left, width) => `left:${px(left)}px;width:${px(width)}px`;

  function rulerStep(z, end) {
    let step = z >= 40 ? 1 : z >= 15 ? 5 : 10;
    const span = Math.ceil(end + 3);
    while (Math.floor(span / step) + 1 > RULER_LABELS_MAX) step *= 10;
    return step;
  }

  function contentEnd(p, total) {
    let end = total;
    for (const t of tracksIn(p)) for (const o of list(t.items)) if (o) end = Math.max(end, num(o.at, 0) + itemLen(o));
    return end;
  }

  const chip = (label, on, action, title) =>
    `<button type="button" class="tl-chip${on ? ' on' : ''}"${title ? ` title="${esc(title)}"` : ''} onclick="${esc(action)}">${label}</button>`;

  function rulerRow(p, z, end, laneW) {
    const step = rulerStep(z, end);
    const last = Math.floor(Math.ceil(end + 3) / step);
    let labels = '';
    for (let n = 0; n <= last; n++) labels += `<span class="tl-tick" style="left:${px(n * step * z)}px">${n * step}s</span>`;
    const marks = list(p.markers)
      .map((m, i) => {
        const at = num(m && m.at, 0);
        const c = [0, 1, 2, 3].includes(m && m.color) ? m.color : 0;
        return `<span class="tl-marker c${c}" style="left:${px(at * z)}px" title="${esc(m && m.label)}" onpointerdown="event.stopPropagation()" onclick="seekTo(${at})" ondblclick="editMarker(${i})"></span>`;
      })
      .join('');
    return (
      `<div class="tl-row tl-ruler"><div class="tl-head">${chip('标记', false, 'editMarker()')}</div>` +
      `<div class="tl-lane" style="width:${laneW}px" onpointerdown="rulerPress(event)">${labels}${marks}</div></div>`
    );
  }

  function itemLabel(it) {
    let s = String(it.name === undefined || it.name === null ? '' : it.name);
    if (it.group) s = '⛓ ' + s;
    if (it.type === 'text') s = '字 · ' + s;
    else if (it.type === 'image') s = '图 · ' + s;
    if (it.silent) s += ' · 声音已分离';
    return s;
  }

  function itemBlock(p, ti, ii, track, it, z, total, ch, picked) {
    const at = num(it.at, 0);
    const len = itemLen(it);
    const cls = ['tl-item', track.kind === 'audio' ? 'audio' : 'video'];
    if (isStill(it)) cls.push(it.type);
    if (ch && ch.ti === ti && ch.ii === ii) cls.push('chosen');
    else if (picked.has(ti + ',' + ii)) cls.push('picked');
    if (track.locked) cls.push('locked');
    if (at + len > total) cls.push('past-end');
    const wave = track.kind === 'audio' ? waveSVG(it) : '';
    return (
      `<div class="${cls.join(' ')}" data-key="${esc(it.key)}" style="${blockStyle(at * z, Math.max(4, len * z))}" onpointerdown="tlDrag(event,${ti},${ii})">` +
      `${wave}<span class="tl-label">${esc(itemLabel(it))}</span></div>`
    );
  }

  function trackRow(p, ti, z, laneW, total, ch, picked) {
    const t = tracksIn(p)[ti];
    const video = t.kind !== 'audio';
    const dim = (video && t.hidden) || t.mute;
    const chips =
      (video ? chip('隐藏', t.hidden, `trackFlag(${ti},'hidden')`) : '') +
      chip('静音', t.mute, `trackFlag(${ti},'mute')`) +
      chip('锁定', t.locked, `trackFlag(${ti},'locked')`) +
      chip('＋', false, `chooseLayer(${ti})`, '添加素材到此轨') +
      chip('✕', false, `removeTrack(${ti})`, '删除轨道');
    const blocks = list(t.items)
      .map((it, ii) => (it ? itemBlock(p, ti, ii, t, it, z, total, ch, picked) : ''))
      .join('');
    return (
      `<div class="tl-row${dim ? ' dim' : ''}"><div class="tl-head"><span class="tl-name cut" title="${esc(t.name)}">${esc(t.name)}</span>` +
      `<div class="tl-chips">${chips}</div></div><div class="tl-lane" style="width:${laneW}px">${blocks}</div></div>`
    );
  }

  function mainRow(p, z, laneW, ch) {
    const clips = list(p.clips);
    let off = 0;
    const blocks = clips
      .map((c, k) => {
        const len = lengthOf(c);
        const on = !ch && k === selectedClip();
        const label = `${k + 1} · ${c.caption ? c.caption : c.name === undefined ? '' : c.name}`;
        const html =
          `<div class="tl-clip${on ? ' chosen' : ''}" style="${blockStyle(off * z, Math.max(2, len * z))}" onclick="pickClip(${k})">` +
          `<span class="tl-trim l" onpointerdown="clipDrag(event,${k},'left')"></span><span class="tl-label">${esc(label)}</span>` +
          `<span class="tl-trim r" onpointerdown="clipDrag(event,${k},'right')"></span></div>`;
        off += len;
        return html;
      })
      .join('');
    return (
      `<div class="tl-row tl-main${p.mute ? ' dim' : ''}"><div class="tl-head"><span class="tl-name">主轨</span><span class="tl-sub">${clips.length} 段</span></div>` +
      `<div class="tl-lane" style="width:${laneW}px">${blocks}</div></div>`
    );
  }

  function musicRow(p, z, laneW, total) {
    const m = p.music;
    return (
      `<div class="tl-row tl-music-row"><div class="tl-head"><span class="tl-name">音乐</span><span class="tl-sub">${esc(num(m.volume, 25))}%</span></div>` +
      `<div class="tl-lane" style="width:${laneW}px"><div class="tl-music" style="${blockStyle(0, Math.max(2, total * z))}"><span class="tl-label">${esc(m.name)} · 循环</span></div></div></div>`
    );
  }

  // Every ready waveform that a shown audio block uses, once, with the numbers of those paths: a
  // path's number names one medium's peaks for good, so equal numbers mean equal markup.
  function waveDefs(p) {
    const ids = new Set();
    for (const t of tracksIn(p)) if (t.kind === 'audio') for (const o of list(t.items)) if (o && o.id) ids.add(o.id);
    let paths = '';
    const used = [];
    for (const id of ids) {
      const e = waves.get(id);
      if (e && !e.loading && e.path) {
        paths += `<path id="tlw${e.n}" d="${e.path}"></path>`;
        used.push(e.n);
      }
    }
    return { html: `<svg class="tl-defs" width="0" height="0" aria-hidden="true"><defs>${paths}</defs></svg>`, sign: used.join(',') };
  }

  // The timeline as its separately patchable parts; `timelineHTML` joins them.
  function timelineParts(p) {
    const z = getZoom();
    const total = mainTotal(p);
    const end = contentEnd(p, total);
    const laneW = Math.ceil((end + 3) * z);
    const ch = chosenIn(p);
    const picked = new Set(pickedIn(p).map((m) => m[0] + ',' + m[1]));
    const tracks = tracksIn(p);
    const rows = [rulerRow(p, z, end, laneW)];
    for (let ti = tracks.length - 1; ti >= 0; ti--) if (tracks[ti] && tracks[ti].kind !== 'audio') rows.push(trackRow(p, ti, z, laneW, total, ch, picked));
    rows.push(mainRow(p, z, laneW, ch));
    for (let ti = 0; ti < tracks.length; ti++) if (tracks[ti] && tracks[ti].kind === 'audio') rows.push(trackRow(p, ti, z, laneW, total, ch, picked));
    if (p.music) rows.push(musicRow(p, z, laneW, total));
    const tools =
      `<div class="tl-tools between"><div class="row">${btn('画中画轨', "addTrack('video')", 'toolbar-action', 'Plus')}${btn('音频轨', "addTrack('audio')", 'toolbar-action', 'Plus')}` +
      `${btn('图片', "askLayerFile('image')", 'toolbar-action', 'Image')}${btn('文字', 'askText()', 'toolbar-action', 'Type')}</div>` +
      `<label class="row tl-zoom">缩放<input type="range" min="${ZOOM_MIN}" max="${ZOOM_MAX}" value="${z}" aria-label="时间线缩放" oninput="setZoom(this.value)"></label></div>`;
    return {
      tools,
      gridStyle: `width:${HEAD + laneW}px`,
      defs: waveDefs(p),
      rows,
      playheadStyle: `left:${px(HEAD + previewPos() * z)}px`,
      edit: pickEditor(p),
    };
  }

  function timelineHTML(p) {
    const t = timelineParts(p);
    return (
      t.tools +
      `<div id="tl" class="tl-scroll"><div class="tl-grid" style="${t.gridStyle}">${t.defs.html}${t.rows.join('')}` +
      `<div id="tlPlayhead" class="tl-playhead" style="${t.playheadStyle}"></div></div></div>` +
      t.edit
    );
  }

  // Edit line.
  const fix2 = (v) => num(v, 0).toFixed(2);
  const numField = (label, field, value, min, step, off) =>
    `<label class="row">${label}<input type="number" min="${min}" step="${step}" value="${fix2(value)}"${off} onchange="setItem('${field}', this.value)"></label>`;
  const slider = (label, aria, call, value, min, max, off) =>
    `<label class="row">${label}<input type="range" min="${min}" max="${max}" value="${esc(value)}" aria-label="${aria}"${off} onchange="${call}"></label>`;
  const menu = (aria, call, names, value, off) =>
    `<select aria-label="${aria}"${off} onchange="${call}">${names.map(([v, label]) => `<option value="${esc(v)}"${String(v) === String(value) ? ' selected' : ''}>${esc(label)}</option>`).join('')}</select>`;
  const indexed = (names) => names.map((n, i) => [i, n]);

  function lookControls(it, off) {
    const box = num(it.box, 0);
    return (
      menu('蒙版', "setItem('mask', this.value)", indexed(['无蒙版', '圆形', '椭圆']), num(it.mask, 0), off) +
      slider('不透明度', '不透明度', "setItem('opacity', this.value)", num(it.opacity, 100), 0, 100, off) +
      (box === 4 ? '' : slider('大小', '叠加大小', "setItem('scale', this.value)", num(it.scale, 33), 10, 90, off))
    );
  }

  function pickEditor(p) {
    const ch = chosenIn(p);
    if (!ch) {
      return `<div class="tl-edit"><span class="tl-hint" title="${HINT}">${HINT}</span></div>`;
    }
    const { track, item: it } = ch;
    const off = track.locked ? ' disabled' : '';
    let c = `<span class="tl-name cut" title="${esc(it.name)}">${esc(it.name)}</span>` + numField('位置', 'at', it.at, 0, 0.01, off);
    if (it.type === 'image') {
      c += numField('时长', 'len', itemLen(it), 0.1, 0.1, off);
      c += menu('叠加位置', "setItem('box', this.value)", indexed(BOXES), num(it.box, 0), off) + lookControls(it, off);
    } else if (it.type === 'text') {
      c += numField('时长', 'len', itemLen(it), 0.1, 0.1, off);
      c += `<textarea rows="2" aria-label="文字内容"${off} onchange="setText('text', this.value)">${esc(it.text)}</textarea>`;
      c += menu('文字颜色', "setText('color', this.value)", TEXT_COLORS, it.color || '#ffffff', off);
      c += slider('字号', '字号', "setText('size', this.value)", num(it.size, 48), 20, 120, off);
      c += menu('叠加位置', "setItem('box', this.value)", indexed(TEXT_BOXES), num(it.box, 4), off);
    } else {
      c += numField('入点', 'start', startOf(it), 0, 0.01, off) + numField('出点', 'end', endOf(it), 0, 0.01, off);
      c += slider('音量', '素材音量', "setItem('volume', this.value)", num(it.volume, 100), 0, 100, off);
      if (track.kind !== 'audio') c += menu('画中画位置', "setItem('box', this.value)", indexed(BOXES), num(it.box, 0), off) + lookControls(it, off);
    }
    const sel = pickedIn(p);
    const mine = new Set(membersIn(p, it).map((m) => m[0] + ',' + m[1]));
    if (sel.length > 1) c += `<span class="tl-sub">已选 ${sel.length} 个</span>`;
    if (sel.length > 1 && !sel.every((m) => mine.has(m[0] + ',' + m[1]))) c += btn('组合', 'groupItems()', 'toolbar-action', 'Link');
    if (it.group) c += btn('取消组合', 'ungroup()', 'toolbar-action', 'Unlink');
    if (track.locked) c += '<span class="tl-hint">轨道已锁定</span>';
    else {
      c += btn('移到播放头', 'toPlayhead()', 'toolbar-action', 'ArrowDown');
      if (track.kind !== 'audio' && !it.type && !it.silent) c += btn('音画分离', 'detachPicked()', 'toolbar-action', 'AudioLines');
      c += btn('删除', 'removeItem()', 'toolbar-action danger', 'Trash2');
    }
    return `<div class="tl-edit">${c}</div>`;
  }

  // Brings the live tree in line with freshly built markup, touching only what differs: while the
  // tracks and items stay the same, a refresh rewrites a few attributes and texts and moves no
  // element, and the scroll box keeps its scroll position. Form controls get their shown value back
  // from their attribute (an entry that was refused shows the old value again).
  function morph(el, fresh) {
    for (const a of Array.from(fresh.attributes)) if (el.getAttribute(a.name) !== a.value) el.setAttribute(a.name, a.value);
    for (const a of Array.from(el.attributes)) if (!fresh.hasAttribute(a.name)) el.removeAttribute(a.name);
    morphChildren(el, fresh);
    const tag = el.tagName;
    if (tag === 'INPUT' && el.value !== (fresh.getAttribute('value') || '')) el.value = fresh.getAttribute('value') || '';
    else if (tag === 'TEXTAREA' && el.value !== fresh.textContent) el.value = fresh.textContent;
    else if (tag === 'SELECT') {
      const want = Math.max(0, Array.from(fresh.options).findIndex((o) => o.hasAttribute('selected')));
      if (el.selectedIndex !== want) el.selectedIndex = want;
    }
  }

  function morphChildren(el, fresh) {
    const a = Array.from(el.childNodes);
    const b = Array.from(fresh.childNodes);
    if (a.length !== b.length) {
      el.replaceChildren(...b);
      return;
    }
    for (let i = 0; i < a.length; i++) {
      const x = a[i];
      const y = b[i];
      if (x.nodeType !== y.nodeType || x.nodeName !== y.nodeName) x.replaceWith(y);
      else if (x.nodeType === 1) morph(x, y);
      else if (x.nodeValue !== y.nodeValue) x.nodeValue = y.nodeValue;
    }
  }

  // Markup each live row (and the waveform list) was last brought in line with. A refresh skips a
  // row whose markup is unchanged, so a selection rewrites one or two rows of the timeline, not all
  // of them. Rows hold no form controls, so an unchanged row has nothing a user could have altered.
  const shownAs = new WeakMap();

  function parsed(html) {
    const tpl = document.createElement('template');
    tpl.innerHTML = html;
    return tpl.content;
  }

  function patchRow(el, html) {
    if (shownAs.get(el) === html) return;
    // A row drawn by a whole rebuild elsewhere is checked once by its serialization, which is far
    // cheaper than parsing it again.
    if (!shownAs.has(el) && el.outerHTML === html) {
      shownAs.set(el, html);
      return;
    }
    const fresh = parsed(html).firstElementChild;
    morph(el, fresh);
    shownAs.set(el, html);
  }

  function patchDefs(el, defs) {
    if (shownAs.get(el) === defs.sign) return;
    const have = Array.from(el.querySelectorAll('path'), (q) => q.id.slice(3)).join(',');
    if (have !== defs.sign) morph(el, parsed(defs.html).firstElementChild);
    shownAs.set(el, defs.sign);
  }

  // The live parts of the timeline, or null when the container holds something else.
  function liveParts(box) {
    const [tools, tl, edit] = box.children;
    const grid = tl && tl.id === 'tl' ? tl.firstElementChild : null;
    if (box.children.length !== 3 || !grid || !edit) return null;
    const inner = Array.from(grid.children);
    const defs = inner[0];
    const playhead = inner[inner.length - 1];
    if (!defs || !defs.classList.contains('tl-defs') || !playhead || playhead.id !== 'tlPlayhead') return null;
    return { tools, grid, defs, rows: inner.slice(1, -1), playhead, edit };
  }

  function refreshTimeline() {
    const box = document.getElementById('timeline');
    const p = proj();
    if (!box || !p) return;
    const parts = timelineParts(p);
    const live = liveParts(box);
    // The patch below keeps the scroller; only a rebuild needs its offset carried over. (Reading it
    // costs a layout of whatever the caller has just changed, so it is read only then.)
    if (live && live.rows.length === parts.rows.length) {
      morph(live.tools, parsed(parts.tools).firstElementChild);
      if (live.grid.getAttribute('style') !== parts.gridStyle) live.grid.setAttribute('style', parts.gridStyle);
      patchDefs(live.defs, parts.defs);
      parts.rows.forEach((html, k) => patchRow(live.rows[k], html));
      if (live.playhead.getAttribute('style') !== parts.playheadStyle) live.playhead.setAttribute('style', parts.playheadStyle);
      morph(live.edit, parsed(parts.edit).firstElementChild);
    } else {
      const old = document.getElementById('tl');
      const left = old ? old.scrollLeft : 0;
      morphChildren(box, parsed(timelineHTML(p)));
      const now = liveParts(box);
      if (now) {
        now.rows.forEach((el, k) => shownAs.set(el, parts.rows[k]));
        shownAs.set(now.defs, parts.defs.sign);
      }
      const tl = document.getElementById('tl');
      if (tl && tl.scrollLeft !== left) tl.scrollLeft = left;
    }
  }

  // Zoom input and waveform arrivals rebuild at most once per animation frame.
  let frame = 0;
  let keepSecond = null;
  function laterRefresh() {
    if (frame) return;
    const run = () => {
      frame = 0;
      refreshTimeline();
      if (keepSecond !== null) {
        const tl = document.getElementById('tl');
        if (tl) tl.scrollLeft = keepSecond * getZoom();
        keepSecond = null;
      }
    };
    frame = typeof requestAnimationFrame === 'function' ? requestAnimationFrame(run) : setTimeout(run, 16);
  }

  function setZoom(z) {
    const n = Number(z);
    if (!Number.isFinite(n)) return;
    const before = getZoom();
    if (keepSecond === null) {
      const tl = document.getElementById('tl');
      keepSecond = tl ? tl.scrollLeft / before : 0;
    }
    zoom = clamp(n, ZOOM_MIN, ZOOM_MAX);
    try {
      window.localStorage.setItem(STORAGE_KEYS.zoom, String(zoom));
    } catch (e) {
      // Without local storage the zoom lasts for this page only.
    }
    laterRefresh();
  }

  function movePlayhead(t) {
    const ph = document.getElementById('tlPlayhead');
    if (ph) ph.setAttribute('style', `left:${px(HEAD + num(Number(t), 0) * getZoom())}px`);
  }

  function rulerPress(e) {
    const lane = e.currentTarget;
    const p = proj();
    if (!lane || !p) return;
    const x = e.clientX - lane.getBoundingClientRect().left;
    seekTo(clamp(x / getZoom(), 0, Math.max(0, mainTotal(p) - 0.01)));
  }

  function pickClip(k) {
    layerPick = null;
    picks().clear();
    edit(db.projects.indexOf(proj()), k);
  }

  function toPlayhead() {
    setItem('at', String(previewPos()));
  }

  // -------------------------------------------------------------------------------------------
  // Snapping and drags

  function snapIn(p, it) {
    const pts = [0, previewPos()];
    let t = 0;
    for (const c of list(p.clips)) pts.push((t += lengthOf(c)));
    const skip = new Set(membersIn(p, it).map((pos) => itemAt(p, pos)));
    skip.add(it);
    for (const tr of tracksIn(p)) {
      for (const o of list(tr.items)) {
        if (!o || skip.has(o)) continue;
        const at = num(o.at, 0);
        pts.push(at, at + itemLen(o));
      }
    }
    return pts;
  }

  function snapPoints(it) {
    return snapIn(proj(), it);
  }

  function snap(t, pts) {
    let best = null;
    let dist = Infinity;
    for (const q of pts) {
      const d = Math.abs(q - t);
      if (d < dist) {
        dist = d;
        best = q;
      }
    }
    return best !== null && dist * getZoom() < SNAP_PX ? best : null;
  }

  // Window-wide pointer listeners of one drag, removed together on release or cancel.
  function follow(onMove, onEnd) {
    const move = (e) => onMove(e);
    const end = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', end);
      window.removeEventListener('pointercancel', end);
      onEnd();
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', end);
    window.addEventListener('pointercancel', end);
  }

  function blocksByKey() {
    const m = new Map();
    const tl = document.getElementById('tl');
    if (tl) for (const el of tl.querySelectorAll('.tl-item')) m.set(el.getAttribute('data-key'), el);
    return m;
  }

  function placeBlock(el, it) {
    if (!el) return;
    const z = getZoom();
    el.setAttribute('style', blockStyle(num(it.at, 0) * z, Math.max(4, itemLen(it) * z)));
    const w = waves.get(it.id);
    const svg = el.querySelector('.tl-wave');
    if (svg && w && !w.loading) svg.setAttribute('viewBox', waveBox(w, it));
  }

  // The values of one drag step; `o` is the item as it was at the press.
  function dragStep(it, o, mode, dx, pts, floor, members) {
    const len = o.end - o.start;
    if (mode === 'move') {
      let at = clampAt(o.at + dx);
      const a = snap(at, pts);
      const b = snap(at + len, pts);
      if (a !== null && (b === null || Math.abs(a - at) <= Math.abs(b - (at + len)))) at = a;
      else if (b !== null) at = b - len;
      const delta = Math.max(at - o.at, floor);
      it.at = clampAt(o.at + delta);
      for (const m of members) m.item.at = clampAt(m.at + delta);
    } else if (mode === 'left' && isStill(it)) {
      const limit = o.at + len - SHORTEST;
      let at = Math.min(Math.max(0, o.at + dx), limit);
      const s = snap(at, pts);
      if (s !== null) at = Math.min(Math.max(0, s), limit);
      it.at = clampAt(at);
      it.end = o.end + o.at - it.at;
    } else if (mode === 'left') {
      const low = Math.max(0, o.start - o.at);
      let start = Math.min(Math.max(0, o.start + dx, low), o.end - SHORTEST);
      const s = snap(o.at + start - o.start, pts);
      if (s !== null) start = Math.min(Math.max(low, s - o.at + o.start), o.end - SHORTEST);
      // The edge stays within the timeline's day like every start; the right edge stays put.
      it.at = clampAt(o.at + start - o.start);
      it.start = Math.max(0, o.start + it.at - o.at);
    } else {
      let end = Math.max(Math.min(o.end + dx, o.d), o.start + SHORTEST);
      const s = snap(o.at + end - o.start, pts);
      if (s !== null) end = Math.max(Math.min(s - o.at + o.start, o.d), o.start + SHORTEST);
      it.end = end;
    }
  }

  // The trim handles of an item block are drawn by its style, not by elements of their own (two
  // fewer elements per block make a whole rebuild a third faster), so a press on the block finds
  // its handle from where it lands: the right handle lies on top where the two overlap.
  function pressedEdge(e) {
    const el = e.currentTarget;
    const r = el && typeof el.getBoundingClientRect === 'function' ? el.getBoundingClientRect() : null;
    if (!r || !(r.width > 0)) return 'move';
    const x = e.clientX - r.left;
    if (x >= r.width - TRIM_PX) return 'right';
    return x < TRIM_PX ? 'left' : 'move';
  }

  function tlDrag(e, ti, ii, how) {
    const p = proj();
    const track = tracksIn(p)[ti];
    const it = track && list(track.items)[ii];
    if (!it) return;
    const mode = how === 'left' || how === 'right' || how === 'move' ? how : track.locked ? 'move' : pressedEdge(e);
    e.preventDefault();
    e.stopPropagation();
    if (e.shiftKey || e.metaKey || e.ctrlKey) {
      const ch = chosenIn(p);
      if (!ch) layerPick = [ti, ii];
      else if (ch.item !== it) {
        if (picks().has(it.key)) picks().delete(it.key);
        else picks().add(it.key);
      }
      refreshTimeline();
      return;
    }
    if (!picks().has(it.key)) picks().clear();
    layerPick = [ti, ii];
    refreshTimeline();
    if (track.locked || (mode === 'move' && lockedIn(p, it))) return;
    const x0 = e.clientX;
    const o = { at: num(it.at, 0), start: startOf(it), end: endOf(it), d: isStill(it) ? num(it.d, STILL_MAX) : num(it.d, endOf(it)) };
    const pts = snapIn(p, it);
    const members = mode === 'move' ? membersIn(p, it).map((pos) => itemAt(p, pos)).filter((m) => m !== it).map((m) => ({ item: m, at: num(m.at, 0) })) : [];
    const floor = -Math.min(o.at, ...members.map((m) => m.at));
    const els = blocksByKey();
    let counted = false;
    follow(
      (ev) => {
        if (!counted) {
          if (Math.abs(ev.clientX - x0) < DRAG_PX) return;
          counted = true;
          remember();
        }
        dragStep(it, o, mode, (ev.clientX - x0) / getZoom(), pts, floor, members);
        placeBlock(els.get(it.key), it);
        for (const m of members) placeBlock(els.get(m.item.key), m.item);
      },
      () => (counted ? redrawEditor() : refreshTimeline()),
    );
  }

  function trimClip(c, side, t) {
    const start = num(c.start, 0);
    const end = num(c.end, num(c.d, 0));
    if (side === 'left') c.start = Math.min(Math.max(lo(c), t), end - SHORTEST);
    else c.end = Math.max(Math.min(hi(c), t), start + SHORTEST);
  }

  function clipDrag(e, k, mode) {
    const p = proj();
    const c = p && list(p.clips)[k];
    if (!c) return;
    e.preventDefault();
    e.stopPropagation();
    const x0 = e.clientX;
    const o = { start: num(c.start, 0), end: num(c.end, num(c.d, 0)) };
    const from = clipOffset(p, k);
    const z = getZoom();
    const tl = document.getElementById('tl');
    const blocks = tl ? Array.from(tl.querySelectorAll('.tl-clip')) : [];
    const lefts = blocks.map((b) => parseFloat(b.style.left) || 0);
    const pts = [previewPos()];
    for (const tr of tracksIn(p)) for (const it of list(tr.items)) if (it) pts.push(num(it.at, 0), num(it.at, 0) + itemLen(it));
    let counted = false;
    follow(
      (ev) => {
        if (!counted) {
          if (Math.abs(ev.clientX - x0) < DRAG_PX) return;
          counted = true;
          remember();
        }
        const dx = (ev.clientX - x0) / z;
        if (mode === 'left') trimClip(c, 'left', o.start + dx);
        else {
          const s = snap(from + (o.end - o.start) + dx, pts);
          trimClip(c, 'right', s !== null ? s - from + o.start : o.end + dx);
        }
        const len = lengthOf(c);
        const shift = (len - (o.end - o.start)) * z;
        if (blocks[k]) blocks[k].setAttribute('style', blockStyle(lefts[k], Math.max(2, len * z)));
        for (let j = k + 1; j < blocks.length; j++) {
          blocks[j].setAttribute('style', blockStyle(lefts[j] + shift, Math.max(2, lengthOf(p.clips[j]) * z)));
        }
      },
      () => {
        if (!counted) return;
        layerPick = null;
        picks().clear();
        redrawEditor(k);
      },
    );
  }

  // -------------------------------------------------------------------------------------------
  // Edit-line setters

  // Typed look and sound values are kept within what the controls offer: positions and masks are
  // whole indexes of their lists, volume and opacity 0-100 %, the size 10-90 % of the frame.
  function fieldValue(field, n, it) {
    if (field === 'box') return clamp(Math.round(n), 0, (it.type === 'text' ? TEXT_BOXES : BOXES).length - 1);
    if (field === 'mask') return clamp(Math.round(n), 0, 2);
    if (field === 'scale') return clamp(n, 10, 90);
    return clamp(n, 0, 100);
  }

  function setItem(field, text) {
    const p = proj();
    const ch = chosenIn(p);
    if (!ch || ch.track.locked) return refreshTimeline();
    const it = ch.item;
    const n = String(text === null || text === undefined ? '' : text).trim() === '' ? 0 : Number(text);
    if (!Number.isFinite(n)) return refreshTimeline();
    if (field === 'at' && lockedIn(p, it)) return refreshTimeline();
    const start = startOf(it);
    const end = endOf(it);
    const d = isStill(it) ? num(it.d, STILL_MAX) : num(it.d, end);
    switch (field) {
      case 'at':
        remember();
        shiftIn(p, it, clampAt(n) - num(it.at, 0));
        break;
      case 'len':
        remember();
        it.end = start + Math.min(Math.max(SHORTEST, n), d - start);
        break;
      case 'start':
        remember();
        it.start = Math.min(Math.max(0, n), end - SHORTEST);
        break;
      case 'end':
        remember();
        it.end = Math.max(Math.min(d, n), start + SHORTEST);
        break;
      case 'volume':
      case 'box':
      case 'mask':
      case 'opacity':
      case 'scale':
        remember();
        it[field] = fieldValue(field, n, it);
        break;
      default:
        return undefined;
    }
    redrawEditor();
    return undefined;
  }

  function setText(field, text) {
    const p = proj();
    const ch = chosenIn(p);
    if (!ch || ch.track.locked) return;
    const it = ch.item;
    const raw = String(text === null || text === undefined ? '' : text);
    if (field === 'text') {
      const t = raw.trim();
      if (!t) return refreshTimeline();
      remember();
      it.text = t;
      it.name = t;
    } else if (field === 'size') {
      const n = Number(raw);
      remember();
      it.size = Math.min(120, Math.max(20, Number.isFinite(n) && n !== 0 ? n : 48));
    } else if (field === 'color') {
      remember();
      it.color = raw;
    } else return;
    redrawEditor();
  }

  // -------------------------------------------------------------------------------------------
  // Tracks and files

  let addTo = -1;
  let addKind = 'video';
  let addAt = 0;

  // Appends a new empty track; names count the tracks of that kind, so they may repeat after deletions.
  function makeTrack(p, k) {
    const kind = k === 'audio' ? 'audio' : 'video';
    const tracks = tracksOf(p);
    const n = 1 + tracks.filter((t) => t && (t.kind === 'audio') === (kind === 'audio')).length;
    tracks.push({ id: uuid(), kind, name: `${kind === 'audio' ? '音频' : '画中画'} ${n}`, mute: false, hidden: false, locked: false, items: [] });
    return tracks.length - 1;
  }

  function openChooser(accept) {
    const input = document.getElementById('layerFile');
    if (!input) return;
    input.accept = accept;
    input.click();
  }

  function addTrack(kind) {
    const at = previewPos();
    remember();
    const i = makeTrack(proj(), kind);
    redrawEditor();
    chooseLayer(i, at);
  }

  function chooseLayer(ti, at) {
    const t = tracksIn(proj())[ti];
    if (!t) return;
    if (t.locked) {
      modal('轨道已锁定', '<p>先解除锁定再添加素材。</p>');
      return;
    }
    addTo = ti;
    addAt = at === undefined || at === null ? previewPos() : clampAt(Number(at));
    openChooser(t.kind === 'audio' ? 'audio/*,video/*' : 'video/*,image/*');
  }

  function askLayerFile(kind, at) {
    if (kind === 'text') return askText();
    const k = KIND_NAME[kind] && kind !== 'text' ? kind : 'video';
    const when = at === undefined || at === null || !Number.isFinite(Number(at)) ? previewPos() : clampAt(Number(at));
    const want = k === 'audio' ? 'audio' : 'video';
    const tracks = tracksIn(proj());
    let target = -1;
    for (let i = tracks.length - 1; i >= 0; i--) {
      if (tracks[i] && tracks[i].kind === want && !tracks[i].locked) {
        target = i;
        break;
      }
    }
    const call = target >= 0 ? `closeModal(); chooseLayer(${target}, ${when})` : `closeModal(); newLayerTrack('${k}', ${when})`;
    modal(`添加${KIND_NAME[k]}`, `<p>将放在第 ${when.toFixed(1)} 秒。</p><div class="row">${btn('选择文件', call, 'accent', 'Upload')}</div>`);
    return undefined;
  }

  function newLayerTrack(kind, at) {
    addTo = -1;
    addKind = kind === 'audio' ? 'audio' : 'video';
    addAt = clampAt(Number(at));
    openChooser(kind === 'image' ? 'image/*' : kind === 'audio' ? 'audio/*,video/*' : 'video/*,image/*');
  }

  // Puts each new item behind whatever it overlaps. One pass is not enough on a track whose items
  // are not in time order: being pushed past a later-listed item can land it on an earlier one.
  function place(track, items, from) {
    let at = from;
    for (const it of items) {
      const len = itemLen(it);
      for (let moved = true; moved; ) {
        moved = false;
        for (const o of list(track.items)) {
          const oa = num(o.at, 0);
          const oe = oa + itemLen(o);
          if (at < oe && oa < at + len) {
            at = oe;
            moved = true;
          }
        }
      }
      it.at = clampAt(at);
      track.items.push(it);
      at = it.at + len;
    }
  }

  async function addLayer(files) {
    const p = proj();
    const chosen = Array.from(files || []);
    const fixed = addTo >= 0 ? tracksIn(p)[addTo] : null;
    if (!p || (addTo >= 0 && !fixed) || !chosen.length) return;
    const kindToMake = addKind;
    const from = addAt;
    const soundOnly = fixed ? fixed.kind === 'audio' : kindToMake === 'audio';
    let made = [];
    let failure = null;
    try {
      for (const f of chosen) {
        const type = String(f.type || '');
        if (type.startsWith('image/')) {
          if (soundOnly) continue;
          const id = uuid();
          await putMedia(id, f);
          made.push({ key: uuid(), id, name: f.name, type: 'image', d: STILL_MAX, start: 0, end: STILL_LEN, volume: 100, box: 0 });
          continue;
        }
        const d = await videoLength(f);
        const id = uuid();
        await putMedia(id, f);
        db.assets.unshift({ kind: type.startsWith('audio') ? 5 : 4, id, name: f.name, d });
        made.push({ key: uuid(), id, name: f.name, d, start: 0, end: d, volume: 100, box: 0 });
      }
    } catch (e) {
      failure = e;
      made = [];
    }
    // The track may have gone while the files were stored (an undo restores copies).
    const still = fixed ? tracksIn(p).includes(fixed) : true;
    if (proj() !== p || !made.length || !still) {
      save();
      if (failure) throw failure; // the page-wide handler shows why the files were not added
      return;
    }
    remember();
    const ti = fixed ? tracksIn(p).indexOf(fixed) : makeTrack(p, kindToMake);
    const track = tracksIn(p)[ti];
    place(track, made, from);
    layerPick = [ti, track.items.length - 1];
    redrawEditor();
  }

  const FLAGS = ['hidden', 'mute', 'locked'];

  function trackFlag(ti, flag) {
    const t = tracksIn(proj())[ti];
    if (!t || !FLAGS.includes(flag)) return;
    remember();
    t[flag] = !t[flag];
    redrawEditor();
  }

  function removeTrack(ti) {
    const tracks = tracksIn(proj());
    const t = tracks[ti];
    if (!t) return;
    if (t.locked) {
      modal('轨道已锁定', '<p>先解除锁定再删除。</p>');
      return;
    }
    remember();
    tracks.splice(ti, 1);
    layerPick = null;
    redrawEditor();
  }

  function removeItem() {
    const p = proj();
    const ch = chosenIn(p);
    if (!ch || ch.track.locked) return;
    remember();
    ch.track.items.splice(ch.ii, 1);
    layerPick = null;
    picks().clear();
    tidyIn(p);
    redrawEditor();
  }

  // -------------------------------------------------------------------------------------------
  // Detaching sound and text items

  function freeOver(track, at, len) {
    return list(track.items).every((o) => {
      const oa = num(o.at, 0);
      return oa + itemLen(o) <= at || oa >= at + len;
    });
  }

  function audioTrackFor(p, at, len) {
    const tracks = tracksOf(p);
    const i = tracks.findIndex((t) => t && t.kind === 'audio' && !t.locked && !t.mute && freeOver(t, at, len));
    return i >= 0 ? i : makeTrack(p, 'audio');
  }

  function detachFrom(p, src, at, name) {
    const it = { key: uuid(), id: src.id, name: `${name} 的声音`, d: src.d, start: startOf(src), end: endOf(src), at: clampAt(at), volume: num(src.volume, 100) };
    const ti = audioTrackFor(p, it.at, itemLen(it));
    const items = tracksOf(p)[ti].items;
    items.push(it);
    layerPick = [ti, items.length - 1];
    return it;
  }

  function clipDetached(p, j) {
    const c = list(p.clips)[j];
    if (!c || !c.silent) return false;
    const at = clipOffset(p, j);
    return tracksOf(p).some(
      (t) => t.kind === 'audio' && list(t.items).some((o) => o && o.id === c.id && startOf(o) === startOf(c) && endOf(o) === endOf(c) && Math.abs(num(o.at, 0) - at) <= 0.001),
    );
  }

  function detachClip(p, j) {
    const c = list(p.clips)[j];
    if (!c) return '没有这一段';
    if (clipDetached(p, j)) return `第 ${j + 1} 段的声音已经分离过了`;
    detachFrom(p, c, clipOffset(p, j), `第 ${j + 1} 段`);
    c.silent = true;
    return `已把第 ${j + 1} 段的声音分离到音频轨，可以单独移动、裁切和调音量`;
  }

  function detachLayer(p, track, item) {
    const it = typeof item === 'number' ? list((typeof track === 'number' ? tracksOf(p)[track] : track).items)[item] : item;
    if (!it) return '';
    if (it.silent) return `「${it.name}」的声音已经分离过了`;
    const sound = detachFrom(p, it, num(it.at, 0), it.name);
    it.silent = true;
    if (!it.group) it.group = uuid();
    sound.group = it.group;
    return `已把「${it.name}」的声音分离到音频轨，两者已组合，取消组合后可以分开移动`;
  }

  function detachSelectedClip() {
    const p = proj();
    const j = selectedClip();
    if (!p || !list(p.clips)[j]) return;
    if (clipDetached(p, j)) {
      modal('音画分离', `<p>第 ${j + 1} 段的声音已经在音频轨上了。</p>`);
      return;
    }
    remember();
    detachClip(p, j);
    redrawEditor();
  }

  function detachPicked() {
    const p = proj();
    const ch = chosenIn(p);
    if (!ch || ch.track.kind === 'audio' || ch.track.locked) return;
    remember();
    detachLayer(p, ch.ti, ch.ii);
    redrawEditor();
  }

  function stillTrack(p, at, len) {
    const tracks = tracksOf(p);
    for (let i = tracks.length - 1; i >= 0; i--) {
      const t = tracks[i];
      if (t && t.kind !== 'audio' && !t.locked && freeOver(t, at, len)) return i;
    }
    return makeTrack(p, 'video');
  }

  function addText(p, text, at) {
    const when = clampAt(Math.max(0, Number(at) || 0));
    const words = String(text === null || text === undefined ? '' : text);
    const it = { key: uuid(), type: 'text', text: words, name: words, color: '#ffffff', size: 48, d: STILL_MAX, start: 0, end: STILL_LEN, volume: 100, box: 4, at: when };
    const ti = stillTrack(p, when, STILL_LEN);
    const items = tracksOf(p)[ti].items;
    items.push(it);
    layerPick = [ti, items.length - 1];
    picks().clear();
    return `已在第 ${when.toFixed(1)} 秒加文字「${words}」，显示 5 秒`;
  }

  function askText() {
    const at = previewPos();
    modal(
      '添加文字',
      `<p>将放在第 ${at.toFixed(1)} 秒，显示 5 秒。</p><input id="layerText" placeholder="输入文字" aria-label="文字内容">` +
        `<div class="row">${btn('添加', `addTextUI(${at})`, 'accent', 'Type')}</div>`,
    );
    const field = document.getElementById('layerText');
    if (field) field.focus();
  }

  function addTextUI(at) {
    const field = document.getElementById('layerText');
    const text = field ? field.value.trim() : '';
    if (!text) return;
    closeModal();
    remember();
    addText(proj(), text, at);
    redrawEditor();
  }

  // -------------------------------------------------------------------------------------------
  // Layer operations

  function layerTarget(p, kind) {
    const ch = chosenIn(p);
    if (ch && kindOf(ch.track, ch.item) === kind) return [ch.ti, ch.ii];
    const tracks = tracksIn(p);
    for (let ti = tracks.length - 1; ti >= 0; ti--) {
      const items = list(tracks[ti].items);
      for (let ii = items.length - 1; ii >= 0; ii--) if (items[ii] && kindOf(tracks[ti], items[ii]) === kind) return [ti, ii];
    }
    return null;
  }

  const SOUNDLESS = ['layerVolumeBy', 'layerVolumeTo', 'layerMute', 'layerDetach'];

  function layerOp(p, o) {
    const kind = KIND_NAME[o.kind] ? o.kind : 'video';
    const name = KIND_NAME[kind];
    if (o.op === 'layerAdd') return `请选择要加的${name}文件`;
    if (o.op === 'layerText') return addText(p, o.text, o.at === undefined || o.at === null ? previewPos() : o.at);
    if (o.op === 'layerGroup') return groupOp(p, o.on);
    if (o.op === 'layerDetach' && !o.layer) return detachClip(p, o.index === undefined || o.index === null ? selectedClip() : o.index);
    const target = layerTarget(p, kind);
    if (!target) return `还没有${name}` + (kind === 'text' ? '，可以说「在第 2 秒加文字：今日特价」' : `，可以说「在第 3 秒加个${name}」`);
    const track = tracksIn(p)[target[0]];
    const it = itemAt(p, target);
    if (isStill(it) && SOUNDLESS.includes(o.op)) return `${name}没有声音`;
    if (track.locked) return `${track.name} 已锁定，先在时间线上解除锁定`;
    layerPick = target;
    const label = `${name}「${it.name}」`;
    switch (o.op) {
      case 'layerDetach':
        return detachLayer(p, target[0], target[1]);
      case 'layerBox': {
        it.box = fieldValue('box', num(o.box, 0), it);
        return `${label}已放到${(it.type === 'text' ? TEXT_BOXES : BOXES)[it.box]}`;
      }
      case 'layerAt':
      case 'layerShift': {
        if (lockedIn(p, it)) return '组合里有素材所在轨道已锁定，先解除锁定';
        const n = membersIn(p, it).length;
        shiftIn(p, it, o.op === 'layerAt' ? clampAt(Math.max(0, num(o.at, 0))) - num(it.at, 0) : num(o.delta, 0));
        return `${label}现在从第 ${num(it.at, 0).toFixed(1)} 秒开始` + (n > 1 ? `，同组 ${n - 1} 个素材一起移动` : '');
      }
      case 'layerVolumeBy':
      case 'layerVolumeTo': {
        const v = typeof o.value === 'number' ? o.value : num(it.volume, 100) + num(o.delta, 0);
        it.volume = clamp(v, 0, 100);
        return `${label}音量调到 ${it.volume}%`;
      }
      case 'layerHide':
        track.hidden = !!o.hidden;
        return `${track.name} ${o.hidden ? '已隐藏' : '已显示'}`;
      case 'layerMute':
        track.mute = !!o.mute;
        return `${track.name} ${o.mute ? '已静音' : '已恢复声音'}`;
      case 'layerRemove':
        track.items.splice(target[1], 1);
        layerPick = null;
        return `已删除${label}`;
      default:
        return '这个操作还不支持';
    }
  }

  function groupOp(p, on) {
    const first = chosenIn(p);
    if (!on) {
      const ids = new Set();
      let firstGrouped = null;
      for (const t of tracksIn(p)) {
        for (const o of list(t.items)) {
          if (o && o.group) {
            ids.add(o.group);
            if (!firstGrouped) firstGrouped = o;
          }
        }
      }
      const it = first && first.item.group ? first.item : ids.size === 1 ? firstGrouped : null;
      if (!it) return ids.size ? '有好几个组合，先在时间线上选中要拆开的那个' : '现在没有组合';
      return leaveIn(p, it);
    }
    let places = pickedIn(p);
    if (places.length < 2) places = ['video', 'audio'].map((k) => layerTarget(p, k)).filter(Boolean);
    if (places.length < 2) return '至少要有两个素材才能组合，可以在时间线上按住 Shift 点选';
    return joinIn(p, places);
  }

  function overlayRect(box, w, h, scale) {
    if (Number(box) === 4) return [0, 0, w, h];
    const s = Number(scale);
    const ratio = Number.isFinite(s) && s !== 0 ? clamp(s / 100, 0.1, 0.9) : 1 / 3;
    const even = (n) => Math.round(n / 2) * 2;
    const bw = even(w * ratio);
    const bh = even(h * ratio);
    const m = even(Math.min(w, h) * 0.04);
    const b = Number(box);
    const x = b === 1 || b === 3 ? m : w - bw - m;
    const y = b === 0 || b === 1 ? m : h - bh - m;
    return [x, y, bw, bh];
  }

  // -------------------------------------------------------------------------------------------
  // Layer preview: one hidden media element per item key, kept until its item is gone.

  const pool = new Map();
  let drawList = [];
  let lastPlaying = false;

  function layerMedia(track, it) {
    const have = pool.get(it.key);
    if (have) return have;
    const picture = it.type === 'image';
    const el = document.createElement(picture ? 'img' : track && track.kind === 'audio' ? 'audio' : 'video');
    if (!picture) {
      el.playsInline = true;
      el.setAttribute('playsinline', '');
      el.preload = 'auto';
    }
    pool.set(it.key, el);
    (async () => {
      const url = await mediaURL(it.id);
      if (!url) return;
      if (pool.get(it.key) !== el) {
        if (url.startsWith('blob:')) URL.revokeObjectURL(url);
        return;
      }
      crossable(el, url);
      if (picture) el.onload = () => !lastPlaying && repaintStill();
      else {
        el.onloadedmetadata = () => {
          el.currentTime = typeof el.wanted === 'number' ? el.wanted : startOf(it);
        };
        el.onseeked = () => !lastPlaying && repaintStill();
      }
      el.src = url;
    })();
    return el;
  }

  function syncLayers(t, playing) {
    lastPlaying = !!playing;
    drawList = [];
    const p = proj();
    const live = new Set();
    const keys = new Set();
    for (const track of tracksIn(p)) {
      const shown = track.kind === 'audio' ? !track.mute : !track.hidden;
      for (const it of list(track.items)) {
        if (!it) continue;
        keys.add(it.key);
        const at = num(it.at, 0);
        if (!shown || !(at <= t && t < at + itemLen(it))) continue;
        if (it.type === 'text') {
          drawList.push([null, it]);
          continue;
        }
        if (it.type === 'image') {
          drawList.push([layerMedia(track, it), it]);
          continue;
        }
        const el = layerMedia(track, it);
        const wanted = startOf(it) + t - at;
        live.add(it.key);
        el.wanted = wanted;
        el.muted = !!(track.mute || it.silent);
        el.volume = clamp(num(it.volume, 100) / 100, 0, 1);
        if (el.readyState >= 1 && (!playing || Math.abs(el.currentTime - wanted) > DRIFT)) el.currentTime = wanted;
        if (playing && el.paused && el.readyState >= 2) {
          const r = el.play();
          if (r && typeof r.catch === 'function') r.catch(() => {});
        } else if (!playing && !el.paused) el.pause();
        if (track.kind !== 'audio') drawList.push([el, it]);
      }
    }
    for (const [key, el] of pool) {
      if (!keys.has(key)) {
        releaseMedia(el);
        pool.delete(key);
      } else if (!live.has(key) && el.paused === false) el.pause();
    }
  }

  function pauseLayers() {
    for (const el of pool.values()) if (el.paused === false) el.pause();
  }

  function resetLayers() {
    for (const el of pool.values()) releaseMedia(el);
    pool.clear();
    drawList = [];
  }

  // The video layers the next drawLayers draws, as placed by the last syncLayers.
  function layerVideos() {
    return drawList.filter(([el, it]) => el && it.type !== 'image').map(([el]) => el);
  }

  // pictures, when given, maps a video layer to a canvas holding its current frame.
  function drawLayers(ctx, w, h, pictures) {
    for (const [el, it] of drawList) {
      if (it.type === 'text') {
        drawText(ctx, w, h, it);
        continue;
      }
      const picture = it.type === 'image';
      if (picture ? !el.complete || !el.naturalWidth : el.readyState < 2) continue;
      const mw = picture ? el.naturalWidth : el.videoWidth;
      const mh = picture ? el.naturalHeight : el.videoHeight;
      if (!mw || !mh) continue;
      const [x, y, bw, bh] = overlayRect(num(it.box, 0), w, h, it.scale);
      const k = Math.min(bw / mw, bh / mh);
      const dw = mw * k;
      const dh = mh * k;
      const cx = x + bw / 2;
      const cy = y + bh / 2;
      ctx.save();
      ctx.globalAlpha = num(it.opacity, 100) / 100;
      if (it.mask === 1 || it.mask === 2) {
        ctx.beginPath();
        if (it.mask === 1) ctx.arc(cx, cy, Math.min(dw, dh) / 2, 0, Math.PI * 2);
        else ctx.ellipse(cx, cy, dw / 2, dh / 2, 0, 0, Math.PI * 2);
        ctx.clip();
      }
      ctx.drawImage((pictures && pictures.get(el)) || el, x + (bw - dw) / 2, y + (bh - dh) / 2, dw, dh);
      ctx.restore();
    }
  }

  function repaintStill() {
    const v = document.getElementById('video');
    const screen = document.getElementById('screen');
    const p = proj();
    const clip = p && list(p.clips)[selectedClip()];
    if (v && screen && clip) paint(screen, v, clip);
  }

  // Text layout shared by the drawing and the export's crop box.
  function textLayout(ctx, w, h, it) {
    const short = Math.min(w, h);
    const size = Math.round((num(it.size, 48) * short) / 720);
    const m = short * 0.05;
    const box = num(it.box, 4);
    const align = box === 4 || box === 5 ? 'center' : box === 1 || box === 3 ? 'left' : 'right';
    ctx.font = `bold ${size}px sans-serif`;
    ctx.textAlign = align;
    ctx.textBaseline = 'top';
    const lines = [];
    for (const para of String(it.text).split('\n')) {
      let line = '';
      for (const ch of para) {
        if (line && ctx.measureText(line + ch).width > w - 2 * m) {
          lines.push(line);
          line = ch;
        } else line += ch;
      }
      lines.push(line);
    }
    const lh = size * 1.25;
    const x = align === 'center' ? w / 2 : align === 'left' ? m : w - m;
    const top = box === 4 ? (h - lh * lines.length) / 2 : box === 0 || box === 1 ? m : h - m - lh * lines.length;
    return { size, lines, lh, x, top, align, outline: Math.max(2, size / 6) };
  }

  function drawText(ctx, w, h, it) {
    if (!it || it.text === undefined || it.text === null || String(it.text) === '') return;
    const L = textLayout(ctx, w, h, it);
    ctx.lineJoin = 'round';
    ctx.lineWidth = L.outline;
    ctx.strokeStyle = it.color === '#111111' ? '#fff' : '#111';
    ctx.fillStyle = it.color || '#fff';
    L.lines.forEach((line, n) => {
      ctx.strokeText(line, L.x, L.top + n * L.lh);
      ctx.fillText(line, L.x, L.top + n * L.lh);
    });
  }

  // The part of a w × h frame that the text's drawing (outline included) covers, with even
  // position and size inside the frame; null for a text that draws nothing.
  function textBox(ctx, w, h, it) {
    if (!it || it.text === undefined || it.text === null || String(it.text) === '') return null;
    const L = textLayout(ctx, w, h, it);
    const pad = Math.ceil(L.outline / 2) + 2;
    let x0 = Infinity;
    let x1 = -Infinity;
    let top = L.top;
    let bottom = L.top + L.lh * L.lines.length;
    L.lines.forEach((line, n) => {
      const mt = ctx.measureText(line);
      const lw = mt.width;
      let left = L.align === 'left' ? L.x : L.align === 'right' ? L.x - lw : L.x - lw / 2;
      let right = left + lw;
      if (typeof mt.actualBoundingBoxLeft === 'number') left = Math.min(left, L.x - mt.actualBoundingBoxLeft);
      if (typeof mt.actualBoundingBoxRight === 'number') right = Math.max(right, L.x + mt.actualBoundingBoxRight);
      // Glyphs may reach above the top baseline and below the line box.
      if (typeof mt.actualBoundingBoxAscent === 'number') top = Math.min(top, L.top + n * L.lh - mt.actualBoundingBoxAscent);
      if (typeof mt.actualBoundingBoxDescent === 'number') bottom = Math.max(bottom, L.top + n * L.lh + mt.actualBoundingBoxDescent);
      x0 = Math.min(x0, left);
      x1 = Math.max(x1, right);
    });
    const evenW = w - (w % 2);
    const evenH = h - (h % 2);
    const x = clamp(Math.floor((x0 - pad) / 2) * 2, 0, evenW);
    const y = clamp(Math.floor((top - pad) / 2) * 2, 0, evenH);
    const r = clamp(Math.ceil((x1 + pad) / 2) * 2, 0, evenW);
    const b = clamp(Math.ceil((bottom + pad) / 2) * 2, 0, evenH);
    return r > x && b > y ? [x, y, r - x, b - y] : null;
  }

  // The canvas as PNG bytes (older engines lack Blob.arrayBuffer).
  function pngBytes(canvas) {
    return new Promise((resolve, reject) => {
      canvas.toBlob((blob) => {
        if (!blob) reject('文字图片生成失败');
        else if (typeof blob.arrayBuffer === 'function') blob.arrayBuffer().then(resolve, reject);
        else {
          const r = new FileReader();
          r.onload = () => resolve(r.result);
          r.onerror = () => reject(r.error);
          r.readAsArrayBuffer(blob);
        }
      }, 'image/png');
    });
  }

  // Draws the text cropped to its box (a full-frame picture per text makes FFmpeg hold one frame
  // buffer per text: hundreds of subtitles ran it out of memory) and stages it; the picture is the
  // size of the box, so the export places it 1:1 where it would have been.
  async function textPicture(it, w, h) {
    const canvas = document.createElement('canvas');
    const probe = canvas.getContext('2d');
    const rect = textBox(probe, w, h, it);
    if (!rect) return null;
    canvas.width = rect[2];
    canvas.height = rect[3];
    const ctx = canvas.getContext('2d');
    ctx.translate(-rect[0], -rect[1]);
    drawText(ctx, w, h, it);
    const png = await pngBytes(canvas).finally(() => releaseMedia(canvas));
    const path = await backend('stage_media', png, { 'x-id': 'txt-' + uuid() });
    return { path, rect };
  }

  async function textPath(it, w, h) {
    const pic = await textPicture(it, w, h);
    return pic ? pic.path : null;
  }

  async function layerSpec(p, w, h) {
    const overlays = [];
    const audios = [];
    for (const track of tracksOf(p)) {
      const audio = track.kind === 'audio';
      if (audio ? track.mute : track.hidden) continue;
      for (const it of list(track.items)) {
        if (!it) continue;
        const len = itemLen(it);
        if (len <= 0.01 || (audio && isStill(it))) continue;
        const at = num(it.at, 0);
        if (it.type === 'text') {
          const pic = await textPicture(it, w, h);
          if (pic) overlays.push({ path: pic.path, at, start: 0, end: len, volume: 0, mute: true, image: true, temp: true, rect: pic.rect });
          continue;
        }
        const path = await mediaPath(it.id, `${track.name} 的`);
        const base = { path, at, start: startOf(it), end: endOf(it), volume: num(it.volume, 100) };
        if (audio) audios.push({ ...base, mute: !!it.silent, image: false });
        else {
          const picture = it.type === 'image';
          overlays.push({ ...base, mute: !!(track.mute || it.silent || picture), image: picture, mask: num(it.mask, 0), opacity: num(it.opacity, 100), rect: overlayRect(num(it.box, 0), w, h, it.scale) });
        }
      }
    }
    return { overlays, audios };
  }

  Object.assign(window, {
    HEAD, STILL_MAX, STILL_LEN, WAVE_POINTS, BOXES, TEXT_BOXES, TEXT_COLORS, KIND_NAME, AT_MAX,
    itemLen, isStill, kindOf, timelineHTML, pickEditor, refreshTimeline, movePlayhead, setZoom,
    waveSVG, loadWave, wavePath, waveBox, findItem, groupOf, pickedItems, joinGroup, leaveGroup,
    groupItems, ungroup, shiftGroup, tidyGroups, groupLocked,
    tlDrag, clipDrag, snapPoints, snap, trimClip, setItem, setText, makeTrack, addTrack, chooseLayer,
    askLayerFile, newLayerTrack, addLayer, trackFlag, removeTrack, removeItem, audioTrackFor,
    detachFrom, clipDetached, detachClip, detachLayer, detachSelectedClip, detachPicked, stillTrack,
    addText, askText, addTextUI,
    layerTarget, layerOp, groupOp, overlayRect, layerMedia, syncLayers, pauseLayers, resetLayers,
    drawLayers, layerVideos, drawText, repaintStill, layerSpec, textPath,
    rulerPress, pickClip, toPlayhead,
  });
})();
