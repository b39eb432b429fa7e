// The assistant: the interpreter that carries edit operations out on the open project, the editor
// and home chats with their plan cards, and the assistant settings page.
//
// Provides: aiConf, generationMode, aiSeq, orgTemplates, homeChat, homeGoal, BIG, native, aiReady,
//   loadAiConf, confirmFirst, applyOps, cutChat, say, askAi, deliver, runPlan, skipPlan, stopAi,
//   retryAi, describeOp, aiContext, chatHTML, msgHTML, chipList, refreshChat, pickVideosToProject,
//   showHomeChat, showTemplates, loadTemplates, homeSend, homeAsk, isQuestion, guide,
//   setGenerationMode, toggleGenerationMenu, PRESETS, settings, aiModeView, usePreset, loginServer,
//   logoutServer, loadServerModels, saveAi, testAi, aiLabel, aiStatus, openAccount,
//   setHomeGoal, STORAGE_KEYS
// Relies on: $, esc, btn, head, modal, closeModal, go, page, seq, main, dlg, pending, examples,
//   pickVideos, db, save, errText, lengthOf, lo, hi, materials, checkProject, CHAT_MAX, current (app),
//   selected, tabIndex, redraw, inspector, remember, undo, redo, pickMusic, rule, create, appendClips
//   (editor), processShot, studioPresets, colorFields, captionOptions, detectCuts, transitionOptions,
//   freezeFrame, setLook, syncEffects, editMarker, exportStill, reviewCaptions (studio), chooseShot,
//   exportOptions (edit-tools), askLayerFile, layerOp, KIND_NAME (tracks), askGeneration,
//   persistTasks, forgetTasks, fillCards, genKind, genSubmit, renderGen, genModels,
//   h (generate), setSelected, setTabIndex (editor), setGenModels, setGenNote (generate)

'use strict';

// The masked settings view from the back end; the chat, generation and billing read it.
let aiConf = { mode: 'off', ready: false };
let generationMode = 'agent';
// Number of the latest model request of either chat; an answer whose number is older is dropped.
let aiSeq = 0;
let orgTemplates = [];
let homeChat = [];
let homeGoal = '';

// The editor and the generation cards clear the home goal once a project has taken it.
function setHomeGoal(text) {
  homeGoal = text;
}

// The large edits: a model plan holding one of them waits for "执行" while confirmation is on.
const BIG = ['cut', 'remove', 'retime', 'trim', 'length', 'split', 'move', 'musicOff', 'layerRemove', 'transition', 'freeze'];

// The web view's local-storage keys (all values are texts). They live in this early script because
// the generation script reads the home tasks back as soon as it loads, before app.js has run.
const STORAGE_KEYS = {
  db: 'cutDB',
  migrated: 'cutDBMigrated',
  advanced: 'cutAdvanced',
  confirm: 'cutConfirm',
  zoom: 'cutZoom',
  removedJobs: 'orvaneRemovedJobs',
  homeTasks: 'orvaneHomeTasks',
  apiBase: 'orvaneApiBase',
  billingCache: 'orvaneBillingCache',
  // A local copy that was not valid JSON, set aside before anything could overwrite it.
  broken: 'cutDBBroken',
};

// The shell's command call. It needs nothing of app.js, so the settings view can be read as soon as
// this script loads.
function native(cmd, args) {
  const o = window.__ORVANE__;
  if (!o || typeof o.invoke !== 'function') return Promise.reject('没有连接到本地服务');
  return o.invoke(cmd, args || {});
}

function aiReady() {
  return !!(aiConf && aiConf.ready === true);
}

async function loadAiConf() {
  try {
    const v = await native('ai_settings', {});
    aiConf = v && typeof v === 'object' && !Array.isArray(v) ? v : { mode: 'off', ready: false };
  } catch (e) {
    aiConf = { mode: 'off', ready: false };
  }
  // The editor's assistant label names the settings, so it follows every fresh read of them.
  const label = document.getElementById('aiLabel');
  if (label) label.innerHTML = aiLabel();
  return aiConf;
}

function confirmFirst() {
  return window.localStorage.getItem(STORAGE_KEYS.confirm) !== '0';
}

// Cuts a chat to its last CHAT_MAX messages. Messages of unfinished generation tasks and pending
// confirmation cards stay wherever they are: dropping one would lose a paid result, since its job id
// would be remembered as removed and no claim would take it again.
function cutChat(chat) {
  if (!Array.isArray(chat) || chat.length <= CHAT_MAX) return;
  const live = (m) => m && ((m.task && (['submitting', 'running', 'unknown'].includes(m.task.status) || (m.task.status === 'succeeded' && !m.task.saved))) || (m.gen && m.gen.state === 'pending'));
  const from = chat.length - CHAT_MAX;
  const kept = [];
  const dropped = [];
  chat.forEach((m, i) => (i >= from || live(m) ? kept : dropped).push(m));
  chat.splice(0, chat.length, ...kept);
  forgetTasks(dropped);
}

// The provider presets of the settings page; the addresses are each provider's published base.
const PRESETS = [
  { name: 'OpenAI', provider: 'openai', base: 'https://api.openai.com/v1' },
  { name: 'DeepSeek', provider: 'openai', base: 'https://api.deepseek.com/v1' },
  { name: '通义千问（阿里云百炼）', provider: 'openai', base: 'https://dashscope.aliyuncs.com/compatible-mode/v1' },
  { name: '豆包（火山方舟）', provider: 'openai', base: 'https://ark.cn-beijing.volces.com/api/v3' },
  { name: 'Anthropic', provider: 'anthropic', base: 'https://api.anthropic.com' },
  { name: '其他 OpenAI 兼容接口', provider: 'openai', base: '' },
];

var applyOps, say, askAi, deliver, runPlan, skipPlan, stopAi, retryAi, describeOp, aiContext, chatHTML, msgHTML,
  chipList, refreshChat, pickVideosToProject, showHomeChat, showTemplates, loadTemplates, homeSend, homeAsk,
  isQuestion, guide, setGenerationMode, toggleGenerationMenu, settings, aiModeView, usePreset, loginServer,
  logoutServer, loadServerModels, saveAi, testAi, aiLabel, aiStatus, openAccount;

