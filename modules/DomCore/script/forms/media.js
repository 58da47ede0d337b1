// Media elements: audio plays through the Web Audio binding's media bridge; video has no decoder
// and fails every source with the standard's events. Element state lives in private maps.
import '../window/viewport.js'; // evaluated before this module
import { BooleanCtor, HTML_NAMESPACE, MapCtor, MapGet, MathMax, MathMin, NumberCtor, NumberIsFinite,
  ObjectSetPrototypeOf, PromiseCtor, StringCtor, StringIndexOf, StringSlice, TypeErrorCtor, WeakMapCtor, WeakMapGet,
  WeakMapSet, asciiLower, asciiWhitespace, defineProperty, newList, requireArguments, webIdlDomString,
  webIdlUsvString } from '../frame/intrinsics.js';
import { domException, events, illegalConstructor, illegalInvocation, nodeToken, setTimeoutInternal } from '../frame/bootstrap.js';
import { stateOf } from '../tree/node-state.js';
import { ownerDocumentFor } from '../tree/mutation.js';
import { getAttributeValue, setAttributeValue } from '../tree/attributes.js';
import { createElementState } from '../interfaces/element.js';
import { HTMLElementInterface, htmlInterfaces } from '../interfaces/html-elements.js';
import { installInterface } from '../window/globals.js';
import { htmlTagIs } from './tables.js';
import { elementBaseURL, reflectURL, removeAttributeNamed, stripAsciiWhitespace } from './reflection.js';
import { MathAbs, StringSplit, defineGetter, fireEvent } from '../window/viewport.js';
import { mainDocument } from '../window/hooks.js';
const MEDIA_ERR_SRC_NOT_SUPPORTED = 4;
const mediaErrorStates = new WeakMapCtor();
class MediaErrorInterface {
  constructor(token, code, message) {
    if (token !== nodeToken) throw illegalConstructor();
    WeakMapSet(mediaErrorStates, this, { __proto__: null, code, message });
  }
}
function mediaErrorState(receiver) {
  const state = receiver !== null && typeof receiver === 'object' ? WeakMapGet(mediaErrorStates, receiver) : undefined;
  if (state === undefined) throw illegalInvocation('MediaError');
  return state;
}
{
  defineGetter(MediaErrorInterface.prototype, 'code', function code() { return mediaErrorState(this).code; });
}
{
  defineGetter(MediaErrorInterface.prototype, 'message', function message() { return mediaErrorState(this).message; });
}
function defineConstants(target, constants) {
  for (let i = 0; i < constants.length; i++) {
    defineProperty(target, constants[i][0], { value: constants[i][1], writable: false, enumerable: true, configurable: false });
  }
}
const mediaErrorConstants = [['MEDIA_ERR_ABORTED', 1], ['MEDIA_ERR_NETWORK', 2], ['MEDIA_ERR_DECODE', 3],
  ['MEDIA_ERR_SRC_NOT_SUPPORTED', 4]];
defineConstants(MediaErrorInterface, mediaErrorConstants);
defineConstants(MediaErrorInterface.prototype, mediaErrorConstants);
installInterface('MediaError', MediaErrorInterface);

// HTMLMediaElement sits between HTMLElement and the audio and video interfaces.
class HTMLMediaElementInterface extends HTMLElementInterface {}
defineProperty(HTMLMediaElementInterface, 'name', { value: 'HTMLMediaElement', writable: false, enumerable: false, configurable: true });
const audioInterface = MapGet(htmlInterfaces, 'HTMLAudioElement');
const videoInterface = MapGet(htmlInterfaces, 'HTMLVideoElement');
ObjectSetPrototypeOf(audioInterface, HTMLMediaElementInterface);
ObjectSetPrototypeOf(audioInterface.prototype, HTMLMediaElementInterface.prototype);
ObjectSetPrototypeOf(videoInterface, HTMLMediaElementInterface);
ObjectSetPrototypeOf(videoInterface.prototype, HTMLMediaElementInterface.prototype);
const mediaConstants = [['NETWORK_EMPTY', 0], ['NETWORK_IDLE', 1], ['NETWORK_LOADING', 2], ['NETWORK_NO_SOURCE', 3],
  ['HAVE_NOTHING', 0], ['HAVE_METADATA', 1], ['HAVE_CURRENT_DATA', 2], ['HAVE_FUTURE_DATA', 3], ['HAVE_ENOUGH_DATA', 4]];
