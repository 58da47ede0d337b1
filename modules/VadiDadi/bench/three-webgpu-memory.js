// A three.js WebGPURenderer scene of 400 meshes (three geometries, a material of its own each, one
// data texture) that turn frame by frame. `threeWebGpuMemoryStart(THREE, canvas)` makes it;
// `threeWebGpuMemoryTo(n)` draws on until frame n is drawn and the queue has done its work. Run by
// ThreeWebGpuMemoryBench.cpp and, in Chromium, by three-webgpu-memory.mjs, which read the resident
// memory between the steps.
'use strict';
let threeWebGpuMemoryDraw = null;
let threeWebGpuMemoryDrawn = 0;

function threeWebGpuMemoryStart(THREE, canvas) {
  let seed = 4242;
  const random = () => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed / 0x7fffffff;
  };
  const renderer = new THREE.WebGPURenderer({ canvas, antialias: false, alpha: false });
  renderer.setPixelRatio(1);
  renderer.setSize(canvas.width, canvas.height, false);
  const scene = new THREE.Scene();
  scene.background = new THREE.Color(0x203040);
  const camera = new THREE.PerspectiveCamera(50, canvas.width / canvas.height, 0.1, 100);
  camera.position.set(0, 0, 22);
  scene.add(new THREE.AmbientLight(0xffffff, 0.3));
  const sun = new THREE.DirectionalLight(0xffeedd, 2.0);
  sun.position.set(3, 5, 4);
  scene.add(sun);
  const texels = new Uint8Array(8 * 8 * 4);
  for (let i = 0; i < 64; ++i) texels.set(((i & 7) + (i >> 3)) & 1 ? [230, 200, 60, 255] : [40, 90, 200, 255], i * 4);
  const texture = new THREE.DataTexture(texels, 8, 8, THREE.RGBAFormat);
  texture.needsUpdate = true;
  const geometries = [new THREE.BoxGeometry(0.6, 0.6, 0.6), new THREE.SphereGeometry(0.35, 12, 8),
    new THREE.TorusGeometry(0.3, 0.1, 8, 12)];
  const meshes = [];
  for (let i = 0; i < 400; ++i) {
    const material = i % 2 === 0
      ? new THREE.MeshStandardMaterial({ map: texture, roughness: 0.6, metalness: 0.1 })
      : new THREE.MeshLambertMaterial({ color: new THREE.Color(random(), random(), random()) });
    const mesh = new THREE.Mesh(geometries[i % 3], material);
    mesh.position.set((i % 20) - 9.5, Math.floor(i / 20) * 0.9 - 8.5, random() * 2 - 1);
    mesh.userData.spin = 0.02 + random() * 0.03;
    scene.add(mesh);
    meshes.push(mesh);
  }
  return renderer.init().then(() => {
    if (!renderer.backend.isWebGPUBackend) throw new Error('three chose its WebGL back end');
    const device = renderer.backend.device;
    threeWebGpuMemoryDraw = () => {
      const frame = ++threeWebGpuMemoryDrawn;
      for (const mesh of meshes) mesh.rotation.set(frame * mesh.userData.spin, frame * mesh.userData.spin * 0.7, 0);
      renderer.render(scene, camera);
      return device.queue.onSubmittedWorkDone();
    };
    return 'ready';
  });
}

function threeWebGpuMemoryTo(target) {
  const next = () => threeWebGpuMemoryDrawn >= target ? 'frame ' + target : threeWebGpuMemoryDraw().then(next);
  return Promise.resolve().then(next);
}
