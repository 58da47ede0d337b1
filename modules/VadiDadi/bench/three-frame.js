// One three.js frame of 1,000 lit, shadow-casting meshes over a shadowed ground on a 256 × 256
// canvas, the same script here and in Chromium; each frame ends with a 1 × 1 read-back so that the
// GL work is in the time. The answer is the milliseconds of each measured frame.
'use strict';
// The scene: 1,000 lit, shadow-casting meshes over a shadowed ground, drawn at width × height.
function threeScene(THREE, canvas, width, height) {
  const renderer = new THREE.WebGLRenderer({canvas, antialias: false});
  renderer.setPixelRatio(1);
  renderer.setSize(width, height, false);
  renderer.shadowMap.enabled = true;
  const scene = new THREE.Scene();
  const camera = new THREE.PerspectiveCamera(50, width / height, 0.1, 200);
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
  return {renderer, scene, camera, meshes};
}
function threeFrames(THREE, canvas, frames) {
  const {renderer, scene, camera, meshes} = threeScene(THREE, canvas, 256, 256);
  const gl = renderer.getContext();
  const pixel = new Uint8Array(4);
  const times = [];
  for (let f = 0; f < frames + 5; ++f) {
    const start = performance.now();
    for (let i = 0; i < meshes.length; ++i) meshes[i].rotation.y = f * 0.02 + i;
    renderer.render(scene, camera);
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
    if (f >= 5) times.push(performance.now() - start);
  }
  return times;
}