(() => {
  const openProject = () => current;
  const selectedClip = () => (typeof selected === 'number' ? selected : 0);
  const num = (v, fallback) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);
  const one = (n) => Number(n).toFixed(1);
  const two = (n) => String(Math.round(Number(n) * 100) / 100);
  const plain = (n) => String(n);
  const KINDS = { video: '画中画', audio: '配音', image: '图片', text: '文字' };
  const kindName = (k) => KIND_NAME[k] || KINDS[k] || String(k || '');
  // A list reads the selection it started with and the changes its own operations make, never a
  // click the user made while it waited for the back end.
  const refOf = (o, key, run) => (o[key] === undefined || o[key] === null ? run.sel : o[key]);
  const select = (run, v) => {
    run.sel = v;
    setSelected(v);
  };

  // Interpreter -------------------------------------------------------------------------------

  function effectParts(o) {
    const parts = [];
    if (o.speed) parts.push(plain(o.speed) + ' 倍速');
    if (o.look) parts.push(o.look + '滤镜');
    if (o.reverse) parts.push('倒放');
    if (o.denoise) parts.push('降噪');
    if (o.mirror) parts.push('水平镜像');
    if (o.stabilize) parts.push('防抖');
    return parts.join('、');
  }

  function lookValues(look) {
    const table = studioPresets;
    const fields = colorFields;
    let preset = null;
    if (Array.isArray(table)) preset = table.find((x) => x && x.name === look) || null;
    else if (table && typeof table === 'object') preset = table[look] || null;
    if (!preset) return {};
    const values = Array.isArray(preset) ? preset : Array.isArray(preset.values) ? preset.values : fields.map((f) => preset[f]);
    const out = {};
    fields.forEach((f, i) => {
      if (typeof values[i] === 'number') out[f] = values[i];
    });
    return out;
  }

  // processShot answers true on success, else a reason text, or nothing at all.
  const shot = (...args) => processShot(...args);
  const reason = (r) => (r === undefined || r === null || r === '' ? '' : String(r));
  const failed = (head, r) => (reason(r) ? head + '：' + reason(r) : head);

  async function applyOne(p, o, run) {
    const { guard } = run;
    const clips = p.clips;
    const k = refOf(o, 'index', run);
    const c = clips[k];
    const need = () => {
      if (!c) throw new Error('没有第 ' + (k + 1) + ' 段');
      return c;
    };
    switch (o.op) {
      case 'retime': {
        const { mute, vertical } = p;
        await rule(p, o.prompt);
        guard();
        p.mute = mute;
        p.vertical = vertical;
        p.note = o.prompt;
        return '已按「' + o.prompt + '」重新取段';
      }
      case 'ratio':
        p.vertical = !!o.vertical;
        return o.vertical ? '已改成竖屏 9:16' : '已改成横屏 16:9';
      case 'sound':
        p.mute = !!o.mute;
        return o.mute ? '整片已静音' : '已恢复原声';
      case 'clipSound':
        need().silent = !!o.mute;
        return '第 ' + (k + 1) + ' 段已' + (o.mute ? '静音' : '恢复原声');
      case 'musicOff':
        p.music = null;
        return '已移除背景音乐';
      case 'musicPick':
        return '请选一首背景音乐';
      case 'volumeBy':
      case 'volumeTo': {
        if (!p.music) return '还没有背景音乐，可以说「配个音乐」';
        const v = o.op === 'volumeTo' && typeof o.value === 'number' ? o.value : num(p.music.volume, 25) + num(o.delta, 0);
        p.music.volume = Math.min(100, Math.max(0, v));
        return '音乐音量调到 ' + p.music.volume + '%';
      }
      case 'caption':
        need().caption = o.text;
        return o.text ? '第 ' + (k + 1) + ' 段字幕：' + o.text : '已去掉第 ' + (k + 1) + ' 段字幕';
      case 'move': {
        const f = refOf(o, 'from', run);
        if (!clips[f]) throw new Error('没有第 ' + (f + 1) + ' 段');
        const [clip] = clips.splice(f, 1);
        const to = Math.min(num(o.to, clips.length), clips.length);
        clips.splice(to, 0, clip);
        // The clip's real new place: a target beyond the end appends it.
        select(run, to);
        return '第 ' + (f + 1) + ' 段已移到第 ' + (to + 1) + ' 位';
      }
      case 'trim': {
        need();
        const len = lengthOf(c);
        const head = num(o.head, 0);
        const tail = num(o.tail, 0);
        if (head + tail > len - 0.1) return '第 ' + (k + 1) + ' 段只有 ' + one(len) + ' 秒，剪不掉这么多';
        c.start = num(c.start, 0) + head;
        c.end = num(c.end, c.d) - tail;
        const parts = [];
        if (head) parts.push('开头去掉 ' + two(head) + ' 秒');
        if (tail) parts.push('结尾去掉 ' + two(tail) + ' 秒');
        return '第 ' + (k + 1) + ' 段' + parts.join('、') + '，现在 ' + one(lengthOf(c)) + ' 秒';
      }
      case 'length': {
        need();
        const start = num(c.start, 0);
        const room = hi(c) - start;
        c.end = start + Math.min(o.seconds, room);
        return '第 ' + (k + 1) + ' 段改成 ' + one(lengthOf(c)) + ' 秒' + (o.seconds > room + 0.01 ? '（这段素材从当前入点起最多 ' + one(room) + ' 秒）' : '');
      }
      case 'split': {
        need();
        const start = num(c.start, 0);
        const end = num(c.end, c.d);
        const pos = start + o.at;
        if (pos <= start + 0.05 || pos >= end - 0.05) return '第 ' + (k + 1) + ' 段只有 ' + one(lengthOf(c)) + ' 秒，没法在第 ' + plain(o.at) + ' 秒切开';
        const rest = { ...c, start: pos, in0: pos, out0: hi(c) };
        c.in0 = lo(c);
        c.end = pos;
        c.out0 = pos;
        clips.splice(k + 1, 0, rest);
        return '第 ' + (k + 1) + ' 段在第 ' + plain(o.at) + ' 秒切成了两段';
      }
      case 'cut': {
        const mats = materials(p);
        const shots = Array.isArray(o.shots) ? o.shots : [];
        const made = shots.map((s) => {
          const m = mats[s.source];
          if (!m) throw new Error('没有第 ' + (s.source + 1) + ' 个素材');
          return { id: m.id, name: m.name, d: m.d, start: s.start, end: Math.min(s.end, m.d), caption: s.caption || '' };
        });
        clips.splice(0, clips.length, ...made);
        select(run, 0);
        return '按 ' + clips.length + ' 个镜头重新剪好';
      }
      case 'autoCaption':
        return '已打开自动字幕，选好语言后点「开始识别」';
      case 'removeSilence':
        select(run, k);
        return '正在检测第 ' + (k + 1) + ' 段的停顿，确认后才会切掉';
      case 'export':
        return '已打开导出窗口，确认分辨率后开始导出';
      case 'transition': {
        const i = Math.min(k, clips.length - 2);
        const a = clips[i];
        const b = clips[i + 1];
        if (i < 0 || !a || !b) return '至少要有两段才能加转场';
        if (o.seconds > Math.min(lengthOf(a), lengthOf(b))) return '转场没有加上：时长不能超过较短的那一段';
        const join = { style: o.style, overlap: o.seconds, vertical: !!p.vertical, muted: [!!a.silent, !!b.silent], next: { id: b.id, start: num(b.start, 0), end: num(b.end, b.d) } };
        const r = await shot(null, null, i, join, { agent: true });
        guard();
        return r === true ? '第 ' + (i + 1) + ' 和第 ' + (i + 2) + ' 段之间加了转场' : failed('转场没有加上', r);
      }
      case 'effect': {
        const effects = {};
        if (o.speed) effects.speed = o.speed;
        if (o.look) Object.assign(effects, lookValues(o.look));
        for (const f of ['reverse', 'denoise', 'mirror', 'stabilize']) if (o[f] === true) effects[f] = true;
        const parts = effectParts(o);
        const what = (o.index === undefined || o.index === null ? '选中的这段' : '第 ' + (k + 1) + ' 段') + (parts ? '：' + parts : '');
        if (!c) return what + ' 没有做成：没有这一段';
        const r = await shot(null, null, k, null, { effects, agent: true });
        guard();
        return r === true ? '已完成 ' + what : failed(what + ' 没有做成', r);
      }
      case 'freeze': {
        if (!c) return '定格没有做成：没有这一段';
        const opt = { agent: true };
        if (typeof o.at === 'number') opt.at = o.at;
        const r = await shot(null, o.seconds, k, null, opt);
        guard();
        return r === true ? '第 ' + (k + 1) + ' 段插入了 ' + plain(o.seconds) + ' 秒定格' : failed('定格没有做成', r);
      }
      case 'remove': {
        if (clips.length < 2) return '至少要保留一段';
        need();
        clips.splice(k, 1);
        select(run, Math.min(run.sel, clips.length - 1));
        return '已删除第 ' + (k + 1) + ' 段';
      }
      default:
        if (typeof o.op === 'string' && o.op.startsWith('layer')) return layerOp(p, o);
        return null;
    }
  }

  applyOps = async function (p, ops) {
    const list = Array.isArray(ops) ? ops.filter((o) => o && typeof o === 'object') : [];
    const lead = list[0] && list[0].op;
    if (lead === 'undo') {
      if (!Array.isArray(p.history) || !p.history.length) return '没有可以撤销的修改';
      undo();
      return '已撤销上一步，说「重做」可以恢复';
    }
    if (lead === 'redo') {
      if (!Array.isArray(p.future) || !p.future.length) return '没有可以重做的修改';
      redo();
      return '已恢复刚才撤销的修改';
    }
    remember();
    // Shot processing works on the open project: once the user has opened another one, the rest of
    // the list must not run there.
    const run = {
      sel: selectedClip(),
      guard() {
        if (openProject() !== p) throw new Error('已经换到别的项目，后面的修改没有执行');
      },
    };
    const lines = [];
    for (const o of list) {
      const line = await applyOne(p, o, run);
      if (line !== null && line !== undefined && line !== '') lines.push(String(line));
    }
    const total = p.clips.reduce((s, c) => s + lengthOf(c), 0);
    lines.push('现在共 ' + p.clips.length + ' 段，' + one(total) + ' 秒');
    const issues = await checkProject(p);
    run.guard();
    for (const issue of Array.isArray(issues) ? issues : []) {
      if (Array.isArray(issue) && (issue[0] === null || issue[0] === undefined)) lines.push(String(issue[1]));
    }
    return lines.join('\n');
  };

  // Plan steps ---------------------------------------------------------------------------------

  describeOp = function (o, p) {
    const n = (i) => (i === undefined || i === null ? '选中的这段' : '第 ' + (i + 1) + ' 段');
    const s = (v) => plain(v);
    switch (o.op) {
      case 'cut': {
        const mats = p ? materials(p) : [];
        const shots = Array.isArray(o.shots) ? o.shots : [];
        const sum = shots.reduce((t, x) => t + (x.end - x.start), 0);
        const items = shots.map((x, i) => {
          const m = mats[x.source];
          const name = m && m.name ? m.name : '素材 ' + (x.source + 1);
          return i + 1 + '. ' + name + ' ' + one(x.start) + '–' + one(x.end) + ' 秒' + (x.caption ? '「' + x.caption + '」' : '');
        });
        return '重新剪成 ' + shots.length + ' 个镜头，共 ' + one(sum) + ' 秒：' + items.join('；');
      }
      case 'remove': return '删掉' + n(o.index);
      case 'trim': {
        const parts = [];
        if (o.head) parts.push('开头去掉 ' + s(o.head) + ' 秒');
        if (o.tail) parts.push('结尾去掉 ' + s(o.tail) + ' 秒');
        return n(o.index) + parts.join('、');
      }
      case 'length': return n(o.index) + '改成 ' + s(o.seconds) + ' 秒';
      case 'split': return n(o.index) + '在第 ' + s(o.at) + ' 秒切开';
      case 'move': return n(o.from) + '移到第 ' + (o.to + 1) + ' 位';
      case 'retime': return '按「' + o.prompt + '」重新取段';
      case 'ratio': return o.vertical ? '改成竖屏 9:16' : '改成横屏 16:9';
      case 'sound': return o.mute ? '整片静音' : '恢复原声';
      case 'clipSound': return n(o.index) + (o.mute ? '静音' : '恢复原声');
      case 'caption': return o.text ? n(o.index) + '字幕：' + o.text : '去掉' + n(o.index) + '的字幕';
      case 'musicOff': return '去掉背景音乐';
      case 'musicPick': return '选一首背景音乐';
      case 'volumeBy': return o.delta > 0 ? '音乐大声一点' : '音乐小声一点';
      case 'volumeTo': return '音乐音量调到 ' + s(o.value) + '%';
      case 'layerText': return '加文字「' + o.text + '」';
      case 'layerAdd': return '加' + kindName(o.kind);
      case 'layerRemove': return '删掉' + kindName(o.kind);
      case 'undo': return '撤销上一步';
      case 'redo': return '重做';
      case 'autoCaption': return '打开自动字幕';
      case 'removeSilence': return '检测' + n(o.index) + '的停顿';
      case 'export': return '打开导出窗口';
      case 'transition': return n(o.index) + '和下一段之间加 ' + s(o.seconds) + ' 秒转场';
      case 'effect': return n(o.index) + '：' + effectParts(o);
      case 'freeze': return n(o.index) + '定格 ' + s(o.seconds) + ' 秒';
      case 'layerGroup': return o.on ? '组合叠加素材' : '取消组合';
      case 'layerDetach': return o.layer ? '画中画音画分离' : n(o.index) + '音画分离';
      default: return o.kind ? '调整' + kindName(o.kind) : '调整叠加层';
    }
  };

  // Snapshot -----------------------------------------------------------------------------------

  // The layer kind: every item of an audio track is sound; otherwise the item's type, video by default.
  function itemKind(track, item) {
    if (track && track.kind === 'audio') return 'audio';
    return item.type || 'video';
  }

  function layerSummary(p) {
    const out = [];
    for (const t of Array.isArray(p.tracks) ? p.tracks : []) {
      for (const it of t && Array.isArray(t.items) ? t.items : []) {
        if (!it) continue;
        const at = num(it.at, 0);
        const len = Math.max(0, num(it.end, num(it.d, 0)) - num(it.start, 0));
        out.push(kindName(itemKind(t, it)) + '「' + (it.text || it.name || '') + '」第 ' + one(at) + '–' + one(at + len) + ' 秒');
      }
    }
    return out;
  }

  aiContext = function (p) {
    if (!p) return { materials: [], clips: [] };
    const mats = materials(p);
    return {
      materials: mats.map((m) => ({ name: String(m.name || ''), duration: num(m.d, 0) })),
      clips: (p.clips || []).map((c) => ({
        source: Math.max(0, mats.findIndex((m) => m && m.id === c.id)),
        start: num(c.start, 0),
        end: num(c.end, num(c.d, 0)),
        caption: c.caption || '',
        mute: c.silent === true,
      })),
      vertical: p.vertical === true,
      mute: p.mute === true,
      music: p.music ? String(p.music.name || '') : null,
      selected: selectedClip(),
      layers: layerSummary(p),
    };
  };

  // History sent with a request: no placeholders, no failed answers, not the last message.
  function historyOf(chat) {
    return chat.filter((m) => m && !m.pending && !m.retry).slice(0, -1).map((m) => ({ role: m.role === 'user' ? 'user' : 'bot', text: String(m.text || '') }));
  }

  // Editor chat --------------------------------------------------------------------------------

  // The task and confirmation cards are filled after every drawing of the chat, whoever drew it.
  function redrawOn(p) {
    if (openProject() !== p) return;
    redraw(selectedClip());
    fillCards();
  }

  function focusComposer() {
    const box = $('say');
    if (box) box.focus();
  }

  const EFFECT_BOXES = { 倒放: 'reverse', 防抖: 'stabilize', 降噪: 'denoise', 水平镜像: 'mirror', 垂直翻转: 'flip' };
  const LOOKS = ['黑白', '冷调', '暖阳', '鲜明'];

  function prefillEffects(number, what, speed) {
    const p = openProject();
    const k = number === undefined ? selectedClip() : number - 1;
    if (!p || !p.clips[k]) {
      modal('无法调整', '<p>没有这个镜头。</p>');
      return;
    }
    if (k !== selectedClip()) redraw(k);
    inspector(3);
    const form = ($('props') || document).querySelector('form');
    if (!form) return;
    const openGroup = (el) => {
      const group = el && el.closest('details');
      if (group) group.open = true;
    };
    if (EFFECT_BOXES[what]) {
      const box = form.querySelector(`[name="${EFFECT_BOXES[what]}"]`);
      if (box) {
        box.checked = true;
        openGroup(box);
      }
    } else if (speed !== undefined) {
      const sel = form.querySelector('[name="speed"]');
      if (sel) {
        const ok = Array.from(sel.options).some((x) => x.value === speed);
        sel.value = ok ? speed : '1';
        if (!ok) modal('不支持这个倍率', '<p>请在效果面板选择播放速度。</p>');
      }
    } else if (LOOKS.includes(what)) {
      setLook(form, what);
      openGroup(form.querySelector('[name="brightness"]'));
    }
    syncEffects(form);
  }

  // The fixed shortcuts, tried on the whole text; each answers whether it matched.
  function shortcut(t) {
    const call = (f, ...args) => {
      f(...args);
      return true;
    };
    if (/^(?:(?:生成|添加|识别)?自动字幕|识别字幕)$/.test(t)) return call(captionOptions);
    if (/^(?:添加|加个)?标记$/.test(t)) return call(editMarker);
    if (/^(?:保存当前帧|导出当前帧)$/.test(t)) return call(exportStill);
    if (/^(?:校对字幕|批量校对)$/.test(t)) return call(reviewCaptions);
    if (/^(?:添加|加个)?转场$/.test(t)) return call(transitionOptions, selectedClip());
    if (/^(?:智能分镜|自动分镜|检测场景)$/.test(t)) return call(detectCuts, false);
    if (/^(?:去除|删除|剪掉)(?:停顿|静音段|空白段)$/.test(t)) return call(detectCuts, true);
    if (/^定格(?:当前画面|画面)?$/.test(t)) return call(freezeFrame);
    const m = /^把?(?:第([0-9]+)段)?(倒放|防抖|降噪|水平镜像|垂直翻转|黑白|冷调|暖阳|鲜明|([0-9.]+)倍速)$/.exec(t);
    if (m) {
      prefillEffects(m[1] === undefined ? undefined : Number(m[1]), m[2], m[3]);
      return true;
    }
    return false;
  }

  const NUMERALS = '一二三四五六七八九十';

  function shotSwap(text) {
    const t = text.replace(/\s+/g, '');
    const m = /^把?(?:第([一二两三四五六七八九十]|[0-9]+)(?:段|个镜头))?(?:换镜头|换画面|替换镜头|换成|替换成)([^，,。]+?)(?:[，,]?(保留原声|保留讲解|使用新原声))?[。！]?$/.exec(t);
    if (!m) return false;
    if (m[1] === undefined && !/^(?:换镜头|换画面|替换镜头)/.test(t)) return false;
    let index = selectedClip();
    if (m[1] !== undefined) index = (/^[0-9]+$/.test(m[1]) ? Number(m[1]) : NUMERALS.indexOf(m[1] === '两' ? '二' : m[1]) + 1) - 1;
    chooseShot(index, m[3] !== '使用新原声', m[2]);
    return true;
  }

  say = async function (text, options) {
    const opt = options || {};
    const box = $('say');
    const t = String(text === undefined ? (box ? box.value : '') : text).trim();
    if (!t) return;
    if (box) box.value = '';
    const p = openProject();
    if (!p) return;
    if (!opt.first && (shortcut(t) || shotSwap(t))) return;
    if (!Array.isArray(p.chat)) p.chat = [];
    if (!opt.retry) p.chat.push({ role: 'user', text: t });
    cutChat(p.chat);
    if (aiReady() && !/^(?:撤销|撤回|重做|取消撤销)/.test(t)) return askAi(p, t, opt);
    let ops = null;
    let reply = '';
    try {
      ops = await native('parse_chat', { text: t, count: p.clips.length });
    } catch (e) {
      reply = errText(e);
    }
    if (openProject() !== p) return;
    if (Array.isArray(ops)) return deliver(p, { reply: '', ops }, { local: true });
    p.chat.push({ role: 'bot', text: reply });
    redrawOn(p);
    focusComposer();
  };

  askAi = async function (p, text, options) {
    const opt = options || {};
    if (!Array.isArray(p.chat)) p.chat = [];
    const history = opt.first ? [] : historyOf(p.chat);
    const wait = { role: 'bot', text: opt.first ? '正在按你的要求出第一版…' : '正在想…', pending: true };
    const at = ++aiSeq;
    p.chat.push(wait);
    refreshChat();
    let r = null;
    let failure = null;
    try {
      r = await native('ai_chat', { ctx: aiContext(p), history, text });
    } catch (e) {
      failure = errText(e);
    }
    const k = p.chat.indexOf(wait);
    if (k >= 0) p.chat.splice(k, 1);
    if (aiSeq !== at) {
      refreshChat();
      return;
    }
    if (failure !== null) {
      if (opt.first) {
        // The undo history is the open project's: a project the user has left gets its first
        // version without a step in another project's history.
        if (openProject() === p) remember();
        await rule(p, text);
        p.chat.push({ role: 'bot', text: 'AI 暂时用不了（' + failure + '），先按本地规则剪好了，可以继续说想怎么改。' });
      } else {
        p.chat.push({ role: 'bot', text: failure, retry: text });
      }
      redrawOn(p);
      return;
    }
    return deliver(p, r && typeof r === 'object' ? r : {}, opt);
  };

  function costLine(r) {
    if (r.credits === undefined || r.credits === null) return null;
    return '本次用了 ' + r.credits + ' 额度' + (r.balance !== undefined && r.balance !== null ? '，还剩 ' + r.balance : '');
  }

  deliver = async function (p, r, options) {
    const opt = options || {};
    if (!Array.isArray(p.chat)) p.chat = [];
    const m = { role: 'bot', text: typeof r.reply === 'string' ? r.reply : '' };
    if (Array.isArray(r.suggestions) && r.suggestions.length) m.suggestions = r.suggestions.map(String);
    if (r.need) m.need = r.need;
    const cost = costLine(r);
    if (cost) m.cost = cost;
    p.chat.push(m);
    const all = Array.isArray(r.ops) ? r.ops.filter((o) => o && typeof o === 'object') : [];
    const cards = all.filter((o) => o.op === 'generate').map((o) => askGeneration(o));
    p.chat.push(...cards);
    if (cards.length) persistTasks();
    const ops = all.filter((o) => o.op !== 'generate');
    if (ops.length) {
      const big = ops.some((o) => BIG.includes(o.op));
      m.plan = { ops, steps: ops.map((o) => describeOp(o, p)), state: 'pending' };
      if (!m.text && big) m.text = '我准备这样改：';
      if (opt.first || opt.local || !confirmFirst() || !big) {
        // A plan runs only on its own project while that project is open; an answer for a project
        // the user has left waits there as a pending card.
        if (openProject() === p) return runMessage(p, m);
      }
    }
    if (openProject() === p) redrawOn(p);
    else save();
  };

  async function runMessage(p, m) {
    if (!m || !m.plan || m.plan.state !== 'pending' || openProject() !== p) return;
    const ops = m.plan.ops;
    const picked = ops.find((o) => o.op === 'musicPick' || o.op === 'layerAdd');
    m.plan.state = 'running';
    refreshChat();
    let result;
    try {
      result = await applyOps(p, ops);
    } catch (e) {
      result = '执行出错：' + errText(e);
    }
    m.plan.state = 'done';
    if (!m.text) m.text = result;
    else m.plan.result = result;
    if (openProject() !== p) {
      save();
      return;
    }
    // The chat tab is the editor's first inspector tab.
    setTabIndex(0);
    redrawOn(p);
    const follow = ops.find((o) => ['autoCaption', 'removeSilence', 'export'].includes(o.op));
    if (follow && follow.op === 'autoCaption') {
      captionOptions();
    } else if (follow && follow.op === 'removeSilence') {
      detectCuts(true);
    } else if (follow) {
      exportOptions();
    } else if (picked && picked.op === 'musicPick') {
      pickMusic();
    } else if (picked) {
      askLayerFile(picked.kind, picked.at === undefined ? null : picked.at);
    } else focusComposer();
  }

  runPlan = function (i) {
    const p = openProject();
    if (!p || !Array.isArray(p.chat)) return;
    return runMessage(p, p.chat[i]);
  };

  skipPlan = function (i) {
    const p = openProject();
    const m = p && Array.isArray(p.chat) ? p.chat[i] : null;
    if (!m || !m.plan) return;
    m.plan.state = 'skipped';
    p.chat.push({ role: 'bot', text: '好的，没有改动。可以换个说法告诉我想怎么改。' });
    redrawOn(p);
  };

  stopAi = function () {
    aiSeq++;
    const p = openProject();
    for (const chat of [p && Array.isArray(p.chat) ? p.chat : [], homeChat]) {
      const at = chat.findIndex((m) => m && m.pending);
      if (at >= 0) chat[at] = { role: 'bot', text: '已停止。' };
    }
    if (isHome()) showHomeChat();
    else refreshChat();
  };

  retryAi = function (i, home) {
    const p = openProject();
    const chat = home ? homeChat : p && Array.isArray(p.chat) ? p.chat : null;
    const m = chat && chat[i];
    if (!m || !m.retry) return;
    chat.splice(i, 1);
    if (home) return homeAsk(m.retry, true);
    return say(m.retry, { retry: true });
  };

  // Drawing ------------------------------------------------------------------------------------

  const WELCOME = '告诉我想怎么改：调整时长和画幅、删除或调换镜头、加字幕、静音或配乐，也可以加画中画和配音。点下面的例子可以改着用。';
  const CHIPS = ['自动字幕', '定格当前画面', '换镜头，保留原声', '竖屏 15 秒', '删掉第 2 段', '最后一段放到最前', '第 1 段字幕：', '第 1 段静音', '配个音乐', '在第 2 秒加个画中画', '撤销'];

  chatHTML = function (p) {
    const chat = p && Array.isArray(p.chat) ? p.chat : [];
    if (!chat.length) return msgHTML({ role: 'bot', text: WELCOME }, 0, false, false);
    let last = -1;
    chat.forEach((m, i) => {
      if (m && m.plan) last = i;
    });
    const canUndo = Array.isArray(p.history) && p.history.length > 0;
    return chat.map((m, i) => msgHTML(m, i, i === last && m.plan.state === 'done' && canUndo, false)).join('');
  };

  // Every text goes through esc, and handlers carry positions only: a reply is model output and
  // must never become markup or code.
  msgHTML = function (m, i, canUndo, home) {
    if (!m || typeof m !== 'object') return '';
    const card = m.task || m.gen;
    const role = m.role === 'user' ? 'user' : 'bot';
    let out = `<div class="msg ${role}${m.pending ? ' thinking' : ''}">`;
    if (!card) out += `<div class="msg-text">${esc(m.text)}</div>`;
    if (m.pending) out += btn('停止', 'stopAi()', 'outline small');
    const plan = m.plan;
    if (plan && typeof plan === 'object') {
      const steps = Array.isArray(plan.steps) ? plan.steps : [];
      out += `<ol class="plan-steps">${steps.map((s) => `<li>${esc(s)}</li>`).join('')}</ol>`;
      if (plan.state === 'pending') out += `<div class="row">${btn('执行', `runPlan(${Number(i)})`, 'accent small')}${btn('不用了', `skipPlan(${Number(i)})`, 'outline small')}</div>`;
      else if (plan.state === 'running') out += '<p class="muted">正在执行…</p>';
      else if (plan.state === 'skipped') out += '<p class="muted">没有执行</p>';
      else if (plan.state === 'done') {
        if (plan.result) out += `<p class="plan-result">${esc(plan.result)}</p>`;
        if (canUndo) out += btn('撤销这次修改', "say('撤销')", 'outline small');
      }
    }
    if (m.retry) out += btn('重试', `retryAi(${Number(i)}, ${home ? 'true' : 'false'})`, 'outline small');
    if (m.need === 'media') {
      out += `<div class="row">${btn('添加视频', home ? "$('pick').click()" : "$('more').click()", 'outline small')}${btn('从素材库选', home ? 'pickVideos()' : 'pickVideosToProject()', 'outline small')}</div>`;
    } else if (m.need === 'music') {
      out += btn('选音乐', 'pickMusic()', 'outline small');
    }
    if (home && m.ready) out += btn('开始剪辑', "create($('prompt') ? $('prompt').value.trim() : '')", 'accent small');
    if (card) out += `<div class="gen-card" data-uid="${esc(card.uid)}"></div>`;
    if (m.cost) out += `<p class="muted small">${esc(m.cost)}</p>`;
    return out + '</div>';
  };

  chipList = function (p) {
    const chat = p && Array.isArray(p.chat) ? p.chat : [];
    let chips = CHIPS;
    for (let i = chat.length - 1; i >= 0; i--) {
      const m = chat[i];
      if (m && m.role !== 'user' && !m.task && !m.gen) {
        if (Array.isArray(m.suggestions) && m.suggestions.length) chips = m.suggestions;
        break;
      }
    }
    // The chip's own text goes into the composer: nothing of it is put into handler code.
    return `<div class="chips row">${chips.map((c) => `<button type="button" class="chip" onclick="$('say').value = this.textContent; $('say').focus()">${esc(c)}</button>`).join('')}</div>`;
  };

  refreshChat = function () {
    const p = openProject();
    if (!p || !$('chat') || tabIndex !== 0) return;
    inspector(0);
    fillCards();
  };

  pickVideosToProject = function () {
    pending.length = 0;
    pickVideos();
    const take = dlg.querySelector('button.accent');
    if (!take) return;
    take.removeAttribute('onclick');
    take.addEventListener('click', () => {
      const ticked = Array.from(dlg.querySelectorAll('input[type=checkbox]:checked')).map((b) => db.assets[Number(b.value)]).filter(Boolean);
      closeModal();
      pending.length = 0;
      if (ticked.length) appendClips(ticked);
    });
  };

  // Home chat ----------------------------------------------------------------------------------

  const isHome = () => !!$('homeChat');

  showHomeChat = function () {
    const box = $('homeChat');
    if (!box) return;
    box.hidden = homeChat.length === 0;
    box.innerHTML = homeChat.map((m, i) => msgHTML(m, i, false, true)).join('');
    fillCards();
    box.scrollTop = box.scrollHeight;
    const starters = $('starters');
    if (starters) {
      starters.innerHTML = homeChat.length
        ? ''
        : '<h4>可以这样开始</h4><div class="grid">' +
          examples.map((x, i) => `<button type="button" class="panel starter" onclick="useExample(${i})"><small class="orange">${esc(x.category)}</small><b>${esc(x.title)}</b><span class="muted">${esc(x.request)}</span></button>`).join('') +
          '</div><div class="chips row">' + btn('你能做什么？', "homeAsk('你能做什么？')", 'chip') + btn('怎么开始剪？', "homeAsk('怎么开始剪？')", 'chip') + '</div>';
    }
    showTemplates();
  };

  // Templates are written by organisation staff: they go in as text nodes only.
  showTemplates = function () {
    const starters = $('starters');
    const grid = starters && starters.querySelector('.grid');
    if (!grid || !orgTemplates.length) return;
    const title = starters.querySelector('h4');
    if (title) title.textContent = '选个模板开始';
    grid.replaceChildren(
      ...orgTemplates.filter((t) => t && typeof t === 'object').map((t) =>
        h(
          'button',
          {
            type: 'button',
            class: 'panel starter',
            onclick: () => {
              const field = $('prompt');
              if (!field) return;
              field.value = typeof t.prompt === 'string' ? t.prompt : '';
              field.focus();
            },
          },
          h('small', { class: 'orange' }, t.category ? String(t.category) : ''),
          h('b', {}, t.name ? String(t.name) : ''),
          h('span', { class: 'muted' }, String(t.description || t.prompt || '')),
        ),
      ),
    );
  };

  loadTemplates = async function () {
    let list = [];
    if (aiReady() && aiConf.mode === 'server') {
      try {
        const ans = await native('server_data', { kind: 'templates' });
        list = ans && Array.isArray(ans.items) ? ans.items : [];
      } catch (e) {
        console.warn('读取企业模板失败', e);
      }
    }
    orgTemplates = list;
    if (isHome()) showHomeChat();
  };

  homeSend = function () {
    const field = $('prompt');
    const text = field ? field.value.trim() : '';
    if (pending.length) {
      // Videos always mean editing, never a paid generation.
      if (generationMode !== 'agent') setGenerationMode('agent');
      return create(text);
    }
    if (genKind()) return genSubmit();
    if (!text) {
      if (field) field.focus();
      return;
    }
    field.value = '';
    return homeAsk(text);
  };

  homeAsk = async function (text, again) {
    if (!again) homeChat.push({ role: 'user', text });
    let bot;
    let cards = [];
    if (aiReady()) {
      const history = historyOf(homeChat);
      const wait = { role: 'bot', text: '正在想…', pending: true };
      const at = ++aiSeq;
      homeChat.push(wait);
      if (isHome()) showHomeChat();
      let r = null;
      let failure = null;
      try {
        r = await native('ai_chat', { ctx: aiContext(null), history, text });
      } catch (e) {
        failure = errText(e);
      }
      const k = homeChat.indexOf(wait);
      if (k >= 0) homeChat.splice(k, 1);
      if (aiSeq !== at) {
        if (isHome()) showHomeChat();
        return;
      }
      if (failure !== null) {
        bot = { role: 'bot', text: failure, retry: text };
      } else {
        const ans = r && typeof r === 'object' ? r : {};
        cards = (Array.isArray(ans.ops) ? ans.ops : []).filter((o) => o && o.op === 'generate').map((o) => askGeneration(o));
        bot = { role: 'bot', text: typeof ans.reply === 'string' ? ans.reply : '' };
        if (ans.need) bot.need = ans.need;
        else if (!cards.length && !isQuestion(text)) bot.need = 'media';
        if (Array.isArray(ans.suggestions) && ans.suggestions.length) bot.suggestions = ans.suggestions.map(String);
        const cost = costLine(ans);
        if (cost) bot.cost = cost;
      }
    } else {
      let ans = null;
      try {
        ans = await native('local_answer', { text });
      } catch (e) {
        ans = null;
      }
      bot = { role: 'bot', text: typeof ans === 'string' && ans ? ans : guide(text), need: 'media' };
    }
    if (!bot.retry && !cards.length && !isQuestion(text)) homeGoal = homeGoal ? homeGoal + '，' + text : text;
    homeChat.push(bot, ...cards);
    if (cards.length) persistTasks();
    if (isHome()) showHomeChat();
  };

  isQuestion = function (text) {
    const t = String(text || '').trim();
    if (/[?？吗呢]$/.test(t)) return true;
    if (/^(?:你好|您好|hi|hello|嗨|在吗)/i.test(t)) return true;
    return /能做什么|会什么|怎么|帮助|教程|你是谁|什么功能/.test(t);
  };

  const TOPICS = [
    [/探店|餐|菜|美食|饭|咖啡|奶茶/, '门头和店内环境、招牌菜特写、上菜或制作过程、顾客反应'],
    [/开箱|产品|带货|电商|好物|测评/, '产品全貌、细节特写、使用过程、前后对比'],
    [/旅|城市|风景|vlog|日常|漫游/i, '沿途风景、标志性地点、人物活动、日落或夜景'],
    [/口播|讲解|知识|教程|课程/, '完整的口播或讲解录像，最好开头有一句吸引人的话'],
  ];

  guide = function (text) {
    const topic = TOPICS.find(([re]) => re.test(text));
    return '好的，想做「' + text + '」。先把要用的视频加进来：点「添加视频」或直接拖进来，手机拍的片段也可以。' +
      (topic ? '\n建议准备：' + topic[1] + '。' : '') +
      '\n加好后点发送，我按你说的剪成第一版，之后可以继续用一句话修改。';
  };

  // Composer mode ------------------------------------------------------------------------------

  function closeMenu() {
    const menu = document.querySelector('.generation-menu');
    if (menu) menu.remove();
  }

  setGenerationMode = function (mode) {
    generationMode = mode;
    // A new mode reads the model list and balance afresh and drops the last refusal note.
    setGenModels(genModels, 0);
    setGenNote('');
    closeMenu();
    renderGen();
  };

  const MODES = [['✧', 'Agent', '对话剪辑和项目修改', 'agent'], ['▣', '视频生成', '发送即扣积分', 'video_gen'], ['▧', '图片生成', '发送即扣积分', 'image_gen']];

  toggleGenerationMenu = function () {
    if (document.querySelector('.generation-menu')) return closeMenu();
    const anchor = $('generationMode');
    if (!anchor) return;
    const menu = h(
      'div',
      { class: 'generation-menu' },
      MODES.map(([sym, name, sub, mode]) => h('button', { type: 'button', class: 'generation-entry' + (mode === generationMode ? ' on' : ''), onclick: () => setGenerationMode(mode) }, sym + '\u3000' + name, h('small', {}, sub))),
    );
    anchor.insertAdjacentElement('afterend', menu);
  };

  // -------------------------------------------------------------------------------------------
  // Assistant settings page

  const SERVICE_URL = 'https://cloud.orvane.app';
  const CAPABILITIES = [['chat', '对话剪辑 · 按 token'], ['video_gen', '视频生成 · 按秒'], ['image_gen', '图片生成 · 按张'], ['asr', '自动字幕 · 按次']];
  const NO_LIST = '先填写后台地址和令牌';
  const SETTINGS_PAGE = 8;
  let drawing = Promise.resolve();
  let modelRead = 0;

  const value = (id) => ($(id) ? $(id).value : '');
  const trimmed = (id) => value(id).trim();
  const bare = (url) => String(url || '').trim().replace(/\/$/, '');

  function message(text) {
    const box = $('aiMsg');
    if (box) box.textContent = text;
  }

  // Sign-in and sign-out change the account, so the generation panel reads its list again.
  function forgetModels() {
    setGenModels(null, 0);
  }

  function choiceHTML(mode, title, sub, on) {
    return `<label class="choice"><input type="radio" name="aiMode" value="${mode}"${on ? ' checked' : ''} onchange="aiModeView()"><span><b>${esc(title)}</b><small class="muted">${esc(sub)}</small></span></label>`;
  }

  function presetIndex(conf) {
    const provider = conf.provider || 'openai';
    const i = PRESETS.findIndex((x) => x.provider === provider && x.base === (conf.base_url || ''));
    return i < 0 ? 0 : i;
  }

  function draw(conf) {
    const mode = conf.mode || 'off';
    const signedIn = !!conf.server_account;
    const masked = (v, example) => (v ? v + '（已保存，留空不修改）' : example);
    const account = signedIn
      ? `<p>已登录：${esc(conf.server_account)}</p>${btn('退出登录', 'logoutServer()', 'outline')}`
      : `<label class="ai-field"><span>账号</span><input id="serverAccount" autocapitalize="off" autocomplete="username"></label>
<label class="ai-field"><span>密码</span><input id="serverPassword" type="password" autocomplete="current-password"></label>
<div class="row"><button type="button" id="serverLogin" class="accent" onclick="loginServer(false)">登录</button><button type="button" id="serverRegister" class="outline" onclick="loginServer(true)">注册新账号</button></div>
<p class="muted">第一次用：填一个账号（手机号、邮箱或英文名）和至少 8 位的密码，点「注册新账号」。</p>`;
    const preset = presetIndex(conf);
    main.innerHTML =
      head('设置', 'AI 剪辑接入和对话习惯。密钥只保存在这台电脑，不会写进项目文件和备份。') +
      `<section class="panel stack"><h3>AI 剪辑</h3>
<div class="stack">
${choiceHTML('off', '不接入', '只用本地规则，能听懂固定说法，例如「竖屏 15 秒」「删掉第 2 段」', mode === 'off')}
${choiceHTML('server', '澜岑账号', '用老师或企业给你的账号密码登录，按额度使用 AI', mode === 'server')}
${choiceHTML('key', '自带模型 API Key', '开发调试或自己有模型账号时使用，直接请求模型服务商，费用由服务商收取', mode === 'key')}
</div>
<div id="serverBlock" class="stack">
<label class="ai-field"><span>后台地址</span><input id="serverUrl" placeholder="https://你的后台域名" value="${esc(conf.server_url || SERVICE_URL)}" onchange="loadServerModels()"></label>
${account}
<details><summary>高级：用桌面令牌接入</summary>
<label class="ai-field"><span>桌面令牌</span><input id="serverToken" type="password" autocomplete="off" placeholder="${esc(masked(conf.server_token, 'odt_…'))}" onchange="loadServerModels()"></label>
<label class="ai-field"><span>模型能力</span><select id="serverCap" onchange="loadServerModels()">${CAPABILITIES.map(([v, t]) => `<option value="${v}">${esc(t)}</option>`).join('')}</select></label>
<label class="ai-field"><span>模型</span><select id="serverModel"><option value="">${NO_LIST}</option></select></label>
<p id="serverHint" class="muted">选择模型后会显示计费方式和价格。</p>
</details>
</div>
<div id="keyBlock" class="stack">
<label class="ai-field"><span>服务商</span><select id="aiProvider" onchange="usePreset(this.selectedIndex)">${PRESETS.map((x, i) => `<option value="${i}"${i === preset ? ' selected' : ''}>${esc(x.name)}</option>`).join('')}</select></label>
<label class="ai-field"><span>接口地址</span><input id="aiBase" placeholder="https://…/v1" value="${esc(conf.base_url || '')}"></label>
<label class="ai-field"><span>模型名</span><input id="aiModel" placeholder="例如 deepseek-chat、qwen-plus、gpt-4o-mini" value="${esc(conf.model || '')}"></label>
<label class="ai-field"><span>API Key</span><input id="aiKey" type="password" autocomplete="off" placeholder="${esc(masked(conf.api_key, 'sk-…'))}"></label>
</div>
<div class="row">${btn('保存', 'saveAi(false)', 'accent')}${btn('测试一下', 'testAi()', 'outline')}<span id="aiMsg" class="muted"></span></div>
</section>
<section class="panel stack"><h3>对话剪辑</h3>
<label class="choice"><input type="checkbox" id="cutConfirmBox"${confirmFirst() ? ' checked' : ''} onchange="localStorage.setItem(STORAGE_KEYS.confirm, this.checked ? '1' : '0')"><span><b>大改动前先让我确认</b><small class="muted">删除镜头、重新剪、掐头去尾等修改先列出方案，点「执行」才改。关掉后直接执行，随时可以撤销</small></span></label>
<p class="muted">AI 只知道素材名、时长和剪辑结构，看不到画面、听不到声音；按内容挑片段还在开发中；去停顿和自动字幕在本机完成。AI 想生成图片或视频时一定先弹确认卡。</p>
</section>`;
    const pw = $('serverPassword');
    if (pw) {
      pw.addEventListener('keydown', (e) => {
        if (e.key === 'Enter' && !e.isComposing) {
          e.preventDefault();
          loginServer(false);
        }
      });
    }
    aiModeView();
    if (mode === 'server') loadServerModels();
  }

  settings = function () {
    const at = seq;
    // The head shows at once, so the previous page never lingers while the settings are read.
    main.innerHTML = head('设置', 'AI 剪辑接入和对话习惯。密钥只保存在这台电脑，不会写进项目文件和备份。');
    drawing = (async () => {
      const conf = await loadAiConf();
      if (page !== SETTINGS_PAGE || seq !== at) return;
      draw(conf);
    })();
    return drawing;
  };

  aiModeView = function () {
    const ticked = document.querySelector('input[name="aiMode"]:checked');
    const mode = ticked ? ticked.value : 'off';
    if ($('serverBlock')) $('serverBlock').hidden = mode !== 'server';
    if ($('keyBlock')) $('keyBlock').hidden = mode !== 'key';
  };

  usePreset = function (i) {
    const x = PRESETS[i];
    if (x && $('aiBase')) $('aiBase').value = x.base;
  };

  loginServer = async function (register) {
    const what = register ? '注册' : '登录';
    const button = $(register ? 'serverRegister' : 'serverLogin');
    if (button) button.disabled = true;
    message('正在' + what + '…');
    forgetModels();
    try {
      aiConf = await native(register ? 'server_register' : 'server_login', { url: trimmed('serverUrl'), account: trimmed('serverAccount'), password: value('serverPassword') });
      await settings();
      message(what + '成功，AI 剪辑已开启');
    } catch (e) {
      message(errText(e));
      if (button) button.disabled = false;
    }
  };

  logoutServer = async function () {
    try {
      aiConf = await native('server_logout', {});
      forgetModels();
      orgTemplates = [];
      await settings();
      message('已退出登录');
    } catch (e) {
      message(errText(e));
    }
  };

  function modelLabel(it) {
    const price = it.billing_mode === 'token' ? '输入 ' + it.price_input + ' / 输出 ' + it.price_output + ' 每千 token' : it.price_unit + ' / ' + it.billing_mode;
    return String(it.name) + ' · ' + price;
  }

  // The list is read through the back end with the stored address and token, and only when the page
  // shows that stored address: a typed token is never sent anywhere from the page itself.
  loadServerModels = async function () {
    const sel = $('serverModel');
    const hint = $('serverHint');
    if (!sel) return;
    const url = trimmed('serverUrl');
    const at = ++modelRead;
    if (!url || !aiConf.server_token || trimmed('serverToken') || bare(url) !== bare(aiConf.server_url)) {
      sel.innerHTML = `<option value="">${NO_LIST}</option>`;
      return;
    }
    const cap = value('serverCap') || 'chat';
    try {
      const ans = await native('server_data', { kind: 'models' });
      if (modelRead !== at || !sel.isConnected) return;
      const items = (ans && Array.isArray(ans.items) ? ans.items : []).filter((it) => it && Array.isArray(it.capabilities) && it.capabilities.includes(cap));
      sel.innerHTML = items.length ? items.map((it) => `<option value="${esc(it.code)}">${esc(modelLabel(it))}</option>`).join('') : '<option value="">没有匹配模型</option>';
      if (items.some((it) => it.code === aiConf.model)) sel.value = aiConf.model;
      if (hint) hint.textContent = items.length ? '已按能力筛选模型，价格会在调用前显示。' : '后台还没有配置该能力的模型。';
    } catch (e) {
      if (modelRead === at && hint) hint.textContent = errText(e);
    }
  };

  saveAi = async function (quiet) {
    const ticked = document.querySelector('input[name="aiMode"]:checked');
    const mode = ticked ? ticked.value : 'off';
    const preset = PRESETS[$('aiProvider') ? $('aiProvider').selectedIndex : 0] || PRESETS[0];
    // Without a service model chosen the stored one is kept, so a save never wipes it.
    const model = mode === 'server' ? value('serverModel') || aiConf.model || '' : trimmed('aiModel');
    const body = {
      mode, provider: preset.provider, base_url: trimmed('aiBase'), model, api_key: trimmed('aiKey'), server_url: trimmed('serverUrl'), server_token: trimmed('serverToken'),
    };
    try {
      aiConf = await native('save_ai_settings', { settings: body });
    } catch (e) {
      message(errText(e));
      return false;
    }
    for (const id of ['aiKey', 'serverToken']) if ($(id)) $(id).value = '';
    if (!quiet) message(mode === 'off' ? '已保存，现在只用本地规则' : aiReady() ? '已保存，AI 剪辑已开启' : '已保存，但还缺少必填项');
    return true;
  };

  testAi = async function () {
    if (!(await saveAi(true))) return;
    if (!aiReady()) return message('先选接入方式并填完必填项');
    message('正在连接…');
    try {
      const r = await native('ai_chat', { ctx: aiContext(null), history: [], text: '你好，用一句话介绍你能帮我做什么' });
      message('连接成功：' + ((r && r.reply) || '') + (r && r.credits !== undefined && r.credits !== null ? '（用了 ' + r.credits + ' 额度）' : ''));
    } catch (e) {
      message('连接失败：' + errText(e));
    }
  };

  aiLabel = function () {
    if (!aiReady()) return '本地规则 · 接入 AI 后能听懂更多说法';
    if (aiConf.mode === 'server') return 'AI 剪辑 · 澜岑账号额度';
    return 'AI 剪辑 · ' + esc(aiConf.model);
  };

  aiStatus = async function () {
    await loadAiConf();
    await loadTemplates();
    renderGen();
    const line = $('aiState');
    if (!line) return;
    line.innerHTML = aiReady() ? 'AI 剪辑已开启' : '本地规则剪辑 · <button type="button" class="link" onclick="openAccount()">注册 / 登录使用 AI</button>';
  };

  openAccount = async function () {
    go(SETTINGS_PAGE);
    await drawing;
    const server = document.querySelector('input[name="aiMode"][value="server"]');
    if (server) server.checked = true;
    aiModeView();
    if ($('serverAccount')) $('serverAccount').focus();
  };
})();

// The settings view is read once at start; the settings page and the home state line read it again.
loadAiConf();
