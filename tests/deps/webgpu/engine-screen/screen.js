// A seeded scene (lit, shadowed, instanced, textured) drawn by three.js's WebGPURenderer or
// Babylon.js's WebGPUEngine on a 640 × 360 canvas at the page's top left, or two devices' drawings
// on two canvases, its pose a function of the frame number alone (a fixed clock). `engineScreen(name, engine, canvas)` starts the engine;
// `engineScreenTo(n)` then draws frames until frame n is on the canvas and holds it there, and
// `globalThis.engineScreenShown` names the frame held ("failed: …" when a step failed). A key press
// asks for the next of the frames 1, 60 and 300, so that a player that has no script console can be
// stepped from outside; each held frame is logged as "engine-screen: <name> frame <n>".
'use strict';
globalThis.engineScreenShown = 'starting';
const engineScreenFrames = [1, 60, 300];

function engineScreenRandom(seed) {
  return () => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed / 0x7fffffff;
  };
}

// An 8 × 8 checker of two colours.
function engineScreenTexels() {
  const texels = new Uint8Array(8 * 8 * 4);
  for (let i = 0; i < 64; ++i) {
    const on = ((i & 7) + (i >> 3)) & 1;
    texels.set(on ? [230, 200, 60, 255] : [40, 90, 200, 255], i * 4);
  }
  return texels;
}

// three: a shadow-casting sun over a ground plane, textured boxes, an instanced field of spheres.
function engineScreenThree(THREE, canvas) {
  const random = engineScreenRandom(2468);
  const renderer = new THREE.WebGPURenderer({ canvas, antialias: false, alpha: false });
  renderer.setPixelRatio(1);
  renderer.setSize(canvas.width, canvas.height, false);
  renderer.shadowMap.enabled = true;
  renderer.shadowMap.type = THREE.BasicShadowMap;
  const scene = new THREE.Scene();
  scene.background = new THREE.Color(0x203040);
  const camera = new THREE.PerspectiveCamera(50, canvas.width / canvas.height, 0.1, 100);
  camera.position.set(0, 3, 8);
  camera.lookAt(0, 0, 0);
  scene.add(new THREE.AmbientLight(0xffffff, 0.35));
  const sun = new THREE.DirectionalLight(0xffeedd, 2.0);
  sun.position.set(3, 6, 4);
  sun.castShadow = true;
  sun.shadow.mapSize.set(512, 512);
  Object.assign(sun.shadow.camera, { left: -6, right: 6, top: 6, bottom: -6, near: 0.5, far: 20 });
  scene.add(sun);
  const ground = new THREE.Mesh(new THREE.PlaneGeometry(14, 10), new THREE.MeshLambertMaterial({ color: 0x668855 }));
  ground.rotation.x = -Math.PI / 2;
  ground.position.y = -1;
  ground.receiveShadow = true;
  scene.add(ground);
  const texture = new THREE.DataTexture(engineScreenTexels(), 8, 8, THREE.RGBAFormat);
  texture.magFilter = THREE.NearestFilter;
  texture.minFilter = THREE.NearestFilter;
  texture.needsUpdate = true;
  const boxes = [];
  for (let i = 0; i < 3; ++i) {
    const box = new THREE.Mesh(new THREE.BoxGeometry(1, 1, 1),
      new THREE.MeshStandardMaterial({ map: texture, roughness: 0.6, metalness: 0.1 }));
    box.position.set(i * 2.5 - 2.5, 0.2, 0);
    box.castShadow = true;
    box.userData.spin = 0.01 + random() * 0.02;
    scene.add(box);
    boxes.push(box);
  }
  const count = 24;
  const spheres = new THREE.InstancedMesh(new THREE.SphereGeometry(0.25, 12, 8),
    new THREE.MeshLambertMaterial({ color: 0xffffff }), count);
  spheres.castShadow = true;
  const place = new THREE.Object3D();
  for (let i = 0; i < count; ++i) {
    place.position.set(random() * 10 - 5, -0.6 + random() * 0.4, random() * 4 - 1);
    place.updateMatrix();
    spheres.setMatrixAt(i, place.matrix);
    spheres.setColorAt(i, new THREE.Color(random(), random(), random()));
  }
  scene.add(spheres);
  const pose = (frame) => {
    for (const box of boxes) box.rotation.set(frame * box.userData.spin, frame * box.userData.spin * 0.7, 0);
  };
  return renderer.init().then(() => {
    if (!renderer.backend.isWebGPUBackend) throw new Error('three chose its WebGL back end');
    engineScreenDevice = renderer.backend.device;
    return (frame) => {
      pose(frame);
      renderer.render(scene, camera);
    };
  });
}

