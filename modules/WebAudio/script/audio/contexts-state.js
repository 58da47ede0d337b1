// The contexts that play a role for the whole realm: which one is the page's (written by the
// AudioContext constructor), and which one audio elements made for themselves until the page makes
// one (written by the element players, taken over by the AudioContext constructor).
export const contextRoles = { currentContext: null, elementsContext: null };
