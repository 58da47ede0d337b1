// The bootstrap object the host leaves for this script, and the events script's hooks on it.
export const global = globalThis;
export const bootstrap = global.__webStreamsBootstrap;
delete global.__webStreamsBootstrap;
export const events = bootstrap.events;