// Babylon: the same composition with its standard material, shadow generator and thin instances.
function engineScreenBabylon(BABYLON, canvas) {
  const random = engineScreenRandom(2468);
  const engine = new BABYLON.WebGPUEngine(canvas, { antialias: false, adaptToDeviceRatio: false, stencil: true });
  return engine.initAsync().then(() => {
    engineScreenDevice = engine._device;
    const scene = new BABYLON.Scene(engine);
    scene.clearColor = new BABYLON.Color4(0.125, 0.19, 0.25, 1);
    const camera = new BABYLON.FreeCamera('camera', new BABYLON.Vector3(0, 3, -8), scene);
    camera.setTarget(BABYLON.Vector3.Zero());
    camera.fov = 50 * Math.PI / 180;
    const sky = new BABYLON.HemisphericLight('sky', new BABYLON.Vector3(0, 1, 0), scene);
    sky.intensity = 0.35;
    const sun = new BABYLON.DirectionalLight('sun', new BABYLON.Vector3(-3, -6, 4), scene);
    sun.position = new BABYLON.Vector3(3, 6, -4);
    sun.intensity = 1.2;
    const shadows = new BABYLON.ShadowGenerator(512, sun);
    const ground = BABYLON.MeshBuilder.CreateGround('ground', { width: 14, height: 10 }, scene);
    ground.position.y = -1;
    const groundMaterial = new BABYLON.StandardMaterial('ground', scene);
    groundMaterial.diffuseColor = new BABYLON.Color3(0.4, 0.53, 0.33);
    groundMaterial.specularColor = new BABYLON.Color3(0, 0, 0);
    ground.material = groundMaterial;
    ground.receiveShadows = true;
    const texture = BABYLON.RawTexture.CreateRGBATexture(engineScreenTexels(), 8, 8, scene, false, false,
      BABYLON.Texture.NEAREST_SAMPLINGMODE);
    const boxes = [];
    for (let i = 0; i < 3; ++i) {
      const box = BABYLON.MeshBuilder.CreateBox('box' + i, { size: 1 }, scene);
      const material = new BABYLON.StandardMaterial('box' + i, scene);
      material.diffuseTexture = texture;
      box.material = material;
      box.position.set(i * 2.5 - 2.5, 0.2, 0);
      shadows.addShadowCaster(box);
      boxes.push([box, 0.01 + random() * 0.02]);
    }
    const sphere = BABYLON.MeshBuilder.CreateSphere('spheres', { diameter: 0.5, segments: 8 }, scene);
    const sphereMaterial = new BABYLON.StandardMaterial('spheres', scene);
    sphere.material = sphereMaterial;
    const count = 24;
    const matrices = new Float32Array(16 * count);
    const colours = new Float32Array(4 * count);
    for (let i = 0; i < count; ++i) {
      BABYLON.Matrix.Translation(random() * 10 - 5, -0.6 + random() * 0.4, -(random() * 4 - 1))
        .copyToArray(matrices, i * 16);
      colours.set([random(), random(), random(), 1], i * 4);
    }
    sphere.thinInstanceSetBuffer('matrix', matrices, 16);
    sphere.thinInstanceSetBuffer('color', colours, 4);
    shadows.addShadowCaster(sphere);
    // Its shaders compile asynchronously: frame 1 waits for them, as a fixed clock needs.
    return scene.whenReadyAsync().then(() => (frame) => {
      for (const [box, spin] of boxes) box.rotation.set(frame * spin, frame * spin * 0.7, 0);
      // One engine frame: its commands are submitted as the frame ends.
      engine.beginFrame();
      scene.render();
      engine.endFrame();
    });
  });
}

