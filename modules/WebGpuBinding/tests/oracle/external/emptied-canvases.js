// The 2×2 canvases of the external-image cases that have nothing left to show: lost, cleared,
// never drawn, resized, or with no context. A function of the page's document, read by the
// recording and by the player's own run of the cases.
function emptiedCanvases() {
  return {
    webglLost: () => {
      const canvas = document.createElement('canvas');
      canvas.width = canvas.height = 2;
      const gl = canvas.getContext('webgl', {preserveDrawingBuffer: true});
      gl.clearColor(1, 0, 0, 1);
      gl.clear(gl.COLOR_BUFFER_BIT);
      gl.getExtension('WEBGL_lose_context').loseContext();
      return canvas;
    },
    webgl2Lost: () => {
      const canvas = document.createElement('canvas');
      canvas.width = canvas.height = 2;
      const gl = canvas.getContext('webgl2', {preserveDrawingBuffer: true});
      gl.clearColor(0, 1, 0, 1);
      gl.clear(gl.COLOR_BUFFER_BIT);
      gl.getExtension('WEBGL_lose_context').loseContext();
      return canvas;
    },
    canvas2dReset: () => {
      const canvas = document.createElement('canvas');
      canvas.width = canvas.height = 2;
      const context = canvas.getContext('2d');
      context.fillStyle = 'rgb(255, 0, 0)';
      context.fillRect(0, 0, 2, 2);
      canvas.width = 2;
      return canvas;
    },
    canvas2dContextReset: () => {
      const canvas = document.createElement('canvas');
      canvas.width = canvas.height = 2;
      const context = canvas.getContext('2d');
      context.fillStyle = 'rgb(255, 0, 0)';
      context.fillRect(0, 0, 2, 2);
      context.reset();
      return canvas;
    },
    webglNeverDrawn: () => {
      const canvas = document.createElement('canvas');
      canvas.width = canvas.height = 2;
      canvas.getContext('webgl');
      return canvas;
    },
    webglResized: () => {
      const canvas = document.createElement('canvas');
      canvas.width = canvas.height = 2;
      const gl = canvas.getContext('webgl', {preserveDrawingBuffer: true});
      gl.clearColor(1, 0, 0, 1);
      gl.clear(gl.COLOR_BUFFER_BIT);
      canvas.width = 2;
      return canvas;
    },
    noContext: () => {
      const canvas = document.createElement('canvas');
      canvas.width = canvas.height = 2;
      return canvas;
    },
  };
}
if (typeof module !== 'undefined') module.exports = emptiedCanvases;
