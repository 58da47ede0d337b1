// The glTF acceptance scene: scene/scene.glb (meshopt buffers, KTX2 textures) loaded by three's
// GLTFLoader through `decoders` ({meshopt, ktx2(renderer)}: three's own in Chromium, the
// TovarinThreeDecoders shim in the player), lit and drawn `frames` times on a 128 × 128 canvas
// under a seeded orbit. Resolves to the drawing buffer's RGBA bytes, bottom row first, and the
// format and colour space each texture was given.
'use strict';
function gltfScene(THREE, GLTFLoader, decoders, canvas, glb, frames) {
  const size = 128;
  const renderer = new THREE.WebGLRenderer({canvas: canvas, antialias: false, preserveDrawingBuffer: true});
  renderer.setPixelRatio(1);
  renderer.setSize(size, size, false);
  const loader = new GLTFLoader();
  loader.setMeshoptDecoder(decoders.meshopt);
  loader.setKTX2Loader(decoders.ktx2(renderer));
  return new Promise(function (resolve, reject) {
    loader.parse(glb, '', resolve, reject);
  }).then(function (gltf) {
    const scene = new THREE.Scene();
    scene.background = new THREE.Color(0x18222c);
    scene.add(gltf.scene);
    const light = new THREE.DirectionalLight(0xffffff, 2.2);
    light.position.set(2, 5, 3);
    scene.add(light, new THREE.AmbientLight(0xffffff, 0.5));
    const camera = new THREE.PerspectiveCamera(45, 1, 0.1, 100);
    // mulberry32: the same orbit on both sides.
    let seed = 74;
    const random = function () {
      seed = (seed + 0x6d2b79f5) | 0;
      let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
      t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
    for (let i = 0; i < frames; ++i) {
      const angle = 0.6 + random() * 0.4;
      camera.position.set(Math.sin(angle) * 4.2, 2.2 + random() * 0.3, Math.cos(angle) * 4.2);
      camera.lookAt(0, -0.2, 0);
      gltf.scene.rotation.y = random() * 0.2;
      renderer.render(scene, camera);
    }
    const textures = [];
    gltf.scene.traverse(function (object) {
      if (!object.isMesh) return;
      for (const name of ['map', 'normalMap']) {
        const texture = object.material[name];
        if (texture) textures.push({slot: name, format: texture.format, colorSpace: texture.colorSpace,
                                    levels: texture.mipmaps.length});
      }
    });
    const gl = renderer.getContext();
    const pixels = new Uint8Array(size * size * 4);
    gl.readPixels(0, 0, size, size, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
    return {frames: frames, error: gl.getError(), textures: textures, pixels: Array.from(pixels)};
  });
}
