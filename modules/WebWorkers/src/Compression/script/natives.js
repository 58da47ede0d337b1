// The native zlib codec, taken from the bootstrap object the host leaves for this script.
export const global = globalThis;
const bootstrap = global.__webCompressionBootstrap;
delete global.__webCompressionBootstrap;
export const nativeCreate = bootstrap.create;
export const nativePush = bootstrap.push;
export const nativeFinish = bootstrap.finish;
export const nativeRelease = bootstrap.release;
