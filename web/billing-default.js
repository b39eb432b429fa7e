// The built-in billing document: what the membership and recharge pages show when neither the
// account nor the public read nor the cache gives anything better.
//
// Provides: orvaneBillingDefault
// Relies on: (nothing)

'use strict';

var orvaneBillingDefault = (() => {
  const ROWS = [
    ['asr_hours', '自动字幕时长', '超出后按额度计费', 'AI 能力', ['5 小时（一次性）', '10 小时/月', '20 小时/月', '40 小时/月', '80 小时/月']],
    ['parallel', '并行生成任务', '', 'AI 能力', ['1 个', '2 个', '6 个', '8 个', '不限']],
    ['premium_models', '高级模型', '用量更大的高质量模型', 'AI 能力', ['—', '可用', '可用', '可用', '可用']],
    ['voice_clone', '声音克隆', '', '资产', ['1 个（仅试听）', '1 个', '2 个', '4 个', '不限']],
    ['avatar', '自定义角色形象', '', '资产', ['—', '1 个', '2 个', '4 个', '不限']],
    ['export', '本地导出', '', '导出', ['最高 1080p，无水印', '最高 4K（视设备）', '最高 4K（视设备）', '最高 4K（视设备）', '最高 4K（视设备）']],
    ['pack_discount', '加购额度折扣', '', '额度', ['需订阅后加购', '无', '9 折', '85 折', '8 折']],
    ['support', '客服支持', '', '服务', ['社区', '邮件', '邮件优先', '优先', '专属']],
  ];
  const PLANS = [
    ['free', '免费版', '本地剪辑完全免费', '', false, 0, 0, 'on_sale', ['完整本地剪辑', '最高 1080p 导出，无水印', 'SRT 字幕导出']],
    ['starter', '入门版', '轻度使用 AI 剪辑', '', false, 100, 0, 'coming_soon', ['自动字幕每月 10 小时', '最高 4K 导出']],
    ['creator', '创作者版', '稳定更新的创作者', '最受欢迎', true, 200, 10, 'coming_soon', ['自动字幕每月 20 小时', '加购额度 9 折']],
    ['pro', '专业版', '团队和高频产出', '', false, 400, 15, 'coming_soon', ['自动字幕每月 40 小时', '加购额度 85 折']],
    ['max', '旗舰版', '大批量生成', '', false, 800, 20, 'coming_soon', ['自动字幕每月 80 小时', '加购额度 8 折']],
  ];
  const PACKS = [[1, '小额补充', 100, 0, ''], [2, '常用', 500, 25, '多送 5%'], [3, '大份', 1000, 80, '多送 8%']];
  return {
    settings: {
      credit_name: '额度',
      yearly_discount_label: '年付最高省 30%',
      billing_notice: '支付由 Creem 安全处理，澜岑 Orvane 不保存你的银行卡信息。',
      pack_notice: '加购额度需有效订阅，购买后 365 天内有效，先用套餐额度再用加购额度。',
      support_email: '',
      show_comparison: true,
      signup_credits: 0,
    },
    plans: PLANS.map(([code, name, tagline, badge, highlight, credits, discount, status, features], k) => ({
      code, name, tagline, badge, highlight, currency: 'CNY', price_month_cents: 0, price_year_cents: 0, list_price_month_cents: 0,
      monthly_credits: credits, pack_discount_percent: discount, features,
      benefits: Object.fromEntries(ROWS.map((r) => [r[0], r[4][k]])),
      checkout_url_month: '', checkout_url_year: '', status,
    })),
    benefits: ROWS.map(([code, label, hint, grp]) => ({ code, label, hint, grp })),
    packs: PACKS.map(([id, name, credits, bonus, badge]) => ({
      id, name, credits, bonus_credits: bonus, currency: 'CNY', price_cents: 0, badge, requires_subscription: true, valid_days: 365, checkout_url: '', status: 'coming_soon',
    })),
    bonus: null,
    announcements: [],
  };
})();
