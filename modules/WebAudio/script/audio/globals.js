// The hooks handed to the DOM and the engine, and the interfaces installed on the global.
import { defineProperty, native, setAudioMedia } from './bootstrap.js';
import { AudioParam } from './audio-param.js';
import { AudioBuffer } from './audio-buffer.js';
import { AudioNode } from './audio-node.js';
import { AudioDestinationNode, GainNode, PannerNode, StereoPannerNode } from './routing-nodes.js';
import { AudioBufferSourceNode, OscillatorNode, sourceEnded } from './source-nodes.js';
import { BiquadFilterNode, ConvolverNode, DynamicsCompressorNode, WaveShaperNode } from './effect-nodes.js';
import { MediaElementAudioSourceNode } from './media-element-source.js';
import { AudioListener } from './audio-listener.js';
import { AudioContext, BaseAudioContext } from './audio-context.js';
import { audioMedia } from './media-elements.js';

if (setAudioMedia !== undefined) setAudioMedia(audioMedia);

native.setEndedDispatcher(sourceEnded);

const globals = [
  ['AudioContext', AudioContext], ['BaseAudioContext', BaseAudioContext], ['AudioNode', AudioNode],
  ['AudioParam', AudioParam], ['AudioBuffer', AudioBuffer], ['AudioBufferSourceNode', AudioBufferSourceNode],
  ['AudioDestinationNode', AudioDestinationNode], ['AudioListener', AudioListener], ['GainNode', GainNode],
  ['PannerNode', PannerNode], ['StereoPannerNode', StereoPannerNode], ['OscillatorNode', OscillatorNode],
  ['BiquadFilterNode', BiquadFilterNode], ['DynamicsCompressorNode', DynamicsCompressorNode],
  ['ConvolverNode', ConvolverNode], ['WaveShaperNode', WaveShaperNode],
  ['MediaElementAudioSourceNode', MediaElementAudioSourceNode],
];
for (const [name, ctor] of globals) {
  defineProperty(ctor.prototype, Symbol.toStringTag, { value: name, writable: false, enumerable: false, configurable: false });
  defineProperty(globalThis, name, { value: ctor, writable: true, configurable: true, enumerable: false });
}
