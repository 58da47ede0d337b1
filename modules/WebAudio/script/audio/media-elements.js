// HTML audio elements played through a context.
import {
  EventCtor, TypeErrorCtor, WeakMapCtor, audioElementState, dispatchTrustedEvent, native, rejected,
  resolved, then,
} from './bootstrap.js';
import { call, closedError, domError, invalidState, notSupported } from './errors.js';
import { contextState, internal, nodeState } from './registry.js';
import { requireContext, requireLive } from './receivers.js';
import { destroyNode } from './audio-node.js';
import { startSource } from './source-nodes.js';
import { MediaElementAudioSourceNode } from './media-element-source.js';
import { AudioContext } from './audio-context.js';
import { contextRoles } from './contexts-state.js';

const MEDIA_LIMIT = 64 * 1024 * 1024;
const mediaPlayers = new WeakMapCtor();
function elementState(element) {
  const state = audioElementState === undefined ? undefined : audioElementState(element);
  if (state === undefined || state === null) throw new TypeErrorCtor('The media element is not a DomCore audio element');
  return state;
}
function mediaPlayer(element, context) {
  let player = mediaPlayers.get(element);
  if (player === undefined) {
    let ctx = context || (contextRoles.currentContext !== null && !contextState.get(contextRoles.currentContext).closed ? contextRoles.currentContext : null);
    if (ctx === null) {
      ctx = new AudioContext();
      contextRoles.elementsContext = ctx;
    }
    player = {
      element, context: ctx, state: elementState(element), output: null, voice: null, buffer: null, pending: null,
      controller: null, starting: null, routed: false, startedAt: 0, generation: 0,
    };
    mediaPlayers.set(element, player);
  } else if (context && player.context !== context) {
    throw invalidState('The media element belongs to another AudioContext');
  }
  return player;
}
function playerTime(player) {
  const state = player.state;
  if (player.voice === null) return state.currentTime;
  const position = state.currentTime + player.context.currentTime - player.startedAt;
  const duration = player.buffer === null ? 0 : player.buffer.duration;
  if (state.loop && duration > 0) return position % duration;
  return Math.min(position, duration);
}
function setVolume(player) {
  if (player.output === null) return;
  const id = nodeState.get(player.output).id;
  call(native.gainSetValue, id, player.state.muted ? 0 : player.state.volume);
}
function pausePlayer(player) {
  if (player.voice === null) return;
  const voice = player.voice;
  player.state.currentTime = playerTime(player);
  player.voice = null;
  voice.onended = null;
  try { voice.stop(); } catch (error) { /* already ended */ }
}
function loadPlayer(player) {
  if (player.pending !== null) return player.pending;
  const state = player.state;
  if (!state.src) {
    player.pending = rejected(notSupported('The audio element has no source'));
    return player.pending;
  }
  const generation = player.generation;
  const Controller = globalThis.AbortController;
  player.controller = typeof Controller === 'function' ? new Controller() : null;
  const fetchFunction = globalThis.fetch;
  const init = player.controller === null ? undefined : { signal: player.controller.signal };
  player.pending = then(then(resolved(undefined), () => fetchFunction(player.element.src, init)), (response) => {
    if (!response.ok) throw notSupported('The audio resource could not be fetched');
    const length = response.headers && typeof response.headers.get === 'function' ? response.headers.get('content-length') : null;
    if (length !== null && Number(length) > MEDIA_LIMIT) throw domError('The media resource exceeds 64 MiB', 'QuotaExceededError');
    return response.arrayBuffer();
  });
  player.pending = then(player.pending, (bytes) => {
    if (bytes.byteLength > MEDIA_LIMIT) throw domError('The media resource exceeds 64 MiB', 'QuotaExceededError');
    if (generation !== player.generation) throw domError('Media load replaced', 'AbortError');
    return player.context.decodeAudioData(bytes);
  });
  player.pending = then(player.pending, (buffer) => {
    if (generation !== player.generation) {
      buffer.close();
      throw domError('Media load replaced', 'AbortError');
    }
    player.buffer = buffer;
    state.duration = buffer.duration;
    state.readyState = 4;
    for (const type of ['loadedmetadata', 'canplaythrough']) {
      const event = EventCtor !== undefined ? new EventCtor(type, { cancelable: true }) : { type, target: player.element };
      dispatchTrustedEvent(player.element, event);
    }
    return buffer;
  });
  return player.pending;
}
function playPlayer(player) {
  const generation = player.generation;
  return then(loadPlayer(player), () => {
    const state = player.state;
    if (generation !== player.generation || state.paused) throw domError('Media playback interrupted', 'AbortError');
    if (player.voice !== null) return player.starting === null ? undefined : player.starting;
    const duration = player.buffer.duration;
    if (state.currentTime >= duration) state.currentTime = 0;
    if (player.output === null) {
      player.output = player.context.createGain();
      player.output.connect(player.context.destination);
    }
    setVolume(player);
    const voice = player.context.createBufferSource();
    try {
      voice.buffer = player.buffer;
      voice.loop = Boolean(state.loop);
      voice.connect(player.output);
      voice.onended = () => {
        if (player.voice !== voice) return;
        player.voice = null;
        state.currentTime = duration;
        state.paused = true;
        state.ended = true;
        const event = EventCtor !== undefined ? new EventCtor('ended', { cancelable: true }) : { type: 'ended', target: player.element };
        dispatchTrustedEvent(player.element, event);
      };
      player.startedAt = player.context.currentTime;
      startSource(voice, requireLive(voice), [0, state.currentTime, undefined], native.sourceStartConfirmed);
    } catch (error) {
      voice.onended = null;
      try { destroyNode(voice); } catch (ignored) { /* nothing to undo */ }
      throw error;
    }
    player.voice = voice;
    state.ended = false;
    if (player.routed) return undefined;
    const starting = then(player.context.resume(), () => {
      if (player.voice !== voice) throw domError('Media playback interrupted', 'AbortError');
      return undefined;
    }, (error) => {
      if (player.voice === voice) pausePlayer(player);
      throw error;
    });
    player.starting = starting;
    then(starting, () => { if (player.starting === starting) player.starting = null; },
      () => { if (player.starting === starting) player.starting = null; });
    return starting;
  });
}
function resetPlayer(player) {
  try {
    pausePlayer(player);
  } finally {
    player.voice = null;
    player.generation += 1;
    if (player.controller !== null) {
      try { player.controller.abort(); } catch (error) { /* nothing to abort */ }
    }
    player.controller = null;
    const buffer = player.buffer;
    player.buffer = null;
    player.pending = null;
    player.state.currentTime = 0;
    player.state.duration = NaN;
    player.state.readyState = 0;
    player.state.ended = false;
    if (buffer !== null) buffer.close();
  }
}
function releasePlayer(player) {
  let failure;
  const step = (fn) => { try { fn(); } catch (error) { if (failure === undefined) failure = error; } };
  const voice = player.voice;
  step(() => resetPlayer(player));
  if (voice !== null) step(() => destroyNode(voice));
  if (!player.routed && player.output !== null) {
    const output = player.output;
    step(() => destroyNode(output));
    player.output = null;
  }
  player.starting = null;
  if (failure !== undefined) throw failure;
}
export function audioMedia(element, ignored, operation, ...args) {
  const existing = mediaPlayers.get(element);
  const creates = operation === 'attach' || operation === 'load' || operation === 'reload' || operation === 'play';
  if (existing === undefined && !creates) {
    const state = elementState(element);
    if (operation === 'seek') state.currentTime = Number(args[0]);
    if (operation === 'time') return state.currentTime;
    return undefined;
  }
  const player = existing || mediaPlayer(element, null);
  player.state = elementState(element);
  switch (operation) {
    case 'attach': return undefined;
    case 'load': return loadPlayer(player);
    case 'reload': resetPlayer(player); return loadPlayer(player);
    case 'play': return playPlayer(player);
    case 'pause': pausePlayer(player); return undefined;
    case 'time': return playerTime(player);
    case 'reset': resetPlayer(player); return undefined;
    case 'release': releasePlayer(player); return undefined;
    case 'volume': setVolume(player); return undefined;
    case 'loop':
      if (player.voice !== null) player.voice.loop = Boolean(player.state.loop);
      return undefined;
    case 'seek':
      pausePlayer(player);
      player.state.currentTime = Number(args[0]);
      if (!player.state.paused) then(playPlayer(player), undefined, () => {});
      return undefined;
    default: return undefined;
  }
}
export function createMediaElementSource(context, element) {
  const state = requireContext(context);
  if (state.closed) throw closedError();
  const Element = globalThis.HTMLAudioElement;
  if (typeof Element !== 'function' || !(element instanceof Element)) throw new TypeErrorCtor('Expected an HTMLAudioElement');
  const existing = mediaPlayers.get(element);
  if (existing !== undefined && existing.routed) throw invalidState('The media element already has a MediaElementAudioSourceNode');
  const player = mediaPlayer(element, context);
  pausePlayer(player);
  if (player.output !== null) destroyNode(player.output);
  const id = call(native.createMediaElementSource);
  const node = new MediaElementAudioSourceNode(internal, id, context, element);
  player.output = node;
  player.routed = true;
  call(native.gainSetValue, id, element.muted ? 0 : element.volume);
  if (!element.paused) then(playPlayer(player), undefined, () => {});
  return node;
}
