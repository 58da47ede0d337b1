// A worker's share of the game page's scripts: the text codecs and their streams, and Blob and File.
'use strict';
import './text.js';
import { global } from './realm.js';
import { Blob, File } from './fetch/blob.js';

// Named here: the bundler may rename the classes.
for (const [name, c] of [['Blob', Blob], ['File', File]]) {
  Object.defineProperty(global, name, { value: c, writable: true, configurable: true });
}