// devices: two devices, each from an adapter of its own, draw a turning triangle into a canvas of
// their own, the page's canvas and one made below it, both 320 × 180. refused: the same page, but
// the first device comes from an adapter whose request for too much was refused before it, so the
// page takes its canvases' contexts only after it was first shown.
function engineScreenDevices(_, canvas, refuseFirst) {
  const shader = `
struct Pose { angle : f32, red : f32, green : f32, blue : f32 }
@group(0) @binding(0) var<uniform> pose : Pose;
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {
  let a = pose.angle + f32(i) * 2.0943951;
  return vec4f(0.8 * sin(a) * 0.5625, 0.8 * cos(a), 0.0, 1.0);
}
@fragment fn fs() -> @location(0) vec4f { return vec4f(pose.red, pose.green, pose.blue, 1.0); }`;
  const second = document.createElement('canvas');
  canvas.width = second.width = 320;
  canvas.height = second.height = 180;
  document.body.appendChild(second);
  const format = navigator.gpu.getPreferredCanvasFormat();
  const painter = (device, target, colour, background, speed) => {
    const context = target.getContext('webgpu');
    context.configure({ device, format, alphaMode: 'opaque' });
    const module = device.createShaderModule({ code: shader });
    const pipeline = device.createRenderPipeline({ layout: 'auto', vertex: { module, entryPoint: 'vs' },
      fragment: { module, entryPoint: 'fs', targets: [{ format }] } });
    const uniform = device.createBuffer({ size: 16, usage: GPUBufferUsage.UNIFORM | GPUBufferUsage.COPY_DST });
    const group = device.createBindGroup({ layout: pipeline.getBindGroupLayout(0),
      entries: [{ binding: 0, resource: { buffer: uniform } }] });
    return (frame) => {
      device.queue.writeBuffer(uniform, 0, new Float32Array([frame * speed, ...colour]));
      const encoder = device.createCommandEncoder();
      const pass = encoder.beginRenderPass({ colorAttachments: [{ view: context.getCurrentTexture().createView(),
        clearValue: background, loadOp: 'clear', storeOp: 'store' }] });
      pass.setPipeline(pipeline);
      pass.setBindGroup(0, group);
      pass.draw(3);
      pass.end();
      device.queue.submit([encoder.finish()]);
    };
  };
  // A request for more than the adapter has, made while the page draws (or, refused, before the
  // first device), is refused; by frame 60 its answer is in and the page draws on.
  let refused = 'pending';
  const tooMuch = (adapter) => adapter.requestDevice({
    requiredLimits: { maxBindGroups: adapter.limits.maxBindGroups + 1 } });
  const refuse = () => navigator.gpu.requestAdapter().then(tooMuch).then(() => { refused = 'made'; },
    (e) => { refused = e.name; });
  return Promise.all([navigator.gpu.requestAdapter(), navigator.gpu.requestAdapter()])
    .then(([one, two]) => Promise.all([refuseFirst ? tooMuch(one).then(() => { throw new Error('made'); }, (e) => {
      refused = e.name;
      return one.requestDevice();
    }) : one.requestDevice(), two.requestDevice()])).then(([one, two]) => {
      if (one === two) throw new Error('the two adapters gave one device');
      engineScreenDevice = one;
      const first = painter(one, canvas, [0.95, 0.6, 0.1], { r: 0.1, g: 0.15, b: 0.3, a: 1 }, 0.05);
      const other = painter(two, second, [0.2, 0.85, 0.5], { r: 0.3, g: 0.1, b: 0.2, a: 1 }, -0.03);
      return (frame) => {
        if (frame === 2 && !refuseFirst) refuse();
        if (frame === 60 && refused !== 'OperationError') throw new Error('the refused request answered ' + refused);
        first(frame);
        other(frame);
      };
    });
}

let engineScreenDraw = null;
let engineScreenDevice = null; // the engine's GPUDevice
let engineScreenName = '';
let engineScreenDrawn = 0;
let engineScreenNext = 0;

function engineScreen(name, engine, canvas) {
  engineScreenName = name;
  const start = name === 'three' ? engineScreenThree : name === 'devices' || name === 'refused'
    ? engineScreenDevices : engineScreenBabylon;
  return start(engine, canvas, name === 'refused').then((draw) => {
    engineScreenDraw = draw;
    globalThis.engineScreenShown = 'ready';
  }, (e) => {
    globalThis.engineScreenShown = 'failed: ' + (e && e.stack || e);
    console.log('engine-screen: ' + name + ' ' + globalThis.engineScreenShown);
  });
}

// Draws one frame per animation frame until frame `target` is drawn, then holds it.
function engineScreenTo(target) {
  return new Promise((resolve) => {
    const step = () => {
      try {
        engineScreenDraw(++engineScreenDrawn);
      } catch (e) {
        globalThis.engineScreenShown = 'failed: frame ' + engineScreenDrawn + ': ' + (e && e.stack || e);
        console.log('engine-screen: ' + engineScreenName + ' ' + globalThis.engineScreenShown);
        resolve(globalThis.engineScreenShown);
        return;
      }
      if (engineScreenDrawn < target) {
        requestAnimationFrame(step);
        return;
      }
      globalThis.engineScreenShown = 'frame ' + target;
      console.log('engine-screen: ' + engineScreenName + ' frame ' + target);
      resolve(globalThis.engineScreenShown);
    };
    requestAnimationFrame(step);
  });
}

// Each key press draws on to the next frame of the list; `held` runs once it is held.
function engineScreenOnKeys(held) {
  addEventListener('keydown', () => {
    if (engineScreenDraw === null || engineScreenNext >= engineScreenFrames.length) return;
    const target = engineScreenFrames[engineScreenNext++];
    if (target > engineScreenDrawn) engineScreenTo(target).then(held);
  });
}

// As a game: the engine starts, frame 1 is drawn and held, and key presses step on. With `stray`,
// each held frame is followed by the same stray validation error on the engine's device (a buffer
// both mappable for reading and storage), which the game does not catch and plays on past.
function engineScreenPlay(name, engine, canvas, stray) {
  const strayError = () => {
    if (stray) engineScreenDevice.createBuffer({ size: 4, usage: GPUBufferUsage.MAP_READ | GPUBufferUsage.STORAGE });
  };
  engineScreenOnKeys(strayError);
  return engineScreen(name, engine, canvas).then(() => {
    if (engineScreenDraw === null) return;
    engineScreenNext = 1;
    return engineScreenTo(1).then(strayError);
  });
}