defineConstants(HTMLMediaElementInterface, mediaConstants);
defineConstants(HTMLMediaElementInterface.prototype, mediaConstants);
installInterface('HTMLMediaElement', HTMLMediaElementInterface);

const mediaStates = new WeakMapCtor();
function requireMedia(receiver) {
  const state = stateOf(receiver);
  if (state === undefined || !(htmlTagIs(state, 'audio') || htmlTagIs(state, 'video'))) throw illegalInvocation('HTMLMediaElement');
  let record = WeakMapGet(mediaStates, state.node);
  if (record === undefined) {
    record = { __proto__: null, src: '', loop: false, preload: 'auto', volume: 1, muted: false, paused: true, ended: false,
      currentTime: 0, duration: NaN, readyState: 0, networkState: 0, currentSrc: '', error: null, playGeneration: 0,
      loadGeneration: 0, playbackRate: 1, defaultPlaybackRate: 1, pendingPlays: newList() };
    WeakMapSet(mediaStates, state.node, record);
  }
  return { __proto__: null, element: state, media: record, audio: state.localName === 'audio' };
}
if (typeof events.setAudioElementState === 'function') {
  events.setAudioElementState((element) => {
    const state = stateOf(element);
    if (state === undefined || !htmlTagIs(state, 'audio')) throw new TypeErrorCtor('Expected an HTMLAudioElement');
    return requireMedia(element).media;
  });
}
function hasAudioBridge() {
  return typeof events.hasAudioMedia === 'function' && events.hasAudioMedia() === true;
}
function rendersMedia(element) {
  return ownerDocumentFor(element) === mainDocument;
}
function mediaSource(target) {
  const value = getAttributeValue(target.element, 'src');
  if (value === null || value === '') return '';
  return reflectURL(target.audio ? value : stripAsciiWhitespace(value), elementBaseURL(target.element));
}
function defineMedia(name, get, set) {
  defineProperty(HTMLMediaElementInterface.prototype, name, {
    get: { [name]() { return get(requireMedia(this)); } }[name],
    set: set === undefined ? undefined : { [name](value) { set(requireMedia(this), value); } }[name],
    enumerable: true, configurable: true,
  });
}
function defineMediaMethod(name, method) {
  defineProperty(HTMLMediaElementInterface.prototype, name, { value: method, writable: true, enumerable: true, configurable: true });
}
function queueMediaEvent(target, type) {
  const generation = target.media.loadGeneration;
  setTimeoutInternal(() => {
    if (target.media.loadGeneration === generation) fireEvent(target.element.node, type);
  }, 0);
}
defineMedia('src', mediaSource, (target, value) => {
  setAttributeValue(target.element, 'src', target.audio ? StringCtor(value) : webIdlUsvString(value));
  mediaSourceChanged(target);
});
defineMedia('currentSrc', (target) => target.media.currentSrc);
defineMedia('error', (target) => target.media.error);
defineMedia('readyState', (target) => target.media.readyState);
defineMedia('networkState', (target) => (target.media.readyState > 0 ? 1 : target.media.networkState));
defineMedia('paused', (target) => target.media.paused);
defineMedia('ended', (target) => target.media.ended);
defineMedia('duration', (target) => target.media.duration);
defineMedia('seeking', () => false);
defineMedia('currentTime', (target) => {
  if (target.audio && rendersMedia(target.element) && hasAudioBridge()) {
    const time = events.audioMedia(target.element.node, target.media, 'time');
    if (typeof time === 'number') return time;
  }
  return target.media.currentTime;
}, (target, value) => {
  let time = NumberCtor(value);
  if (!NumberIsFinite(time)) throw new TypeErrorCtor('currentTime must be finite');
  time = MathMax(time, 0);
  if (NumberIsFinite(target.media.duration)) time = MathMin(time, target.media.duration);
  target.media.currentTime = time === 0 ? 0 : time;
  if (target.audio && rendersMedia(target.element) && hasAudioBridge()) events.audioMedia(target.element.node, target.media, 'seek', time);
});
defineMedia('volume', (target) => target.media.volume, (target, value) => {
  const volume = NumberCtor(value);
  if (!target.audio && !NumberIsFinite(volume)) throw new TypeErrorCtor('volume must be finite');
  if (!NumberIsFinite(volume) || volume < 0 || volume > 1) throw domException('IndexSizeError', 'volume must be within [0, 1]');
  const changed = volume !== target.media.volume;
  target.media.volume = volume;
  if (target.audio && rendersMedia(target.element) && hasAudioBridge()) events.audioMedia(target.element.node, target.media, 'volume');
  if (!target.audio && changed) queueMediaEvent(target, 'volumechange');
});
defineMedia('muted', (target) => target.media.muted, (target, value) => {
  const muted = BooleanCtor(value);
  const changed = muted !== target.media.muted;
  target.media.muted = muted;
  if (target.audio && rendersMedia(target.element) && hasAudioBridge()) events.audioMedia(target.element.node, target.media, 'volume');
  if (!target.audio && changed) queueMediaEvent(target, 'volumechange');
});
defineMedia('preload', (target) => {
  const value = getAttributeValue(target.element, 'preload');
  if (value === null) return 'metadata';
  const lowered = asciiLower(value);
  if (lowered === 'none' || lowered === 'metadata') return lowered;
  return lowered === '' || lowered === 'auto' ? 'auto' : 'metadata';
}, (target, value) => setAttributeValue(target.element, 'preload', StringCtor(value)));
defineMedia('crossOrigin', (target) => {
  const value = getAttributeValue(target.element, 'crossorigin');
  if (value === null) return null;
  return asciiLower(value) === 'use-credentials' ? 'use-credentials' : 'anonymous';
}, (target, value) => {
  if (value === null || value === undefined) removeAttributeNamed(target.element, 'crossorigin');
  else setAttributeValue(target.element, 'crossorigin', webIdlDomString(value));
});
for (const [name, attribute] of [['autoplay', 'autoplay'], ['loop', 'loop'], ['controls', 'controls'], ['defaultMuted', 'muted']]) {
  defineMedia(name, (target) => getAttributeValue(target.element, attribute) !== null, (target, value) => {
    if (BooleanCtor(value)) setAttributeValue(target.element, attribute, '');
    else removeAttributeNamed(target.element, attribute);
    if (attribute === 'loop' && target.audio) {
      target.media.loop = BooleanCtor(value);
      if (rendersMedia(target.element) && hasAudioBridge()) events.audioMedia(target.element.node, target.media, 'loop');
    }
  });
}

