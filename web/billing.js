// The membership and recharge pages: where the billing document comes from, the two pages, buying
// and organisation orders, the account's orders and credit ledger, and the public read's address.
//
// Provides: billing, membership, recharge, billingTools, byOrder, orderable, placeOrder, showOrder,
//   accountRecords, billingServer, saveBillingServer, billingBuy
// Relies on: main, dlg, $, head, btn, modal, closeModal, seq, page, nav (app), native, aiConf,
//   aiReady (assistant), h, hButton, genError (generate), OrvaneBilling (billing-view),
//   orvaneBillingDefault (billing-default), STORAGE_KEYS (assistant), icons (icons)

'use strict';

// The membership pages bring their two icons into the page's icon table (Lucide shapes, printed by
// `node tools/gen-icons.js --print Crown Wallet`).
Object.assign(icons, {
  Crown: [["path",{"d":"M11.562 3.266a.5.5 0 0 1 .876 0L15.39 8.87a1 1 0 0 0 1.516.294L21.183 5.5a.5.5 0 0 1 .798.519l-2.834 10.246a1 1 0 0 1-.956.734H5.81a1 1 0 0 1-.957-.734L2.02 6.02a.5.5 0 0 1 .798-.519l4.276 3.664a1 1 0 0 0 1.516-.294z"}],["path",{"d":"M5 21h14"}]],
  Wallet: [["path",{"d":"M19 7V4a1 1 0 0 0-1-1H5a2 2 0 0 0 0 4h15a1 1 0 0 1 1 1v4h-3a2 2 0 0 0 0 4h3a1 1 0 0 0 1-1v-2a1 1 0 0 0-1-1"}],["path",{"d":"M3 5v14a2 2 0 0 0 2 2h15a1 1 0 0 0 1-1v-4"}]],
});

var billing, membership, recharge, billingTools, byOrder, orderable,
  placeOrder, showOrder, accountRecords, billingServer, saveBillingServer, billingBuy;

