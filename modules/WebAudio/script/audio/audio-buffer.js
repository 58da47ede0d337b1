// AudioBuffer, its samples in each context's engine, and the baselines uploaded there. Owns
// the finalizer that frees a collected buffer's samples.
import {
  FinalizationRegistryCtor, Float32ArrayCtor, MapCtor, SetCtor, TypeErrorCtor, Uint32ArrayCtor, WeakRefCtor, isView,
  mathFloor, mathFround, native, numberIsFinite,
} from './bootstrap.js';
import { call, domError, invalidState, notSupported } from './errors.js';
import {
  MAXIMUM_BASELINE_BYTES, bufferState, contextState, internal,
} from './registry.js';
import { requireBuffer, requireOpen, useContext } from './receivers.js';

// A collected buffer gives back its baselines and its native samples, as browsers free the
// memory of unreachable buffers; playing sources keep their own reference to the samples.
const bufferFinalizer = FinalizationRegistryCtor === null ? null : new FinalizationRegistryCtor((held) => {
  if (held.live !== undefined) held.live.delete(held.liveRef);
  releaseBaselines(held);
  releaseTwins(held.twins);
  if (held.budget.closed || held.released.value) return;
  try { native.releaseBuffer(held.id); } catch (error) { /* the binding may be gone */ }
});

