// Records the hottest render-pass calls and queue buffer writes of a realm into shared arrays that
// native code replays in order. Anything that cannot be recorded exactly goes to the native method.
(function () {
  'use strict';

  // Captured before any game script runs, so later changes to builtins do not reach the tape.
  var apply = Reflect.apply;
  var uncurry = Function.prototype.bind.bind(Function.prototype.call);
  var defineProperty = Object.defineProperty;
  var getOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;
  var getPrototypeOf = Object.getPrototypeOf;
  var WeakMapCtor = WeakMap;
  var mapGet = uncurry(WeakMap.prototype.get);
  var mapSet = uncurry(WeakMap.prototype.set);
  var isInteger = Number.isInteger;
  var isFiniteNumber = Number.isFinite;
  var TypedArrayPrototype = getPrototypeOf(Uint8Array.prototype);
  var getter = function (object, key) {
    var descriptor = getOwnPropertyDescriptor(object, key);
    return descriptor === undefined || descriptor.get === undefined ? undefined : uncurry(descriptor.get);
  };
  var typedLength = getter(TypedArrayPrototype, 'length');
  var typedByteLength = getter(TypedArrayPrototype, 'byteLength');
  var typedByteOffset = getter(TypedArrayPrototype, 'byteOffset');
  var typedBuffer = getter(TypedArrayPrototype, 'buffer');
  var typedTag = getter(TypedArrayPrototype, Symbol.toStringTag);
  var bufferByteLength = getter(ArrayBuffer.prototype, 'byteLength');
  var bufferResizable = getter(ArrayBuffer.prototype, 'resizable');
  var isView = ArrayBuffer.isView;
  var typedSet = uncurry(TypedArrayPrototype.set);
  var Uint8ArrayCtor = Uint8Array;
  var Float64ArrayCtor = Float64Array;
  var Int32ArrayCtor = Int32Array;

  var U32_MAX = 4294967295;
  var U53_MAX = 9007199254740991;
  var I32_MIN = -2147483648;
  var I32_MAX = 2147483647;
  var F32_MAX = 3.4028234663852886e38;

  function u32(v) { return isInteger(v) && v >= 0 && v <= U32_MAX; }
  function u53(v) { return isInteger(v) && v >= 0 && v <= U53_MAX; }
  function i32(v) { return isInteger(v) && v >= I32_MIN && v <= I32_MAX; }
  function f32(v) { return isFiniteNumber(v) && v >= -F32_MAX && v <= F32_MAX; }

  return function install(opsBuffer, ctlBuffer, stagingBuffer, passPrototype, queuePrototype, tapeIdOf, drain,
                          commandsEnabled, writesEnabled, passTag, pipelineTag, groupTag, bufferTag, queueTag,
                          PendingOps, StagedBytes, Depth, Epoch, Active, PassEpoch) {
    var ops = new Float64ArrayCtor(opsBuffer);
    var ctl = new Int32ArrayCtor(ctlBuffer);
    var staging = writesEnabled ? new Uint8ArrayCtor(stagingBuffer) : undefined;
    var capacity = typedLength(ops);
    var stagingCapacity = staging === undefined ? 0 : typedLength(staging);

    var passes = new WeakMapCtor();
    var pipelines = new WeakMapCtor();
    var groups = new WeakMapCtor();
    var buffers = new WeakMapCtor();
    var queues = new WeakMapCtor();
    var epoch = ctl[Epoch];
    var passEpoch = ctl[PassEpoch];
    var selected;

    function eligible() {
      if (ctl[Active] === 0 || ctl[Depth] !== 0) {
        return false;
      }
      if (ctl[Epoch] !== epoch) {
        epoch = ctl[Epoch];
        passes = new WeakMapCtor();
        pipelines = new WeakMapCtor();
        groups = new WeakMapCtor();
        buffers = new WeakMapCtor();
        queues = new WeakMapCtor();
        selected = undefined;
      }
      if (ctl[PassEpoch] !== passEpoch) {
        passEpoch = ctl[PassEpoch];
        passes = new WeakMapCtor();
        selected = undefined;
      }
      return true;
    }

    // Ids that the native side refused are asked again next time: the object may become usable.
    function idOf(value, cache, brand) {
      if (value === null || (typeof value !== 'object' && typeof value !== 'function')) {
        return undefined;
      }
      var id = mapGet(cache, value);
      if (id !== undefined) {
        return id;
      }
      id = tapeIdOf(value, brand);
      if (id !== undefined) {
        mapSet(cache, value, id);
      }
      return id;
    }

    function reserve(slots, bytes) {
      if (ctl[PendingOps] + slots > capacity || ctl[StagedBytes] + bytes > stagingCapacity) {
        drain();
      }
      if (ctl[PendingOps] === 0) {
        selected = undefined;
      }
      return ctl[PendingOps];
    }

    function append(pass, op, count, a, b, c, d, e, f) {
      var p = reserve(count + 3, 0);
      if (selected !== pass) {
        ops[p++] = 9;
        ops[p++] = pass;
        selected = pass;
      }
      ops[p++] = op;
      if (count > 0) { ops[p++] = a; }
      if (count > 1) { ops[p++] = b; }
      if (count > 2) { ops[p++] = c; }
      if (count > 3) { ops[p++] = d; }
      if (count > 4) { ops[p++] = e; }
      if (count > 5) { ops[p++] = f; }
      ctl[PendingOps] = p;
    }

    function replace(prototype, name, factory) {
      var old = getOwnPropertyDescriptor(prototype, name);
      if (old === undefined || typeof old.value !== 'function') {
        return;
      }
      var nativeMethod = old.value;
      var replacement = factory(nativeMethod);
      var nameDescriptor = getOwnPropertyDescriptor(nativeMethod, 'name');
      var lengthDescriptor = getOwnPropertyDescriptor(nativeMethod, 'length');
      defineProperty(replacement, 'name', {
        __proto__: null, value: nameDescriptor === undefined ? name : nameDescriptor.value,
        writable: false, enumerable: false, configurable: true
      });
      defineProperty(replacement, 'length', {
        __proto__: null, value: lengthDescriptor === undefined ? 0 : lengthDescriptor.value,
        writable: false, enumerable: false, configurable: true
      });
      defineProperty(prototype, name, {
        __proto__: null, value: replacement,
        writable: old.writable, enumerable: old.enumerable, configurable: old.configurable
      });
    }

    if (commandsEnabled) {
      replace(passPrototype, 'setPipeline', function (native) {
        return { setPipeline(pipeline) {
          var pass, id;
          if (!eligible() || (pass = idOf(this, passes, passTag)) === undefined ||
              (id = idOf(pipeline, pipelines, pipelineTag)) === undefined) {
            return apply(native, this, arguments);
          }
          append(pass, 1, 1, id);
        } }.setPipeline;
      });
      replace(passPrototype, 'setBindGroup', function (native) {
        return { setBindGroup(index, group, offsets) {
          var pass, id;
          if (!eligible() || arguments.length > 3 || offsets !== undefined || !u32(index) ||
              (pass = idOf(this, passes, passTag)) === undefined || (id = idOf(group, groups, groupTag)) === undefined) {
            return apply(native, this, arguments);
          }
          append(pass, 2, 2, index, id);
        } }.setBindGroup;
      });
      replace(passPrototype, 'setVertexBuffer', function (native) {
        return { setVertexBuffer(slot, buffer, offset, size) {
          var pass, id;
          var at = offset === undefined ? 0 : offset;
          if (!eligible() || !u32(slot) || !u53(at) || (size !== undefined && !u53(size)) ||
              (pass = idOf(this, passes, passTag)) === undefined || (id = idOf(buffer, buffers, bufferTag)) === undefined) {
            return apply(native, this, arguments);
          }
          append(pass, 3, 5, slot, id, at, size === undefined ? 0 : 1, size === undefined ? 0 : size);
        } }.setVertexBuffer;
      });
      replace(passPrototype, 'setIndexBuffer', function (native) {
        return { setIndexBuffer(buffer, format, offset, size) {
          var pass, id;
          var at = offset === undefined ? 0 : offset;
          if (!eligible() || (format !== 'uint16' && format !== 'uint32') || !u53(at) ||
              (size !== undefined && !u53(size)) || (pass = idOf(this, passes, passTag)) === undefined ||
              (id = idOf(buffer, buffers, bufferTag)) === undefined) {
            return apply(native, this, arguments);
          }
          append(pass, 4, 5, id, format === 'uint16' ? 0 : 1, at, size === undefined ? 0 : 1,
                 size === undefined ? 0 : size);
        } }.setIndexBuffer;
      });
      replace(passPrototype, 'draw', function (native) {
        return { draw(vertexCount, instanceCount, firstVertex, firstInstance) {
          var pass;
          var instances = instanceCount === undefined ? 1 : instanceCount;
          var first = firstVertex === undefined ? 0 : firstVertex;
          var firstI = firstInstance === undefined ? 0 : firstInstance;
          if (!eligible() || !u32(vertexCount) || !u32(instances) || !u32(first) || !u32(firstI) ||
              (pass = idOf(this, passes, passTag)) === undefined) {
            return apply(native, this, arguments);
          }
          append(pass, 5, 4, vertexCount, instances, first, firstI);
        } }.draw;
      });
      replace(passPrototype, 'drawIndexed', function (native) {
        return { drawIndexed(indexCount, instanceCount, firstIndex, baseVertex, firstInstance) {
          var pass;
          var instances = instanceCount === undefined ? 1 : instanceCount;
          var first = firstIndex === undefined ? 0 : firstIndex;
          var base = baseVertex === undefined ? 0 : baseVertex;
          var firstI = firstInstance === undefined ? 0 : firstInstance;
          if (!eligible() || !u32(indexCount) || !u32(instances) || !u32(first) || !i32(base) || !u32(firstI) ||
              (pass = idOf(this, passes, passTag)) === undefined) {
            return apply(native, this, arguments);
          }
          append(pass, 6, 5, indexCount, instances, first, base, firstI);
        } }.drawIndexed;
      });
      replace(passPrototype, 'setViewport', function (native) {
        return { setViewport(x, y, width, height, minDepth, maxDepth) {
          var pass;
          if (!eligible() || !f32(x) || !f32(y) || !f32(width) || !f32(height) || !f32(minDepth) || !f32(maxDepth) ||
              (pass = idOf(this, passes, passTag)) === undefined) {
            return apply(native, this, arguments);
          }
          append(pass, 7, 6, x, y, width, height, minDepth, maxDepth);
        } }.setViewport;
      });
      replace(passPrototype, 'setScissorRect', function (native) {
        return { setScissorRect(x, y, width, height) {
          var pass;
          if (!eligible() || !u32(x) || !u32(y) || !u32(width) || !u32(height) ||
              (pass = idOf(this, passes, passTag)) === undefined) {
            return apply(native, this, arguments);
          }
          append(pass, 8, 4, x, y, width, height);
        } }.setScissorRect;
      });
    }

    if (writesEnabled) {
      replace(queuePrototype, 'writeBuffer', function (native) {
        return { writeBuffer(buffer, bufferOffset, data, dataOffset, size) {
          var from = dataOffset === undefined ? 0 : dataOffset;
          if (!eligible() || !u53(bufferOffset) || !u53(from) || (size !== undefined && !u53(size)) ||
              bufferOffset % 4 !== 0) {
            return apply(native, this, arguments);
          }
          var byteLength, elementSize, byteOffset, source;
          if (typedTag(data) !== undefined) {
            var count = typedLength(data);
            if (count === 0) {
              return apply(native, this, arguments);
            }
            byteLength = typedByteLength(data);
            elementSize = byteLength / count;
            byteOffset = typedByteOffset(data);
            source = typedBuffer(data);
            try {
              bufferByteLength(source); // throws for a shared buffer
            } catch (e) {
              return apply(native, this, arguments);
            }
          } else {
            if (isView(data)) {
              return apply(native, this, arguments);
            }
            try {
              byteLength = bufferByteLength(data);
            } catch (e) {
              return apply(native, this, arguments);
            }
            if (byteLength === 0) {
              return apply(native, this, arguments);
            }
            elementSize = 1;
            byteOffset = 0;
            source = data;
          }
          if (bufferResizable !== undefined && bufferResizable(source)) {
            return apply(native, this, arguments);
          }
          var begin = from * elementSize;
          var length = size === undefined ? byteLength - begin : size * elementSize;
          // An empty write goes to the native method, so that staged bytes mark every recorded write.
          if (!u53(begin) || !u53(length) || begin > byteLength || length > byteLength - begin || length % 4 !== 0 ||
              length === 0 || length > stagingCapacity) {
            return apply(native, this, arguments);
          }
          var queue, id;
          if ((queue = idOf(this, queues, queueTag)) === undefined || (id = idOf(buffer, buffers, bufferTag)) === undefined) {
            return apply(native, this, arguments);
          }
          var p = reserve(6, length);
          var target = ctl[StagedBytes];
          typedSet(staging, new Uint8ArrayCtor(source, byteOffset + begin, length), target);
          ops[p] = 10;
          ops[p + 1] = queue;
          ops[p + 2] = id;
          ops[p + 3] = bufferOffset;
          ops[p + 4] = target;
          ops[p + 5] = length;
          ctl[StagedBytes] = target + length;
          ctl[PendingOps] = p + 6;
        } }.writeBuffer;
      });
    }
  };
})()
