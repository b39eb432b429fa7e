// Drawing of the billing document: plan cards, the benefit comparison, credit packs, banners and the
// two whole pages, as markup text. Data in, markup out; it calls nothing of the page.
//
// Provides: OrvaneBilling
// Relies on: (nothing)

'use strict';

var OrvaneBilling = (() => {
  // Every text of the data is escaped here, and data only ever goes into double-quoted attributes,
  // never into handler code: the buttons carry their address and id as data attributes.
  function t(v) {
    if (v === null || v === undefined) return '';
    return String(v).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  }

  const SYMBOLS = { CNY: '¥', USD: '$', EUR: '€' };
  const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  const list = (v) => (Array.isArray(v) ? v.filter((x) => x && typeof x === 'object') : []);
  const grouped = (n) => num(n).toLocaleString('zh-CN');
  const settingsOf = (doc) => (doc && doc.settings && typeof doc.settings === 'object' ? doc.settings : {});
  const creditName = (doc) => settingsOf(doc).credit_name || '额度';

  function money(cents, currency) {
    const v = num(cents) / 100;
    const whole = Math.abs(v - Math.round(v)) < 0.005;
    const text = whole ? String(Math.round(v)) : v.toFixed(2);
    const symbol = !currency ? '¥' : Object.prototype.hasOwnProperty.call(SYMBOLS, currency) ? SYMBOLS[currency] : currency + ' ';
    return symbol + text;
  }

  // Price per month for the interval: {month, strike, save, total} in cents (strike and save absent
  // when nothing is struck through).
  function priceOf(plan, interval) {
    const month = num(plan.price_month_cents);
    const year = num(plan.price_year_cents);
    const listPrice = num(plan.list_price_month_cents);
    if (interval === 'year' && year > 0) {
      const perMonth = Math.round(year / 12);
      const base = listPrice || month;
      const out = { month: perMonth, total: year };
      if (base > perMonth) {
        out.strike = base;
        out.save = Math.round((1 - perMonth / base) * 100);
      }
      return out;
    }
    const out = { month, total: month };
    if (listPrice > month) {
      out.strike = listPrice;
      out.save = Math.round((1 - month / listPrice) * 100);
    }
    return out;
  }

  const isFree = (p) => p.code === 'free' || (!num(p.price_month_cents) && !num(p.price_year_cents) && p.status === 'on_sale');
  const hasYearly = (doc) => list(doc && doc.plans).some((p) => num(p.price_year_cents) > 0);

  function button(text, attrs, primary) {
    const data = Object.entries(attrs || {}).map(([k, v]) => ` data-${k}="${t(v)}"`).join('');
    if (!attrs) return `<button type="button" class="ob-btn" disabled>${t(text)}</button>`;
    return `<button type="button" class="ob-btn ob-buy${primary ? ' primary' : ''}"${data}>${t(text)}</button>`;
  }

  function planButton(plan, interval, current, preview) {
    if (current && plan.code === current) return button('当前套餐');
    if (plan.status !== 'on_sale') return button('即将开放');
    if (isFree(plan)) return button('默认可用');
    const url = interval === 'year' && num(plan.price_year_cents) > 0 ? plan.checkout_url_year : plan.checkout_url_month;
    if (!url) return button('暂未开放购买');
    return button('立即订阅', { kind: 'plan', url: preview ? '' : url, code: plan.code }, true);
  }

  function renderPlans(doc, options) {
    const o = options || {};
    const interval = o.interval || 'month';
    const cname = creditName(doc);
    const cards = list(doc && doc.plans).map((p) => {
      const pr = priceOf(p, interval);
      let price;
      if (p.status === 'coming_soon' && !pr.month) price = '<div class="ob-price">价格待定</div>';
      else {
        const yearly = interval === 'year' && num(p.price_year_cents) > 0;
        price = `<div class="ob-price"><b>${t(money(pr.month, p.currency))}</b>/月` +
          (pr.strike ? ` <s>${t(money(pr.strike, p.currency))}</s> <span class="ob-save">省 ${pr.save}%</span>` : '') +
          `</div><div class="ob-sub">${yearly ? '年付 ' + t(money(pr.total, p.currency)) : isFree(p) ? '无需绑卡' : '按月自动续费，可随时取消'}</div>`;
      }
      const credits = num(p.monthly_credits) ? `每月 <b>${t(grouped(p.monthly_credits))}</b> ${t(cname)}` : '本地功能免费使用';
      const feats = Array.isArray(p.features) ? p.features : [];
      return `<div class="ob-card${p.highlight ? ' ob-hi' : ''}">` +
        (p.badge ? `<span class="ob-badge">${t(p.badge)}</span>` : '') +
        `<h3>${t(p.name)}</h3>` + (p.tagline ? `<p class="ob-tag">${t(p.tagline)}</p>` : '') +
        price + `<p class="ob-credits">${credits}</p>` + planButton(p, interval, o.current, o.preview) +
        (feats.length ? `<ul class="ob-features">${feats.map((f) => `<li>✓ ${t(f)}</li>`).join('')}</ul>` : '') +
        '</div>';
    });
    return `<div class="ob-grid">${cards.join('')}</div>`;
  }

  function renderComparison(doc, options) {
    const o = options || {};
    const plans = list(doc && doc.plans);
    if (settingsOf(doc).show_comparison === false || !plans.length) return '';
    const cname = creditName(doc);
    const cell = (p, inner) => `<td${p.highlight ? ' class="ob-hi"' : ''}>${inner}</td>`;
    const rows = [
      '<tr><th>价格</th>' + plans.map((p) => {
        const pr = priceOf(p, o.interval || 'month');
        return cell(p, p.status === 'coming_soon' && !pr.month ? '即将开放' : t(money(pr.month, p.currency)) + '/月');
      }).join('') + '</tr>',
      `<tr><th>每月${t(cname)}</th>` + plans.map((p) => cell(p, num(p.monthly_credits) ? t(grouped(p.monthly_credits)) : '—')).join('') + '</tr>',
    ];
    let group = null;
    for (const b of list(doc.benefits)) {
      if (b.grp !== group) {
        group = b.grp;
        rows.push(`<tr class="ob-group"><td colspan="${plans.length + 1}">${t(group)}</td></tr>`);
      }
      rows.push(`<tr><th>${t(b.label)}${b.hint ? ` <small>${t(b.hint)}</small>` : ''}</th>` +
        plans.map((p) => {
          const v = p.benefits && typeof p.benefits === 'object' ? p.benefits[b.code] : undefined;
          return cell(p, v === undefined || v === null || v === '' ? '—' : t(v));
        }).join('') + '</tr>');
    }
    return `<div class="ob-compare"><h3>权益对比</h3><table><thead><tr><th>权益</th>` +
      plans.map((p) => `<th${p.highlight ? ' class="ob-hi"' : ''}>${t(p.name)}</th>`).join('') +
      `</tr></thead><tbody>${rows.join('')}</tbody></table></div>`;
  }

  function renderPacks(doc, options) {
    const o = options || {};
    const cname = creditName(doc);
    const bonus = doc && doc.bonus && typeof doc.bonus === 'object' ? num(doc.bonus.bonus_percent) : 0;
    const discount = num(o.discount);
    const cards = list(doc && doc.packs).map((k) => {
      const credits = num(k.credits);
      const extra = num(k.bonus_credits);
      const total = credits + extra + Math.floor((credits * bonus) / 100);
      const full = num(k.price_cents);
      const price = discount ? Math.round((full * (100 - discount)) / 100) : full;
      let action;
      if (k.status !== 'on_sale') action = button('即将开放');
      else if (k.requires_subscription && o.subscribed === false) action = button('订阅会员后可购买');
      else if (!k.checkout_url) action = button('暂未开放购买');
      else action = button('购买', { kind: 'pack', url: o.preview ? '' : k.checkout_url, id: k.id }, true);
      const line = t(grouped(credits)) + ' ' + t(cname) + (extra ? ' + 赠 ' + t(grouped(extra)) : '') + (bonus ? ' + 活动加赠 ' + t(bonus) + '%' : '');
      const priceText = full ? (price !== full ? `<s>${t(money(full, k.currency))}</s> ` : '') + `<b>${t(money(price, k.currency))}</b>` : '价格待定';
      return '<div class="ob-card">' + (k.badge ? `<span class="ob-badge">${t(k.badge)}</span>` : '') +
        `<h3>${t(k.name)}</h3><div class="ob-big">${t(grouped(total))} ${t(cname)}</div><p class="ob-sub">${line}</p>` +
        `<div class="ob-price">${priceText}</div>` + action +
        `<ul class="ob-features"><li>${k.valid_days ? '购买后 ' + t(k.valid_days) + ' 天内有效' : '长期有效'}</li>${k.requires_subscription ? '<li>需有效会员订阅</li>' : ''}</ul></div>`;
    });
    return `<div class="ob-grid">${cards.join('')}</div>`;
  }

  function localDate(v) {
    const d = new Date(v);
    return Number.isNaN(d.getTime()) ? '' : d.toLocaleDateString('zh-CN');
  }

  function renderBanners(doc) {
    const out = list(doc && doc.announcements).map((a) =>
      `<div class="ob-banner"><b>${t(a.title)}</b>` + (a.content ? `<p>${t(a.content)}</p>` : '') +
      // Only secure addresses are offered; anything else would be a script or a local address.
      (typeof a.link_url === 'string' && a.link_url.startsWith('https://') ? `<a href="${t(a.link_url)}" target="_blank" rel="noopener noreferrer">查看详情</a>` : '') +
      '</div>');
    const b = doc && doc.bonus && typeof doc.bonus === 'object' ? doc.bonus : null;
    if (b) {
      const ends = b.ends_at ? localDate(b.ends_at) : '';
      out.push(`<div class="ob-banner ob-bonus"><b>${t(b.title || b.name)}</b> 活动期间充值额外多送 ${t(num(b.bonus_percent))}%` +
        (ends ? '，截至 ' + t(ends) : '') + (b.content ? '。' + t(b.content) : '') + '</div>');
    }
    return out.join('');
  }

  function toggle(doc, interval) {
    if (!hasYearly(doc)) return '';
    const label = settingsOf(doc).yearly_discount_label;
    return `<div class="ob-toggle"><button type="button" class="ob-interval${interval === 'month' ? ' on' : ''}" data-interval="month">月付</button>` +
      `<button type="button" class="ob-interval${interval === 'year' ? ' on' : ''}" data-interval="year">年付${label ? ` <small>${t(label)}</small>` : ''}</button></div>`;
  }

  function membershipPage(doc, options) {
    const o = options || {};
    const interval = o.interval || (hasYearly(doc) ? 'year' : 'month');
    const s = settingsOf(doc);
    return renderBanners(doc) +
      `<div class="ob-head"><h2>${t(o.title || '升级会员')}</h2><p>订阅后每月获得${t(creditName(doc))}，解锁 AI 剪辑、自动字幕和生成能力。</p>${toggle(doc, interval)}</div>` +
      renderPlans(doc, { interval, current: o.current, preview: o.preview }) + renderComparison(doc, { interval }) +
      (s.billing_notice ? `<p class="ob-foot">${t(s.billing_notice)}</p>` : '') +
      (s.support_email ? `<p class="ob-foot">有疑问请联系 ${t(s.support_email)}</p>` : '');
  }

  function rechargePage(doc, options) {
    const o = options || {};
    const cname = creditName(doc);
    const best = Math.max(0, ...list(doc && doc.plans).map((p) => num(p.pack_discount_percent)));
    const s = settingsOf(doc);
    return renderBanners(doc) +
      `<div class="ob-head"><h2>${t(o.title || '充值' + cname)}</h2><p>${t(cname)}用于 AI 理解、生成和配音等模型调用，手动剪辑和本地导出不消耗。` +
      (best > 0 ? `会员加购最低 ${t((100 - best) / 10)} 折。` : '') + '</p>' +
      (o.balance !== undefined && o.balance !== null ? `<p class="ob-balance">当前余额 <b>${t(grouped(o.balance))}</b></p>` : '') + '</div>' +
      renderPacks(doc, { subscribed: o.subscribed, discount: o.discount, preview: o.preview }) +
      (s.pack_notice ? `<p class="ob-foot">${t(s.pack_notice)}</p>` : '');
  }

  const STYLE = `
.ob-grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(200px, 1fr)); gap: 14px; margin: 14px 0; }
.ob-card { position: relative; border: 1px solid var(--line, #2a2f2d); border-radius: 12px; padding: 16px; background: var(--surface, #1a1d1b); color: var(--text, #f1efe9); display: flex; flex-direction: column; gap: 8px; }
.ob-card.ob-hi { border-color: var(--brand, #2fb37c); box-shadow: 0 0 18px rgba(47, 179, 124, 0.28); }
.ob-badge { position: absolute; top: -10px; right: 12px; background: var(--brand, #2fb37c); color: #fff; border-radius: 999px; padding: 2px 10px; font-size: 12px; }
.ob-price { font-size: 26px; font-variant-numeric: tabular-nums; }
.ob-price s { font-size: 14px; color: var(--muted, #848984); }
.ob-save { color: var(--amber, #e0a33b); font-size: 13px; }
.ob-sub, .ob-tag, .ob-foot { color: var(--muted, #848984); font-size: 12px; margin: 0; }
.ob-big { font-size: 24px; font-weight: 600; font-variant-numeric: tabular-nums; }
.ob-btn { width: 100%; border-radius: 8px; padding: 8px; border: 1px solid var(--line, #2a2f2d); background: transparent; color: inherit; }
.ob-btn.primary { background: var(--brand, #2fb37c); border-color: var(--brand, #2fb37c); color: #fff; }
.ob-btn:disabled { opacity: 0.55; }
.ob-features { list-style: none; padding: 0; margin: 0; font-size: 12px; display: grid; gap: 4px; }
.ob-banner { border: 1px solid var(--line, #2a2f2d); border-radius: 10px; padding: 10px 14px; margin: 8px 0; background: var(--surface-2, #202422); }
.ob-banner.ob-bonus { border-color: var(--amber, #e0a33b); }
.ob-toggle { display: inline-flex; gap: 4px; border: 1px solid var(--line, #2a2f2d); border-radius: 999px; padding: 3px; }
.ob-interval { border: 0; background: transparent; color: inherit; border-radius: 999px; padding: 4px 12px; }
.ob-interval.on { background: var(--brand, #2fb37c); color: #fff; }
.ob-compare table { width: 100%; border-collapse: collapse; font-size: 13px; }
.ob-compare th, .ob-compare td { border: 1px solid var(--line, #2a2f2d); padding: 6px 8px; text-align: left; }
.ob-compare .ob-hi { background: rgba(47, 179, 124, 0.1); }
.ob-group td { background: var(--surface-2, #202422); font-weight: 600; }
`;

  if (typeof document !== 'undefined' && !document.getElementById('orvane-billing-view')) {
    const el = document.createElement('style');
    el.id = 'orvane-billing-view';
    el.textContent = STYLE;
    document.head.appendChild(el);
  }

  return { money, priceOf, renderPlans, renderComparison, renderPacks, renderBanners, membershipPage, rechargePage };
})();
