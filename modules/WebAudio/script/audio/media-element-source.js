// MediaElementAudioSourceNode.
import { illegalConstructor, internal } from './registry.js';
import { requireNode } from './receivers.js';
import { AudioParam } from './audio-param.js';
import { AudioNode, nodeRecord, registerNode } from './audio-node.js';

export class MediaElementAudioSourceNode extends AudioNode {
  constructor(token, id, context, element) {
    super(internal);
    if (token !== internal) throw illegalConstructor();
    const state = nodeRecord(id, context);
    state.mediaElement = element;
    state.gain = new AudioParam(internal, 'gain', id);
    registerNode(this, state);
  }
  get mediaElement() { return requireNode(this).mediaElement; }
}

export const LISTENER_PARAMS = ['positionX', 'positionY', 'positionZ', 'forwardX', 'forwardY', 'forwardZ', 'upX', 'upY', 'upZ'];