// canPlayType: audio answers from its table of MIME essences and codecs; video never plays.
const playableAudio = new MapCtor([['audio/mpeg', ['mp3']], ['audio/mp3', ['mp3']], ['audio/ogg', ['vorbis', 'opus']],
  ['audio/wav', ['1', '3']], ['audio/wave', ['1', '3']], ['audio/x-wav', ['1', '3']], ['audio/vnd.wave', ['1', '3']]]);
function codecsParameter(text) {
  let i = 0;
  while (i < text.length) {
    while (i < text.length && (text[i] === ';' || asciiWhitespace(text[i]))) i++;
    let name = '';
    while (i < text.length && text[i] !== '=' && text[i] !== ';') name += text[i++];
    if (i >= text.length || text[i] === ';') continue;
    i++;
    let value = '';
    if (text[i] === '"') {
      i++;
      while (i < text.length && text[i] !== '"') {
        if (text[i] === '\\' && i + 1 < text.length) i++;
        value += text[i++];
      }
      while (i < text.length && text[i] !== ';') i++;
    } else {
      while (i < text.length && text[i] !== ';') value += text[i++];
      value = stripAsciiWhitespace(value);
    }
    if (stripAsciiWhitespace(name) === 'codecs' && value !== '') return value;
  }
  return null;
}
function audioCanPlayType(type) {
  const text = stripAsciiWhitespace(asciiLower(type));
  const semicolon = StringIndexOf(text, ';');
  const essence = stripAsciiWhitespace(semicolon < 0 ? text : StringSlice(text, 0, semicolon));
  const codecs = MapGet(playableAudio, essence);
  if (codecs === undefined) return '';
  if (semicolon < 0) return 'maybe';
  const wanted = codecsParameter(StringSlice(text, semicolon + 1));
  if (wanted === null) return 'maybe';
  const names = StringSplit(wanted, ',');
  for (let i = 0; i < names.length; i++) {
    const name = stripAsciiWhitespace(names[i]);
    let known = false;
    for (let j = 0; j < codecs.length; j++) if (codecs[j] === name) known = true;
    if (!known) return '';
  }
  return 'probably';
}
{
  defineMediaMethod('canPlayType', function canPlayType(type) {
    const target = requireMedia(this);
    requireArguments('canPlayType', arguments.length, 1);
    const text = webIdlDomString(type);
    return target.audio ? audioCanPlayType(text) : '';
  });
}

