// Image and video generation on the cloud account: the parameter panel under both composers, the
// task and confirmation cards in the chats, polling, claiming uncertain jobs and saving results.
//
// Provides: genModels, genModelsAt, genModelsError, genNote, renderGen, genSubmit, composerSend,
//   askGeneration, fillCards, persistTasks, forgetTasks, takeHomeTasks, resumeTasks, loadGenModels,
//   genKind, genError, h, hButton, topUpButton,
//   setGenModels, setGenNote
// Relies on: native, aiConf, aiReady, generationMode, setGenerationMode, homeChat, homeGoal, say,
//   showHomeChat, refreshChat, cutChat (assistant), $, go, nav, modal, esc, ic, db, save, pending,
//   useStore, mediaURL, idbMedia, uuid, today, current (app), edit, appendClips (editor),
//   setHomeGoal, STORAGE_KEYS (assistant)

'use strict';

// The model list {balance, items} of the signed-in account, when it was last asked for, and why the
// last read failed; the settings page forgets the list on sign-in and sign-out.
let genModels = null;
let genModelsAt = 0;
let genModelsError = '';
// Why the last send did not go out, shown under the panel.
let genNote = '';

// The settings change the list and its read time (sign-in, sign-out, a new mode) and the note
// through these.
function setGenModels(list, readAt) {
  genModels = list;
  genModelsAt = readAt;
}
function setGenNote(text) {
  genNote = text;
}

// An element with properties and children. Texts become text nodes, so nothing given here is ever
// parsed as markup; empty children are skipped.
function h(tag, props, ...kids) {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(props || {})) {
    if (v === undefined || v === null || v === false) continue;
    if (k === 'innerHTML' || k === 'outerHTML') continue;
    if (k === 'class') el.className = v;
    else if (k.startsWith('on') && typeof v === 'function') el.addEventListener(k.slice(2), v);
    else if (k in el) el[k] = v;
    else el.setAttribute(k, v);
  }
  for (const kid of kids.flat(Infinity)) {
    if (kid === null || kid === undefined || kid === false || kid === '') continue;
    el.append(typeof kid === 'object' && kid.nodeType ? kid : document.createTextNode(String(kid)));
  }
  return el;
}

function hButton(text, onclick, cls) {
  return h('button', { type: 'button', class: cls === undefined ? 'outline small' : cls, onclick }, text);
}

function topUpButton() {
  return hButton('去充值', () => go(nav.indexOf('充值')), 'accent small');
}

function genError(e) {
  if (e && typeof e === 'object' && typeof e.message === 'string' && e.message) return e.message;
  return String(e);
}

function genKind() {
  if (generationMode === 'video_gen') return 'video';
  if (generationMode === 'image_gen') return 'image';
  return null;
}

var renderGen, genSubmit, composerSend, askGeneration, fillCards, persistTasks, forgetTasks, takeHomeTasks,
  resumeTasks, loadGenModels;

