// A seeded three.js scene drawn by WebGPURenderer: lit meshes, one data texture, 60 frames on the
// canvas, then the last frame into a render target whose pixels are read back. Chromium's answer
// (record.mjs) and the player's must agree. `threeWebGpuScene` resolves to {frames, pixels} or
// rejects with the failing step.
'use strict';
// The renderer, scene, camera and the pose of frame n; shared with the frame benchmark.
function threeWebGpuSceneParts(THREE, canvas) {
  let seed = 12345;
  const random = () => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed / 0x7fffffff;
  };
  const size = canvas.width;
  const renderer = new THREE.WebGPURenderer({ canvas, antialias: false, alpha: false });
  renderer.setPixelRatio(1);
  renderer.setSize(size, size, false);
  const scene = new THREE.Scene();
  scene.background = new THREE.Color(0x203040);
  const camera = new THREE.PerspectiveCamera(50, 1, 0.1, 100);
  camera.position.set(0, 1.5, 6);
  camera.lookAt(0, 0, 0);
  scene.add(new THREE.AmbientLight(0xffffff, 0.3));
  const sun = new THREE.DirectionalLight(0xffeedd, 2.0);
  sun.position.set(3, 5, 4);
  scene.add(sun);
  const texels = new Uint8Array(8 * 8 * 4);
  for (let i = 0; i < 64; ++i) {
    const on = ((i & 7) + (i >> 3)) & 1;
    texels.set(on ? [230, 200, 60, 255] : [40, 90, 200, 255], i * 4);
  }
  const texture = new THREE.DataTexture(texels, 8, 8, THREE.RGBAFormat);
  texture.magFilter = THREE.NearestFilter;
  texture.minFilter = THREE.NearestFilter;
  texture.needsUpdate = true;
  const geometries = [new THREE.BoxGeometry(1, 1, 1), new THREE.SphereGeometry(0.6, 16, 12), new THREE.TorusGeometry(0.5, 0.2, 8, 16)];
  const meshes = [];
  for (let i = 0; i < 5; ++i) {
    const material = i % 2 === 0
      ? new THREE.MeshStandardMaterial({ map: texture, roughness: 0.6, metalness: 0.1 })
      : new THREE.MeshLambertMaterial({ color: new THREE.Color(random(), random(), random()) });
    const mesh = new THREE.Mesh(geometries[i % 3], material);
    mesh.position.set(random() * 4 - 2, random() * 2 - 1, random() * 2 - 1);
    mesh.userData.spin = 0.02 + random() * 0.03;
    scene.add(mesh);
    meshes.push(mesh);
  }
  const pose = (frame) => {
    for (const mesh of meshes) mesh.rotation.set(frame * mesh.userData.spin, frame * mesh.userData.spin * 0.7, 0);
  };
  return { renderer, scene, camera, pose, size };
}

function threeWebGpuScene(THREE, canvas, frameCount) {
  const { renderer, scene, camera, pose, size } = threeWebGpuSceneParts(THREE, canvas);
  let step = 'init';
  return renderer.init().then(() => {
    // three falls back to WebGL without navigator.gpu; that is not this scene.
    if (!renderer.backend.isWebGPUBackend) throw new Error('three chose its WebGL back end');
  }).then(() => new Promise((resolve, reject) => {
    let frame = 0;
    const next = () => {
      try {
        step = 'frame ' + frame;
        pose(frame);
        renderer.render(scene, camera);
        ++frame;
        if (frame < frameCount) requestAnimationFrame(next);
        else resolve();
      } catch (e) {
        reject(e);
      }
    };
    requestAnimationFrame(next);
  })).then(() => {
    step = 'render target';
    const target = new THREE.RenderTarget(size, size, { depthBuffer: true });
    renderer.setRenderTarget(target);
    renderer.render(scene, camera);
    renderer.setRenderTarget(null);
    step = 'read back';
    return renderer.readRenderTargetPixelsAsync(target, 0, 0, size, size);
  }).then((pixels) => ({ frames: frameCount, size, pixels: Array.from(pixels) }), (e) => {
    throw new Error(step + ': ' + (e && e.stack || e));
  });
}