function failVideoSource(target) {
  const media = target.media;
  media.error = new MediaErrorInterface(nodeToken, MEDIA_ERR_SRC_NOT_SUPPORTED, 'No decoder is available for video.');
  media.networkState = 3;
  queueMediaEvent(target, 'error');
  const pending = media.pendingPlays;
  media.pendingPlays = newList();
  const generation = media.loadGeneration;
  setTimeoutInternal(() => {
    if (media.loadGeneration !== generation) return;
    for (let i = 0; i < pending.length; i++) {
      pending[i](domException('NotSupportedError', 'Failed to load because no supported source was found.'));
    }
  }, 0);
}
function mediaSourceChanged(target) {
  const media = target.media;
  media.loadGeneration++;
  media.playGeneration++;
  media.paused = true;
  media.ended = false;
  media.currentTime = 0;
  media.duration = NaN;
  media.readyState = 0;
  media.error = null;
  media.currentSrc = '';
  media.src = mediaSource(target);
  if (target.audio) {
    media.networkState = media.src === '' ? 0 : 1;
    if (rendersMedia(target.element) && hasAudioBridge()) {
      events.audioMedia(target.element.node, media, 'reset');
      // A failed or replaced load is told by events; its promise must not end the game.
      if (media.src !== '' && media.preload !== 'none') startAudioLoad(target, 'load').then(undefined, () => {});
    }
    return;
  }
  if (!rendersMedia(target.element)) return;
  media.networkState = media.src === '' ? 0 : 2;
  if (media.src === '') return;
  media.currentSrc = media.src;
  queueMediaEvent(target, 'loadstart');
  failVideoSource(target);
}
function startAudioLoad(target, operation) {
  const media = target.media;
  media.currentSrc = media.src;
  const generation = media.loadGeneration;
  let result;
  try {
    result = events.audioMedia(target.element.node, media, operation);
  } catch (error) {
    return PromiseCtor.reject(error);
  }
  media.networkState = media.src === '' ? 0 : 2;
  return PromiseCtor.resolve(result).then(() => {
    if (media.loadGeneration === generation && media.src !== '') media.networkState = 1;
  }, (error) => {
    if (media.loadGeneration === generation && media.error === null && !(error && error.name === 'AbortError')) {
      media.error = new MediaErrorInterface(nodeToken, MEDIA_ERR_SRC_NOT_SUPPORTED, error && error.message ? StringCtor(error.message) : '');
      queueMediaEvent(target, 'error');
    }
    throw error;
  });
}
{
  defineMediaMethod('load', function load() {
    const target = requireMedia(this);
    if (!rendersMedia(target.element)) return;
    if (target.audio) {
      const media = target.media;
      media.src = mediaSource(target);
      media.paused = true;
      media.loadGeneration++;
      media.playGeneration++;
      media.error = null;
      if (hasAudioBridge()) {
        events.audioMedia(target.element.node, media, 'attach');
        if (media.src !== '') startAudioLoad(target, 'reload').then(undefined, () => {});
      }
      return;
    }
    mediaSourceChanged(target);
  });
}
{
  defineMediaMethod('play', function play() {
    let target;
    try {
      target = requireMedia(this);
    } catch (error) {
      return PromiseCtor.reject(error);
    }
    if (!rendersMedia(target.element)) {
      return PromiseCtor.reject(domException('InvalidStateError', 'The document is not fully active.'));
    }
    const media = target.media;
    if (target.audio) {
      media.src = mediaSource(target);
      if (!hasAudioBridge()) return PromiseCtor.reject(domException('NotSupportedError', 'Audio playback is unavailable'));
      media.paused = false;
      const generation = ++media.playGeneration;
      return startAudioLoad(target, 'play').then(() => undefined, (error) => {
        if (media.playGeneration === generation) media.paused = true;
        throw error;
      });
    }
    if (media.error !== null) return PromiseCtor.reject(domException('NotSupportedError', 'The element has no supported sources.'));
    if (media.paused) {
      media.paused = false;
      queueMediaEvent(target, 'play');
      queueMediaEvent(target, 'waiting');
    }
    return new PromiseCtor((resolve, reject) => { media.pendingPlays[media.pendingPlays.length] = reject; });
  });
}
{
  defineMediaMethod('pause', function pause() {
    const target = requireMedia(this);
    const media = target.media;
    media.playGeneration++;
    if (target.audio) {
      if (rendersMedia(target.element) && hasAudioBridge()) events.audioMedia(target.element.node, media, 'pause');
      media.paused = true;
      return;
    }
    if (!media.paused) {
      media.paused = true;
      queueMediaEvent(target, 'timeupdate');
      queueMediaEvent(target, 'pause');
      const pending = media.pendingPlays;
      media.pendingPlays = newList();
      for (let i = 0; i < pending.length; i++) {
        pending[i](domException('AbortError', 'The play() request was interrupted by a call to pause().'));
      }
    }
  });
}

