// AudioListener.
import { defineProperty } from './bootstrap.js';
import { illegal, illegalConstructor, internal, listenerState } from './registry.js';
import { AudioParam } from './audio-param.js';
import { LISTENER_PARAMS } from './media-element-source.js';

export class AudioListener {
  constructor(token, id) {
    if (token !== internal) throw illegalConstructor();
    const params = {};
    for (const name of LISTENER_PARAMS) params[name] = new AudioParam(internal, name, id);
    listenerState.set(this, { params });
  }
  setPosition(x, y, z) {
    const p = this.positionX; p.value = x; this.positionY.value = y; this.positionZ.value = z;
  }
  setOrientation(x, y, z, ux, uy, uz) {
    this.forwardX.value = x; this.forwardY.value = y; this.forwardZ.value = z;
    this.upX.value = ux; this.upY.value = uy; this.upZ.value = uz;
  }
}
for (const name of LISTENER_PARAMS) {
  defineProperty(AudioListener.prototype, name, {
    configurable: true, enumerable: false,
    get() {
      const state = this !== null && typeof this === 'object' ? listenerState.get(this) : undefined;
      if (state === undefined) throw illegal('AudioListener');
      return state.params[name];
    },
  });
}