function releaseBaselines(held) {
  for (const baseline of held.baselines.values()) held.budget.bytes -= baseline.byteLength;
  held.baselines.clear();
  held.budget.channels.delete(held.baselines);
}
function rememberUploadedChannel(buffer, channel, samples) {
  const count = Math.min(samples.length, buffer.frames);
  const baseline = buffer.baselines.get(channel);
  if (baseline !== undefined) {
    baseline.set(samples.subarray(0, count));
    return;
  }
  const bytes = count * 4;
  if (count !== buffer.frames || buffer.budget.closed || bytes > MAXIMUM_BASELINE_BYTES - buffer.budget.bytes) return;
  buffer.baselines.set(channel, new Float32ArrayCtor(samples.subarray(0, count)));
  buffer.budget.bytes += bytes;
  buffer.budget.channels.add(buffer.baselines);
}
function uploadBufferChannel(buffer, channel, samples) {
  const baseline = buffer.baselines.get(channel);
  if (baseline !== undefined && baseline.length >= samples.length) {
    const a = new Uint32ArrayCtor(samples.buffer, samples.byteOffset, samples.length);
    const b = new Uint32ArrayCtor(baseline.buffer, baseline.byteOffset, samples.length);
    let same = true;
    for (let i = 0; i < a.length; i++) {
      if (a[i] !== b[i]) { same = false; break; }
    }
    if (same) return;
  }
  call(native.copyToChannel, buffer.id, channel, samples);
  rememberUploadedChannel(buffer, channel, samples);
}
function uploadCachedChannels(buffer) {
  for (const [channel, data] of buffer.channelData) uploadBufferChannel(buffer, channel, data);
}
function channelIndex(state, channel) {
  const index = Number(channel);
  if (!Number.isInteger(index) || index < 0 || index >= state.channels) {
    throw domError('The channel index is out of range', 'IndexSizeError');
  }
  return index;
}
function bufferRecord(context, id, channels, frames, sampleRate) {
  const budget = contextState.get(context).baselineBudget;
  // `owned`: the samples are all in channelData, none in an engine (the context closed).
  return { id, context, channels, frames, sampleRate, released: false, owned: false, channelData: new MapCtor(),
    baselines: new MapCtor(), budget, twins: [] };
}
export function makeBuffer(context, id, channels, frames, sampleRate) {
  const buffer = new AudioBuffer(internal);
  const state = bufferRecord(context, id, channels, frames, sampleRate);
  bufferState.set(buffer, state);
  // The context's buffers are kept track of so that its close can hand them their samples.
  const live = contextState.get(context).liveBuffers;
  const liveRef = WeakRefCtor === null ? undefined : new WeakRefCtor(buffer);
  if (liveRef !== undefined) live.add(liveRef);
  if (bufferFinalizer !== null) {
    const released = { value: false };
    state.releasedBox = released;
    bufferFinalizer.register(buffer, { id, baselines: state.baselines, budget: state.budget, released, twins: state.twins,
      live, liveRef });
  }
  return buffer;
}
// A buffer over samples decoded for a closed context: one ArrayBuffer a channel.
export function makeOwnedBuffer(context, payload) {
  const buffer = new AudioBuffer(internal);
  const state = bufferRecord(context, 0, payload.channels, payload.frames, payload.sampleRate);
  state.owned = true;
  for (let c = 0; c < payload.channels; c++) state.channelData.set(c, new Float32ArrayCtor(payload.data[c]));
  bufferState.set(buffer, state);
  return buffer;
}
// Before a context's engine goes, each of its buffers still held takes its samples into script, as
// a buffer belongs to no context in browsers and stays readable and playable elsewhere.
export function keepSamplesOf(context) {
  for (const ref of context.liveBuffers) {
    const value = ref.deref();
    const state = value === undefined ? undefined : bufferState.get(value);
    if (state === undefined || state.released || state.owned) continue;
    for (let c = 0; c < state.channels; c++) value.getChannelData(c);
    state.owned = true;
  }
  context.liveBuffers.clear();
}
// An AudioBuffer belongs to no context in browsers; each context's engine keeps samples of its
// own, so a buffer used in another context has a twin there, brought up to date at each use.
function releaseTwins(twins) {
  for (const twin of twins) {
    releaseBaselines(twin);
    if (twin.budget.closed) continue;
    try { native.releaseBuffer(twin.id); } catch (error) { /* the binding may be gone */ }
  }
  twins.length = 0;
}
export function bufferIn(context, value) {
  const buffer = requireBuffer(value);
  if (buffer.released) throw invalidState('The AudioBuffer has been released');
  if (buffer.context === context) {
    uploadCachedChannels(buffer);
    return buffer;
  }
  let twin;
  for (const t of buffer.twins) if (t.context === context) twin = t;
  if (twin === undefined) {
    const contextRecord = requireOpen(context);
    useContext(contextRecord);
    const id = call(native.createBuffer, buffer.channels, buffer.frames, buffer.sampleRate);
    twin = bufferRecord(context, id, buffer.channels, buffer.frames, buffer.sampleRate);
    buffer.twins.push(twin);
  }
  for (let c = 0; c < buffer.channels; c++) uploadBufferChannel(twin, c, value.getChannelData(c));
  return twin;
}
// The samples a buffer made without a context may hold, in bytes: a context's audio budget.
const MAXIMUM_UNBOUND_BUFFER_BYTES = 192 * 1024 * 1024;
const constructFailure = "Failed to construct 'AudioBuffer': ";
function requiredMember(options, name) {
  const value = options[name];
  if (value === undefined) {
    throw new TypeErrorCtor(constructFailure + `Failed to read the '${name}' property from 'AudioBufferOptions': Required member is undefined.`);
  }
  return value;
}
// `new AudioBuffer(options)`: the members read in their dictionary's order and converted, then
// checked as Chromium checks them; the samples live in script until a context plays them.
function unboundBuffer(buffer, options) {
  if (options === undefined || options === null || (typeof options !== 'object' && typeof options !== 'function')) {
    throw new TypeErrorCtor(constructFailure + "The provided value is not of type 'AudioBufferOptions'.");
  }
  const frames = toUnsignedLong(requiredMember(options, 'length'));
  const channelsValue = options.numberOfChannels;
  const channels = channelsValue === undefined ? 1 : toUnsignedLong(channelsValue);
  const rate = mathFround(+requiredMember(options, 'sampleRate'));
  if (!numberIsFinite(rate)) {
    throw new TypeErrorCtor(constructFailure + "Failed to read the 'sampleRate' property from 'AudioBufferOptions': The provided float value is non-finite.");
  }
  if (channels < 1 || channels > 32) {
    throw notSupported(constructFailure + `The number of channels provided (${channels}) is outside the range [1, 32].`);
  }
  if (rate < 3000 || rate > 768000) {
    throw notSupported(constructFailure + `The sample rate provided (${rate}) is outside the range [3000, 768000].`);
  }
  if (frames === 0) {
    throw notSupported(constructFailure + 'The number of frames provided (0) is less than or equal to the minimum bound (0).');
  }
  if (frames * channels * 4 > MAXIMUM_UNBOUND_BUFFER_BYTES) {
    throw notSupported(constructFailure + `createBuffer(${channels}, ${frames}, ${rate}) failed.`);
  }
  const budget = { bytes: 0, channels: new SetCtor(), closed: false };
  const state = { id: 0, context: null, channels, frames, sampleRate: rate, released: false, owned: true,
    channelData: new MapCtor(), baselines: new MapCtor(), budget, twins: [] };
  for (let c = 0; c < channels; c++) state.channelData.set(c, new Float32ArrayCtor(frames));
  bufferState.set(buffer, state);
  if (bufferFinalizer !== null) {
    // Only the twins in contexts hold native samples.
    bufferFinalizer.register(buffer, { id: 0, baselines: state.baselines, budget, released: { value: true }, twins: state.twins });
  }
}
export class AudioBuffer {
  constructor(options) {
    if (options === internal) return;
    if (arguments.length === 0) throw new TypeErrorCtor(constructFailure + '1 argument required, but only 0 present.');
    unboundBuffer(this, options);
  }
  get sampleRate() { return requireBuffer(this).sampleRate; }
  get numberOfChannels() { return requireBuffer(this).channels; }
  get length() { return requireBuffer(this).frames; }
  get duration() {
    const state = requireBuffer(this);
    return state.sampleRate > 0 ? state.frames / state.sampleRate : 0;
  }
  getChannelData(channel) {
    const state = requireBuffer(this);
    if (state.released) throw invalidState('The AudioBuffer has been released');
    const index = channelIndex(state, channel);
    let data = state.channelData.get(index);
    if (data === undefined) {
      data = new Float32ArrayCtor(state.frames);
      call(native.readBufferChannel, state.id, index, data);
      state.channelData.set(index, data);
    }
    return data;
  }
  copyFromChannel(destination, channel, bufferOffset = 0) {
    const state = requireBuffer(this);
    if (!isView(destination) || !(destination instanceof Float32ArrayCtor)) {
      throw new TypeErrorCtor('copyFromChannel requires a Float32Array');
    }
    const data = this.getChannelData(channel);
    const offset = toUnsignedLong(bufferOffset);
    if (offset < state.frames) destination.set(data.subarray(offset, offset + destination.length));
  }
  copyToChannel(source, channel, bufferOffset = 0) {
    const state = requireBuffer(this);
    if (state.released) throw invalidState('The AudioBuffer has been released');
    if (!isView(source) || !(source instanceof Float32ArrayCtor)) throw new TypeErrorCtor('copyToChannel requires a Float32Array');
    const index = channelIndex(state, channel);
    const offset = toUnsignedLong(bufferOffset);
    if (offset >= state.frames) return;
    const part = source.subarray(0, state.frames - offset);
    if (state.owned) {
      state.channelData.get(index).set(part, offset);
      return;
    }
    if (offset !== 0) {
      // The engine takes a channel from its start: write into the whole channel and send that.
      const data = this.getChannelData(index);
      data.set(part, offset);
      call(native.copyToChannel, state.id, index, data);
      rememberUploadedChannel(state, index, data);
      return;
    }
    call(native.copyToChannel, state.id, index, source);
    rememberUploadedChannel(state, index, source);
    const cached = state.channelData.get(index);
    if (cached !== undefined) cached.set(source.subarray(0, cached.length));
  }
  close() {
    const state = requireBuffer(this);
    if (state.released) return;
    state.released = true;
    if (state.releasedBox !== undefined) state.releasedBox.value = true;
    releaseBaselines(state);
    releaseTwins(state.twins);
    if (!state.owned) call(native.releaseBuffer, state.id);
  }
}

// WebIDL's unsigned long conversion: a Symbol or BigInt throws a TypeError, NaN and infinities
// become 0, and the rest is truncated modulo 2 to the 32nd.
export function toUnsignedLong(value) {
  const number = +value;
  if (!numberIsFinite(number)) return 0;
  const integer = number < 0 ? -mathFloor(-number) : mathFloor(number);
  const wrapped = integer % 4294967296;
  return wrapped < 0 ? wrapped + 4294967296 : wrapped + 0;
}