// Video playback rates.
function requireVideo(receiver) {
  const state = stateOf(receiver);
  if (state === undefined || !htmlTagIs(state, 'video')) throw illegalInvocation('HTMLVideoElement');
  return requireMedia(receiver);
}
{
  defineProperty(videoInterface.prototype, 'playbackRate', {
    get: function playbackRate() { return requireVideo(this).media.playbackRate; },
    set: function playbackRate(value) {
      const target = requireVideo(this);
      const rate = NumberCtor(value);
      if (!NumberIsFinite(rate)) throw new TypeErrorCtor('playbackRate must be finite');
      if (rate !== 0 && (MathAbs(rate) < 0.0625 || MathAbs(rate) > 16)) throw domException('NotSupportedError', 'Unsupported playback rate');
      if (rate !== target.media.playbackRate) queueMediaEvent(target, 'ratechange');
      target.media.playbackRate = rate;
    },
    enumerable: true, configurable: true,
  });
}
{
  defineProperty(videoInterface.prototype, 'defaultPlaybackRate', {
    get: function defaultPlaybackRate() { return requireVideo(this).media.defaultPlaybackRate; },
    set: function defaultPlaybackRate(value) {
      const target = requireVideo(this);
      const rate = NumberCtor(value);
      if (!NumberIsFinite(rate)) throw new TypeErrorCtor('defaultPlaybackRate must be finite');
      if (rate !== 0 && (MathAbs(rate) < 0.0625 || MathAbs(rate) > 16)) return;
      if (rate !== target.media.defaultPlaybackRate) queueMediaEvent(target, 'ratechange');
      target.media.defaultPlaybackRate = rate;
    },
    enumerable: true, configurable: true,
  });
}

// new Audio(src): an audio element of the current document with preload "auto".
function AudioConstructor(src = undefined) {
  if (new.target === undefined) throw new TypeErrorCtor("Failed to construct 'Audio': Please use the 'new' operator.");
  const element = createElementState(mainDocument, 'audio', HTML_NAMESPACE, null);
  setAttributeValue(element, 'preload', 'auto');
  if (src !== undefined) {
    setAttributeValue(element, 'src', StringCtor(src));
    mediaSourceChanged(requireMedia(element.node));
  }
  return element.node;
}
defineProperty(AudioConstructor, 'prototype', { value: audioInterface.prototype, writable: false, enumerable: false, configurable: false });
defineProperty(AudioConstructor, 'name', { value: 'Audio', writable: false, enumerable: false, configurable: true });
defineProperty(globalThis, 'Audio', { value: AudioConstructor, writable: true, enumerable: false, configurable: true });
