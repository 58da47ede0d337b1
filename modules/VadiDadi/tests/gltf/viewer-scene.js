// Renders GLB (an ArrayBuffer) through the Khronos sample viewer (VIEWER: its exports) into CANVAS,
// with the view fitted to the scene, lit by its default lights under a plain grey environment made
// here, and resolves to the frame read back: {error, pixels}. The viewer's WASM helpers load from
// LIB_PATH.
// The viewer reads libktx's and Draco's globals, which this page never loads: the scene has no
// KTX2 texture and no Draco mesh.
var LIBKTX;
var DracoDecoderModule;
// A 16 × 8 Radiance picture of flat RGBE pixels, every one of radiance 1.
function greyEnvironment() {
  var header = '#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 8 +X 16\n';
  var bytes = new Uint8Array(header.length + 16 * 8 * 4);
  for (var i = 0; i < header.length; ++i) bytes[i] = header.charCodeAt(i);
  for (var p = header.length; p < bytes.length; p += 4) bytes.set([128, 128, 128, 129], p);
  return bytes.buffer;
}
function gltfViewerScene(viewer, canvas, glb, libPath) {
  var gl = canvas.getContext('webgl2', { antialias: false, preserveDrawingBuffer: true });
  var view = new viewer.GltfView(gl);
  var state = view.createState();
  var loader = view.createResourceLoader(undefined, undefined, libPath);
  return loader.loadEnvironment(greyEnvironment()).then(function (environment) {
    state.environment = environment;
    return loader.loadGltf(glb);
  }).then(function (gltf) {
    state.gltf = gltf;
    state.sceneIndex = gltf.scene === undefined ? 0 : gltf.scene;
    state.renderingParameters.useIBL = false;
    state.renderingParameters.renderEnvironmentMap = false;
    state.renderingParameters.clearColor = [0.2, 0.2, 0.2, 1.0];
    state.userCamera.resetView(gltf, state.sceneIndex);
    state.userCamera.fitViewToScene(gltf, state.sceneIndex);
    view.renderFrame(state, canvas.width, canvas.height);
    var pixels = new Uint8Array(canvas.width * canvas.height * 4);
    gl.readPixels(0, 0, canvas.width, canvas.height, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
    return { error: gl.getError(), pixels: Array.from(pixels) };
  });
}
