// The sample dashboard and the connector page: filters, sorting, charts, review and the CSV file.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, settle } = require('./harness.js');

const DAY = 86400000;

test('sample dashboard', async (t) => {
  const page = await openPage();
  t.after(() => page.close());
  const doc = page.document;
  const ev = page.ev;
  const saved = [];
  page.handlers.export_file = (bytes, headers) => {
    saved.push({ bytes: Buffer.from(bytes), headers });
    return '/d/Orvane-1.' + headers['x-extension'];
  };
  const titles = () => [...doc.querySelectorAll('#dashTable tbody tr td:first-child .cut')].map((e) => e.textContent);
  const column = (k) => [...doc.querySelectorAll('#dashTable tbody tr')].map((r) => r.children[k + 1].textContent);
  const today = new Date().toISOString().slice(0, 10);
  const back = (i) => new Date(Date.parse(today) - i * DAY).toISOString().slice(0, 10);

  await t.test('page 4: head, tabs, 36 rows, the first 30 shown newest first', () => {
    ev('go(4)');
    assert.equal(doc.querySelector('#main h1').textContent, '数据看板');
    assert.equal(doc.querySelector('.page-head .muted').textContent, '虚构样例 · ' + today);
    assert.deepEqual([...doc.querySelectorAll('#main .tab button')].map((b) => b.textContent), ['全部频道', '♪ 样例 · 城市日记', '红 样例 · 一日三餐', '哔 样例 · 开箱室']);
    assert.equal(doc.querySelector('#main .tab .badge').getAttribute('title'), '抖音');
    assert.equal(doc.getElementById('dashCount').textContent, '36 条');
    assert.equal(titles().length, 30);
    assert.deepEqual(titles().slice(0, 4), ['周末街角的咖啡店 · 12', '十分钟家常菜 · 12', '桌面好物开箱 · 12', '周末街角的咖啡店 · 11']);
    // row 1: views 473, interactions 25+1+9+1 = 36, rate 7.61 %
    assert.deepEqual([...doc.querySelectorAll('#dashTable tbody tr')][1].children[0].querySelector('.row').textContent, '红样例 · 一日三餐 · ' + back(1) + '复盘');
    assert.deepEqual(column(0).slice(0, 2), ['300', '473']);
    assert.deepEqual(column(1).slice(0, 2), ['12', '36']);
    assert.deepEqual(column(2).slice(0, 2), ['4.00%', '7.61%']);
    assert.deepEqual([...doc.querySelectorAll('#dashTable th')].map((h) => h.textContent), ['作品 / 日期 ↓', '播放量 ⌄', '互动次数 ⌄', '互动率 ⌄', '点赞 ⌄', '评论 ⌄', '收藏数 ⌄', '转发数 ⌄', '曝光量 ⌄']);
  });

  await t.test('charts: totals, 40 bars, first and last date', () => {
    const panels = [...doc.querySelectorAll('#dashCharts .panel')];
    assert.deepEqual(panels.map((p) => p.querySelector('b').textContent), ['播放量', '互动次数', '收藏数']);
    const views = Array.from({ length: 36 }, (_, i) => 300 + ((173 * i) % 1420)).reduce((a, b) => a + b, 0);
    assert.equal(panels[0].querySelector('.num').textContent, views.toLocaleString('zh-CN'));
    const bars = [...panels[0].querySelectorAll('rect')];
    assert.equal(bars.length, 40);
    assert.deepEqual([bars[0].getAttribute('x'), bars[39].getAttribute('x'), bars[0].getAttribute('width'), bars[0].getAttribute('rx')], ['0', '312', '5', '1']);
    // span 36 days: the newest row (i = 0) falls in bar 38, and the tallest bar reaches 65 units
    const heights = bars.map((b) => Number(b.getAttribute('height')));
    assert.equal(Math.max(...heights), 65);
    assert.ok(heights.every((h) => h >= 1));
    assert.equal(bars[38].querySelector('title').textContent, '300');
    assert.deepEqual([...panels[0].querySelectorAll('.between.muted span')].map((s) => s.textContent), [back(35), today]);
  });

  await t.test('sorting: a column starts descending, again flips, another starts descending', () => {
    ev('order(0)');
    const desc = column(0).map((v) => Number(v.replace(/,/g, '')));
    assert.deepEqual(desc, [...desc].sort((a, b) => b - a));
    assert.equal(doc.querySelectorAll('#dashTable th')[1].textContent, '播放量 ↓');
    ev('order(0)');
    const asc = column(0).map((v) => Number(v.replace(/,/g, '')));
    assert.deepEqual(asc, [...asc].sort((a, b) => a - b));
    assert.equal(doc.querySelectorAll('#dashTable th')[1].textContent, '播放量 ↑');
    ev('order(7)');
    assert.equal(doc.querySelectorAll('#dashTable th')[8].textContent, '曝光量 ↓');
    assert.equal(column(7)[0], (2300 + 43 * 35).toLocaleString('zh-CN'));
    doc.querySelectorAll('#dashTable th')[0].click();
    assert.equal(doc.querySelectorAll('#dashTable th')[0].textContent, '作品 / 日期 ↓');
  });

  await t.test('null values come last in both directions', () => {
    const rows = [{ id: 'a', views: 10 }, { id: 'n1' }, { id: 'b', views: 30 }, { id: 'n2' }, { id: 'c', views: 20 }];
    for (const [dir, want] of [[-1, 'b c a n1 n2'], [1, 'a c b n1 n2']]) {
      assert.equal(ev(`order.sortRows(${JSON.stringify(rows)}, 0, ${dir}).map((r) => r.id).join(' ')`), want);
    }
    assert.equal(ev(`order.sortRows([{ id: 'z', views: 0, likes: 1 }, { id: 'y', views: 5, likes: 1 }], 2, -1).map((r) => r.id).join(' ')`), 'y z', 'no rate for 0 views');
  });

  await t.test('search, window and account reset the limit; 加载更多 adds 50', () => {
    ev('go(4)');
    doc.querySelector('#dashTable button.outline').click();
    assert.equal(titles().length, 36);
    assert.equal(doc.querySelectorAll('#dashTable > button').length, 0);
    const field = doc.getElementById('dashQuery');
    field.value = '家常';
    field.dispatchEvent(new page.window.Event('input'));
    assert.equal(doc.getElementById('dashCount').textContent, '12 条');
    assert.ok(titles().every((x) => x.startsWith('十分钟家常菜')));
    field.value = '';
    field.dispatchEvent(new page.window.Event('input'));
    assert.equal(titles().length, 30, 'the search reset the limit');
    const windowSelect = doc.getElementById('dashWindow');
    assert.deepEqual([...windowSelect.options].map((o) => o.textContent), ['全部日期', '近 7 天发布', '近 30 天发布', '近 90 天发布', '近 365 天发布']);
    windowSelect.value = '7';
    windowSelect.dispatchEvent(new page.window.Event('change'));
    assert.equal(doc.getElementById('dashCount').textContent, '7 条');
    assert.deepEqual([...doc.querySelectorAll('#dashTable tbody .row > span:not(.badge)')].map((s) => s.textContent.split(' · ').at(-1)), [0, 1, 2, 3, 4, 5, 6].map(back));
    ev('choose(2)');
    assert.equal(doc.getElementById('dashWindow').value, '0', 'an account clears the window');
    assert.equal(doc.getElementById('dashCount').textContent, '12 条');
    assert.equal(doc.querySelector('#main .tab button.on').textContent, '哔 样例 · 开箱室');
  });

  await t.test('a search matching nothing', () => {
    ev('choose(-1)');
    const field = doc.getElementById('dashQuery');
    field.value = '不存在';
    field.dispatchEvent(new page.window.Event('input'));
    assert.equal(doc.getElementById('dashCount').textContent, '0 条');
    assert.equal(doc.querySelector('#dashTable .empty').textContent, '没有匹配的作品试试调整搜索关键词、频道或日期筛选。');
    for (const p of doc.querySelectorAll('#dashCharts .panel')) {
      assert.deepEqual([...p.querySelectorAll('.between.muted span')].map((s) => s.textContent), ['—', '—']);
      assert.equal(p.querySelector('.num').textContent, '—');
    }
  });

  await t.test('review: the best row per metric', () => {
    ev('choose(-1); review()');
    assert.equal(doc.querySelector('#dlg h3').textContent, '作品复盘');
    assert.equal(doc.querySelector('#dlg p').textContent, '本地统计 · 36 条作品 · 未调用模型');
    assert.deepEqual([...doc.querySelectorAll('#dlg h4')].map((h) => h.textContent), ['播放量最高　1,684', '互动次数最高　88', '收藏数最高　16']);
    ev('review(1)');
    assert.equal(doc.querySelector('#dlg h4').textContent, '播放量　473');
    assert.equal(doc.querySelectorAll('#dlg p')[1].textContent, '十分钟家常菜 · 12');
    ev('dlg.close()');
  });

  await t.test('CSV: quoted cells, apostrophes before formula starts, CR LF, BOM', async () => {
    ev('choose(1)');
    await ev('csv()');
    await settle(page);
    const { bytes, headers } = saved.at(-1);
    assert.equal(headers['x-extension'], 'csv');
    assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
    const lines = bytes.toString('utf8').slice(1).split('\r\n');
    assert.equal(lines.length, 13);
    assert.equal(lines[0], '"平台","账号","作品","日期","播放量","互动次数","互动率","点赞","评论","收藏数","转发数","曝光量"');
    assert.equal(lines[1], `"小红书","样例 · 一日三餐","十分钟家常菜 · 12","${back(1)}","473","36","7.61%","25","1","9","1","2343"`);
    assert.equal(doc.querySelector('#dlg h3').textContent, '导出完成');
  });

  await t.test('CSV cells a spreadsheet would run are defused', () => {
    // The cell rule on its own: the sample titles start with plain text.
    const cases = [['=SUM(A1:A9)', `"'=SUM(A1:A9)"`], ['-1', `"'-1"`], ['+1', `"'+1"`], ['@cmd', `"'@cmd"`], [' x', `"' x"`], ['\tx', `"'\tx"`], ['说 "好"', '"说 ""好"""'], ['a-b', '"a-b"']];
    for (const [cell, want] of cases) assert.equal(ev(`csv.cell(${JSON.stringify(cell)})`), want, cell);
  });

  await t.test('connectors', () => {
    ev('go(5)');
    assert.equal(doc.querySelector('#main h1').textContent, '连接器');
    assert.equal(doc.querySelector('.page-head .sub').textContent, '以下为虚构示例。未连接任何平台，不读取个人账号。');
    const panels = [...doc.querySelectorAll('#main .panel')];
    assert.deepEqual(panels.map((p) => p.querySelector('b').textContent), ['抖音 · 样例 · 城市日记', '小红书 · 样例 · 一日三餐', '哔哩哔哩 · 样例 · 开箱室']);
    assert.equal(panels[1].querySelector('.muted').textContent, `${today}　粉丝 1200　12 条作品`);
    panels[2].querySelector('button').click();
    assert.equal(ev('page'), 4);
    assert.equal(doc.querySelector('#main .tab button.on').textContent, '哔 样例 · 开箱室');
  });
});
