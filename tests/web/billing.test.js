// Membership and recharge: the drawing functions, the built-in document, where the document comes
// from, organisation orders, payment links and the address dialog.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { READY_SERVER, OFF, openStore, until, settle } = require('./assist-kit.js');

const J = JSON.stringify;

function frag(page, html) {
  const el = page.document.createElement('div');
  el.innerHTML = html;
  return el;
}

test('drawing functions', async (t) => {
  const page = await openStore();
  t.after(() => page.close());
  const ev = page.ev;

  await t.test('money', () => {
    const cases = [[[5000, 'CNY'], '¥50'], [[1999, 'USD'], '$19.99'], [[100, 'EUR'], '€1'], [[250, 'JPY'], 'JPY 2.50'], [[undefined, undefined], '¥0'], [[100000, null], '¥1000'], [[12345, 'CNY'], '¥123.45']];
    for (const [[c, cur], want] of cases) assert.equal(ev(`OrvaneBilling.money(${J(c)}, ${J(cur)})`), want, J([c, cur]));
  });

  await t.test('priceOf', () => {
    const plan = { price_month_cents: 5000, price_year_cents: 36000, list_price_month_cents: 0 };
    assert.deepEqual(JSON.parse(ev(`JSON.stringify(OrvaneBilling.priceOf(${J(plan)}, 'year'))`)), { month: 3000, total: 36000, strike: 5000, save: 40 });
    assert.deepEqual(JSON.parse(ev(`JSON.stringify(OrvaneBilling.priceOf(${J(plan)}, 'month'))`)), { month: 5000, total: 5000 });
    assert.deepEqual(JSON.parse(ev(`JSON.stringify(OrvaneBilling.priceOf(${J({ price_month_cents: 3000, list_price_month_cents: 6000 })}, 'month'))`)), { month: 3000, total: 3000, strike: 6000, save: 50 });
    const doc = { plans: [{ code: 'c', name: '创作者', status: 'on_sale', currency: 'CNY', ...plan, checkout_url_month: 'https://pay.test/m', checkout_url_year: 'https://pay.test/y' }] };
    const year = frag(page, ev(`OrvaneBilling.renderPlans(${J(doc)}, { interval: 'year' })`));
    assert.match(year.textContent, /¥30\/月 ¥50 省 40%年付 ¥360/);
    assert.equal(year.querySelector('button.ob-buy').dataset.url, 'https://pay.test/y');
    const month = frag(page, ev(`OrvaneBilling.renderPlans(${J(doc)}, { interval: 'month' })`));
    assert.match(month.textContent, /¥50\/月按月自动续费，可随时取消/);
    assert.equal(month.querySelector('button.ob-buy').dataset.url, 'https://pay.test/m');
    const preview = frag(page, ev(`OrvaneBilling.renderPlans(${J(doc)}, { interval: 'month', preview: true, current: 'x' })`));
    assert.equal(preview.querySelector('button.ob-buy').dataset.url, '');
    const current = frag(page, ev(`OrvaneBilling.renderPlans(${J(doc)}, { current: 'c' })`));
    assert.equal(current.querySelector('button').textContent, '当前套餐');
    assert.equal(current.querySelector('button').disabled, true);
  });

  await t.test('renderPacks', () => {
    const doc = { bonus: { title: '双十二', bonus_percent: 10 }, packs: [{ id: 2, name: '常用', credits: 500, bonus_credits: 25, price_cents: 5000, currency: 'CNY', requires_subscription: true, valid_days: 365, checkout_url: 'https://pay.test/p2', status: 'on_sale' }] };
    const el = frag(page, ev(`OrvaneBilling.renderPacks(${J(doc)}, {})`));
    assert.equal(el.querySelector('.ob-big').textContent, '575 额度');
    assert.match(el.textContent, /500 额度 \+ 赠 25 \+ 活动加赠 10%/);
    assert.match(el.textContent, /购买后 365 天内有效需有效会员订阅/);
    assert.equal(el.querySelector('button.ob-buy').textContent, '购买');
    const off = frag(page, ev(`OrvaneBilling.renderPacks(${J(doc)}, { discount: 15 })`));
    assert.equal(off.querySelector('.ob-price').textContent, '¥50 ¥42.50');
    assert.equal(off.querySelector('.ob-price s').textContent, '¥50');
    const locked = frag(page, ev(`OrvaneBilling.renderPacks(${J(doc)}, { subscribed: false })`));
    assert.equal(locked.querySelector('button').textContent, '订阅会员后可购买');
    assert.equal(locked.querySelector('button').disabled, true);
    const noUrl = frag(page, ev(`OrvaneBilling.renderPacks(${J({ packs: [{ ...doc.packs[0], checkout_url: '' }] })}, {})`));
    assert.equal(noUrl.querySelector('button').textContent, '暂未开放购买');
  });

  await t.test('banners offer only https links', () => {
    const doc = { announcements: [{ title: '公告', content: '内容', link_url: 'https://news.test/1' }, { title: '坏', link_url: 'javascript:alert(1)' }, { title: '本机', link_url: 'http://127.0.0.1/x' }], bonus: { name: '活动', bonus_percent: 8, ends_at: '2027-01-31T00:00:00Z', content: '多送' } };
    const el = frag(page, ev(`OrvaneBilling.renderBanners(${J(doc)})`));
    const links = [...el.querySelectorAll('a')];
    assert.equal(links.length, 1);
    assert.equal(links[0].getAttribute('href'), 'https://news.test/1');
    assert.equal(links[0].getAttribute('rel'), 'noopener noreferrer');
    assert.match(el.querySelector('.ob-bonus').textContent, /^活动 活动期间充值额外多送 8%，截至 2027\/1\/31。多送$/);
  });

  await t.test('the built-in document', () => {
    const el = frag(page, ev("OrvaneBilling.membershipPage(orvaneBillingDefault, {})"));
    assert.equal(el.querySelector('.ob-toggle'), null, 'no interval toggle without yearly prices');
    const cards = [...el.querySelectorAll('.ob-grid .ob-card')];
    assert.equal(cards.length, 5);
    assert.match(cards[0].textContent, /¥0\/月无需绑卡/);
    assert.equal(cards[0].querySelector('button').textContent, '默认可用');
    for (const c of cards.slice(1)) {
      assert.match(c.textContent, /价格待定/);
      assert.equal(c.querySelector('button').textContent, '即将开放');
    }
    assert.equal(cards[2].querySelector('.ob-badge').textContent, '最受欢迎');
    assert.ok(cards[2].classList.contains('ob-hi'));
    const table = el.querySelector('.ob-compare table');
    assert.equal(table.querySelectorAll('tbody tr').length, 2 + 8 + 5, 'price, credits, eight benefits and five group rows');
    assert.match(table.textContent, /自动字幕时长 超出后按额度计费5 小时（一次性）10 小时\/月20 小时\/月40 小时\/月80 小时\/月/);
    assert.match(table.textContent, /高级模型 用量更大的高质量模型—可用/);
    assert.match(el.textContent, /支付由 Creem 安全处理，澜岑 Orvane 不保存你的银行卡信息。/);
    const r = frag(page, ev("OrvaneBilling.rechargePage(orvaneBillingDefault, {})"));
    assert.match(r.textContent, /会员加购最低 8 折。/);
    assert.deepEqual([...r.querySelectorAll('.ob-big')].map((b) => b.textContent), ['100 额度', '525 额度', '1,080 额度']);
    assert.equal([...r.querySelectorAll('.ob-card')].filter((c) => /价格待定/.test(c.textContent) && c.querySelector('button').textContent === '即将开放').length, 3);
    assert.equal(r.querySelector('.ob-balance'), null);
  });

  await t.test('markup in the data shows as text and breaks out of no attribute', () => {
    const evil = '"><img src=x onerror="window.__pwned=1">\'';
    const doc = { settings: { credit_name: evil, support_email: evil, billing_notice: evil }, plans: [{ code: evil, name: evil, tagline: evil, badge: evil, status: 'on_sale', price_month_cents: 100, features: [evil], benefits: { b: evil }, checkout_url_month: 'https://x.test/"onclick="window.__pwned=1' }], benefits: [{ code: 'b', label: evil, hint: evil, grp: evil }], packs: [{ id: 1, name: evil, credits: 1, badge: evil, status: 'on_sale', checkout_url: 'https://x.test/' + evil }], announcements: [{ title: evil, content: evil, link_url: 'https://x.test/' + evil }], bonus: { title: evil, bonus_percent: 5, content: evil } };
    const el = frag(page, ev(`OrvaneBilling.membershipPage(${J(doc)}, {}) + OrvaneBilling.rechargePage(${J(doc)}, {})`));
    assert.equal(el.querySelectorAll('img').length, 0);
    assert.ok(el.textContent.includes(evil));
    for (const node of el.querySelectorAll('*')) assert.equal(node.getAttribute('onclick'), null);
    assert.equal(el.querySelector('button.ob-buy').dataset.url, 'https://x.test/"onclick="window.__pwned=1');
  });
});

