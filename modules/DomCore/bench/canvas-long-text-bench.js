// One benchmark body shared by the runtime benchmark (dom_core_canvas_long_text_bench) and headless
// Chromium (canvas-long-text-bench.mjs): `runLongTextBench(kind, units)` makes one text call on a
// string of `units` UTF-16 code units and returns what it measured (or one pixel's alpha).
globalThis.longTextSetup = function () {
  const c = document.createElement('canvas');
  c.width = 1024;
  c.height = 256;
  globalThis.longTextCtx = c.getContext('2d');
};
// Latin, Arabic, CJK and an emoji, repeated; the plain text is Latin words alone.
function longText(kind, units) {
  const piece = kind.endsWith('Mixed') ? 'Hello world \u0645\u0631\u062d\u0628\u0627 \u4f60\u597d\u4e16\u754c \u{1F600} '
                                       : 'lorem ipsum dolor ';
  return piece.repeat(Math.ceil(units / piece.length)).slice(0, units).replace(/[\uD800-\uDBFF]$/, ' ');
}
// Each call's text starts with a digit of its own, so that no layout cache answers it.
let longTextSerial = 0;
globalThis.runLongTextBench = function (kind, units) {
  const ctx = globalThis.longTextCtx;
  const text = String(longTextSerial++ % 10) + longText(kind, units - 1);
  ctx.font = '16px sans-serif';
  ctx.clearRect(0, 0, 1024, 256);
  if (kind.startsWith('measureText')) return ctx.measureText(text).width;
  if (kind.startsWith('fillTextMaxWidth')) ctx.fillText(text, 0, 100, 1000);
  else if (kind.startsWith('fillText')) ctx.fillText(text, 0, 100);
  else if (kind.startsWith('strokeText')) ctx.strokeText(text, 0, 100);
  return ctx.getImageData(0, 100, 1, 1).data[3];
};
