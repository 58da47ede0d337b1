// Runs the page's `sinkCase` once the page has loaded, with Math.random seeded so that libraries
// that randomise their sounds play the same ones everywhere; the outcome is left in
// caseLog/caseDone (read by the runtime's test) and in window.__done (read by the recorder). The
// game realm has no atob or btoa yet, which the libraries need for data: URIs.
(function () {
  let seed = 0x2545f491;
  Math.random = function () {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  base64Globals();
  globalThis.sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  globalThis.runSinkCase = function () {
    globalThis.__done = (async () => {
      try {
        globalThis.caseLog = { value: await globalThis.sinkCase() };
      } catch (error) {
        globalThis.caseLog = { threw: String(error && error.stack ? error.stack : error) };
      }
      globalThis.caseDone = true;
      return JSON.stringify(globalThis.caseLog);
    })();
  };
})();