test('billing pages: sources, the source line, orders and payment links', async (t) => {
  const page = await openStore({ conf: OFF });
  t.after(() => page.close());
  const ev = page.ev;
  const text = () => ev('main.textContent');
  const sub = () => ev("main.querySelector('.page-head .sub').textContent");

  await t.test('signed out, no address, no cache: the built-in document', async () => {
    ev('go(6)');
    await settle(page);
    assert.equal(ev("main.querySelector('h1').textContent"), '会员');
    assert.equal(sub(), '显示的是内置的套餐信息，正式价格以开放购买时为准');
    assert.match(text(), /免费版/);
    ev('go(7)');
    await settle(page);
    assert.match(text(), /会员加购最低 8 折。/);
  });

  await t.test('an address that cannot be reached falls back to the cache', async () => {
    ev("localStorage.setItem('orvaneApiBase', 'https://billing.test/'); localStorage.setItem('orvaneBillingCache', JSON.stringify({ plans: [{ code: 'c', name: '缓存的套餐', status: 'on_sale', price_month_cents: 100 }] }))");
    page.window.fetch = () => Promise.reject(new TypeError('Failed to fetch'));
    ev('go(6)');
    await settle(page);
    assert.equal(sub(), '暂时连不上后台，显示的是上次读取的内容');
    assert.match(text(), /缓存的套餐/);
    ev("localStorage.removeItem('orvaneBillingCache')");
    await ev('membership(true)');
    assert.equal(sub(), '暂时连不上后台，显示的是内置的套餐信息，正式价格以开放购买时为准');
  });

  await t.test('a live read is reused for five minutes; 刷新 reads again', async () => {
    const urls = [];
    page.window.fetch = (url) => {
      urls.push(url);
      return Promise.resolve({ ok: true, status: 200, text: () => Promise.resolve(J({ updated_at: '2026-12-30T08:05:00Z', plans: [{ code: 'p', name: '公开套餐', status: 'on_sale', price_month_cents: 100 }] })) });
    };
    await ev('membership(true)');
    assert.deepEqual(urls, ['https://billing.test/api/public/billing']);
    assert.match(sub(), /^价格和权益来自澜岑后台，更新于 2026\/12\/30 \d{2}:05:00$/);
    assert.match(ev("localStorage.getItem('orvaneBillingCache')"), /公开套餐/);
    ev('go(7)');
    await settle(page);
    ev('go(6)');
    await settle(page);
    assert.equal(urls.length, 1, 'read once within five minutes');
    [...page.document.querySelectorAll('main button')].find((b) => b.textContent === '刷新').click();
    await settle(page);
    assert.equal(urls.length, 2);
    page.window.fetch = () => Promise.resolve({ ok: false, status: 503, text: () => Promise.resolve('') });
    await ev('membership(true)');
    assert.equal(sub(), '暂时连不上后台，显示的是上次读取的内容');
  });

  await t.test('buy opens only https addresses', async () => {
    const opened = [];
    page.window.open = (u, target, features) => opened.push([u, target, features]);
    page.window.fetch = () => Promise.resolve({ ok: true, status: 200, text: () => Promise.resolve(J({ plans: [{ code: 'a', name: 'A', status: 'on_sale', price_month_cents: 100, checkout_url_month: 'https://pay.test/a' }, { code: 'b', name: 'B', status: 'on_sale', price_month_cents: 100, checkout_url_month: 'http://pay.test/b' }] })) });
    billingInterval(ev, 'month');
    await ev('membership(true)');
    const buys = [...page.document.querySelectorAll('main button.ob-buy')];
    buys[1].click();
    assert.equal(opened.length, 0, 'plain http is ignored');
    buys[0].click();
    assert.deepEqual(opened, [['https://pay.test/a', '_blank', 'noopener']]);
    assert.equal(ev("dlg.querySelector('h3').textContent"), '订阅会员');
    assert.equal(ev("dlg.querySelector('input').value"), 'https://pay.test/a');
    assert.match(ev('dlg.textContent'), /支付完成后额度和会员会自动到账，点「刷新」查看。/);
    ev('closeModal()');
  });

  await t.test('the address dialog', async () => {
    const cases = [['http://localhost:8787/', true], ['https://a.test', true], ['http://127.0.0.1', true], ['', true], ['http://192.168.1.5:8787', false], ['https://', false], ['https://a b', false], ['http://127.0.0.1:@evil.test', false], ['http://localhost.evil.test', false]];
    for (const [v, ok] of cases) {
      ev("localStorage.setItem('orvaneApiBase', 'keep'); billingServer()");
      ev(`$('billingBase').value = ${J(v)}`);
      const alerts = page.alerts.length;
      [...page.document.querySelectorAll('#dlg button')].find((b) => b.textContent === '保存').click();
      await settle(page);
      if (ok) assert.equal(ev("localStorage.getItem('orvaneApiBase')"), v.trim(), v);
      else {
        assert.equal(page.alerts[alerts], '请填写 https 地址，或本机的 http://127.0.0.1 地址', v);
        assert.equal(ev("localStorage.getItem('orvaneApiBase')"), 'keep', v);
      }
      ev('closeModal()');
    }
    ev("localStorage.removeItem('orvaneApiBase')");
  });
});

