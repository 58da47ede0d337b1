// A lit, textured, shadowed three.js scene on a 64 × 64 canvas, drawn `frames` times; the answer is
// the drawing buffer's RGBA bytes, bottom row first, as readPixels gives them, and a function that
// draws more frames (which JSON leaves out).
'use strict';
function threeScene(THREE, canvas, frames) {
  const renderer = new THREE.WebGLRenderer({canvas, antialias: false, preserveDrawingBuffer: true});
  renderer.setPixelRatio(1);
  renderer.setSize(64, 64, false);
  renderer.shadowMap.enabled = true;
  renderer.shadowMap.type = THREE.PCFShadowMap;
  const scene = new THREE.Scene();
  scene.background = new THREE.Color(0x203040);
  const camera = new THREE.PerspectiveCamera(50, 1, 0.1, 100);
  camera.position.set(3, 4, 6);
  camera.lookAt(0, 0.5, 0);
  const size = 8;
  const texels = new Uint8Array(size * size * 4);
  for (let y = 0; y < size; ++y) {
    for (let x = 0; x < size; ++x) {
      const on = (x + y) % 2 === 0;
      texels.set(on ? [230, 120, 40, 255] : [40, 90, 200, 255], (y * size + x) * 4);
    }
  }
  const texture = new THREE.DataTexture(texels, size, size);
  texture.magFilter = THREE.NearestFilter;
  texture.needsUpdate = true;
  const box = new THREE.Mesh(new THREE.BoxGeometry(1.5, 1.5, 1.5), new THREE.MeshStandardMaterial({map: texture}));
  box.position.y = 1;
  box.castShadow = true;
  const ground = new THREE.Mesh(new THREE.PlaneGeometry(8, 8), new THREE.MeshStandardMaterial({color: 0x88aa88}));
  ground.rotation.x = -Math.PI / 2;
  ground.receiveShadow = true;
  const light = new THREE.DirectionalLight(0xffffff, 2.5);
  light.position.set(3, 6, 2);
  light.castShadow = true;
  light.shadow.mapSize.set(256, 256);
  scene.add(box, ground, light, new THREE.AmbientLight(0xffffff, 0.4));
  for (let i = 0; i < frames; ++i) {
    box.rotation.y = i * 0.01;
    renderer.render(scene, camera);
  }
  const gl = renderer.getContext();
  const pixels = new Uint8Array(64 * 64 * 4);
  gl.readPixels(0, 0, 64, 64, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
  const more = (count) => {
    for (let i = 0; i < count; ++i) renderer.render(scene, camera);
  };
  return {frames, error: gl.getError(), pixels: Array.from(pixels), more};
}
