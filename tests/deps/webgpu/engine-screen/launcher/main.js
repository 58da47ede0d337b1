// Launches the first library game as soon as the player takes the request.
const library = /*@LIBRARY@*/[];
const launch = () => {
  const result = globalThis.tovarinLauncherV2.requestLaunch(library[0].id);
  console.log('engine-screen: launch ' + library[0].id + ' ' + (result.accepted ? 'accepted' : result.code));
  if (!result.accepted) setTimeout(launch, 100);
};
launch();
Promise.resolve();
