// The three.js WebGL scene of three-frame.js (its threeScene) played as a game: 1,000 lit, shadow-casting meshes
// turning over a shadowed ground on a 960 × 540 canvas, one frame an animation frame. Every 10 frames
// it logs "engine-scene: frame N at EPOCH_MS" (frames run at a few a second on a software rasteriser).
(function () {
  'use strict';
  const canvas = document.getElementById('scene');
  const {renderer, scene, camera, meshes} = threeScene(THREE, canvas, 960, 540);
  let frames = 0;
  const frame = () => {
    ++frames;
    for (let i = 0; i < meshes.length; ++i) meshes[i].rotation.y = frames * 0.02 + i;
    renderer.render(scene, camera);
    if (frames % 10 === 0) console.log(`engine-scene: frame ${frames} at ${Date.now()}`);
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  console.log('engine-scene: ready');
})();