function billingInterval(ev, v) {
  ev(`billing.interval = ${J(v)}`);
}

test('organisation accounts order through the back end', async (t) => {
  const doc = {
    manual: true,
    updated_at: 1767168000000,
    plans: [{ code: 'team', name: '团队版', status: 'on_sale', currency: 'CNY', price_month_cents: 5000, price_year_cents: 36000 }],
    packs: [{ id: 2, name: '常用', credits: 500, bonus_credits: 25, price_cents: 5000, currency: 'CNY', status: 'on_sale', requires_subscription: false }],
  };
  let payUrl = 'https://pay.test/o1';
  const page = await openStore({
    conf: READY_SERVER,
    handlers: {
      server_data: (a) => {
        if (a.kind === 'billing') return doc;
        if (a.kind === 'orders') return { items: [{ id: 'o1', name: '<b>常用</b>', price_cents: 5000, currency: 'CNY', credits: 525, status: 'pending', created_at: '2026-12-30T08:00:00Z' }] };
        if (a.kind === 'ledger') return { items: [{ created_at: '2026-12-30T08:00:00Z', reason: '', kind: 'topup', delta: 525, balance_after: 600 }] };
        return {};
      },
      server_order: () => ({ order: { id: 'o2', name: '常用', price_cents: 5000, currency: 'CNY', credits: 525 }, pay_url: payUrl }),
    },
  });
  t.after(() => page.close());
  const ev = page.ev;
  ev('go(7)');
  await until(page, () => !!page.document.querySelector('#billingRecords table'));
  assert.equal(ev("localStorage.getItem('orvaneBillingCache')"), null, 'account documents are never cached');
  const sections = [...page.document.querySelectorAll('#billingRecords h3')].map((x) => x.textContent);
  assert.deepEqual(sections, ['我的订单', '积分记录'], 'orders above the ledger');
  const rows = [...page.document.querySelectorAll('#billingRecords tbody tr')].map((r) => [...r.cells].map((c) => c.textContent));
  assert.deepEqual(rows[0].slice(0, 5), ['o1', '<b>常用</b>', '¥50', '525', '待确认']);
  assert.deepEqual(rows[1].slice(1), ['topup', '+525', '600']);
  const buy = page.document.querySelector('main button.ob-buy');
  assert.equal(buy.disabled, false, 'enabled without a checkout address');
  buy.click();
  await settle(page);
  assert.deepEqual(page.calls.filter((c) => c.cmd === 'server_order').pop().args, { order: { type: 'pack', id: 2 } });
  assert.equal(ev("dlg.querySelector('h3').textContent"), '订单已提交');
  assert.match(ev('dlg.textContent'), /订单号：o2常用 · ¥50 · 525 积分付款后等老师\/企业确认，积分到账。付款链接，复制到浏览器打开：/);
  assert.equal(ev("dlg.querySelector('input').value"), 'https://pay.test/o1');

  const cases = [['http://127.0.0.1:8787/pay', true], ['http://localhost/pay', true], ['http://127.0.0.1:@evil.test/pay', false], ['http://localhost.evil.test/', false], ['http://192.168.1.9/pay', false], [null, false]];
  for (const [url, offered] of cases) {
    payUrl = url;
    ev('closeModal()');
    page.document.querySelector('main button.ob-buy').click();
    await settle(page);
    assert.equal(!!page.document.querySelector('#dlg input'), offered, String(url));
    if (!offered) assert.match(ev('dlg.textContent'), /没有付款链接，请按老师或企业说的方式付款，并报上订单号。/);
  }
  ev('closeModal()');

  page.handlers.server_order = () => Promise.reject('<img src=x onerror="window.__pwned=1">库存不足');
  page.document.querySelector('main button.ob-buy').click();
  await settle(page);
  assert.equal(ev("dlg.querySelector('h3').textContent"), '下单失败');
  assert.match(ev('dlg.textContent'), /<img src=x onerror="window.__pwned=1">库存不足/);
  assert.equal(page.document.querySelector('#dlg img'), null);
  assert.equal(ev('window.__pwned'), undefined);
  ev('closeModal()');

  ev('go(6)');
  await until(page, () => !!page.document.querySelector('#billingRecords h3'));
  const plan = page.document.querySelector('main button.ob-buy[data-kind=plan]');
  plan.click();
  await settle(page);
  assert.deepEqual(page.calls.filter((c) => c.cmd === 'server_order').pop().args, { order: { type: 'plan', code: 'team', interval: 'year' } });
  ev('closeModal()');
  page.document.querySelector('main [data-interval=month]').click();
  page.document.querySelector('main button.ob-buy[data-kind=plan]').click();
  await settle(page);
  assert.deepEqual(page.calls.filter((c) => c.cmd === 'server_order').pop().args.order.interval, 'month');
  ev('closeModal()');

  page.handlers.server_data = (a) => (a.kind === 'billing' ? doc : Promise.reject('读不到'));
  await ev('membership(true)');
  await settle(page);
  assert.match(ev("$('billingRecords').textContent"), /读取失败：读不到/);
});
