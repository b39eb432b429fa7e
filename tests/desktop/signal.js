// Runs in the real window (orvane-smoke): starts a long FFmpeg job registered in Jobs and reports
// once its part file is growing; signal.sh then stops the program with a signal.
(async function () {
  'use strict';
  const post = (m) => window.webkit.messageHandlers.smoke.postMessage(JSON.stringify(m));
  try {
    const job = await window.__ORVANE__.invoke('smoke_job', {dest: window.__SMOKE__.jobDest});
    post({type: 'log', text: 'JOB RUNNING ' + job.part});
  } catch (e) {
    post({type: 'log', text: 'JOB FAILED ' + String(e)});
  }
})();
