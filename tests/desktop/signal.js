// Runs in the real window (orvane-smoke): starts a long FFmpeg job registered in Jobs and reports
// once its part file is growing; signal.sh then stops the program with a signal.
(async function () {
  'use strict';
  const post = (m) => window.webkit.messageHandlers.smoke.postMessage(JSON.stringify(m));
  // Each run counts itself in local storage: the web view's storage outlives the program.
  const before = Number(localStorage.getItem('smoke-runs') || 0);
  localStorage.setItem('smoke-runs', String(before + 1));
  post({type: 'log', text: 'RUNS BEFORE ' + before});
  try {
    const job = await window.__ORVANE__.invoke('smoke_job', {dest: window.__SMOKE__.jobDest});
    post({type: 'log', text: 'JOB RUNNING ' + job.part});
  } catch (e) {
    post({type: 'log', text: 'JOB FAILED ' + String(e)});
  }
})();
