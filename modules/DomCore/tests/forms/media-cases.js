// Media element members that answer synchronously: types, constants, reflection and refusals.
//# case media-can-play-type
const a = h('audio');
const v = h('video');
return [a.canPlayType('audio/ogg; codecs="opus"'), a.canPlayType('audio/ogg; codecs="vorbis, flac"'),
  a.canPlayType('audio/wav; codecs='), a.canPlayType('video/mp4'), a.canPlayType(' AUDIO/MPEG '),
  a.canPlayType('audio/mpeg; codecs=mp3'), a.canPlayType('audio/x-unknown'), v.canPlayType('audio/mpeg')];
//# case media-constants-and-chain
return [HTMLMediaElement.HAVE_ENOUGH_DATA, HTMLMediaElement.prototype.NETWORK_NO_SOURCE, MediaError.MEDIA_ERR_SRC_NOT_SUPPORTED,
  Object.getPrototypeOf(HTMLAudioElement.prototype) === HTMLMediaElement.prototype,
  Object.getPrototypeOf(HTMLVideoElement) === HTMLMediaElement, h('video') instanceof HTMLMediaElement];
//# case media-initial-state
const a = h('audio');
return [a.paused, a.ended, a.currentTime, a.duration, a.readyState, a.networkState, a.error, a.currentSrc, a.volume,
  a.muted, a.seeking, a.src, a.preload, a.crossOrigin];
//# case media-preload-and-cross-origin
const a = h('audio');
const out = [];
for (const v of ['NONE', 'metadata', '', 'auto', 'bogus']) { a.setAttribute('preload', v); out.push(a.preload); }
a.crossOrigin = 'USE-CREDENTIALS';
out.push(a.crossOrigin);
a.crossOrigin = 'x';
out.push(a.crossOrigin);
a.crossOrigin = null;
out.push(a.hasAttribute('crossorigin'));
return out;
//# case media-boolean-reflection
const v = h('video');
v.loop = true;
v.defaultMuted = true;
v.autoplay = 1;
return [v.getAttribute('loop'), v.getAttribute('muted'), v.muted, v.autoplay, v.controls];
//# case media-volume-out-of-range
h('audio').volume = 1.5;
//# case media-video-volume-infinite
h('video').volume = Infinity;
//# case media-current-time-infinite
h('video').currentTime = NaN;
//# case media-playback-rate-unsupported
h('video').playbackRate = 20;
//# case media-default-playback-rate-ignored
const v = h('video');
v.defaultPlaybackRate = 20;
v.playbackRate = 2;
return [v.defaultPlaybackRate, v.playbackRate];
//# case media-audio-constructor
const a = new Audio();
const b = new Audio('https://example.com/s.ogg');
return [a.localName, a.getAttribute('preload'), a instanceof HTMLAudioElement, Audio.prototype === HTMLAudioElement.prototype,
  b.src, b.getAttribute('src'), a.parentNode, Audio.name, Audio.length];
//# case media-member-on-wrong-receiver
HTMLMediaElement.prototype.pause.call(h('div'));
//# case media-error-not-constructible
new MediaError();
