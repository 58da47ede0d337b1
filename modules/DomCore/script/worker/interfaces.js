// The DOM's interfaces a worker realm has too, made by the page's own definitions: ImageData,
// DOMRectReadOnly, DOMRect, DOMMatrixReadOnly, DOMMatrix, DOMPointReadOnly, DOMPoint and DOMQuad.
// Evaluated once per worker realm after the events and streams modules; the host leaves the realm's
// clone registrar as `__tovarinSerialisable`.
'use strict';
import { defineGetter, domException, illegalInvocation, installInterface, registerSerialisable } from './host/realm.js';
import { defineImageData } from '../canvas/ImageData.js';
import '../window/DomRect.js';
import '../canvas/DomMatrix.js';
import '../canvas/DomPoint.js';

const host = { domException, illegalInvocation, registerSerialisable, installInterface, defineGetter };
defineImageData(host);
