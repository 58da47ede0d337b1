// The realm's global object, as these scripts name it.
export const global = globalThis;