(() => {
  billing = {
    data: null,
    source: '',
    at: 0,
    interval: 'year',
    // No public read unless the user sets an address.
    defaultBase: '',

    base() {
      const stored = window.localStorage.getItem(STORAGE_KEYS.apiBase);
      return (stored === null ? billing.defaultBase : stored).replace(/\/+$/, '');
    },

    async load(force) {
      if (aiReady() && aiConf.mode === 'server') {
        try {
          const doc = await native('server_data', { kind: 'billing' });
          if (!doc || typeof doc !== 'object' || Array.isArray(doc)) throw new Error('后台返回的套餐信息不对');
          // An organisation's members see their organisation's prices: never cached.
          billing.data = doc;
          billing.source = 'account';
          return doc;
        } catch (e) {
          console.warn('读取账号套餐失败', e);
        }
      }
      if (!force && billing.source === 'live' && Date.now() - billing.at < 300000) return billing.data;
      const base = billing.base();
      if (base) {
        const stop = new AbortController();
        const timer = setTimeout(() => stop.abort(), 6000);
        try {
          const res = await fetch(base + '/api/public/billing', { signal: stop.signal });
          if (!res.ok) throw new Error('HTTP ' + res.status);
          const text = await res.text();
          const doc = JSON.parse(text);
          if (!doc || typeof doc !== 'object' || Array.isArray(doc)) throw new Error('套餐信息格式不对');
          billing.data = doc;
          billing.source = 'live';
          billing.at = Date.now();
          window.localStorage.setItem(STORAGE_KEYS.billingCache, text);
          return doc;
        } catch (e) {
          console.warn('读取公开套餐失败', e);
        } finally {
          clearTimeout(timer);
        }
      }
      try {
        const cached = JSON.parse(window.localStorage.getItem(STORAGE_KEYS.billingCache));
        if (cached && typeof cached === 'object' && !Array.isArray(cached)) {
          billing.data = cached;
          billing.source = 'cache';
          return cached;
        }
      } catch (e) {
        // A damaged copy falls through to the built-in document.
      }
      billing.data = orvaneBillingDefault;
      billing.source = 'default';
      return billing.data;
    },

    note() {
      const s = billing.source;
      if (s === 'account' || s === 'live') {
        const d = new Date(billing.data && billing.data.updated_at);
        const when = billing.data && billing.data.updated_at !== undefined && !Number.isNaN(d.getTime()) ? d.toLocaleString('zh-CN', { hour12: false }) : '';
        return '价格和权益来自澜岑后台' + (when ? '，更新于 ' + when : '');
      }
      const away = billing.base() ? '暂时连不上后台，' : '';
      if (s === 'cache') return away + '显示的是上次读取的内容';
      return away + '显示的是内置的套餐信息，正式价格以开放购买时为准';
    },
  };

  const BILLING_PAGES = {
    membership: { title: '会员', sub: '订阅后每月获得额度，用于 AI 剪辑、自动字幕和生成能力。本地剪辑始终免费。' },
    recharge: { title: '充值', sub: '额度用完可以加购，订阅越高折扣越多。' },
  };

  billingTools = function (which) {
    return btn('刷新', `${which === 'recharge' ? 'recharge' : 'membership'}(true)`, 'outline small', 'RefreshCw') + btn('后台地址', 'billingServer()', 'outline small', 'Settings2');
  };

  byOrder = function () {
    return billing.source === 'account' && !!(billing.data && billing.data.manual === true);
  };

  // Organisation accounts buy by order: empty checkout addresses become the local "order:" marker so
  // that their buttons are enabled.
  orderable = function (doc) {
    if (!byOrder() || !doc) return doc;
    const copy = JSON.parse(JSON.stringify(doc));
    for (const p of Array.isArray(copy.plans) ? copy.plans : []) {
      if (!p || typeof p !== 'object') continue;
      if (!p.checkout_url_month) p.checkout_url_month = 'order:';
      if (!p.checkout_url_year) p.checkout_url_year = 'order:';
    }
    for (const k of Array.isArray(copy.packs) ? copy.packs : []) if (k && typeof k === 'object' && !k.checkout_url) k.checkout_url = 'order:';
    return copy;
  };

  function billingBody(which) {
    const doc = orderable(billing.data);
    return which === 'membership' ? OrvaneBilling.membershipPage(doc, { interval: billing.interval }) : OrvaneBilling.rechargePage(doc, {});
  }

  async function billingPage(which, force) {
    const at = seq;
    const { title, sub } = BILLING_PAGES[which];
    main.innerHTML = head(title, sub, billingTools(which));
    await billing.load(force);
    if (seq !== at) return;
    main.innerHTML = head(title, billing.note(), billingTools(which)) + `<div id="billingBody" class="billing-body">${billingBody(which)}</div><div id="billingRecords" class="stack"></div>`;
    $('billingBody').addEventListener('click', (e) => billingClick(e, which));
    accountRecords(at);
  }

  membership = function (force) {
    return billingPage('membership', force);
  };

  recharge = function (force) {
    return billingPage('recharge', force);
  };

  function billingClick(e, which) {
    const toggle = e.target.closest('[data-interval]');
    if (toggle) {
      billing.interval = toggle.dataset.interval === 'month' ? 'month' : 'year';
      $('billingBody').innerHTML = billingBody(which);
      return;
    }
    const buy = e.target.closest('button.ob-buy');
    if (!buy || buy.disabled) return;
    if (byOrder()) return placeOrder(buy);
    const url = buy.dataset.url || '';
    if (url.startsWith('https://')) billingBuy(url, buy.dataset.kind === 'pack' ? '购买额度' : '订阅会员');
  }

  function copyRow(address) {
    const field = h('input', { readOnly: true, value: address, class: 'path', onclick: () => field.select() });
    const copy = hButton('复制链接', async () => {
      try {
        await navigator.clipboard.writeText(address);
      } catch (e) {
        console.warn('复制链接失败', e);
      }
      closeModal();
    }, 'accent small');
    return [field, copy];
  }

  billingBuy = function (address, title) {
    try {
      window.open(address, '_blank', 'noopener');
    } catch (e) {
      // The dialog below carries the address anyway.
    }
    modal(title, '');
    const manual = !!(billing.data && billing.data.manual === true);
    dlg.append(
      h('p', {}, '请在浏览器中完成支付。如果浏览器没有自动打开，可以复制下面的链接到浏览器打开。'),
      ...copyRow(address),
      h('p', { class: 'muted' }, manual ? '支付完成后请联系老师或企业开通，额度不会自动到账。' : '支付完成后额度和会员会自动到账，点「刷新」查看。'),
    );
  };

  placeOrder = async function (button) {
    let order;
    if (button.dataset.kind === 'pack') order = { type: 'pack', id: Number(button.dataset.id) };
    else {
      const plan = (billing.data && Array.isArray(billing.data.plans) ? billing.data.plans : []).find((p) => p && p.code === button.dataset.code);
      const yearly = billing.interval === 'year' && plan && typeof plan.price_year_cents === 'number' && plan.price_year_cents > 0;
      order = { type: 'plan', code: button.dataset.code, interval: yearly ? 'year' : 'month' };
    }
    const at = seq;
    button.disabled = true;
    try {
      const ans = await native('server_order', { order });
      showOrder(ans && ans.order, ans && ans.pay_url);
      accountRecords(at);
    } catch (e) {
      modal('下单失败', '');
      dlg.append(h('p', {}, genError(e)));
    } finally {
      button.disabled = false;
    }
  };

  // A payment link is offered when it is https, or plain http to this machine itself: the authority
  // must be exactly the loopback host with an optional port, so "http://127.0.0.1:@evil…" is refused.
  function payable(address) {
    if (typeof address !== 'string') return false;
    return address.startsWith('https://') || /^http:\/\/(?:127\.0\.0\.1|localhost)(?::[0-9]{1,5})?(?:\/\S*)?$/.test(address);
  }

  showOrder = function (order, address) {
    const o = order && typeof order === 'object' ? order : {};
    modal('订单已提交', '');
    dlg.append(
      h('p', {}, '订单号：' + (o.id === undefined || o.id === null ? '' : o.id)),
      h('p', {}, (o.name || '') + ' · ' + OrvaneBilling.money(o.price_cents, o.currency) + ' · ' + (o.credits === undefined || o.credits === null ? 0 : o.credits) + ' 积分'),
      h('p', {}, '付款后等老师/企业确认，积分到账。'),
      ...(payable(address) ? [h('p', {}, '付款链接，复制到浏览器打开：'), ...copyRow(address)] : [h('p', {}, '没有付款链接，请按老师或企业说的方式付款，并报上订单号。')]),
    );
  };

  const ORDER_STATUS = { pending: '待确认', paid: '已到账', canceled: '已取消' };

  function when(v) {
    const d = new Date(v);
    return v === undefined || v === null || Number.isNaN(d.getTime()) ? '' : d.toLocaleString('zh-CN', { hour12: false });
  }

  function recordTable(title, read, columns, row) {
    const parts = [h('h3', {}, title)];
    if (read.error !== undefined) parts.push(h('p', { class: 'orange' }, '读取失败：' + read.error));
    else if (!read.items.length) parts.push(h('p', { class: 'muted' }, '还没有记录。'));
    else {
      parts.push(h('table', { class: 'records' }, h('thead', {}, h('tr', {}, columns.map((c) => h('th', {}, c)))), h('tbody', {}, read.items.map((it) => h('tr', {}, row(it).map((v) => h('td', {}, v === undefined || v === null ? '' : String(v))))))));
    }
    return h('section', { class: 'panel stack' }, parts);
  }

  accountRecords = async function (at) {
    const box = $('billingRecords');
    if (billing.source !== 'account' || !box) return;
    const read = (kind) => native('server_data', { kind }).then(
      (ans) => ({ items: ans && Array.isArray(ans.items) ? ans.items.filter((x) => x && typeof x === 'object') : [] }),
      (e) => ({ error: genError(e) }),
    );
    const withOrders = byOrder();
    const [orders, ledger] = await Promise.all([withOrders ? read('orders') : null, read('ledger')]);
    if (seq !== at || !box.isConnected) return;
    const parts = [];
    if (withOrders) {
      parts.push(recordTable('我的订单', orders, ['订单号', '内容', '金额', '积分', '状态', '下单时间'], (it) => [
        it.id, it.name, OrvaneBilling.money(it.price_cents, it.currency), it.credits, ORDER_STATUS[it.status] || it.status, when(it.created_at),
      ]));
    }
    parts.push(recordTable('积分记录', ledger, ['时间', '说明', '变动', '余额'], (it) => [
      when(it.created_at), it.reason || it.kind, typeof it.delta === 'number' && it.delta > 0 ? '+' + it.delta : it.delta, it.balance_after,
    ]));
    box.replaceChildren(...parts);
  };

  billingServer = function () {
    modal('后台地址', '');
    const stored = window.localStorage.getItem(STORAGE_KEYS.apiBase);
    dlg.append(
      h('p', {}, '填写澜岑后台的地址，例如 ', h('code', {}, 'https://cloud.example.com'), '；本机调试可填 ', h('code', {}, 'http://127.0.0.1:8787'), '。留空则使用内置数据。'),
      h('input', { id: 'billingBase', placeholder: 'https://', value: stored === null ? billing.defaultBase : stored }),
      h('p', { class: 'muted' }, '新的地址还需要加进 index 里 Content-Security-Policy 的 connect-src，否则会被拦截。'),
      h('div', { class: 'row' }, hButton('取消', () => closeModal()), hButton('保存', () => saveBillingServer(), 'accent small')),
    );
  };

  saveBillingServer = function () {
    const field = $('billingBase');
    const v = field ? field.value.trim() : '';
    const ok = v === '' || /^https:\/\/\S+$/.test(v) || /^http:\/\/(?:127\.0\.0\.1|localhost)(?::[0-9]+)?\/?$/.test(v);
    if (!ok) {
      alert('请填写 https 地址，或本机的 http://127.0.0.1 地址');
      return;
    }
    window.localStorage.setItem(STORAGE_KEYS.apiBase, v);
    closeModal();
    return page === nav.indexOf('充值') ? recharge(true) : membership(true);
  };
})();
