// Four WebGL canvases over a grey page, drawn once: a plain clear, a clear with a scissored
// corner (which way up the frame reaches the screen), a half-transparent premultiplied clear
// and an opaque canvas whose clear alpha does not count.
(function () {
  document.body.style.margin = '0';
  document.body.style.background = 'rgb(200, 200, 200)';
  const place = (left, top, attributes) => {
    const canvas = document.createElement('canvas');
    canvas.width = 70;
    canvas.height = 50;
    canvas.style.position = 'absolute';
    canvas.style.left = left + 'px';
    canvas.style.top = top + 'px';
    document.body.appendChild(canvas);
    return canvas.getContext('webgl2', attributes);
  };
  const plain = place(0, 0, {});
  plain.clearColor(0.2, 0.4, 0.6, 1);
  plain.clear(plain.COLOR_BUFFER_BIT);
  const corner = place(70, 0, {});
  corner.clearColor(0.9, 0.5, 0.1, 1);
  corner.clear(corner.COLOR_BUFFER_BIT);
  corner.enable(corner.SCISSOR_TEST);
  corner.scissor(0, 25, 35, 25); // GL's origin is the bottom left: this is the top-left quarter
  corner.clearColor(0, 1, 0, 1);
  corner.clear(corner.COLOR_BUFFER_BIT);
  const translucent = place(0, 50, {});
  translucent.clearColor(0, 0, 0.5, 0.5);
  translucent.clear(translucent.COLOR_BUFFER_BIT);
  const opaque = place(70, 50, {alpha: false});
  opaque.clearColor(0.5, 0, 0, 0);
  opaque.clear(opaque.COLOR_BUFFER_BIT);
  globalThis.webglCanvasesDrawn = [plain, corner, translucent, opaque].every(Boolean);
})();