(() => {
  const genPollMs = typeof window.__genPollMs === 'number' && window.__genPollMs > 0 ? window.__genPollMs : 5000;
  const GEN_NAME = { image: '图片', video: '视频' };
  const GEN_UNKNOWN = '没收到后台的回应';
  const MODEL_LIST_AGE = 30000;
  const REF_TYPES = ['image/png', 'image/jpeg', 'image/webp'];
  const REF_MAX_BYTES = 5242880;
  const REFS_MAX_CHARS = 15000000;
  const REMOVED_KEEP = 200;
  const CLAIM_BEFORE = 60000;
  const CLAIM_AFTER = 600000;
  const FAILS_MAX = 5;

  const genForm = { model: {}, ratio: null, resolution: null, duration: null, n: 1, refs: { first_frame: null, last_frame: null, reference: [] } };
  const genTimers = {};
  const genBusy = new Set();
  let loading = null;
  // Set once the page starts to go away (reload, close). Leaving cancels the command calls still in
  // flight, and their failure says nothing of what the back end did with them.
  let leaving = false;
  window.addEventListener('beforeunload', () => {
    leaving = true;
  });
  window.addEventListener('pagehide', () => {
    leaving = true;
  });
  window.addEventListener('pageshow', () => {
    leaving = false;
  });

  const label = (kind) => GEN_NAME[kind] || '';
  const openProject = () => current;
  // The home page is shown when its prompt is on screen and the editor's composer is not.
  const onHome = () => !!$('prompt') && !$('say');
  const composer = () => $('say') || $('prompt');
  const canGenerate = () => aiReady() && aiConf.mode === 'server';
  const num = (v, fallback) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);
  const clamp = (v, lo, hi) => Math.min(Math.max(v, lo), hi);

  function genUid() {
    let tail = '';
    for (let k = 0; k < 6; k++) tail += Math.floor(Math.random() * 36).toString(36);
    return 'g' + Date.now().toString(36) + tail;
  }

  function readList(key) {
    try {
      const v = JSON.parse(window.localStorage.getItem(key) || '[]');
      return Array.isArray(v) ? v : [];
    } catch (e) {
      return [];
    }
  }

  // Estimates and parameters ------------------------------------------------------------------

  function kindItems(kind) {
    const items = genModels && Array.isArray(genModels.items) ? genModels.items : [];
    return items.filter((m) => m && typeof m === 'object' && m.kind === kind);
  }

  function genModel(kind, code) {
    const items = kindItems(kind);
    const wanted = code === undefined ? genForm.model[kind] : code;
    return items.find((m) => m.code === wanted) || items.find((m) => !m.locked) || items[0] || null;
  }

  function durationRange(P) {
    const d = P.duration && typeof P.duration === 'object' ? P.duration : {};
    return { min: num(d.min, 4), max: num(d.max, 12), default: num(d.default, 5) };
  }

  function pick(list, value, fallback) {
    const l = Array.isArray(list) ? list : [];
    if (value !== null && value !== undefined && l.includes(value)) return value;
    if (l.includes(fallback)) return fallback;
    return l[0];
  }

  function genParams(model, wanted) {
    const w = wanted || genForm;
    const P = model.params && typeof model.params === 'object' ? model.params : {};
    const p = openProject();
    const ratio = pick(P.ratios, w.ratio, p && p.vertical ? '9:16' : '16:9');
    if (model.kind === 'image') return { ratio, n: clamp(num(w.n, 0) || 1, 1, num(P.max_count, 0) || 1) };
    const d = durationRange(P);
    return { ratio, resolution: pick(P.resolutions, w.resolution, '720p'), duration: clamp(num(w.duration, 0) || d.default, d.min, d.max) };
  }

  // Rounded to 1e-9 first: 5 × 10 × 1.1 is 55.00000000000001 in binary and must not round up to 56.
  function genEstimate(model, params) {
    const unit = num(model.price_unit, 0);
    if (model.kind === 'image') return unit * (model.billing_mode === 'image' ? params.n : 1);
    const mult = model.params && model.params.res_multiplier && num(model.params.res_multiplier[params.resolution], 0);
    const raw = unit * (model.billing_mode === 'second' ? params.duration : 1) * (mult || 1);
    return Math.ceil(Math.round(raw * 1e9) / 1e9);
  }

  function paramText(params) {
    const parts = [];
    if (params.ratio) parts.push(params.ratio);
    if (params.resolution) parts.push(params.resolution);
    if (params.duration !== undefined && params.duration !== null) parts.push(params.duration + ' 秒');
    if (params.n !== undefined && params.n !== null) parts.push(params.n + ' 张');
    return parts.join(' · ');
  }

  const lockText = (m) => (m.min_plan_name ? '需要 ' + m.min_plan_name + ' 套餐' : '更高级');
  const balance = () => (genModels ? genModels.balance : undefined);

  loadGenModels = async function () {
    if (!canGenerate()) {
      genModels = null;
      genModelsAt = Date.now();
      return;
    }
    if (loading) return loading;
    loading = (async () => {
      try {
        const ans = await native('server_data', { kind: 'models' });
        genModels = { balance: ans && ans.balance, items: ans && Array.isArray(ans.items) ? ans.items : [] };
        genModelsError = '';
      } catch (e) {
        genModelsError = genError(e);
      }
      genModelsAt = Date.now();
    })();
    try {
      await loading;
    } finally {
      loading = null;
    }
  };

  // The panel ----------------------------------------------------------------------------------

  function setNote(text) {
    genNote = text;
    renderGen();
  }

  function choice(title, options, value, change) {
    const sel = h('select', { onchange: (e) => change(e.target.value) }, options.map(([v, t]) => h('option', { value: String(v), selected: String(v) === String(value) }, t)));
    return h('label', { class: 'gen-choice' }, h('span', { class: 'muted' }, title), sel);
  }

  function refSlots(kind, model) {
    const P = model.params || {};
    const slots = [];
    if (kind === 'video' && P.first_last) {
      slots.push(['first_frame', '首帧', 1], ['last_frame', '尾帧', 1]);
    } else if (kind === 'image' && num(P.max_refs, 0) > 0) {
      slots.push(['reference', '参考图', P.max_refs]);
    }
    return slots.map(([role, name, max]) => {
      const list = role === 'reference' ? genForm.refs.reference : genForm.refs[role] ? [genForm.refs[role]] : [];
      const input = h('input', { type: 'file', accept: REF_TYPES.join(','), multiple: role === 'reference', hidden: true, onchange: (e) => addRefs(role, max, e.target.files) });
      return h(
        'div',
        { class: 'gen-refs row' },
        list.map((url, i) => h('span', { class: 'gen-ref-item' }, h('img', { class: 'gen-ref', src: url, alt: name }), hButton('移除', () => removeRef(role, i)))),
        list.length < max ? hButton('＋' + name, () => input.click()) : null,
        input,
      );
    });
  }

  function readDataURL(file) {
    return new Promise((resolve, reject) => {
      const r = new FileReader();
      r.onload = () => resolve(String(r.result));
      r.onerror = () => reject(r.error || new Error('读取图片失败'));
      r.readAsDataURL(file);
    });
  }

  async function addRefs(role, max, files) {
    for (const f of Array.from(files || [])) {
      if (!REF_TYPES.includes(f.type)) {
        genNote = '参考图只支持 PNG、JPG、WebP。';
        continue;
      }
      if (f.size > REF_MAX_BYTES) {
        genNote = '「' + f.name + '」超过 5MB，请压缩后再添加。';
        continue;
      }
      const url = await readDataURL(f);
      if (role !== 'reference') genForm.refs[role] = url;
      else if (genForm.refs.reference.length < max) genForm.refs.reference.push(url);
      else genNote = '参考图最多 ' + max + ' 张。';
    }
    renderGen();
  }

  function removeRef(role, i) {
    if (role === 'reference') genForm.refs.reference.splice(i, 1);
    else genForm.refs[role] = null;
    renderGen();
  }

  function choices(kind, model) {
    const P = model.params || {};
    const params = genParams(model);
    const change = (key) => (v) => {
      if (key === 'model') genForm.model[kind] = v;
      else genForm[key] = key === 'n' || key === 'duration' ? Number(v) : v;
      genNote = '';
      renderGen();
    };
    const rows = [
      choice('模型', kindItems(kind).map((m) => [m.code, m.name + (m.locked ? '（' + lockText(m) + '）' : '')]), model.code, change('model')),
      choice('比例', (Array.isArray(P.ratios) ? P.ratios : []).map((r) => [r, r]), params.ratio, change('ratio')),
    ];
    if (kind === 'image') {
      const max = num(P.max_count, 0) || 1;
      rows.push(choice('张数', Array.from({ length: max }, (_, k) => [k + 1, k + 1 + ' 张']), params.n, change('n')));
    } else {
      const d = durationRange(P);
      const secs = [];
      for (let s = Math.ceil(d.min); s <= d.max; s++) secs.push([s, s + ' 秒']);
      rows.push(choice('清晰度', (Array.isArray(P.resolutions) ? P.resolutions : []).map((r) => [r, r]), params.resolution, change('resolution')));
      rows.push(choice('时长', secs, params.duration, change('duration')));
    }
    return h('div', { class: 'gen-choices row' }, rows);
  }

  function panelBody(kind) {
    if (!canGenerate()) return [h('p', {}, '生成图片和视频需要先在设置里登录澜岑账号。'), hButton('去设置', () => go(nav.indexOf('设置')))];
    if (!genModels && genModelsError) {
      return [h('p', { class: 'gen-warn' }, '读取模型失败：' + genModelsError), hButton('重试', () => { genModelsError = ''; genModelsAt = 0; renderGen(); })];
    }
    if (!genModels || Date.now() - genModelsAt > MODEL_LIST_AGE) {
      if (!loading) loadGenModels().then(() => renderGen());
      if (!genModels) return [h('p', { class: 'muted' }, '正在读取模型…')];
    }
    const model = genModel(kind);
    if (!model) return [h('p', {}, '后台还没有可用的' + label(kind) + '模型，请联系老师或企业。')];
    const price = genEstimate(model, genParams(model));
    const cost = $('genCost');
    if (cost) cost.textContent = '约 ' + price + ' 积分';
    const poor = typeof balance() === 'number' && price > balance();
    return [
      choices(kind, model),
      refSlots(kind, model),
      h('p', { class: 'gen-cost' }, '预估 ' + price + ' 积分 · 余额 ' + (balance() === undefined || balance() === null ? '—' : balance())),
      model.locked ? h('p', { class: 'gen-warn' }, '这个模型' + lockText(model) + '。') : null,
      poor ? h('p', { class: 'gen-warn row' }, '积分不足', topUpButton()) : null,
    ];
  }

  renderGen = function () {
    const kind = genKind();
    const mode = $('generationMode');
    if (mode) mode.innerHTML = ic('Sparkles') + esc(kind ? label(kind) + '生成' : 'Agent') + ic('ChevronDown', 14);
    const hint = $('generationHint');
    if (hint) hint.textContent = kind ? label(kind) + '模型 · 发送即扣积分' : '对话剪辑模型 · 按 token 计费';
    const cost = $('genCost');
    if (cost) cost.textContent = '';
    const home = onHome();
    const waiting = home && pending.length > 0;
    const prompt = home ? $('prompt') : null;
    if (prompt) {
      if (waiting) prompt.placeholder = homeGoal ? '素材加好了，可以补充要求，或直接点发送开始剪' : '说说想剪成什么样，例如「15 秒竖屏，保留原声」，也可以直接发送';
      else if (kind) prompt.placeholder = '描述想生成的' + label(kind) + '，回车直接生成并扣积分';
      else prompt.placeholder = '说说想做什么视频，例如「把这几段剪成 15 秒的竖屏探店视频」';
    }
    // In a generation mode a click on an example or a chip and Enter must not spend credits by accident.
    const starters = $('starters');
    if (starters) starters.hidden = !!kind;
    for (const chips of document.querySelectorAll('.chips')) chips.hidden = !!kind;
    const panel = $('genPanel');
    if (!panel) return;
    panel.className = 'gen-panel';
    if (!kind) {
      panel.replaceChildren();
      panel.hidden = true;
      return;
    }
    panel.hidden = false;
    if (waiting) {
      if (hint) hint.textContent = '';
      panel.replaceChildren(h('p', {}, '已添加视频：发送会用它们建项目开始剪辑（切回 Agent），不会生成图片或视频，也不扣积分。'));
      return;
    }
    const parts = [h('p', { class: 'gen-warn' }, '发送即扣积分：回车直接生成并扣积分'), ...panelBody(kind), genNote ? h('p', { class: 'gen-warn' }, genNote) : null];
    panel.replaceChildren(...parts.flat().filter(Boolean));
  };

  // Chats and tasks ----------------------------------------------------------------------------

  function projectChats() {
    return db.projects.filter((p) => p && Array.isArray(p.chat)).map((p) => p.chat);
  }

  function everyMessage() {
    return [homeChat, ...projectChats()].flat().filter((m) => m && typeof m === 'object');
  }

  // The message holding a task or card: the open project's chat first, then the home chat and every
  // project's chat.
  function findMsg(uid) {
    const p = openProject();
    const chats = [p && Array.isArray(p.chat) ? p.chat : [], homeChat, ...projectChats()];
    for (const chat of chats) {
      const m = chat.find((x) => x && ((x.task && x.task.uid === uid) || (x.gen && x.gen.uid === uid)));
      if (m) return m;
    }
    return null;
  }

  const taskOf = (uid) => {
    const m = findMsg(uid);
    return m && m.task ? m.task : null;
  };

  persistTasks = function () {
    try {
      window.localStorage.setItem(STORAGE_KEYS.homeTasks, JSON.stringify(homeChat.filter((m) => m && m.task)));
    } catch (e) {
      console.warn('保存首页生成任务失败', e);
    }
    save();
  };

  function updateTask(task) {
    persistTasks();
    fillCards(task.uid);
  }

  forgetTasks = function (messages) {
    const ids = (Array.isArray(messages) ? messages : [])
      .filter((m) => m && m.task && m.task.jobId !== null && m.task.jobId !== undefined)
      .map((m) => m.task.jobId);
    if (!ids.length) return;
    const list = readList(STORAGE_KEYS.removedJobs).concat(ids).slice(-REMOVED_KEEP);
    window.localStorage.setItem(STORAGE_KEYS.removedJobs, JSON.stringify(list));
  };

  takeHomeTasks = function () {
    const taken = homeChat.filter((m) => m && m.task);
    for (let i = homeChat.length - 1; i >= 0; i--) if (homeChat[i] && homeChat[i].task) homeChat.splice(i, 1);
    window.localStorage.setItem(STORAGE_KEYS.homeTasks, '[]');
    return taken;
  };

  function redrawChat() {
    if (onHome()) showHomeChat();
    else refreshChat();
  }

  function newTask(uid, kind, model, params, cost, hadRefs) {
    return {
      uid, kind, model: model.code, modelName: model.name, prompt: '', params, cost, status: 'submitting', jobId: null, assets: [],
      hadRefs, submittedAt: Date.now(), error: null, pollError: null, fails: 0, stopped: false, saveError: null, saved: false,
    };
  }

  genSubmit = async function () {
    const field = composer();
    const text = field ? field.value.trim() : '';
    if (!text) {
      if (field) field.focus();
      return;
    }
    const kind = genKind();
    if (!kind || genBusy.has('send')) return;
    if (!canGenerate()) return setNote('还没有登录澜岑账号，没有提交。');
    genBusy.add('send');
    try {
      if (!genModels) {
        await loadGenModels();
        return setNote('刚读到模型和价格，确认预估积分后再发送一次。');
      }
      let model = genModel(kind);
      if (model && !model.locked) {
        const code = model.code;
        const price = genEstimate(model, genParams(model));
        await loadGenModels();
        if (genModelsError) return setNote('没读到最新价格，没有提交：' + genModelsError);
        model = genModel(kind);
        if (!model || model.code !== code || genEstimate(model, genParams(model)) !== price) return setNote('模型或价格有变化，没有提交。确认后再发送一次。');
      }
      if (!model) return setNote('没有可用的模型，没有提交。');
      if (model.locked) return setNote('这个模型' + lockText(model) + '，没有提交。');
      const params = genParams(model);
      const cost = genEstimate(model, params);
      if (typeof balance() === 'number' && cost > balance()) return setNote('积分不足，没有提交。');
      const P = model.params || {};
      let refs = [];
      if (kind === 'image') refs = genForm.refs.reference.slice(0, num(P.max_refs, 0)).map((data) => ({ role: 'reference', data }));
      else if (P.first_last) refs = ['first_frame', 'last_frame'].filter((r) => genForm.refs[r]).map((role) => ({ role, data: genForm.refs[role] }));
      if (refs.reduce((n, r) => n + r.data.length, 0) > REFS_MAX_CHARS) return setNote('参考图合计太大（约 11MB 以内），请压缩或少传几张。没有提交。');

      const task = newTask(genUid(), kind, model, params, cost, refs.length > 0);
      task.prompt = text;
      field.value = '';
      genNote = '';
      genForm.refs = { first_frame: null, last_frame: null, reference: [] };
      let chat = homeChat;
      const p = onHome() ? null : openProject();
      if (p) {
        if (!Array.isArray(p.chat)) p.chat = [];
        chat = p.chat;
      }
      chat.push({ role: 'user', text }, { role: 'bot', text: '生成' + label(kind) + '：' + text, task });
      if (p) cutChat(chat);
      persistTasks();
      redrawChat();
      renderGen();
      submitTask(task, refs);
    } finally {
      genBusy.delete('send');
    }
  };

  composerSend = function () {
    if (genKind()) return genSubmit();
    return say();
  };

  async function submitTask(task, refs) {
    const req = { model: task.model, prompt: task.prompt, ...task.params };
    if (refs && refs.length) req.refs = refs;
    let ans;
    try {
      ans = await native('generate', { req });
    } catch (e) {
      // The submission may have gone out: it stays "submitting", which the next start shows as
      // uncertain, rather than "failed" with "没有扣积分".
      if (leaving) return;
      const text = genError(e);
      task.error = text;
      task.status = text.startsWith(GEN_UNKNOWN) ? 'unknown' : 'failed';
      updateTask(task);
      await loadGenModels();
      renderGen();
      return;
    }
    if (!ans || typeof ans !== 'object' || !ans.job || typeof ans.job !== 'object') {
      task.status = 'unknown';
      task.error = '后台返回的内容不对，请先查结果，不要重复提交。';
      updateTask(task);
      return;
    }
    applyJob(task, ans);
  }

  function applyJob(task, ans) {
    const job = ans.job;
    if (job.id !== undefined && job.id !== null) task.jobId = job.id;
    if (job.cost !== undefined && job.cost !== null) task.cost = job.cost;
    task.status = typeof job.status === 'string' ? job.status : String(job.status);
    task.error = job.error || null;
    updateTask(task);
    if (genModels && ans.balance !== undefined && ans.balance !== genModels.balance) {
      genModels.balance = ans.balance;
      renderGen();
    }
    if (task.status === 'running') watchTask(task);
    else if (task.status === 'succeeded') saveTask(task, job.outputs);
  }

  // Polling ------------------------------------------------------------------------------------

  function watchTask(task) {
    clearTimeout(genTimers[task.uid]);
    delete genTimers[task.uid];
    if (task.jobId === null || task.jobId === undefined || task.stopped) return;
    genTimers[task.uid] = setTimeout(() => pollTask(task.uid), genPollMs);
  }

  async function pollTask(uid) {
    delete genTimers[uid];
    const task = taskOf(uid);
    if (!task || genBusy.has(uid) || task.jobId === null || task.jobId === undefined) return;
    genBusy.add(uid);
    let ans;
    try {
      ans = await native('generation_job', { id: task.jobId });
      if (!ans || typeof ans !== 'object' || !ans.job || typeof ans.job !== 'object') throw new Error('后台返回的内容不对');
    } catch (e) {
      task.pollError = genError(e);
      task.fails = (task.fails || 0) + 1;
      if (task.fails >= FAILS_MAX) task.stopped = true;
      updateTask(task);
      genBusy.delete(uid);
      if (!task.stopped) watchTask(task);
      return;
    }
    genBusy.delete(uid);
    task.pollError = null;
    task.fails = 0;
    applyJob(task, ans);
  }

  function stopWatching(uid) {
    const task = taskOf(uid);
    if (!task) return;
    clearTimeout(genTimers[uid]);
    delete genTimers[uid];
    task.stopped = true;
    updateTask(task);
  }

  function continueWatching(uid) {
    const task = taskOf(uid);
    if (!task) return;
    task.stopped = false;
    task.fails = 0;
    updateTask(task);
    pollTask(uid);
  }

  function createdMs(v) {
    if (typeof v === 'number') return v;
    if (typeof v === 'string') return Date.parse(v);
    return NaN;
  }

  // An uncertain submission is never sent again: the job is looked for in the service's list instead.
  async function lookupTask(uid) {
    const task = taskOf(uid);
    if (!task || genBusy.has(uid)) return;
    genBusy.add(uid);
    try {
      const taken = new Set(readList(STORAGE_KEYS.removedJobs).map(String));
      for (const m of everyMessage()) if (m.task && m.task.jobId !== null && m.task.jobId !== undefined) taken.add(String(m.task.jobId));
      const list = await native('server_data', { kind: 'jobs' });
      const items = list && Array.isArray(list.items) ? list.items : [];
      const found = items.find((it) => {
        if (!it || it.id === null || it.id === undefined || taken.has(String(it.id))) return false;
        if (it.kind !== task.kind || it.model !== task.model || it.prompt !== task.prompt) return false;
        const gap = createdMs(it.created_at) - task.submittedAt;
        return gap >= -CLAIM_BEFORE && gap <= CLAIM_AFTER;
      });
      if (!found) {
        task.error = '后台暂时没有这次任务的记录。可以稍后再查；确认没有扣积分后再重新生成。';
        updateTask(task);
        return;
      }
      const ans = await native('generation_job', { id: found.id });
      if (!ans || typeof ans !== 'object' || !ans.job || typeof ans.job !== 'object') throw new Error('后台返回的内容不对');
      genBusy.delete(uid);
      applyJob(task, ans);
    } catch (e) {
      task.error = '查询失败：' + genError(e);
      updateTask(task);
    } finally {
      genBusy.delete(uid);
    }
  }

  // Saving results ----------------------------------------------------------------------------

  async function mediaLength(id) {
    const url = await mediaURL(id);
    if (!url) return null;
    return new Promise((resolve) => {
      const v = document.createElement('video');
      const done = (d) => {
        clearTimeout(timer);
        v.removeAttribute('src');
        resolve(d);
      };
      const timer = setTimeout(() => done(null), 5000);
      v.preload = 'metadata';
      v.onloadedmetadata = () => done(Number.isFinite(v.duration) ? v.duration : null);
      v.onerror = () => done(null);
      v.src = url;
    });
  }

  async function saveTask(task, outputs) {
    const key = 'save:' + task.uid;
    if (genBusy.has(key)) return;
    genBusy.add(key);
    try {
      if (!Array.isArray(outputs) || !outputs.length) {
        task.saveError = '任务没有返回结果文件';
        updateTask(task);
        return;
      }
      if (!Array.isArray(task.assets)) task.assets = [];
      // Continues from the outputs already saved, so an interrupted save never stores one twice;
      // the job and the output's place let the back end answer a save it finished after the page
      // left with the medium it made then.
      for (let i = task.assets.length; i < outputs.length; i++) {
        const saved = await native('save_generated', { kind: task.kind, output: outputs[i], job: task.jobId, index: i });
        if (!useStore) await idbMedia(saved.id, new Blob([await native('read_media', { id: saved.id })]));
        const name = label(task.kind) + ' · ' + Array.from(task.prompt).slice(0, 16).join('') + (outputs.length > 1 ? ' ' + (i + 1) : '');
        let d = null;
        if (task.kind === 'video') d = (await mediaLength(saved.id)) || num(task.params && task.params.duration, 0) || 5;
        const asset = { kind: task.kind === 'video' ? 4 : 6, id: saved.id, name };
        if (d) asset.d = d;
        db.assets.unshift(asset);
        task.assets.push({ id: saved.id, kind: task.kind, name, d });
        updateTask(task);
      }
      task.saved = true;
      task.saveError = null;
      updateTask(task);
    } catch (e) {
      // Cut off by leaving, the save is no failure: the next start finds it unsaved and saves on.
      if (leaving) return;
      task.saveError = genError(e);
      updateTask(task);
    } finally {
      genBusy.delete(key);
    }
  }

  function retrySave(uid) {
    const task = taskOf(uid);
    if (!task) return;
    task.saveError = null;
    task.pollError = null;
    task.stopped = false;
    task.fails = 0;
    updateTask(task);
    pollTask(uid);
  }

  // Results to the timeline ---------------------------------------------------------------------

  async function useResult(uid, k) {
    const task = taskOf(uid);
    const key = 'use:' + uid;
    if (!task || genBusy.has(key) || !task.assets[k]) return;
    genBusy.add(key);
    const home = onHome();
    const from = openProject();
    try {
      const a = task.assets[k];
      let clip = { kind: 4, id: a.id, name: a.name, d: a.d || 5 };
      if (a.kind === 'image') {
        const still = await native('image_clip', { id: a.id, seconds: 5 });
        if (!useStore) await idbMedia(still.id, new Blob([await native('read_media', { id: still.id })]));
        clip = { kind: 4, id: still.id, name: '静帧 · ' + a.name, d: still.d };
        db.assets.unshift(clip);
        save();
      }
      if (home) {
        const p = {
          id: uuid(), name: Array.from(clip.name).slice(0, 30).join(''), date: today(), note: '',
          vertical: task.params && (task.params.ratio === '9:16' || task.params.ratio === '3:4'),
          clips: [{ id: clip.id, name: clip.name, d: clip.d, start: 0, end: clip.d }],
          media: [{ id: clip.id, name: clip.name, d: clip.d }],
          chat: takeHomeTasks(),
        };
        homeChat.length = 0;
        // The goal was the home chat's; the new project has taken it.
        setHomeGoal('');
        db.projects.unshift(p);
        save();
        edit(0);
      } else if (from && openProject() === from) {
        await appendClips([clip]);
      }
    } catch (e) {
      modal('没有加到时间线', `<p>${esc(genError(e))}</p>`);
    } finally {
      genBusy.delete(key);
    }
  }

  // Assistant proposals ------------------------------------------------------------------------

  askGeneration = function (op) {
    const kind = op && op.kind === 'video' ? 'video' : 'image';
    return {
      role: 'bot',
      text: '要生成' + label(kind) + '，需要你确认。',
      gen: { uid: genUid(), kind, prompt: String((op && op.prompt) || ''), ratio: (op && op.ratio) || null, duration: (op && op.duration) || null, state: 'pending', model: null, params: null, shown: null, note: '' },
    };
  };

  // Fixes the card's model and parameters once; a model that left the list gets a fresh plan.
  function genPlan(g) {
    let model = g.model ? kindItems(g.kind).find((m) => m.code === g.model) : null;
    if (!model) {
      model = genModel(g.kind);
      if (!model) return null;
      g.model = model.code;
      g.params = genParams(model, { ratio: g.ratio || genForm.ratio, duration: g.duration, resolution: null, n: 1 });
    }
    return { model, params: g.params, price: genEstimate(model, g.params) };
  }

  async function allowGen(uid) {
    const m = findMsg(uid);
    const g = m && m.gen;
    const key = 'allow:' + uid;
    if (!g || g.state !== 'pending' || !canGenerate() || genBusy.has(key)) return;
    genBusy.add(key);
    try {
      const seen = g.shown;
      await loadGenModels();
      if (g.state !== 'pending') return;
      if (genModelsError) {
        g.note = '没读到最新价格，没有提交：' + genModelsError;
        return;
      }
      const plan = genPlan(g);
      if (!plan) return;
      const poor = typeof balance() === 'number' && plan.price > balance();
      if (plan.model.locked || poor) return;
      if (!seen || seen.code !== plan.model.code || seen.price !== plan.price) {
        g.note = '模型或价格有变化，没有提交。确认后再点一次。';
        return;
      }
      const task = newTask(g.uid, g.kind, plan.model, plan.params, plan.price, false);
      task.prompt = g.prompt;
      delete m.gen;
      m.text = '生成' + label(g.kind) + '：' + g.prompt;
      m.task = task;
      updateTask(task);
      submitTask(task, []);
    } finally {
      genBusy.delete(key);
      if (m.gen) {
        persistTasks();
        fillCards(uid);
      }
    }
  }

  function denyGen(uid) {
    const m = findMsg(uid);
    if (!m || !m.gen) return;
    m.gen.state = 'denied';
    persistTasks();
    fillCards(uid);
  }

  function reuseTask(uid) {
    const task = taskOf(uid);
    if (!task) return;
    genForm.model[task.kind] = task.model;
    const P = task.params || {};
    if (P.ratio) genForm.ratio = P.ratio;
    if (P.resolution) genForm.resolution = P.resolution;
    if (P.duration) genForm.duration = P.duration;
    if (P.n) genForm.n = P.n;
    setGenerationMode(task.kind === 'video' ? 'video_gen' : 'image_gen');
    const field = composer();
    if (field) {
      field.value = task.prompt;
      field.focus();
    }
    if (task.hadRefs) setNote('参考图需要重新添加。');
  }

  function removeCard(uid) {
    const i = homeChat.findIndex((m) => m && m.task && m.task.uid === uid);
    if (i < 0) return;
    const from = i > 0 && homeChat[i - 1] && homeChat[i - 1].role === 'user' ? i - 1 : i;
    forgetTasks(homeChat.splice(from, i - from + 1));
    persistTasks();
    showHomeChat();
  }

  // Cards --------------------------------------------------------------------------------------

  function confirmCard(g) {
    const uid = g.uid;
    const deny = hButton('拒绝', () => denyGen(uid));
    const parts = [h('b', {}, g.kind === 'video' ? 'AI 想生成一段视频' : 'AI 想生成一张图片'), h('p', {}, g.prompt)];
    if (g.state === 'denied') return parts.concat(h('p', { class: 'muted' }, '已拒绝，没有生成，也没有扣积分。'));
    if (!canGenerate()) return parts.concat(h('p', {}, '生成需要先在设置里登录澜岑账号。'), h('div', { class: 'row' }, hButton('去设置', () => go(nav.indexOf('设置'))), deny));
    const plan = genModels ? genPlan(g) : null;
    if (!plan) {
      let text;
      if (genModelsError && !genModels) text = '读取模型失败：' + genModelsError;
      else if (genModels) text = '后台还没有可用的' + label(g.kind) + '模型。';
      else {
        text = '正在读取模型和价格…';
        if (!loading) loadGenModels().then(() => fillCards(uid));
      }
      return parts.concat(h('p', {}, text), h('div', { class: 'row' }, deny));
    }
    g.shown = { code: plan.model.code, price: plan.price };
    const poor = typeof balance() === 'number' && plan.price > balance();
    return parts.concat(
      h('p', {}, '模型：' + plan.model.name),
      h('p', {}, '参数：' + paramText(plan.params)),
      h('p', { class: 'gen-cost' }, '预估 ' + plan.price + ' 积分 · 余额 ' + (balance() === undefined || balance() === null ? '—' : balance())),
      plan.model.locked ? h('p', { class: 'gen-warn' }, '这个模型' + lockText(plan.model) + '。') : null,
      poor ? h('p', { class: 'gen-warn' }, '积分不足') : null,
      g.note ? h('p', { class: 'gen-warn' }, g.note) : null,
      h('div', { class: 'row' }, plan.model.locked || poor ? null : hButton('允许生成', () => allowGen(uid), 'accent small'), poor ? topUpButton() : null, deny),
    );
  }

  function resultView(task, a, k, home) {
    const media = a.kind === 'video' ? h('video', { controls: true, muted: true, preload: 'metadata' }) : h('img', { alt: a.name });
    mediaURL(a.id).then((url) => {
      if (url) media.src = url;
    }, () => {});
    return h('div', { class: 'gen-result' }, media, hButton(home ? '用它开始剪辑' : '加到时间线', () => useResult(task.uid, k)));
  }

  function taskCard(task, home) {
    const uid = task.uid;
    const again = (text) => hButton(text, () => reuseTask(uid));
    const parts = [h('b', {}, label(task.kind) + '生成 · ' + (task.modelName || task.model || '')), h('p', { class: 'muted' }, paramText(task.params || {})), h('p', {}, task.prompt)];
    const status = task.status;
    if (status === 'submitting') {
      parts.push(h('p', {}, task.kind === 'image' ? '生成中…图片大约需要一两分钟，请不要重复发送。' : '提交中…请不要重复发送。'));
    } else if (status === 'running') {
      parts.push(
        h('p', {}, task.stopped ? '已停止查看，任务仍在后台进行。' : '生成中…会自动查询进度，切换页面不影响。'),
        task.pollError ? h('p', { class: 'gen-warn' }, '查询失败：' + task.pollError) : null,
        h('div', { class: 'row' }, task.stopped ? hButton('继续查看', () => continueWatching(uid)) : hButton('停止查看', () => stopWatching(uid)), again('再用这条提示词')),
      );
    } else if (status === 'succeeded') {
      parts.push(h('p', {}, '生成成功 · 用了 ' + task.cost + ' 积分'));
      (task.assets || []).forEach((a, k) => parts.push(resultView(task, a, k, home)));
      if (task.saveError) parts.push(h('p', { class: 'gen-warn' }, '生成成功，但存进素材库失败：' + task.saveError), hButton('重新保存', () => retrySave(uid)));
      else if (!task.saved && task.pollError) parts.push(h('p', { class: 'gen-warn' }, '生成成功，但查询结果失败，还没存进素材库：' + task.pollError), hButton('重新保存', () => retrySave(uid)));
      else if (!task.saved) parts.push(h('p', { class: 'muted' }, '正在存进素材库…'));
      else parts.push(h('p', { class: 'muted' }, '已存进素材库。'));
      parts.push(h('div', { class: 'row' }, again('再用这条提示词')));
    } else if (status === 'failed') {
      const err = String(task.error || '');
      parts.push(
        h('p', { class: 'gen-warn' }, '生成失败：' + err),
        h('p', {}, task.jobId === null || task.jobId === undefined ? '没有扣积分。' : '积分已退回。'),
        h('div', { class: 'row' }, err.includes('不足') && !err.includes('企业额度') ? topUpButton() : null, again('再试一次')),
      );
    } else {
      parts.push(h('p', { class: 'gen-warn' }, task.error || ''), h('div', { class: 'row' }, hButton('查一下结果', () => lookupTask(uid)), again('再试一次')));
    }
    if (home && ((status === 'succeeded' && task.saved) || status === 'failed')) parts.push(hButton('移除卡片', () => removeCard(uid)));
    return parts;
  }

  fillCards = function (uid) {
    const home = onHome();
    for (const el of document.querySelectorAll('.gen-card')) {
      if (uid !== undefined && el.dataset.uid !== uid) continue;
      const m = findMsg(el.dataset.uid);
      if (!m) continue;
      el.replaceChildren(...(m.task ? taskCard(m.task, home) : m.gen ? confirmCard(m.gen) : []).filter(Boolean));
    }
  };

  // Start-up -----------------------------------------------------------------------------------

  resumeTasks = function () {
    let changed = false;
    for (const m of everyMessage()) {
      const t = m.task;
      if (!t || typeof t !== 'object') continue;
      if (t.status === 'submitting') {
        t.status = 'unknown';
        t.error = '提交时软件关闭了，这次生成可能已经提交。请先查结果，不要重复提交。';
        changed = true;
      } else if (t.status === 'running' || (t.status === 'succeeded' && !t.saved && !t.saveError)) {
        pollTask(t.uid);
      }
    }
    if (changed) persistTasks();
  };

  // The home chat's task messages come back from the last run.
  homeChat.push(...readList(STORAGE_KEYS.homeTasks).filter((m) => m && typeof m === 'object' && m.task && typeof m.task === 'object'));
})();
