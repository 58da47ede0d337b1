// A seeded Babylon.js scene on its WebGPU engine, with the engine's WGSL materials (its GLSL road
// would fetch shader compilers from the network): lit meshes, one raw texture, 60 frames, then the
// last frame read back in the page, in RGBA order whatever the canvas's format. Chromium's answer
// (record.mjs) and the player's must agree.
// `babylonWebGpuScene` resolves to {frames, size, pixels} or rejects with the failing step.
'use strict';
function babylonWebGpuScene(BABYLON, canvas, frameCount) {
  let seed = 4321;
  const random = () => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed / 0x7fffffff;
  };
  const size = canvas.width;
  let step = 'engine';
  const engine = new BABYLON.WebGPUEngine(canvas, { antialias: false, adaptToDeviceRatio: false, stencil: true });
  let scene;
  const fail = (e) => { throw new Error(step + ': ' + (e && e.stack || e)); };
  return engine.initAsync().then(() => {
    step = 'scene';
    scene = new BABYLON.Scene(engine);
    scene.clearColor = new BABYLON.Color4(0.12, 0.18, 0.25, 1);
    const camera = new BABYLON.FreeCamera('camera', new BABYLON.Vector3(0, 1.5, -6), scene);
    camera.setTarget(BABYLON.Vector3.Zero());
    const light = new BABYLON.HemisphericLight('sky', new BABYLON.Vector3(0.3, 1, -0.4), scene);
    light.intensity = 0.9;
    const texels = new Uint8Array(8 * 8 * 4);
    for (let i = 0; i < 64; ++i) {
      const on = ((i & 7) + (i >> 3)) & 1;
      texels.set(on ? [230, 200, 60, 255] : [40, 90, 200, 255], i * 4);
    }
    const texture = BABYLON.RawTexture.CreateRGBATexture(texels, 8, 8, scene, false, false, BABYLON.Texture.NEAREST_SAMPLINGMODE);
    const meshes = [];
    for (let i = 0; i < 5; ++i) {
      const name = 'mesh' + i;
      const mesh = i % 3 === 0 ? BABYLON.MeshBuilder.CreateBox(name, { size: 1 }, scene)
        : i % 3 === 1 ? BABYLON.MeshBuilder.CreateSphere(name, { diameter: 1.2, segments: 12 }, scene)
          : BABYLON.MeshBuilder.CreateTorus(name, { diameter: 1, thickness: 0.4, tessellation: 16 }, scene);
      const material = new BABYLON.StandardMaterial('material' + i, scene);
      if (i % 2 === 0) material.diffuseTexture = texture;
      else material.diffuseColor = new BABYLON.Color3(random(), random(), random());
      mesh.material = material;
      mesh.position.set(random() * 4 - 2, random() * 2 - 1, random() * 2 - 1);
      meshes.push([mesh, 0.02 + random() * 0.03]);
    }
    // The engine's loop begins and ends its frames: its commands are submitted at a frame's end.
    return new Promise((resolve, reject) => {
      let frame = 0;
      engine.runRenderLoop(() => {
        try {
          step = 'frame ' + frame;
          for (const [mesh, spin] of meshes) mesh.rotation.set(frame * spin, frame * spin * 0.7, 0);
          scene.render();
          if (++frame === frameCount) {
            // Read in the frame that drew it: the canvas texture is gone once the frame has ended.
            engine.stopRenderLoop();
            step = 'read back';
            engine.readPixels(0, 0, size, size).then(resolve, reject);
          }
        } catch (e) {
          reject(e);
        }
      });
    });
  }).then((pixels) => {
    // The engine reads its canvas as the canvas stores it: in RGBA order on any preferred format.
    const bytes = Array.from(new Uint8Array(pixels.buffer, pixels.byteOffset, pixels.byteLength));
    if (navigator.gpu.getPreferredCanvasFormat() === 'bgra8unorm') {
      for (let i = 0; i < bytes.length; i += 4) [bytes[i], bytes[i + 2]] = [bytes[i + 2], bytes[i]];
    }
    return { frames: frameCount, size, pixels: bytes };
  }, fail);
}
