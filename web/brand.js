// Brand components: the Orvane mark (the mascot head behind a camera lens) and the hand-drawn
// "boiling line" decorations. Every function returns SVG/HTML markup text. A boiling drawing holds
// three slightly different frames that the brand style sheet shows one after another; a still drawing
// holds only the first. Every colour carries a fall-back, so the pieces draw without the page's
// style sheet too.
//
// Provides: OrvaneBrand, orvaneLogo, boilUnderline, boilDivider, boilCornerMarks, boilEmptyState,
//   boilRenderBadge, ensureBrandStyles
// Relies on: (nothing)

'use strict';

var OrvaneBrand = (() => {
  const theme = {
    variant: 'dark',
    brand: 'var(--brand, #2fb37c)',
    brandPlain: '#2fb37c',
    brandBright: 'var(--brand-hover, #3cc68d)',
    ink: '#161817',
    paper: '#f7f5f0',
    paperDark: '#ebe6dc',
    face: '#f1efe9',
    text: 'var(--text, #f1efe9)',
    muted: 'var(--muted, #848984)',
    divider: 'var(--line-strong, #3a413e)',
    surface: 'var(--surface, #1a1d1b)',
    line: 'var(--line, #2a2f2d)',
  };

  // Markup text of a value: ampersand, angle brackets and both quotes become references.
  function text(v) {
    if (v === null || v === undefined) return '';
    return String(v)
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;')
      .replace(/'/g, '&#39;');
  }

  // A number is pixels; a text is a CSS length used unchanged.
  function length(v, fallback) {
    const x = v === undefined || v === null ? fallback : v;
    return typeof x === 'number' ? x + 'px' : String(x);
  }

  let serial = 0;
  function gradientId(purpose) {
    serial += 1;
    return `orvane-${purpose}-${serial}`;
  }

  function classes(own, boil, extra) {
    const list = ['orvane-boil'];
    if (boil === false) list.push('orvane-boil-static');
    else if (boil === 'hover') list.push('orvane-boil-hover');
    list.push(own);
    if (extra) list.push(String(extra));
    return text(list.join(' '));
  }

  // Frame 1 alone for a still drawing, frames 1 to 3 for a boiling one.
  function frames(boil, draw) {
    const n = boil === false ? 1 : 3;
    let out = '';
    for (let k = 1; k <= n; k++) out += `<g class="boil-f${k}">${draw(k)}</g>`;
    return out;
  }

  // The animation rule of boiling frame k: drawings that always boil, hover drawings under a
  // hovered or focused holder, and anything marked is-boiling. The frames differ only in phase.
  function boilRule(k, delay) {
    const f = `>.boil-f${k}`;
    const hover = `.orvane-boil-hover${f}`;
    const lines = [
      [`.orvane-boil:not(.orvane-boil-static):not(.orvane-boil-hover)${f}`],
      [`.orvane-boil-hover:hover${f}`, `.orvane-boil-hover:focus${f}`],
      [`.orvane-boil-hover:hover ${hover}`, `.orvane-boil-hover:focus ${hover}`],
      [`a:hover ${hover}`, `button:hover ${hover}`],
      [`.orvane-boil-trigger:hover ${hover}`, `.orvane-boil-trigger:focus-within ${hover}`],
      [`.over ${hover}`],
      [`.orvane-boil.is-boiling:not(.orvane-boil-static)${f}`, `.is-boiling ${hover}`],
    ];
    return lines.map((l) => l.join(',')).join(',\n') + `\n{animation:orvane-boil-frame .45s steps(1,end)${delay} infinite}`;
  }

  const STYLES = `
.orvane-boil .boil-f1{opacity:1}
.orvane-boil .boil-f2,.orvane-boil .boil-f3{opacity:0}
@keyframes orvane-boil-frame{0%{opacity:1}33.333%{opacity:0}66.666%{opacity:0}100%{opacity:1}}
${boilRule(1, '')}
${boilRule(2, ' -.3s')}
${boilRule(3, ' -.15s')}
@media (prefers-reduced-motion: reduce){
.orvane-boil .boil-f1,.orvane-boil .boil-f2,.orvane-boil .boil-f3{animation:none!important}
.orvane-boil .boil-f1{opacity:1!important}
.orvane-boil .boil-f2,.orvane-boil .boil-f3{opacity:0!important}
}
.orvane-logo{display:inline-block;flex:none;vertical-align:middle;overflow:visible}
.orvane-boil-underline,.orvane-boil-divider{display:block;overflow:visible}
.orvane-corner-marks{position:absolute;inset:0;pointer-events:none;z-index:2}
.orvane-corner-marks svg{position:absolute;overflow:visible}
.orvane-empty-state{display:flex;flex-direction:column;align-items:center;text-align:center;padding:28px 20px;gap:10px}
.orvane-empty-frame{position:relative;display:flex;align-items:center;justify-content:center}
.orvane-empty-frame>svg.orvane-viewfinder{position:absolute;inset:0;width:100%;height:100%}
.orvane-empty-title{font-size:14px;font-weight:600;color:${theme.text}}
.orvane-empty-sub{font-size:12px;line-height:1.55;color:${theme.muted};max-width:320px}
.orvane-empty-state.light .orvane-empty-title{color:${theme.ink}}
.orvane-empty-state.light .orvane-empty-sub{color:var(--muted, #7c807b)}
.orvane-empty-action{margin-top:6px}
.orvane-render-badge{display:inline-flex;align-items:center;gap:8px;padding:5px 11px 5px 8px;border-radius:999px;border:1px solid ${theme.line};background:${theme.surface};color:${theme.text};font-size:12px;line-height:1.2}
.orvane-render-badge.light{background:var(--surface, #ffffff);border-color:var(--line, #dedad0);color:${theme.ink}}
.orvane-render-badge .orvane-render-sub{font-size:11px;color:${theme.muted}}
`;

  function ensureBrandStyles() {
    if (typeof document === 'undefined' || document.getElementById('orvane-brand-styles')) return;
    const el = document.createElement('style');
    el.id = 'orvane-brand-styles';
    el.textContent = STYLES;
    (document.head || document.documentElement).appendChild(el);
  }

  // The mascot head: ears, face and dark features.
  const EARS = 'M25 37 L20 11 L43 24 Z M75 37 L80 11 L57 24 Z';
  const SKULL = 'M50 21 C68 21 81 32 81 48 C81 64 68 75 50 75 C32 75 19 64 19 48 C19 32 32 21 50 21 Z';
  const HALO = 'fill="none" stroke="rgba(241, 239, 233, 0.78)" stroke-linejoin="round"';

  // The off-white outline of the dark variant lies under both head and lens, so that it separates
  // the black parts from a dark background without drawing over the face.
  function headHalo() {
    return `<path d="${EARS} ${SKULL}" ${HALO} stroke-width="6.8"/>`;
  }
  function lensHalo() {
    return `<circle cx="36" cy="64" r="21" ${HALO} stroke-width="5.6"/>`;
  }

  function headShapes(face) {
    const ears = EARS;
    const skull = SKULL;
    let out = '';
    out += `<path d="${ears}" fill="${face}" stroke="#161817" stroke-width="2.4" stroke-linejoin="round"/>`;
    out += `<path d="${skull}" fill="${face}" stroke="#161817" stroke-width="2.4"/>`;
    out += '<path d="M27 31 L24.5 18 L36 24.5 Z M73 31 L75.5 18 L64 24.5 Z" fill="#161817" stroke="#161817" stroke-width="1.2" stroke-linejoin="round"/>';
    out += '<ellipse cx="38" cy="39.5" rx="3.4" ry="4.2" fill="#161817"/><ellipse cx="62" cy="39.5" rx="3.4" ry="4.2" fill="#161817"/>';
    out += '<circle cx="63.2" cy="38.2" r="1.1" fill="#ffffff"/>';
    out += '<path d="M46.5 49 L53.5 49 L50 53.2 Z" fill="#161817" stroke="#161817" stroke-width="1.4" stroke-linejoin="round"/>';
    out += '<path d="M50 53.5 Q54 58.5 59 55.5" fill="none" stroke="#161817" stroke-width="2" stroke-linecap="round"/>';
    out += '<path d="M66 50 L76 48.5 M66 54 L75.5 55" fill="none" stroke="#161817" stroke-width="1.4" stroke-linecap="round"/>';
    return out;
  }

  // The camera lens over the lower left half of the face, reaching below the chin.
  // Without a gleam gradient (accent off) the glass stays plain white.
  function lensShapes(gleam, gleamGrad) {
    let out = '';
    out += '<circle cx="36" cy="64" r="21" fill="#161817"/>';
    out += '<path d="M19.1 57.8 A18 18 0 0 1 29.8 47.1" fill="none" stroke="#ffffff" stroke-width="1.5" stroke-linecap="round" opacity="0.9"/>';
    out += '<circle cx="36" cy="64" r="14.6" fill="none" stroke="#ffffff" stroke-width="2.6"/>';
    out += '<circle cx="36" cy="64" r="10.4" fill="#ffffff"/>';
    if (gleamGrad) {
      out += `<path d="M29.9 61.8 A6.5 6.5 0 0 1 38.2 57.9" fill="none" stroke="url(#${gleamGrad})" stroke-width="2.8" stroke-linecap="round"/>`;
      out += `<circle cx="40.6" cy="60.1" r="1.7" fill="${gleam}"/>`;
    }
    return out;
  }

  const HEAD_MOVE = ['', 'translate(0.28 -0.22) rotate(0.42 50 50)', 'translate(-0.24 0.24) rotate(-0.38 50 50)'];
  const LENS_MOVE = ['', 'translate(-0.22 0.18)', 'translate(0.2 -0.16)'];

  function orvaneLogo(size, options) {
    ensureBrandStyles();
    const o = options || {};
    const variant = o.variant === 'light' || o.variant === 'badge' ? o.variant : 'dark';
    const boil = o.boil === true || o.boil === 'hover' ? o.boil : false;
    const label = o.label === undefined || o.label === null ? '澜岑 Orvane' : String(o.label);
    const px = length(size, 24);
    const gleam = variant === 'light' ? '#1f9d6a' : '#2fb37c';
    const face = variant === 'dark' ? theme.face : '#ffffff';
    const halo = variant === 'dark';
    // The green gleam on the glass is on unless the caller turns the accent off.
    const grad = o.accent === false ? '' : gradientId('gleam');
    let defs = grad
      ? `<linearGradient id="${grad}" x1="0" y1="1" x2="1" y2="0">` +
        `<stop offset="0" stop-color="${gleam}" stop-opacity="0.92"/>` +
        '<stop offset="0.65" stop-color="#3cc68d" stop-opacity="0.7"/>' +
        `<stop offset="1" stop-color="${gleam}" stop-opacity="0"/></linearGradient>`
      : '';
    let tile = '';
    if (variant === 'badge') {
      const paper = gradientId('paper');
      defs += `<linearGradient id="${paper}" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="${theme.paper}"/><stop offset="1" stop-color="${theme.paperDark}"/></linearGradient>`;
      tile = `<rect x="4" y="4" width="92" height="92" rx="22" fill="url(#${paper})" stroke="${theme.ink}" stroke-opacity="0.16" stroke-width="2"/>`;
    }
    const body = frames(boil, (k) => {
      const head = HEAD_MOVE[k - 1] ? ` transform="${HEAD_MOVE[k - 1]}"` : '';
      const lens = LENS_MOVE[k - 1] ? ` transform="${LENS_MOVE[k - 1]}"` : '';
      const mark =
        (halo ? `<g${head}>${headHalo()}</g><g${lens}>${lensHalo()}</g>` : '') +
        `<g class="orvane-head"${head}>${headShapes(face)}</g>` +
        `<g class="orvane-lens"${lens}>${lensShapes(gleam, grad)}</g>`;
      return variant === 'badge' ? `<g transform="translate(13 13) scale(0.74)">${mark}</g>` : mark;
    });
    const a11y = label ? `role="img" aria-label="${text(label)}"` : 'aria-hidden="true" focusable="false"';
    return (
      `<svg class="${classes('orvane-logo', boil, o.className)}" width="${text(px)}" height="${text(px)}" viewBox="0 0 100 100" ${a11y} xmlns="http://www.w3.org/2000/svg">` +
      (label ? `<title>${text(label)}</title>` : '') +
      `<defs>${defs}</defs>${tile}${body}</svg>`
    );
  }

  const UNDERLINE = [
    'M4 7.2 C38 4.6 70 8.8 102 6.2 S142 5.4 156 6.4',
    'M4 6.6 C40 5.2 68 9.4 104 6.8 S140 4.8 156 5.8',
    'M4 7.6 C36 4.2 72 8.2 100 5.8 S144 6.0 156 7.0',
  ];

  function boilUnderline(width, options) {
    ensureBrandStyles();
    const o = options || {};
    const boil = o.boil === undefined ? true : o.boil;
    const color = o.color || theme.brand;
    const sw = o.strokeWidth === undefined ? 2.6 : o.strokeWidth;
    const body = frames(boil, (k) => `<path d="${UNDERLINE[k - 1]}" fill="none" stroke="${text(color)}" stroke-width="${text(sw)}" stroke-linecap="round" vector-effect="non-scaling-stroke"/>`);
    return `<svg class="${classes('orvane-boil-underline', boil, o.className)}" width="${text(length(width, 160))}" height="${text(length(o.height, 12))}" viewBox="0 0 160 12" preserveAspectRatio="none" aria-hidden="true" focusable="false">${body}</svg>`;
  }

  function boilDivider(options) {
    ensureBrandStyles();
    const o = options || {};
    const boil = o.boil === undefined ? true : o.boil;
    const film = o.variant === 'film';
    const color = text(o.color || theme.divider);
    const sw = text(o.strokeWidth === undefined ? 1.4 : o.strokeWidth);
    const stroke = `fill="none" stroke="${color}" stroke-width="${sw}" stroke-linecap="round" vector-effect="non-scaling-stroke"`;
    const body = frames(boil, (k) => {
      if (film) {
        const bend = [0, 0.8, -0.7][k - 1];
        const ticks = [12, 150, 300, 450, 588].map((x, i) => `<path d="M${x} ${3.5 + (i % 2 ? bend * 0.4 : 0)} L${x + bend * 0.3} ${10.5}" ${stroke}/>`).join('');
        return `<path d="M4 7 Q300 ${7 + bend} 596 7" ${stroke} stroke-dasharray="10 6"/>${ticks}`;
      }
      const a = [0, 0.35, -0.3][k - 1];
      const wave = (y, phase) => {
        let d = `M0 ${y}`;
        for (let x = 0; x < 600; x += 50) d += ` Q${x + 25} ${y + ((x / 50 + phase) % 2 === 0 ? -(2.6 + a) : 2.6 + a)} ${x + 50} ${y}`;
        return d;
      };
      return `<path d="${wave(5 + a * 0.4, 0)}" ${stroke}/><path d="${wave(9 - a * 0.4, 1)}" ${stroke} opacity="0.7"/>`;
    });
    return `<svg class="${classes('orvane-boil-divider', boil, o.className)}" width="${text(length(o.width, '100%'))}" height="${text(length(o.height, 14))}" viewBox="0 0 600 14" preserveAspectRatio="none" aria-hidden="true" focusable="false">${body}</svg>`;
  }

  const CORNER = ['M1 15 L1 1 L15 1', 'M1.2 15 Q0.6 8 1.1 1.2 Q8 0.5 15 1.3', 'M0.8 15 Q1.5 8.2 0.9 0.9 Q7.8 1.6 15 0.8'];

  function boilCornerMarks(options) {
    ensureBrandStyles();
    const o = options || {};
    const boil = o.boil === undefined ? 'hover' : o.boil;
    const size = o.size === undefined ? 18 : o.size;
    const inset = o.inset === undefined ? 8 : o.inset;
    const sw = text(o.strokeWidth === undefined ? 2 : o.strokeWidth);
    const color = text(o.color || theme.brand);
    const mode = boil === false ? ' orvane-boil-static' : boil === 'hover' ? ' orvane-boil-hover' : '';
    const body = frames(boil, (k) => `<path d="${CORNER[k - 1]}" fill="none" stroke="${color}" stroke-width="${sw}" stroke-linecap="round" stroke-linejoin="round" vector-effect="non-scaling-stroke"/>`);
    const place = [
      [`top:${inset}px;left:${inset}px`, 0],
      [`top:${inset}px;right:${inset}px`, 90],
      [`bottom:${inset}px;right:${inset}px`, 180],
      [`bottom:${inset}px;left:${inset}px`, 270],
    ];
    const marks = place
      .map(([pos, turn]) => `<svg class="orvane-boil${mode}" style="${text(pos)};width:${text(size)}px;height:${text(size)}px;transform:rotate(${turn}deg)" viewBox="0 0 16 16">${body}</svg>`)
      .join('');
    return `<span class="${classes('orvane-corner-marks', boil, o.className)}" aria-hidden="true">${marks}</span>`;
  }

  const BRACKETS = [
    'M14 34 L14 14 L34 14 M106 14 L126 14 L126 34 M126 86 L126 106 L106 106 M34 106 L14 106 L14 86',
    'M14.4 34 Q13.6 24 14.2 14.4 Q24 13.5 34 14.3 M106 13.7 Q116 14.5 125.7 14.2 Q126.5 24 125.8 34 M126.3 86 Q125.6 96 126.2 105.7 Q116 106.5 106 105.8 M34 106.3 Q24 105.5 14.3 106.2 Q13.5 96 14.2 86',
    'M13.7 34 Q14.5 24 13.8 13.8 Q24 14.6 34 13.7 M106 14.4 Q116 13.6 126.3 13.9 Q125.5 24 126.2 34 M125.7 86 Q126.4 96 125.8 106.3 Q116 105.5 106 106.2 M34 105.7 Q24 106.5 13.8 105.8 Q14.6 96 13.7 86',
  ];

  function boilEmptyState(title, sub, options) {
    ensureBrandStyles();
    const o = options || {};
    const size = o.size === undefined ? 84 : Number(o.size);
    const variant = o.variant === 'light' ? 'light' : 'dark';
    const boil = o.boil === undefined ? true : o.boil;
    const logoVariant = o.logoVariant || (variant === 'dark' ? 'badge' : variant);
    const markSize = logoVariant === 'badge' ? Math.round(size * 0.84) : size;
    const ink = variant === 'dark' ? theme.text : theme.ink;
    const gleam = variant === 'light' ? '#1f9d6a' : '#2fb37c';
    const mode = boil === false ? ' orvane-boil-static' : boil === 'hover' ? ' orvane-boil-hover' : '';
    const finder = frames(
      boil,
      (k) => `<path d="${BRACKETS[k - 1]}" fill="none" stroke="${ink}" stroke-opacity="0.22" stroke-width="2" stroke-linecap="round" vector-effect="non-scaling-stroke"/><circle cx="${[119, 119.3, 118.7][k - 1]}" cy="${[21, 20.7, 21.3][k - 1]}" r="2.2" fill="${gleam}"/>`,
    );
    const mark = orvaneLogo(markSize, { variant: logoVariant, boil, label: '' });
    const cls = classes('orvane-empty-state', boil, [variant === 'light' ? 'light' : '', o.className || ''].filter(Boolean).join(' '));
    return (
      `<div class="${cls}">` +
      `<div class="orvane-empty-frame" style="width:${size + 32}px;height:${size + 18}px">` +
      `<svg class="orvane-viewfinder orvane-boil${mode}" viewBox="0 0 140 120" preserveAspectRatio="none" aria-hidden="true" focusable="false">${finder}</svg>${mark}</div>` +
      (title ? `<div class="orvane-empty-title">${text(title)}</div>` : '') +
      (sub ? `<div class="orvane-empty-sub">${text(sub)}</div>` : '') +
      (o.actionHtml ? `<div class="orvane-empty-action">${o.actionHtml}</div>` : '') +
      '</div>'
    );
  }

  function boilRenderBadge(options) {
    ensureBrandStyles();
    const o = options || {};
    const label = o.label === undefined || o.label === null ? '正在渲染…' : String(o.label);
    const sub = o.sub === undefined || o.sub === null ? '' : String(o.sub);
    const size = o.size === undefined ? 20 : o.size;
    const boil = o.boil === undefined ? true : o.boil;
    const light = o.variant === 'light';
    const ring = light ? theme.ink : theme.face;
    const gleam = light ? '#1f9d6a' : '#2fb37c';
    const mode = boil === false ? ' orvane-boil-static' : boil === 'hover' ? ' orvane-boil-hover' : '';
    const iris = frames(boil, (k) => {
      const shift = [0, 7, -6][k - 1];
      let blades = '';
      for (let b = 0; b < 6; b++) {
        const t = ((b * 60 + shift) * Math.PI) / 180;
        const x1 = (12 + 3.2 * Math.cos(t)).toFixed(2);
        const y1 = (12 + 3.2 * Math.sin(t)).toFixed(2);
        const x2 = (12 + 8.6 * Math.cos(t + 1.05)).toFixed(2);
        const y2 = (12 + 8.6 * Math.sin(t + 1.05)).toFixed(2);
        blades += `<path d="M${x1} ${y1} L${x2} ${y2}"/>`;
      }
      const dash = k === 1 ? '' : ` stroke-dasharray="${k === 2 ? '9 1.6' : '7 1.4'}"`;
      return `<g fill="none" stroke="${ring}" stroke-width="1.6" stroke-linecap="round"><circle cx="12" cy="12" r="9.2"${dash}/>${blades}</g><circle cx="12" cy="12" r="1.8" fill="${gleam}"/>`;
    });
    const cls = classes('orvane-render-badge', boil, [light ? 'light' : '', o.className || ''].filter(Boolean).join(' '));
    return (
      `<span class="${cls}" role="status" aria-live="polite">` +
      `<svg class="orvane-boil${mode}" width="${text(length(size, 20))}" height="${text(length(size, 20))}" viewBox="0 0 24 24" aria-hidden="true" focusable="false">${iris}</svg>` +
      `<span class="orvane-render-label">${text(label)}</span>` +
      (sub ? `<span class="orvane-render-sub">${text(sub)}</span>` : '') +
      '</span>'
    );
  }

  ensureBrandStyles();

  return { theme, orvaneLogo, boilUnderline, boilDivider, boilCornerMarks, boilEmptyState, boilRenderBadge, ensureBrandStyles };
})();

function orvaneLogo(size, options) {
  return OrvaneBrand.orvaneLogo(size, options);
}
function boilUnderline(width, options) {
  return OrvaneBrand.boilUnderline(width, options);
}
function boilDivider(options) {
  return OrvaneBrand.boilDivider(options);
}
function boilCornerMarks(options) {
  return OrvaneBrand.boilCornerMarks(options);
}
function boilEmptyState(title, sub, options) {
  return OrvaneBrand.boilEmptyState(title, sub, options);
}
function boilRenderBadge(options) {
  return OrvaneBrand.boilRenderBadge(options);
}
function ensureBrandStyles() {
  return OrvaneBrand.ensureBrandStyles();
}
