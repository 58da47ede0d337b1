// A page of `count` images, each its own data: URL (the fragment tells them apart), appended to the
// body; resolves with the milliseconds from the first element to the last load or error event.
// Shared by ImagePageBench.cpp (this runtime) and image-page-bench.mjs (headless Chromium).
globalThis.imagePageBench = (count) => new Promise((resolve) => {
  const png = 'data:image/png;base64,' +
    'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAFElEQVQI12Nk+M/QwMDAwMDEAAUAFyYBgyc0dBQAAAAASUVORK5CYII=';
  const start = performance.now();
  let left = count;
  const done = () => { if (--left === 0) resolve(performance.now() - start); };
  for (let i = 0; i < count; ++i) {
    const img = new Image();
    img.onload = done;
    img.onerror = done;
    img.src = png + '#' + i;
    document.body.appendChild(img);
  }
});
