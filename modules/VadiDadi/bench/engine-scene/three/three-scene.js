// The three.js WebGL scene of three-frame.js played as a game: 1,000 lit, shadow-casting meshes
// turning over a shadowed ground on a 960 × 540 canvas, one frame an animation frame. Every 10 frames
// it logs "engine-scene: frame N at EPOCH_MS" (frames run at a few a second on a software rasteriser).
(function () {
  'use strict';
  const canvas = document.getElementById('scene');
  const renderer = new THREE.WebGLRenderer({canvas, antialias: false});
  renderer.setPixelRatio(1);
  renderer.setSize(960, 540, false);
  renderer.shadowMap.enabled = true;
  const scene = new THREE.Scene();
  const camera = new THREE.PerspectiveCamera(50, 960 / 540, 0.1, 200);
  camera.position.set(0, 30, 40);
  camera.lookAt(0, 0, 0);
  const geometry = new THREE.BoxGeometry(0.8, 0.8, 0.8);
  const materials = [0xd04030, 0x30a050, 0x3050d0, 0xd0b030].map((color) => new THREE.MeshStandardMaterial({color}));
  const meshes = [];
  for (let i = 0; i < 1000; ++i) {
    const mesh = new THREE.Mesh(geometry, materials[i % materials.length]);
    mesh.position.set((i % 40) - 20, 0.5 + (i % 7) * 0.3, Math.floor(i / 40) - 12);
    mesh.castShadow = true;
    mesh.receiveShadow = true;
    scene.add(mesh);
    meshes.push(mesh);
  }
  const ground = new THREE.Mesh(new THREE.PlaneGeometry(60, 60), new THREE.MeshStandardMaterial({color: 0x808080}));
  ground.rotation.x = -Math.PI / 2;
  ground.receiveShadow = true;
  scene.add(ground);
  const light = new THREE.DirectionalLight(0xffffff, 2);
  light.position.set(10, 30, 10);
  light.castShadow = true;
  light.shadow.camera.left = -30; light.shadow.camera.right = 30;
  light.shadow.camera.top = 30; light.shadow.camera.bottom = -30;
  scene.add(light, new THREE.AmbientLight(0xffffff, 0.3));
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
