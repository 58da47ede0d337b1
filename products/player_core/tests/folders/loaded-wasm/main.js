fetch('game.wasm')
  .then(function (response) { return response.arrayBuffer(); })
  .then(function (bytes) { return WebAssembly.instantiate(bytes); })
  .then(function (result) {
    console.log('game.wasm exports ' + Object.keys(result.instance.exports).length);
    console.log('done');
  });
